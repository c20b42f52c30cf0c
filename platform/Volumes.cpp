/*
 * Finds the disk-image tool and works out where mounted volumes live and which ones are mounted.
 * volumeRoots feeds liesInVolumeRoot, which filters the system's mount points in mountedVolumes;
 * the attach root's own folders are then added after them. A mutex-guarded override lets tests
 * replace the roots, and the default roots depend on the current user's name.
 */
#include "platform/Volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <mutex>

#include <pwd.h>
#include <unistd.h>

#include "platform/Bundle.h"

namespace platform {
namespace {

// A function-local static, so the mutex is built on first use from any thread.
std::mutex& rootsMutex() {
  static std::mutex m;
  return m;
}

std::optional<QStringList>& rootsOverride() {
  static std::optional<QStringList> roots;
  return roots;
}

// Falls back to $USER when the password entry or its name is missing; that may still be empty.
QString userName() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
  return qEnvironmentVariable("USER");
}

bool isExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return !path.isEmpty() && info.isFile() && info.isExecutable();
}

}  // namespace

QString diskImageToolPath() {
  const QString configured = qEnvironmentVariable("RAVLIO_DISKIMAGE");
  if (!configured.isEmpty()) return configured;
  return locateDiskImageTool(executableDirectory());
}

QString locateDiskImageTool(const QString& executableDir) {
  const QDir exeDir(executableDir);
  const QString installed = exeDir.filePath(QStringLiteral("../libexec/ravlio/diskimage"));
  // Looks beside the executable first, then in the installed layout.
  for (const QString& candidate : {exeDir.filePath(QStringLiteral("diskimage")), installed}) {
    if (isExecutableFile(candidate)) return QDir::cleanPath(candidate);
  }
  const QString built = buildTreePath(executableDir, QStringLiteral("DiskImage"));
  if (isExecutableFile(built)) return QDir::cleanPath(built);
  // Reached when no candidate is an executable file, so the path returned may not exist.
  return QDir::cleanPath(installed);
}

QStringList volumeRoots() {
  {
    // Held only while the override is read; the default list is built outside the lock.
    std::lock_guard lock(rootsMutex());
    if (rootsOverride()) return *rootsOverride();
  }
  const QString user = userName();
  QStringList roots;
  // With no user name, only the attach root remains.
  if (!user.isEmpty()) {
    roots << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
  }
  roots << attachRoot();
  return roots;
}

void setVolumeRootsForTesting(std::optional<QStringList> roots) {
  std::lock_guard lock(rootsMutex());
  rootsOverride() = std::move(roots);
}

bool liesInVolumeRoot(const QString& path) {
  for (const QString& root : volumeRoots()) {
    if (pathLiesIn(path, root)) return true;
  }
  return false;
}

QStringList mountedVolumes() {
  QStringList system;
  for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
    const QString mount = QDir::cleanPath(storage.rootPath());
    // The contains check keeps each mount point once even if the system lists it twice.
    if (liesInVolumeRoot(mount) && !system.contains(mount)) system << mount;
  }
  system.sort();
  QStringList attached;
  const QDir root(attachRoot());
  for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
    const QString mount = root.filePath(name);
    // A folder the system already lists as a mount stays in the sorted system part, not repeated
    // here.
    if (!system.contains(mount)) attached << mount;
  }
  return system + attached;
}

QString mountPointOf(const QString& path) {
  const QStorageInfo storage(path);
  // For example a path that does not exist gives an invalid storage and an empty result.
  if (!storage.isValid()) return {};
  return QDir::cleanPath(storage.rootPath());
}

}  // namespace platform
