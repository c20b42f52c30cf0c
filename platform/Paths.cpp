/*
 * Works out the folders the program uses from environment variables, with fallbacks below the home
 * or temporary folder, and tests whether one path lies within another. xdgBaseDirectory feeds
 * cachesDirectory, which in turn feeds attachRoot; runtimeDirectory makes its fallback folder when
 * it is asked for it.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString xdgBaseDirectory(const char* variable, const QString& defaultBelowHome) {
  const QString configured = QFile::decodeName(qgetenv(variable));
  // An empty or relative value fails the absolute test and falls to the default, so
  // XDG_CACHE_HOME="cache" gives "<home>/.cache".
  if (QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
  return QDir::cleanPath(QDir::homePath() + u'/' + defaultBelowHome);
}

QString applicationFolderIn(const QString& base) {
  QString folder = base;
  for (const QString& part : {QCoreApplication::organizationName(), QCoreApplication::applicationName()}) {
    // Empty names are skipped: base "/x" with no organization and application "Foo" gives
    // "/x/Foo".
    if (!part.isEmpty()) folder += u'/' + part;
  }
  return folder;
}

QString runtimeDirectory() {
  const QString configured = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  if (QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
  // The toolkit's own fallback, so that the program and the toolkit agree on it.
  const passwd* pw = getpwuid(getuid());
  // With no password entry, the numeric user id names the folder, as in "runtime-1000".
  const QString user = pw && pw->pw_name ? QFile::decodeName(pw->pw_name) : QString::number(getuid());
  const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") + user;
  const QByteArray path = QFile::encodeName(folder);
  ::mkdir(path.constData(), 0700);
  // One made by someone else is not ours to use; nor is one that others may enter.
  struct stat st {};
  // lstat does not follow a symbolic link, so only a real directory owned by this user gets its
  // group and other bits cleared.
  if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & 0077) != 0) {
    ::chmod(path.constData(), 0700);
  }
  return folder;
}

QString cachesDirectory() { return xdgBaseDirectory("XDG_CACHE_HOME", QStringLiteral(".cache")); }

QString attachRoot() {
  const QString configured = qEnvironmentVariable("RAVLIO_ATTACH_ROOT");
  // A set value wins even when relative; cleanPath only tidies it.
  if (!configured.isEmpty()) return QDir::cleanPath(configured);
  return QDir::cleanPath(cachesDirectory() + QStringLiteral("/ravlio/Volumes"));
}

bool pathLiesIn(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty()) return false;
  const QStringList inner = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const QStringList outer = QDir::cleanPath(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Checked on the cleaned components, so "/a/b/../c" becomes [a, c] and lies in "/a".
  if (!QDir::isAbsolutePath(path) || !QDir::isAbsolutePath(folder) || inner.size() < outer.size()) return false;
  for (qsizetype i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

}  // namespace platform
