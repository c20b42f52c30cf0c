/*
 * Keeps user preferences in one INI-backed QSettings that settings() opens on first use, shared
 * through standard() and guarded by a single mutex that every accessor takes. setStoragePath syncs
 * and drops the open settings, so the next access reopens them at the new path. setSystemLanguages
 * replaces the locale's language list. arrayForKey falls back to that list for the AppleLanguages
 * key when the file holds none.
 */
#include "platform/UserDefaults.h"

#include <QDir>
#include <QLocale>
#include <QSettings>

#include <mutex>

#include "platform/Paths.h"

namespace platform {
namespace {

// One QSettings object is shared by every thread that reads the defaults (the localised
// lookup runs on workers too), and QSettings itself is only reentrant.
std::mutex& defaultsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty means the default path under the XDG config folder.
QString& storagePathOverride() {
  static QString path;
  return path;
}

// nullopt means the system locale's own languages are used.
std::optional<QStringList>& systemLanguagesOverride() {
  static std::optional<QStringList> languages;
  return languages;
}

const QString kAppleLanguages = QStringLiteral("AppleLanguages");

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults;
  return defaults;
}

void UserDefaults::setStoragePath(const QString& iniPath) {
  std::lock_guard lock(defaultsMutex());
  UserDefaults& defaults = standard();
  // Synced before it is dropped, so pending writes reach the old file.
  if (defaults.settings_) defaults.settings_->sync();
  defaults.settings_.reset();
  storagePathOverride() = iniPath;
}

void UserDefaults::setSystemLanguages(std::optional<QStringList> languages) {
  std::lock_guard lock(defaultsMutex());
  systemLanguagesOverride() = std::move(languages);
}

QStringList UserDefaults::systemLanguages() {
  {
    std::lock_guard lock(defaultsMutex());
    // The lock ends before the locale is queried.
    if (systemLanguagesOverride()) return *systemLanguagesOverride();
  }
  return QLocale::system().uiLanguages();
}

// Callers hold the mutex; the path is fixed once the object exists, until setStoragePath resets
// it.
QSettings& UserDefaults::settings() const {
  if (!settings_) {
    QString path = storagePathOverride();
    if (path.isEmpty()) {
      // With XDG_CONFIG_HOME unset, organization "Org" and application "App", this gives
      // "<home>/.config/Org/App/UserDefaults.ini".
      path = QDir(applicationFolderIn(xdgBaseDirectory("XDG_CONFIG_HOME", QStringLiteral(".config"))))
                 .filePath(QStringLiteral("UserDefaults.ini"));
    }
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
  }
  return *settings_;
}

std::optional<QStringList> UserDefaults::arrayForKey(const QString& key) const {
  {
    // Scoped, because systemLanguages takes the same non-recursive mutex and would deadlock if
    // called inside it.
    std::lock_guard lock(defaultsMutex());
    QSettings& s = settings();
    // INI keeps a one-element list as a plain string; both read back as a list.
    if (s.contains(key)) return s.value(key).toStringList();
  }
  if (key == kAppleLanguages) return systemLanguages();
  return std::nullopt;
}

std::optional<QVariant> UserDefaults::objectForKey(const QString& key) const {
  std::lock_guard lock(defaultsMutex());
  QSettings& s = settings();
  // contains tells an absent key from one whose stored value is empty.
  if (!s.contains(key)) return std::nullopt;
  return s.value(key);
}

bool UserDefaults::boolForKey(const QString& key) const {
  std::lock_guard lock(defaultsMutex());
  // A missing key reads as false.
  return settings().value(key, false).toBool();
}

void UserDefaults::setBool(const QString& key, bool value) {
  std::lock_guard lock(defaultsMutex());
  settings().setValue(key, value);
}

void UserDefaults::setObject(const QString& key, const QVariant& value) {
  std::lock_guard lock(defaultsMutex());
  settings().setValue(key, value);
}

void UserDefaults::removeObject(const QString& key) {
  std::lock_guard lock(defaultsMutex());
  settings().remove(key);
}

void UserDefaults::synchronize() {
  std::lock_guard lock(defaultsMutex());
  // Writes pending changes to the file and reads back changes made there.
  settings().sync();
}

}  // namespace platform
