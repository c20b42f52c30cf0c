// Feeds the HFS+ catalog reader any bytes as a volume. Whatever the catalog holds, no link path
// it gives may leave the volume: none absolute, none with an empty name, "." or "..".

#include <QBuffer>
#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/diskimage/HfsCatalog.h"

namespace {

bool staysInTheVolume(const QByteArray& path) {
  if (path.isEmpty() || path.startsWith('/') || path.contains('\0')) return false;
  for (const QByteArray& name : path.split('/')) {
    if (name.isEmpty() || name == "." || name == "..") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer volume(&bytes);
  volume.open(QIODevice::ReadOnly);
  std::vector<diskimage::HardLink> links;
  QString why;
  if (diskimage::readHardLinks(volume, &links, &why)) {
    for (const diskimage::HardLink& link : links) {
      if (!staysInTheVolume(link.path) || !staysInTheVolume(link.node) || link.node.contains('/')) std::abort();
    }
  }
  return 0;
}
