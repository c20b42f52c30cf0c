#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

#include <vector>

#include "tools/diskimage/UdifDecoder.h"

// What the attach needs of an HFS+ volume's catalog, read from the volume's own bytes.
namespace diskimage {

// A file with more than one link, as a Mac keeps it: at each of its places a link record
// ("hlnk" by "hfs+") names an indirect node, the file itself, in the private folder at the
// root. 7-Zip writes each link as an empty file and the node as "[HFS+ Private Data]/iNode<n>".
struct HardLink {
  QByteArray path;  // from the volume's root, each name as 7-Zip writes it, none empty, "." or ".."
  QByteArray node;  // the node's name in the private folder
};

// The folder 7-Zip makes of a volume's private folder.
inline const QByteArray kExtractedPrivateFolder = "[HFS+ Private Data]";

// The hard links of the HFS+ volume in the file `volume`, by walking its catalog's leaves once.
// False, with the reason, when the catalog cannot be read (not HFS+, damaged, or kept partly
// in the extents overflow file, which the volumes we meet never need), when a folder or file
// has a name that is empty, "." or ".." as 7-Zip writes it (7-Zip writes such a file under
// another name or elsewhere, so the catalog's path would name some other file, or leave the
// volume), when `deadline` passes or the tool is asked to end (see EndRequest.h).
[[nodiscard]] bool readHardLinks(const QString& volume, std::vector<HardLink>* links, QString* why,
                                 Deadline deadline = Deadline::max());
[[nodiscard]] bool readHardLinks(QIODevice& volume, std::vector<HardLink>* links, QString* why,
                                 Deadline deadline = Deadline::max());

// Whether the file `volume` starts as an HFS+ (or HFSX) volume does.
[[nodiscard]] bool isHfsPlusVolume(const QString& volume);

// A catalog name (UTF-16) as 7-Zip writes it on this system: up to its first NUL, as UTF-8, a
// lone surrogate in its three-byte form, '/' (a Mac's ':') as '_'. (The private folder, whose
// name starts with NULs, 7-Zip names kExtractedPrivateFolder.)
[[nodiscard]] QByteArray nameOnDisk(const QString& catalogName);

}  // namespace diskimage
