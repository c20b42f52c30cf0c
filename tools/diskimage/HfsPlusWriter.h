#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QFile;

namespace diskimage {

// The allocation block of the volumes we write; every B-tree node is one block too.
inline constexpr int kHfsBlockSize = 4096;

struct HfsPlusOptions {
  // Files of `folder` that are hard links of each other are written as a Mac writes hard links:
  // the file once, as an indirect node in the volume's private folder, and a link record at
  // each of its places. With this set, as plain files that all point at the same blocks
  // instead: a volume no Mac writes, whose files together are far larger than its disk (a
  // shared-extent bomb, for tests).
  bool hardLinksShareBlocks = false;

  // What the catalog says of an item: its id, its folder's id, its name (as the catalog holds
  // it). For tests: `editCatalog` sees each item's entry but the root's (indirect nodes and the
  // private folder too) before the catalog is written, and may rename it or move it into
  // another folder, to make catalogs no Mac writes. Folders' item counts are not corrected.
  struct CatalogEntry {
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    QString name;
  };
  std::function<void(CatalogEntry&)> editCatalog = {};
};

// Writes an HFS+ volume named `volumeName` holding the files, folders, symbolic links and hard
// links under `folder` (nested folders too) into `out`, an open, empty file. The volume's size
// is a whole number of blocks: the file system the Mac's own tool puts in a disk image by
// default. File names are taken as UTF-8; the three-byte forms of surrogates (which some tools
// write for a name holding a lone one) give those code units.
[[nodiscard]] bool writeHfsPlusVolume(const QString& folder, const QString& volumeName, QFile& out, QString* why,
                                      const HfsPlusOptions& options = {});

}  // namespace diskimage
