#pragma once

#include <QString>

// The folders the program and the disk-image tool agree on. Needs nothing beyond QtCore, so
// that the tool can use it without the toolkit's graphical parts.
namespace platform {

// The XDG base directory that `variable` names (XDG_CACHE_HOME, XDG_CONFIG_HOME, ...), or
// `defaultBelowHome` in the home folder when the variable is unset, empty or not an absolute
// path: the base-directory rules say a relative value is invalid and must be ignored.
[[nodiscard]] QString xdgBaseDirectory(const char* variable, const QString& defaultBelowHome);

// The program's own folder in `base`, as the toolkit names it: "<organization>/<application>",
// each left out while the application object has none.
[[nodiscard]] QString applicationFolderIn(const QString& base);

// The user's runtime folder: $XDG_RUNTIME_DIR when it is an absolute path, else a folder of
// the user's own in the temporary folder, made for no one else to enter.
[[nodiscard]] QString runtimeDirectory();

// Where the program keeps its working files: the user's XDG cache folder.
[[nodiscard]] QString cachesDirectory();

// The folder under which the disk-image tool mounts (extracts) images: $RAVLIO_ATTACH_ROOT
// when set, else "ravlio/Volumes" in the cache folder. The application and the tool agree on
// it through this one function (and the variable, across processes).
[[nodiscard]] QString attachRoot();

// Whether `path` lies in `folder` (or is it), compared by whole path components after
// cleaning ("/media/user2" does not lie in "/media/user"); both must be absolute.
[[nodiscard]] bool pathLiesIn(const QString& path, const QString& folder);

}  // namespace platform
