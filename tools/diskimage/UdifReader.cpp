/*
 * Reads a UDIF image's layout without reading any chunk. The trailer in the file's last 512 bytes
 * gives the data fork's place, the recorded checksums and the property list's place. The property
 * list is then scanned as XML for base64 "mish" resources, and each is parsed into a table whose
 * entries must tile its stretch and keep their stored bytes inside the data fork. The tables are
 * sorted by first sector and must tile the disk from sector 0; any contradiction gives a Bad
 * layout with a reason. udifDiskBytes runs this on a file path and turns the disk's sector count
 * into bytes.
 */
#include "tools/diskimage/UdifReader.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

#include "tools/diskimage/DiskFields.h"
#include "tools/diskimage/PartitionMap.h"
#include "tools/diskimage/UdifFormat.h"

namespace diskimage {
namespace {

using namespace udif;
// A property list describes a few block tables; anything far larger is no image of ours.
constexpr std::uint64_t kMaxPropertyListSize = 64ULL << 20;
// The most sectors whose byte count still fits in 64 bits; since every table's end is held to it,
// `diskSectors() * kSectorSize` in udifDiskBytes cannot wrap.
constexpr std::uint64_t kMaxSectors = UINT64_MAX / kSectorSize;

UdifLayout bad(const QString& why) {
  UdifLayout layout;
  layout.status = UdifLayout::Status::Bad;
  layout.why = why;
  return layout;
}

// The CRC32 a checksum field at `field` of `b` records, if it records one.
std::optional<std::uint32_t> crc32Field(const QByteArray& b, qsizetype field) {
  // Both the kind and the bit width must match, so a field of any other kind or width yields
  // nullopt rather than a misread value.
  if (be::get32(b, field + kChecksumKindOffset) != kCrc32Checksum ||
      be::get32(b, field + kChecksumBitsOffset) != kCrc32Bits) {
    return std::nullopt;
  }
  return be::get32(b, field + kChecksumValueOffset);
}

// The data fork holds `forkLength` bytes from `forkStart` on in the file.
bool readTable(const QByteArray& t, std::uint64_t forkStart, std::uint64_t forkLength, UdifTable* table, QString* why) {
  if (t.size() < kTableHeaderSize) {
    *why = QStringLiteral("a block table is cut short");
    return false;
  }
  table->firstSector = be::get64(t, kTableFirstSectorField);
  table->sectorCount = be::get64(t, kTableSectorCountField);
  const std::uint64_t dataOffset = be::get64(t, kTableDataOffsetField);
  const std::uint64_t entries = be::get32(t, kTableEntryCountField);
  table->crc = crc32Field(t, kTableChecksumField);
  const QString where = QStringLiteral("the block table at sector %1").arg(table->firstSector);
  // Written as two comparisons so the sum is never formed where it could wrap: with sectorCount
  // equal to kMaxSectors, any firstSector above 0 fails the second test.
  if (table->sectorCount > kMaxSectors || table->firstSector > kMaxSectors - table->sectorCount) {
    *why = where + QStringLiteral(" reaches past any disk");
    return false;
  }
  // Bounds the count by the bytes actually present: a 284-byte table (204 of header, 80 left) can
  // hold at most 2 entries, so the reads below stay inside `t`.
  if (entries > static_cast<std::uint64_t>(t.size() - kTableHeaderSize) / kTableEntrySize) {
    *why = where + QStringLiteral(" lists more entries than it holds");
    return false;
  }
  std::uint64_t next = 0;  // the first sector of the stretch no entry has covered yet
  for (std::uint64_t i = 0; i < entries; ++i) {
    const qsizetype at = kTableHeaderSize + kTableEntrySize * static_cast<qsizetype>(i);
    UdifChunk c;
    c.kind = be::get32(t, at + kEntryKindField);
    // The end marker stops the list even where the count says more; comment entries and empty
    // entries (below) are skipped without moving `next`.
    if (c.kind == kLastEntry) break;
    if (c.kind == kCommentEntry) continue;
    const std::uint64_t sector = be::get64(t, at + kEntrySectorField);
    c.sectors = be::get64(t, at + kEntrySectorCountField);
    c.length = be::get64(t, at + kEntryLengthField);
    const std::uint64_t offset = be::get64(t, at + kEntryOffsetField);
    if (c.sectors == 0) continue;
    // Entries must follow each other exactly: once `next` is 100, an entry at sector 90 is an
    // overlap, and one at 120 gives "leaves sectors 100 to 120 undescribed".
    if (sector != next) {
      *why = where + (sector < next ? QStringLiteral(" has chunks that overlap at sector %1").arg(sector)
                                    : QStringLiteral(" leaves sectors %1 to %2 undescribed").arg(next).arg(sector));
      return false;
    }
    // Compared with the room left rather than added to `next`, so nothing can wrap; `next` never
    // passes sectorCount.
    if (c.sectors > table->sectorCount - next) {
      *why = where + QStringLiteral(" has a chunk past its end");
      return false;
    }
    next += c.sectors;
    // Entry sectors count from the table's start; the chunk keeps its place on the whole disk.
    c.sector = table->firstSector + sector;
    if (isZeroRun(c.kind)) {
      // Whatever length a zero or free run records is dropped, and its offset stays 0.
      c.length = 0;
    } else {
      // Stored bytes lie in the data fork; the sums are checked so that none can wrap.
      if (dataOffset > forkLength || offset > forkLength - dataOffset || c.length > forkLength - dataOffset - offset) {
        *why = where + QStringLiteral(" has a chunk stored past the end of the image");
        return false;
      }
      c.offset = forkStart + dataOffset + offset;
    }
    table->chunks.append(c);
  }
  // The last entry must end exactly at the stretch's end; a table with no entries passes only when
  // its stretch is empty.
  if (next != table->sectorCount) {
    *why = where + QStringLiteral(" leaves sectors %1 to %2 undescribed").arg(next).arg(table->sectorCount);
    return false;
  }
  return true;
}

}  // namespace

UdifLayout readUdifLayout(QIODevice& image) {
  const qint64 fileSize = image.size();
  // Too short or not seekable: the default layout, NotUdif with no reason.
  if (fileSize < kTrailerSize || !image.seek(fileSize - kTrailerSize)) return {};
  const QByteArray trailer = image.read(kTrailerSize);
  if (trailer.size() != kTrailerSize || !trailer.startsWith("koly")) return {};
  const auto size = static_cast<std::uint64_t>(fileSize);
  const std::uint64_t xmlOffset = be::get64(trailer, kPropertyListOffsetField);
  const std::uint64_t xmlLength = be::get64(trailer, kPropertyListLengthField);
  const std::uint64_t forkStart = be::get64(trailer, kDataForkOffsetField);
  const std::uint64_t forkLength = be::get64(trailer, kDataForkLengthField);
  // The data fork must end before the trailer; `size` is at least 512 here, so this cannot wrap.
  const std::uint64_t dataEnd = size - kTrailerSize;
  if (forkStart > dataEnd || forkLength > dataEnd - forkStart) {
    return bad(QStringLiteral("its data fork lies outside the image"));
  }

  UdifLayout layout;
  // Filled in before the property-list test so that a resource-fork image still carries its
  // checksums and data fork.
  layout.masterCrc = crc32Field(trailer, kMasterChecksumField);
  layout.dataForkCrc = crc32Field(trailer, kDataForkChecksumField);
  layout.dataForkStart = forkStart;
  layout.dataForkLength = forkLength;
  // Images that keep their tables in a resource fork alone are left to 7-Zip, which checks them.
  if (xmlLength == 0) {
    layout.resourceFork = true;
    return layout;
  }
  if (xmlLength > kMaxPropertyListSize || xmlOffset > size || xmlLength > size - xmlOffset ||
      !image.seek(static_cast<qint64>(xmlOffset))) {
    return bad(QStringLiteral("its property list lies outside the image"));
  }
  // Each table rides in a dictionary of its own, beside the names it goes by.
  struct Names {
    qsizetype table = -1;
    QString name;
    QString cfName;
  };
  // A stack of the open dict elements; each records the table found in it and its Name and CFName
  // strings, and on closing hands the table its name, Name before CFName.
  QList<Names> dicts;
  // The last key seen; it decides what the strings after it are taken for.
  QString key;
  QXmlStreamReader xml(image.read(static_cast<qint64>(xmlLength)));
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("dict") && !dicts.isEmpty()) {
      const Names names = dicts.takeLast();
      if (names.table >= 0) layout.tables[names.table].name = names.name.isEmpty() ? names.cfName : names.name;
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("dict")) {
      dicts.append(Names{});
    } else if (xml.name() == QLatin1String("key")) {
      key = xml.readElementText();
    } else if (xml.name() == QLatin1String("string") && !dicts.isEmpty()) {
      if (key == QLatin1String("Name")) dicts.back().name = xml.readElementText();
      if (key == QLatin1String("CFName")) dicts.back().cfName = xml.readElementText();
    } else if (xml.name() == QLatin1String("data")) {
      // Data elements are taken at any depth; those that do not decode to a "mish" table are
      // skipped.
      const QByteArray t = QByteArray::fromBase64(xml.readElementText().toLatin1());
      if (!t.startsWith("mish")) continue;  // other resources ride in the property list too
      UdifTable table;
      // The table's place in property-list order, taken before the sort below reorders the list.
      table.index = layout.tables.size();
      // A damaged table discards everything read so far: only the reason goes back.
      if (!readTable(t, forkStart, forkLength, &table, &layout.why)) return bad(layout.why);
      // The innermost open dict claims the table; a table outside any dict stays unnamed.
      if (!dicts.isEmpty()) dicts.back().table = table.index;
      layout.tables.append(std::move(table));
    }
  }
  if (xml.hasError()) return bad(QStringLiteral("its property list is not well-formed"));
  if (layout.tables.isEmpty()) return bad(QStringLiteral("it has no block table"));
  // The stable sort keeps property-list order among tables with the same first sector.
  std::stable_sort(layout.tables.begin(), layout.tables.end(),
                   [](const UdifTable& a, const UdifTable& b) { return a.firstSector < b.firstSector; });
  // Tables must tile the disk from sector 0: after tables at 0 (64 sectors) and 64 (64 sectors),
  // `next` is 128, and a table at 200 fails as sectors 128 to 200 undescribed.
  std::uint64_t next = 0;
  for (const UdifTable& table : layout.tables) {
    if (table.firstSector != next) {
      return bad(
          table.firstSector < next
              ? QStringLiteral("its block tables overlap at sector %1").arg(table.firstSector)
              : QStringLiteral("its block tables leave sectors %1 to %2 undescribed").arg(next).arg(table.firstSector));
    }
    next = table.firstSector + table.sectorCount;
  }
  layout.status = UdifLayout::Status::Ok;
  return layout;
}

std::optional<std::uint64_t> udifDiskBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const UdifLayout layout = readUdifLayout(file);
  if (layout.status != UdifLayout::Status::Ok) return std::nullopt;
  // The disk's end is at most kMaxSectors, so the product fits in 64 bits.
  return layout.diskSectors() * kSectorSize;
}

}  // namespace diskimage
