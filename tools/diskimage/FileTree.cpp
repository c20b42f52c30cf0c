#include "tools/diskimage/FileTree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <cstdint>

#include <QList>

#include "platform/FileDescriptor.h"

namespace diskimage::tree {
namespace {

using platform::FileDescriptor;

Entry::Type typeOf(mode_t mode) {
  if (S_ISDIR(mode)) return Entry::Type::Folder;
  if (S_ISREG(mode)) return Entry::Type::File;
  if (S_ISLNK(mode)) return Entry::Type::Link;
  return Entry::Type::Other;
}

// The names in the folder open as `fd` (which stays open), without "." and "..".
std::vector<QByteArray> namesIn(int fd) {
  std::vector<QByteArray> names;
  const int own = ::dup(fd);
  DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
  if (!dir) {
    if (own >= 0) ::close(own);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

int openFolderAt(int parent, const QByteArray& name) {
  return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool gone(int result) { return result == 0 || errno == ENOENT; }

// openBeneath resolves by its own walk: asked to by a test, or the kernel has no openat2.
std::atomic<bool> gWalk{false};

// One folder after the other, none of them a link; then the last name, not followed either.
int openByWalk(int folder, const QList<QByteArray>& names, int flags) {
  FileDescriptor current;
  int at = folder;
  for (qsizetype i = 0; i + 1 < names.size(); ++i) {
    const int next = openFolderAt(at, names[i]);
    if (next < 0) return -1;
    current.reset(next);
    at = next;
  }
  const int fd = ::openat(at, names.back().constData(), flags | O_NOFOLLOW | O_CLOEXEC);
  const int saved = errno;
  current.reset(-1);
  errno = saved;
  return fd;
}

}  // namespace

bool isPlainName(const QByteArray& name) {
  return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

int openBeneath(int folder, const QByteArray& path, int flags) {
  const QList<QByteArray> names = path.split('/');
  if (path.isEmpty() || !std::all_of(names.cbegin(), names.cend(), isPlainName)) {
    errno = EINVAL;
    return -1;
  }
  if (!gWalk.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, path.constData(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != ENAMETOOLONG)) return static_cast<int>(fd);
    // No openat2 here (the walk from now on), or a path longer than the kernel takes at once
    // (the walk takes it a name at a time).
    if (errno == ENOSYS) gWalk.store(true, std::memory_order_relaxed);
  }
  return openByWalk(folder, names, flags);
}

void resolveByWalkForTests(bool walk) { gWalk.store(walk, std::memory_order_relaxed); }

std::vector<Entry> entriesOf(const QByteArray& path) {
  std::vector<Entry> entries;
  const FileDescriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return entries;
  for (const QByteArray& name : namesIn(folder.get())) {
    struct stat st {};
    if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({name, typeOf(st.st_mode), static_cast<qint64>(st.st_size)});
  }
  return entries;
}

bool removeTree(const QByteArray& path) {
  QByteArray trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
  const qsizetype slash = trimmed.lastIndexOf('/');
  const QByteArray name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
  if (!isPlainName(name)) return false;
  const QByteArray parent = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : trimmed.left(slash);
  const FileDescriptor folder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return errno == ENOENT;
  return removeTreeAt(folder.get(), name);
}

bool removeTreeAt(int folder, const QByteArray& name) {
  if (!isPlainName(name)) return false;
  struct stat st {};
  if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return gone(::unlinkat(folder, name.constData(), 0));

  // Depth first, one level's folder open at a time: going down opens the child, going up opens
  // "..", so that no tree is too deep for the descriptors a process may hold. Each level keeps
  // which folder it is, so that ".." is known to lead back to it.
  struct Level {
    QByteArray name;
    std::vector<QByteArray> names;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t next = 0;
  };
  bool ok = true;
  // Best effort: where it fails, opening or emptying the folder fails and says so.
  [[maybe_unused]] const int writable = ::fchmodat(folder, name.constData(), (st.st_mode & 07777) | S_IRWXU, 0);
  FileDescriptor current(openFolderAt(folder, name));
  if (current.get() < 0) return errno == ENOENT;
  if (::fstat(current.get(), &st) != 0) return false;
  std::vector<Level> levels{{name, namesIn(current.get()), st.st_dev, st.st_ino}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.names.size()) {
      const QByteArray& child = level.names[level.next++];
      if (::fstatat(current.get(), child.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = ok && errno == ENOENT;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        ok = gone(::unlinkat(current.get(), child.constData(), 0)) && ok;
        continue;
      }
      [[maybe_unused]] const int childWritable = ::fchmodat(current.get(), child.constData(), (st.st_mode & 07777) | S_IRWXU, 0);
      const int inner = openFolderAt(current.get(), child);
      if (inner < 0) {
        ok = ok && errno == ENOENT;
        continue;
      }
      current.reset(inner);
      if (::fstat(inner, &st) != 0) return false;
      levels.push_back({child, namesIn(inner), st.st_dev, st.st_ino});
      continue;
    }
    const QByteArray done = level.name;
    levels.pop_back();
    if (levels.empty()) {
      ok = gone(::unlinkat(folder, done.constData(), AT_REMOVEDIR)) && ok;
      break;
    }
    current.reset(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder moved meanwhile: ".." is some other folder, whose names are not ours to remove.
    if (current.get() < 0 || ::fstat(current.get(), &st) != 0 || st.st_dev != levels.back().device ||
        st.st_ino != levels.back().inode) {
      return false;
    }
    ok = gone(::unlinkat(current.get(), done.constData(), AT_REMOVEDIR)) && ok;
  }
  return ok;
}

bool replaceTree(const QByteArray& from, const QByteArray& to) {
  return removeTree(to) && ::rename(from.constData(), to.constData()) == 0;
}

qint64 allocatedBytes(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return 0;
  qint64 total = static_cast<qint64>(st.st_blocks) * 512;
  if (!S_ISDIR(st.st_mode)) return total;
  for (const Entry& e : entriesOf(path)) total += allocatedBytes(path + '/' + e.name);
  return total;
}

}  // namespace diskimage::tree
