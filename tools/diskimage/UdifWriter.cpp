/*
 * Writes a flattened UDIF image: each piece is read in chunks of kChunkSectors sectors, either
 * from its own bytes or from the volume file. An all-zero chunk is recorded as a zero-fill entry
 * with no stored bytes. Any other chunk is compressed and kept that way only if it shrank, then
 * appended to the data fork through ImageOut, which keeps a running byte count and CRC. Each
 * piece's entries become a block table, and the tables go base64-encoded into an XML property list
 * after the data fork. A trailer describing both follows, and QSaveFile puts the file in place
 * only when everything has been written.
 */
#include "tools/diskimage/UdifWriter.h"

#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>

#include "tools/diskimage/DiskFields.h"
#include "tools/diskimage/UdifFormat.h"

namespace diskimage {
namespace {

using be::put32;
using be::put64;

constexpr std::uint64_t kChunkSectors = 2048;  // 1 MiB
using udif::kTableHeaderSize;
using udif::kTableEntrySize;
using udif::kTrailerSize;
using udif::kCrc32Bits;
using udif::kCrc32Checksum;
using udif::kBzip2Chunk;
using udif::kFreeChunk;
using udif::kLastEntry;
using udif::kRawChunk;
using udif::kZeroFill;
using udif::kZlibChunk;

// One row of a piece's block table; length is zero for rows that store no bytes (free, zero-fill
// and the last entry), whose offset is just the current end of the data fork.
struct Entry {
  std::uint32_t type;
  std::uint64_t sector;  // within the piece
  std::uint64_t sectors;
  std::uint64_t offset;  // in the data fork
  std::uint64_t length;
};

// False for Raw or on a library failure, and the caller then stores the chunk raw; on success out
// is cut down to the compressed length by the comma expression.
bool compress(ChunkKind kind, const QByteArray& in, QByteArray* out) {
  switch (kind) {
    case ChunkKind::Raw: return false;
    case ChunkKind::Zlib: {
      uLongf length = ::compressBound(static_cast<uLong>(in.size()));
      out->resize(static_cast<qsizetype>(length));
      // Level 1, the Mac tool's own default: packages are made once and read often.
      return ::compress2(reinterpret_cast<Bytef*>(out->data()), &length,
                         reinterpret_cast<const Bytef*>(in.constData()), static_cast<uLong>(in.size()), 1) == Z_OK &&
             (out->resize(static_cast<qsizetype>(length)), true);
    }
    case ChunkKind::Bzip2: {
      // bzip2's documented worst case, 1% plus 600 bytes over the input; a full 1,048,576-byte
      // chunk gets 1,059,661 bytes of room.
      auto length = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
      out->resize(length);
      return ::BZ2_bzBuffToBuffCompress(out->data(), &length, const_cast<char*>(in.constData()),
                                        static_cast<unsigned int>(in.size()), 9, 0, 0) == BZ_OK &&
             (out->resize(length), true);
  }
  }
  return false;
}

// A checksum field holds its kind, its width in bits and the value, each at a fixed offset inside
// the field.
void putCrc32(QByteArray& b, qsizetype field, std::uint32_t crc) {
  put32(b, field + udif::kChecksumKindOffset, kCrc32Checksum);
  put32(b, field + udif::kChecksumBitsOffset, kCrc32Bits);
  put32(b, field + udif::kChecksumValueOffset, crc);
}

// The header comes first, then one fixed-size record per entry, in the order the entries were
// appended.
QByteArray blockTable(const DiskPiece& piece, const QList<Entry>& entries, std::uint32_t crc) {
  QByteArray t(kTableHeaderSize + kTableEntrySize * entries.size(), '\0');
  put32(t, 0, be::code("mish"));
  put32(t, 4, 1);
  put64(t, udif::kTableFirstSectorField, piece.firstSector);
  put64(t, udif::kTableSectorCountField, piece.sectorCount);
  // 2048 + 8 = 2056 sectors.
  put32(t, 32, static_cast<std::uint32_t>(kChunkSectors + 8));  // buffers a reader needs, in sectors
  put32(t, 36, static_cast<std::uint32_t>(piece.id));
  putCrc32(t, udif::kTableChecksumField, crc);
  put32(t, udif::kTableEntryCountField, static_cast<std::uint32_t>(entries.size()));
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const qsizetype at = kTableHeaderSize + kTableEntrySize * i;
    put32(t, at + udif::kEntryKindField, entries[i].type);
    put64(t, at + udif::kEntrySectorField, entries[i].sector);
    put64(t, at + udif::kEntrySectorCountField, entries[i].sectors);
    put64(t, at + udif::kEntryOffsetField, entries[i].offset);
    put64(t, at + udif::kEntryLengthField, entries[i].length);
  }
  return t;
}

// pieces and tables are matched by index, so tables must hold one table per piece in the same
// order.
QByteArray propertyList(const QList<DiskPiece>& pieces, const QList<QByteArray>& tables) {
  QByteArray xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n\t\t<key>blkx</key>\n\t\t<array>\n";
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    // Escaping keeps a name with < or & from breaking the XML; the same text fills both CFName and
    // Name.
    const QByteArray name = pieces[i].name.toHtmlEscaped().toUtf8();
    xml += "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n";
    xml += "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>" + name + "</string>\n";
    xml += "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n\t\t\t\t" + tables[i].toBase64() + "\n\t\t\t\t</data>\n";
    xml += "\t\t\t\t<key>ID</key>\n\t\t\t\t<string>" + QByteArray::number(pieces[i].id) + "</string>\n";
    xml += "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>" + name + "</string>\n\t\t\t</dict>\n";
  }
  xml += "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
  return xml;
}

// Every byte of the image, including the XML and the trailer, goes through write(), so written()
// is always the current file offset.
class ImageOut {
 public:
  explicit ImageOut(QSaveFile& file) : file_(file) {}
  bool write(const QByteArray& b) {
    crc_ = crc32Of(b, crc_);
    written_ += static_cast<std::uint64_t>(b.size());
    // The counters advance even on a short write; the caller then gives up, so they are never used
    // afterwards.
    return file_.write(b) == b.size();
  }
  std::uint64_t written() const { return written_; }
  std::uint32_t crc() const { return crc_; }

 private:
  QSaveFile& file_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace

// On any failure *why is set and false returned before commit(), so QSaveFile leaves imagePath as
// it was.
bool writeUdifImage(const QList<DiskPiece>& pieces, QFile& volume, ChunkKind chunks,
                    const QString& imagePath, QString* why) {
  QSaveFile file(imagePath);
  if (!file.open(QIODevice::WriteOnly)) {
    *why = imagePath + QStringLiteral(": ") + file.errorString();
    return false;
  }
  ImageOut out(file);
  QList<QByteArray> tables;
  std::uint32_t masterCrc = 0;
  QByteArray packed;
  for (const DiskPiece& piece : pieces) {
    QList<Entry> entries;
    std::uint32_t pieceCrc = 0;
    if (piece.kind == DiskPiece::Kind::Free) {
      // A free piece stores no data: one entry spans all its sectors.
      entries.append({kFreeChunk, 0, piece.sectorCount, out.written(), 0});
    } else {
      // Each Volume piece rereads the volume from its start.
      if (piece.kind == DiskPiece::Kind::Volume && !volume.seek(0)) {
        *why = volume.errorString();
        return false;
      }
      for (std::uint64_t sector = 0; sector < piece.sectorCount; sector += kChunkSectors) {
        // The last chunk may be short: 5000 sectors give chunks of 2048, 2048 and 904.
        const std::uint64_t sectors = std::min(kChunkSectors, piece.sectorCount - sector);
        const auto bytes = static_cast<qsizetype>(sectors * kSectorSize);
        QByteArray raw = piece.kind == DiskPiece::Kind::Bytes
                             ? piece.bytes.mid(static_cast<qsizetype>(sector * kSectorSize), bytes)
                             : volume.read(bytes);
        if (raw.size() != bytes) {
          *why = QStringLiteral("the volume could not be read back");
          return false;
        }
        // The piece CRC covers the uncompressed data, zero chunks included.
        pieceCrc = crc32Of(raw, pieceCrc);
        if (std::all_of(raw.cbegin(), raw.cend(), [](char c) { return c == 0; })) {
          entries.append({kZeroFill, sector, sectors, out.written(), 0});
          continue;
        }
        // packed is reused between chunks; stored may refer to it, and it is written before the
        // next compress call overwrites it.
        const bool shrank = compress(chunks, raw, &packed) && packed.size() < raw.size();
        const std::uint32_t type = !shrank ? kRawChunk : chunks == ChunkKind::Zlib ? kZlibChunk : kBzip2Chunk;
        const QByteArray& stored = shrank ? packed : raw;
        entries.append({type, sector, sectors, out.written(), static_cast<std::uint64_t>(stored.size())});
        if (!out.write(stored)) {
          *why = imagePath + QStringLiteral(": ") + file.errorString();
          return false;
        }
      }
    }
    // The terminating entry sits at sector = sectorCount.
    entries.append({kLastEntry, piece.sectorCount, 0, out.written(), 0});
    tables.append(blockTable(piece, entries, pieceCrc));
    // The master CRC runs over each piece's CRC as 4 big-endian bytes, in piece order.
    QByteArray crcBytes(4, '\0');
    put32(crcBytes, 0, pieceCrc);
    masterCrc = crc32Of(crcBytes, masterCrc);
  }
  // Both values are taken before the XML is written, so they cover only the data fork, and the
  // property list begins right at dataLength.
  const std::uint64_t dataLength = out.written();
  const std::uint32_t dataCrc = out.crc();
  const QByteArray xml = propertyList(pieces, tables);

  QByteArray trailer(kTrailerSize, '\0');
  put32(trailer, 0, be::code("koly"));
  put32(trailer, 4, 4);
  put32(trailer, 8, kTrailerSize);
  put32(trailer, 12, 1);  // flattened
  put64(trailer, udif::kDataForkLengthField, dataLength);
  put32(trailer, 56, 1);  // segment 1 of 1
  put32(trailer, 60, 1);
  // A fresh UUID each run, so the same input never gives byte-identical images.
  trailer.replace(64, 16, QUuid::createUuid().toRfc4122());
  putCrc32(trailer, udif::kDataForkChecksumField, dataCrc);
  put64(trailer, udif::kPropertyListOffsetField, dataLength);
  put64(trailer, udif::kPropertyListLengthField, static_cast<std::uint64_t>(xml.size()));
  putCrc32(trailer, udif::kMasterChecksumField, masterCrc);
  put32(trailer, 488, 1);  // a device image
  // Counts the disk's sectors as the end of the last piece; an empty piece list gives 0.
  put64(trailer, 492, pieces.isEmpty() ? 0 : pieces.back().firstSector + pieces.back().sectorCount);  // the disk's sectors
  if (!out.write(xml) || !out.write(trailer) || !file.commit()) {
    *why = imagePath + QStringLiteral(": ") + file.errorString();
    return false;
  }
  return true;
}

}  // namespace diskimage
