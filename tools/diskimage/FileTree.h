#pragma once

#include <QByteArray>

#include <vector>

// Folder trees as the disk holds them. Names are bytes: what an archive puts on disk need not
// be UTF-8 (7-Zip writes an archive's names as they come), and such a name must be listed,
// moved and removed like any other.
namespace diskimage::tree {

struct Entry {
  enum class Type { Folder, File, Link, Other };
  QByteArray name;
  Type type = Type::Other;
  qint64 size = 0;
};

// The entries of the folder at `path` (links are not followed), in no particular order; empty
// when it cannot be read.
[[nodiscard]] std::vector<Entry> entriesOf(const QByteArray& path);

// Removes `path` and, for a folder, everything in it; true when nothing is left. Links are
// removed, never followed; read-only folders (a disc image's modes) are made writable first;
// what vanishes meanwhile counts as removed. A path that ends in slashes names the same folder
// as without them; one whose last name is "." or ".." (or "/" itself) is refused. Holds three
// descriptors at a time at most, however deep the tree: where it started, the folder it is in,
// and the one it opens or lists. Climbing back up it makes sure it is in the folder it came
// from; when a folder was moved meanwhile it stops and fails rather than remove names elsewhere.
[[nodiscard]] bool removeTree(const QByteArray& path);

// The same for the entry `name` (one plain name) of the folder open as `folder`.
[[nodiscard]] bool removeTreeAt(int folder, const QByteArray& name);

// Whether `name` is one name that stays in its folder: not empty, not "." or "..", no '/'.
[[nodiscard]] bool isPlainName(const QByteArray& name);

// Opens `path` (relative, names separated by '/') beneath the folder open as `folder`, as
// openat does with `flags` (close-on-exec added), but only through plain names: never through
// "..", a symbolic link or a magic link, so what it opens lies inside that folder. The kernel's
// openat2 resolves it where the kernel has that call; elsewhere a walk opens one folder after
// the other without following links. -1 with errno set when it cannot (EINVAL for a path that
// is empty, absolute, or holds an empty name, "." or "..").
[[nodiscard]] int openBeneath(int folder, const QByteArray& path, int flags);

// Tests: resolve openBeneath's paths with the walk even where the kernel has openat2.
void resolveByWalkForTests(bool walk);

// Moves `from` to `to`, in place of whatever was there.
[[nodiscard]] bool replaceTree(const QByteArray& from, const QByteArray& to);

// The bytes the tree at `path` takes on the disk (its blocks, not its files' sizes).
[[nodiscard]] qint64 allocatedBytes(const QByteArray& path);

}  // namespace diskimage::tree
