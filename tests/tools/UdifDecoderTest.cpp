#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/CommandRunner.h"
#include "support/ChildProcess.h"
#include "support/DiskImages.h"
#include "support/TestFiles.h"
#include "tools/diskimage/DiskImage.h"
#include "tools/diskimage/EndRequest.h"
#include "tools/diskimage/HfsPlusWriter.h"
#include "tools/diskimage/UdifDecoder.h"
#include "tools/diskimage/UdifFormat.h"
#include "tools/diskimage/UdifReader.h"

namespace {

using namespace diskimage::udif;
using diskimage::UdifDecoding;
using testing_support::kTimeout;
using testing_support::writeFile;

constexpr int kSector = 512;

// A small Apple Data Compression encoder, enough to give the decoder literal runs and both
// kinds of references (near ones of the two-byte form, far ones and runs of the three-byte form).
QByteArray adcEncode(const QByteArray& in) {
  QByteArray out;
  QByteArray literal;
  const auto flush = [&] {
    while (!literal.isEmpty()) {
      const qsizetype n = std::min<qsizetype>(128, literal.size());
      out.append(static_cast<char>(0x80 | (n - 1)));
      out.append(literal.left(n));
      literal.remove(0, n);
    }
  };
  for (qsizetype i = 0; i < in.size();) {
    qsizetype bestLength = 0;
    qsizetype bestDistance = 0;
    for (const qsizetype distance : {1, 2, 251, 700, 5000, 65536}) {
      if (distance > i) continue;
      qsizetype length = 0;
      while (length < 67 && i + length < in.size() && in[i + length] == in[i + length - distance]) ++length;
      if (length > bestLength) {
        bestLength = length;
        bestDistance = distance;
      }
    }
    if (bestLength >= 4 || (bestLength == 3 && bestDistance <= 1024)) {
      flush();
      const qsizetype d = bestDistance - 1;
      if (bestDistance <= 1024 && bestLength <= 18) {
        out.append(static_cast<char>(((bestLength - 3) << 2) | (d >> 8)));
        out.append(static_cast<char>(d & 0xFF));
      } else {
        out.append(static_cast<char>(0x40 | (bestLength - 4)));
        out.append(static_cast<char>(d >> 8));
        out.append(static_cast<char>(d & 0xFF));
      }
      i += bestLength;
    } else {
      literal.append(in[i++]);
    }
  }
  flush();
  return out;
}

QByteArray encode(std::uint32_t kind, const QByteArray& raw) {
  switch (kind) {
    case kZlibChunk: {
      uLongf length = ::compressBound(static_cast<uLong>(raw.size()));
      QByteArray out(static_cast<qsizetype>(length), '\0');
      ::compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(raw.constData()),
                  static_cast<uLong>(raw.size()), 6);
      return out.left(static_cast<qsizetype>(length));
    }
    case kBzip2Chunk: {
      auto length = static_cast<unsigned int>(raw.size() + raw.size() / 100 + 600);
      QByteArray out(length, '\0');
      ::BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(raw.constData()),
                                 static_cast<unsigned int>(raw.size()), 9, 0, 0);
      return out.left(length);
    }
    case kLzmaChunk: {
      QByteArray out(static_cast<qsizetype>(lzma_stream_buffer_bound(static_cast<size_t>(raw.size()))), '\0');
      size_t length = 0;
      lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(raw.constData()),
                              static_cast<size_t>(raw.size()), reinterpret_cast<uint8_t*>(out.data()), &length,
                              static_cast<size_t>(out.size()));
      return out.left(static_cast<qsizetype>(length));
    }
    case kAdcChunk:
      return adcEncode(raw);
    case kZeroFill:
    case kFreeChunk:
      return {};
    default:
      return raw;
  }
}

// A UDIF image put together entry by entry, so that a test may lay out its tables as it likes
// (well or badly). Here an entry's sector lies within its table and its offset within the data
// fork, as the format stores them.
using Entry = diskimage::UdifChunk;
struct Table {
  std::uint64_t firstSector = 0;
  std::uint64_t sectorCount = 0;
  QList<Entry> entries;
  std::uint32_t crc = 0;  // of the stretch's bytes as its entries give them
};
QByteArray bigEndian32(std::uint32_t v) {
  QByteArray b(4, '\0');
  qToBigEndian<quint32>(v, b.data());
  return b;
}
std::uint32_t crc32Of(const QByteArray& b, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(b.constData()), static_cast<uInt>(b.size())));
}
struct Assembled {
  QByteArray fork;
  QList<Table> tables;
  // CRC32s as the Mac's tool records them: each table's, the master over those, the data fork's.
  // A test may record wrong ones, or none.
  bool checksums = true;
  std::optional<std::uint32_t> master;
  std::optional<std::uint32_t> dataFork;

  // Appends a table for `disk`, cut into chunks of `chunkSectors`, each stored as `kindOf`
  // says for its index.
  void addTable(const QByteArray& disk, std::uint64_t chunkSectors,
                const std::function<std::uint32_t(qsizetype)>& kindOf) {
    Table t;
    t.firstSector = tables.isEmpty() ? 0 : tables.back().firstSector + tables.back().sectorCount;
    t.sectorCount = static_cast<std::uint64_t>(disk.size()) / kSector;
    for (std::uint64_t s = 0; s < t.sectorCount; s += chunkSectors) {
      const std::uint64_t n = std::min(chunkSectors, t.sectorCount - s);
      const std::uint32_t kind = kindOf(t.entries.size());
      const QByteArray bytes = disk.mid(static_cast<qsizetype>(s * kSector), static_cast<qsizetype>(n * kSector));
      const QByteArray stored = encode(kind, bytes);
      if (kind != kFreeChunk) t.crc = crc32Of(kind == kZeroFill ? QByteArray(bytes.size(), '\0') : bytes, t.crc);
      t.entries.append(
          {kind, s, n, static_cast<std::uint64_t>(fork.size()), static_cast<std::uint64_t>(stored.size())});
      fork.append(stored);
    }
    tables.append(t);
  }

  [[nodiscard]] QByteArray bytes() const {
    const auto put32 = [](QByteArray& b, qsizetype at, std::uint32_t v) { qToBigEndian<quint32>(v, b.data() + at); };
    const auto put64 = [](QByteArray& b, qsizetype at, std::uint64_t v) { qToBigEndian<quint64>(v, b.data() + at); };
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>resource-fork</key>\n"
        "<dict>\n<key>blkx</key>\n<array>\n";
    for (qsizetype i = 0; i < tables.size(); ++i) {
      const Table& t = tables[i];
      QByteArray m(kTableHeaderSize + kTableEntrySize * (t.entries.size() + 1), '\0');
      put32(m, 0, 0x6D697368);  // "mish"
      put32(m, 4, 1);
      put64(m, kTableFirstSectorField, t.firstSector);
      put64(m, kTableSectorCountField, t.sectorCount);
      put32(m, kTableEntryCountField, static_cast<std::uint32_t>(t.entries.size() + 1));
      if (checksums) {
        put32(m, kTableChecksumField, kCrc32Checksum);
        put32(m, kTableChecksumField + 4, 32);
        put32(m, kTableChecksumField + 8, t.crc);
      }
      for (qsizetype e = 0; e <= t.entries.size(); ++e) {
        const Entry x = e < t.entries.size() ? t.entries[e] : Entry{kLastEntry, t.sectorCount, 0, 0, 0};
        const qsizetype at = kTableHeaderSize + kTableEntrySize * e;
        put32(m, at + kEntryKindField, x.kind);
        put64(m, at + kEntrySectorField, x.sector);
        put64(m, at + kEntrySectorCountField, x.sectors);
        put64(m, at + kEntryOffsetField, x.offset);
        put64(m, at + kEntryLengthField, x.length);
      }
      const QByteArray name = "piece " + QByteArray::number(i);
      xml += "<dict>\n<key>Attributes</key>\n<string>0x0050</string>\n<key>CFName</key>\n<string>" + name +
             "</string>\n<key>Data</key>\n<data>" + m.toBase64() + "</data>\n<key>ID</key>\n<string>" +
             QByteArray::number(i) + "</string>\n<key>Name</key>\n<string>" + name + "</string>\n</dict>\n";
    }
    xml += "</array>\n</dict>\n</dict>\n</plist>\n";
    QByteArray koly(kTrailerSize, '\0');
    put32(koly, 0, 0x6B6F6C79);  // "koly"
    put32(koly, 4, 4);
    put32(koly, 8, kTrailerSize);
    put32(koly, 12, 1);
    put64(koly, kDataForkLengthField, static_cast<std::uint64_t>(fork.size()));
    put32(koly, 56, 1);
    put32(koly, 60, 1);
    put64(koly, kPropertyListOffsetField, static_cast<std::uint64_t>(fork.size()));
    put64(koly, kPropertyListLengthField, static_cast<std::uint64_t>(xml.size()));
    put32(koly, 488, 1);
    put64(koly, 492, tables.isEmpty() ? 0 : tables.back().firstSector + tables.back().sectorCount);
    if (checksums) {
      std::uint32_t crcs = 0;
      for (const Table& t : tables) crcs = crc32Of(bigEndian32(t.crc), crcs);
      for (const auto& [field, crc] : {std::pair{kMasterChecksumField, master.value_or(crcs)},
                                       std::pair{kDataForkChecksumField, dataFork.value_or(crc32Of(fork))}}) {
        put32(koly, field, kCrc32Checksum);
        put32(koly, field + 4, 32);
        put32(koly, field + 8, crc);
      }
    }
    return fork + xml + koly;
  }
};

// Firmware-like bytes: a stretch that repeats with a period of 251 bytes, one that does not
// compress, and zeros.
QByteArray firmwareBytes() {
  return testing_support::firmwareBytes(300 * 1024, 300 * 1024) + QByteArray(200 * 1024, '\0');
}

class UdifDecoder : public testing_support::AttachRootTest {
 protected:
  void SetUp() override {
    // An HFS+ volume holding the firmware, as the disk of the images assembled here.
    writeFile(dir_.filePath(QStringLiteral("source/QUILL.FIR")), firmwareBytes());
    QFile volume(dir_.filePath(QStringLiteral("volume.hfs")));
    ASSERT_TRUE(volume.open(QIODevice::ReadWrite));
    QString why;
    ASSERT_TRUE(
        diskimage::writeHfsPlusVolume(dir_.filePath(QStringLiteral("source")), QStringLiteral("Tavo"), volume, &why))
        << why.toStdString();
    volume.close();
    volume_ = testing_support::readFile(volume.fileName());
  }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // An HFS+ volume holding `firmware` as QUILL.FIR.
  static QByteArray volumeHolding(const QByteArray& firmware) {
    QTemporaryDir source;
    QTemporaryDir made;
    writeFile(QDir(source.path()).filePath(QStringLiteral("QUILL.FIR")), firmware);
    QFile volume(QDir(made.path()).filePath(QStringLiteral("volume.hfs")));
    QString why;
    EXPECT_TRUE(volume.open(QIODevice::ReadWrite) &&
                diskimage::writeHfsPlusVolume(source.path(), QStringLiteral("Tavo"), volume, &why))
        << why.toStdString();
    volume.close();
    return testing_support::readFile(volume.fileName());
  }
  // The volume in one table of 128-sector chunks, their kinds in turn from `kinds`.
  Assembled volumeImage(const QList<std::uint32_t>& kinds) const {
    Assembled a;
    a.addTable(volume_, 128, [&](qsizetype i) { return kinds[i % kinds.size()]; });
    return a;
  }
  static diskimage::UdifLayout layoutOf(const QString& image) {
    QFile f(image);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return diskimage::readUdifLayout(f);
  }
  // Decodes the whole disk of `image` with our decoder.
  static UdifDecoding decodeDisk(const QString& image, const QString& target, unsigned threads = 0) {
    const diskimage::UdifLayout layout = layoutOf(image);
    if (layout.status != diskimage::UdifLayout::Status::Ok) return {UdifDecoding::Status::Failed, layout.why};
    return diskimage::decodeUdifTables(QFile::encodeName(image), layout, 0, layout.tables.size() - 1,
                                       QFile::encodeName(target), threads);
  }

  QByteArray volume_;
};

// Every kind of image we make or meet, decoded by us and by 7-Zip alone: the same disk, byte for
// byte, table by table (7-Zip writes each table's stretch to a file "<index>.<name>").
TEST_F(UdifDecoder, DecodesEveryImageAsSevenZipDoes) {
  using diskimage::ChunkKind;
  using diskimage::PartitionMapKind;
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
  };
  const auto made = [&](PartitionMapKind map, ChunkKind chunks) {
    return [=, this](const QString& image) {
      testing_support::makeImage(image, {{QStringLiteral("QUILL.FIR"), firmwareBytes()}}, {map, chunks, {}, false});
    };
  };
  const auto assembled = [&](const QList<std::uint32_t>& kinds) {
    return [=, this](const QString& image) { writeFile(image, volumeImage(kinds).bytes()); };
  };
  QList<Case> cases = {
      {"ADC", assembled({kAdcChunk})},
      {"LZMA", assembled({kLzmaChunk})},
      {"every kind in turn, zero and free runs among them",
       assembled({kAdcChunk, kZlibChunk, kRawChunk, kBzip2Chunk, kLzmaChunk, kZeroFill, kFreeChunk})},
  };
  // What our writer makes: every partition map with every kind of chunk.
  for (const PartitionMapKind map : {PartitionMapKind::Gpt, PartitionMapKind::Apple, PartitionMapKind::None}) {
    for (const ChunkKind chunks : {ChunkKind::Zlib, ChunkKind::Bzip2, ChunkKind::Raw}) {
      cases.append({"our writer's", made(map, chunks)});
    }
  }
  const QString image = path(QStringLiteral("image.dmg"));
  const QString disk = path(QStringLiteral("disk.img"));
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.name << " #" << i);
    QFile::remove(image);
    c.make(image);
    const diskimage::UdifLayout layout = layoutOf(image);
    ASSERT_EQ(layout.status, diskimage::UdifLayout::Status::Ok) << layout.why.toStdString();
    const UdifDecoding ours = decodeDisk(image, disk);
    ASSERT_EQ(ours.status, UdifDecoding::Status::Decoded) << ours.why.toStdString();
    const QByteArray decoded = testing_support::readFile(disk);
    ASSERT_EQ(static_cast<std::uint64_t>(decoded.size()), layout.diskSectors() * kSector);

    QTemporaryDir sevenZip;
    ASSERT_TRUE(platform::runCommand(diskimage::sevenZipPath(),
                                     {QStringLiteral("x"), QStringLiteral("-tdmg"), QStringLiteral("-y"),
                                      QStringLiteral("-bso0"), QStringLiteral("-o") + sevenZip.path(), image},
                                     kTimeout)
                    .succeeded());
    const QStringList pieces = QDir(sevenZip.path()).entryList(QDir::Files);
    ASSERT_EQ(pieces.size(), layout.tables.size()) << pieces.join(u' ').toStdString();
    for (qsizetype t = 0; t < layout.tables.size(); ++t) {
      const QStringList named = pieces.filter(QRegularExpression(QStringLiteral("^%1\\.").arg(t)));
      ASSERT_EQ(named.size(), 1);
      const QByteArray stretch = decoded.mid(static_cast<qsizetype>(layout.tables[t].firstSector * kSector),
                                             static_cast<qsizetype>(layout.tables[t].sectorCount * kSector));
      EXPECT_TRUE(testing_support::readFile(QDir(sevenZip.path()).filePath(named[0])) == stretch)
          << named[0].toStdString();
    }
  }
  // The zero runs stay holes: the decoded disk takes less room than its size.
  writeFile(image, volumeImage({kZeroFill, kZlibChunk}).bytes());
  ASSERT_EQ(decodeDisk(image, disk).status, UdifDecoding::Status::Decoded);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(disk).constData(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, st.st_size * 3 / 4);
}

// Damaged images fail (or, where we have no decoder, are left to 7-Zip) before anything is left
// at the target; through attach, each fails cleanly with nothing in the attach root.
TEST_F(UdifDecoder, BadImageTable) {
  using Status = UdifDecoding::Status;
  struct Case {
    const char* name;
    QList<std::uint32_t> kinds;
    std::function<void(Assembled&)> spoil;
  };
  const auto chunk = [](Assembled& a, qsizetype i) -> Entry& { return a.tables[0].entries[i]; };
  // The stored bytes of chunk `i` replaced by what `change` makes of them.
  const auto storeAgain = [](qsizetype i, const std::function<QByteArray(QByteArray)>& change) {
    return [=](Assembled& a) {
      Entry& e = a.tables[0].entries[i];
      const QByteArray stored = change(a.fork.mid(static_cast<qsizetype>(e.offset), static_cast<qsizetype>(e.length)));
      e.offset = static_cast<std::uint64_t>(a.fork.size());
      e.length = static_cast<std::uint64_t>(stored.size());
      a.fork.append(stored);
    };
  };
  const auto cut = [](QByteArray b) { return b.left(b.size() / 2); };
  const auto flip = [](QByteArray b) {
    for (qsizetype k = b.size() / 3; k < b.size() * 2 / 3; k += 7) b[k] = static_cast<char>(b[k] ^ 0x5A);
    return b;
  };
  // Chunk 3 decoded holds one sector more, or one fewer, than its table says.
  const auto lengthOff = [&](std::uint32_t kind, int sectors) {
    return [=, this](Assembled& a) {
      Entry& e = a.tables[0].entries[3];
      const QByteArray raw = volume_.mid(static_cast<qsizetype>(e.sector * kSector),
                                         static_cast<qsizetype>((static_cast<int>(e.sectors) + sectors) * kSector));
      const QByteArray stored = encode(kind, raw);
      e.offset = static_cast<std::uint64_t>(a.fork.size());
      e.length = static_cast<std::uint64_t>(stored.size());
      a.fork.append(stored);
    };
  };
  const QList<std::uint32_t> zlib{kZlibChunk};
  const Case cases[] = {
      {"chunks that overlap", zlib, [&](Assembled& a) { chunk(a, 2).sector -= 1; }},
      {"a gap between chunks", zlib, [&](Assembled& a) { chunk(a, 2).sector += 1; }},
      {"a chunk past its table's end", zlib,
       [&](Assembled& a) { chunk(a, a.tables[0].entries.size() - 1).sectors += 1; }},
      {"a table that stops short", zlib, [&](Assembled& a) { a.tables[0].sectorCount += 1; }},
      {"tables that overlap", zlib,
       [&](Assembled& a) {
         a.tables.append({a.tables[0].sectorCount - 1, 1, {{kZeroFill, 0, 1, 0, 0}}});
       }},
      {"tables that leave a gap", zlib,
       [&](Assembled& a) {
         a.tables.append({a.tables[0].sectorCount + 8, 1, {{kZeroFill, 0, 1, 0, 0}}});
       }},
      {"a disk that does not start at its first sector", zlib, [&](Assembled& a) { a.tables[0].firstSector = 4; }},
      {"a chunk stored past the end of the file", zlib,
       [&](Assembled& a) { chunk(a, 1).offset = a.fork.size() + 4096; }},
      {"a chunk whose stored length runs past the file", zlib, [&](Assembled& a) { chunk(a, 1).length = 1ULL << 62; }},
      {"an offset that wraps around", zlib, [&](Assembled& a) { chunk(a, 1).offset = ~0ULL - 8; }},
      {"a chunk claiming far more stored bytes than it can need",
       {kRawChunk, kZlibChunk},
       [&](Assembled& a) {
         chunk(a, 1).offset = 0;
         chunk(a, 1).length = static_cast<std::uint64_t>(a.fork.size());
       }},
      {"a volume far larger than the image", zlib,
       [&](Assembled& a) {
         a.tables[0].entries.append({kZeroFill, a.tables[0].sectorCount, 1ULL << 40, 0, 0});
         a.tables[0].sectorCount += 1ULL << 40;
       }},
      {"a table past any disk", zlib,
       [&](Assembled& a) {
         a.tables.append({a.tables[0].sectorCount, ~0ULL - 4, {{kZeroFill, 0, ~0ULL - 4, 0, 0}}});
       }},
      {"truncated zlib", zlib, storeAgain(4, cut)},
      {"corrupt zlib", zlib, storeAgain(4, flip)},
      {"truncated bzip2", {kBzip2Chunk}, storeAgain(4, cut)},
      {"corrupt bzip2", {kBzip2Chunk}, storeAgain(4, flip)},
      {"truncated LZMA", {kLzmaChunk}, storeAgain(4, cut)},
      {"corrupt LZMA", {kLzmaChunk}, storeAgain(4, flip)},
      {"truncated ADC", {kAdcChunk}, storeAgain(4, cut)},
      {"ADC reaching before the chunk",
       {kAdcChunk},
       storeAgain(4, [](QByteArray b) { return QByteArray("\x40\x00\x10", 3) + b; })},
      {"truncated raw", {kRawChunk}, storeAgain(4, cut)},
      {"zlib one sector long", zlib, lengthOff(kZlibChunk, 1)},
      {"zlib one sector short", zlib, lengthOff(kZlibChunk, -1)},
      {"bzip2 one sector long", {kBzip2Chunk}, lengthOff(kBzip2Chunk, 1)},
      {"LZMA one sector short", {kLzmaChunk}, lengthOff(kLzmaChunk, -1)},
      {"ADC one sector long", {kAdcChunk}, lengthOff(kAdcChunk, 1)},
      // No decoder of ours: 7-Zip's test of the image, which precedes its extraction, finds it damaged.
      {"zlib labelled LZFSE", zlib, [&](Assembled& a) { chunk(a, 4).kind = kLzfseChunk; }},
      {"a kind nobody knows", zlib, [&](Assembled& a) { chunk(a, 4).kind = 0x80000042; }},
  };
  const QString image = path(QStringLiteral("TavoQuill.dmg"));
  const QString target = path(QStringLiteral("decoded.hfs"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembled a = volumeImage(c.kinds);
    c.spoil(a);
    writeFile(image, a.bytes());
    const UdifDecoding decoded =
        diskimage::decodeUdifVolume(QFile::encodeName(image), QFile::encodeName(target), 64ULL << 20);
    EXPECT_EQ(decoded.status, Status::Failed) << decoded.why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    const diskimage::Outcome attached = diskimage::attach(image, root(), kTimeout);
    EXPECT_FALSE(attached.ok) << attached.line.toStdString();
    EXPECT_TRUE(attached.line.startsWith(QStringLiteral("diskimage: attach failed: "))) << attached.line.toStdString();
    EXPECT_TRUE(rootEntries().isEmpty()) << rootEntries().join(u' ').toStdString();
  }
}

// Damaged images as the platform's tool sees them: a changed byte in a chunk of every kind, and
// wrong checksums on every road (our decoding, and images 7-Zip decodes whole). Each fails
// cleanly, names the image (and the table where one is wrong), and leaves nothing in the root.
TEST_F(UdifDecoder, DamagedImagesFailCleanly) {
  using diskimage::ChunkKind;
  const QString image = path(QStringLiteral("TavoQuill.dmg"));
  // Our writer's image with a byte in the middle of one of its chunks of `kind` changed.
  const auto written = [&](ChunkKind chunks, std::uint32_t kind) {
    return [=, this] {
      testing_support::makeImage(image, {{QStringLiteral("QUILL.FIR"), firmwareBytes()}},
                                 {diskimage::PartitionMapKind::Gpt, chunks, {}, false});
      for (const diskimage::UdifTable& table : layoutOf(image).tables) {
        for (const diskimage::UdifChunk& c : table.chunks) {
          if (c.kind != kind || c.length < 64) continue;
          QByteArray bytes = testing_support::readFile(image);
          const auto at = static_cast<qsizetype>(c.offset + c.length / 2);
          bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
          writeFile(image, bytes);
          return;
        }
      }
      FAIL() << "no such chunk";
    };
  };
  const auto assembled = [&](const QList<std::uint32_t>& kinds, const std::function<void(Assembled&)>& spoil) {
    return [=, this] {
      Assembled a = volumeImage(kinds);
      spoil(a);
      writeFile(image, a.bytes());
    };
  };
  // A literal byte of an ADC chunk changed: it still decodes, to other bytes.
  const auto adcLiteral = [](Assembled& a) {
    for (const Entry& e : a.tables[0].entries) {
      const auto at = static_cast<qsizetype>(e.offset);
      if (e.length > 2 && (static_cast<unsigned char>(a.fork[at]) & 0x80) && (a.fork[at] & 0x7F) > 0) {
        a.fork[at + 1] = static_cast<char>(a.fork[at + 1] ^ 0x01);
        return;
      }
    }
    FAIL() << "no literal run";
  };
  // A volume in one zlib chunk too large for our decoder: 7-Zip decodes the image whole.
  const QByteArray large = testing_support::firmwareBytes(1 << 20, 9 << 20);
  const QByteArray largeVolume = volumeHolding(large);
  const auto sevenZips = [&](const std::function<void(Assembled&)>& spoil) {
    return [=] {
      Assembled a;
      a.addTable(largeVolume, static_cast<std::uint64_t>(largeVolume.size()) / kSector,
                 [](qsizetype) { return kZlibChunk; });
      spoil(a);
      writeFile(image, a.bytes());
    };
  };
  const auto none = [](Assembled&) {};
  // Our writer's volume carries the time it was made, so the changed byte lands elsewhere in
  // the stream from run to run: any of the ways a stream can be bad may be what is found.
  const QString damaged = QStringLiteral(".*(damaged|cut short|checksum|decodes to|after its stream's end)");
  const QString table0 = QStringLiteral("block table 0 \\(piece 0\\) checksum [0-9a-f]+ does not match its bytes");
  struct Case {
    const char* name;
    std::function<void()> make;
    QString expected;      // what the failure line says after the image's name; empty: it attaches
    QByteArray firmware{};  // what it attaches to
  };
  const Case cases[] = {
      {"a byte of a raw chunk", written(ChunkKind::Raw, kRawChunk),
       QStringLiteral("block table [0-9]+ \\(.+\\) checksum [0-9a-f]+ does not match its bytes")},
      {"a literal byte of an ADC chunk", assembled({kAdcChunk}, adcLiteral), table0},
      {"a byte of a zlib chunk", written(ChunkKind::Zlib, kZlibChunk), damaged},
      {"a byte of a bzip2 chunk", written(ChunkKind::Bzip2, kBzip2Chunk), damaged},
      {"a byte of an LZMA chunk", assembled({kLzmaChunk}, [](Assembled& a) { a.fork[a.fork.size() / 2] ^= 0x10; }),
       damaged},
      {"a wrong table checksum", assembled({kZlibChunk, kZeroFill}, [](Assembled& a) { a.tables[0].crc ^= 1; }),
       table0},
      {"a wrong master checksum", assembled({kZlibChunk}, [](Assembled& a) { a.master = 0x12345678; }),
       QStringLiteral("the master checksum 12345678 does not match the block tables' checksums")},
      {"a wrong data fork checksum", assembled({kRawChunk, kFreeChunk}, [](Assembled& a) { a.dataFork = 0xBAD; }),
       QStringLiteral("the data fork's checksum 00000bad does not match its bytes")},
      {"sound, where 7-Zip decodes the image", sevenZips(none), {}, large},
      {"a wrong table checksum where 7-Zip decodes the image", sevenZips([](Assembled& a) { a.tables[0].crc ^= 1; }),
       QStringLiteral("block table 0 \\(piece 0\\) checksum does not match its bytes \\(as 7-Zip decodes them\\)")},
      {"a wrong data fork checksum where 7-Zip decodes the image", sevenZips([](Assembled& a) { a.dataFork = 1; }),
       QStringLiteral("the data fork's checksum 00000001 does not match its bytes")},
      // Checksums of a kind we do not know, or none, are passed over.
      {"no checksums", assembled({kZlibChunk}, [](Assembled& a) { a.checksums = false; }), {}, firmwareBytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const diskimage::Outcome attached = diskimage::attach(image, root(), kTimeout);
    if (c.expected.isEmpty()) {
      ASSERT_TRUE(attached.ok) << attached.line.toStdString();
      EXPECT_TRUE(testing_support::readFile(attached.line + QStringLiteral("/QUILL.FIR")) == c.firmware);
      EXPECT_TRUE(diskimage::detach(attached.line, root()).ok);
    } else {
      EXPECT_FALSE(attached.ok);
      const QRegularExpression line(QStringLiteral("^diskimage: attach failed: ") +
                                    QRegularExpression::escape(image) + QStringLiteral(": ") + c.expected);
      EXPECT_TRUE(line.match(attached.line).hasMatch()) << attached.line.toStdString();
    }
    EXPECT_TRUE(rootEntries().isEmpty()) << rootEntries().join(u' ').toStdString();
  }
}

// An end request stops the workers early, and the decoding leaves nothing: 256 chunks that share
// one stored bzip2 stream of 1 MiB take seconds on one core.
TEST_F(UdifDecoder, AnEndRequestStopsTheWorkers) {
  const QByteArray stored = encode(kBzip2Chunk, testing_support::firmwareBytes(1 << 19, 1 << 19));
  Assembled a;
  a.fork = stored;
  Table t;
  t.sectorCount = 256 * 2048;
  for (std::uint64_t i = 0; i < 256; ++i) {
    t.entries.append({kBzip2Chunk, i * 2048, 2048, 0, static_cast<std::uint64_t>(stored.size())});
  }
  a.tables.append(t);
  a.checksums = false;
  const QString image = path(QStringLiteral("slow.dmg"));
  writeFile(image, a.bytes());
  const QString target = path(QStringLiteral("slow.img"));
  const auto started = std::chrono::steady_clock::now();
  std::jthread asker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    diskimage::requestEnd(SIGTERM);
  });
  const UdifDecoding decoded = diskimage::decodeUdifTables(QFile::encodeName(image), layoutOf(image), 0, 0,
                                                           QFile::encodeName(target), 1);
  const auto took = std::chrono::steady_clock::now() - started;
  asker.join();
  EXPECT_EQ(decoded.status, UdifDecoding::Status::Failed);
  EXPECT_TRUE(decoded.why.contains(QStringLiteral("asked to end"))) << decoded.why.toStdString();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_FALSE(QFileInfo::exists(target));

  // Through attach: a clean failure, nothing left in the root.
  writeFile(path(QStringLiteral("TavoQuill.dmg")), volumeImage({kBzip2Chunk}).bytes());
  const diskimage::Outcome attached = diskimage::attach(path(QStringLiteral("TavoQuill.dmg")), root(), kTimeout);
  diskimage::clearEndRequest();
  EXPECT_FALSE(attached.ok) << attached.line.toStdString();
  EXPECT_TRUE(rootEntries().isEmpty()) << rootEntries().join(u' ').toStdString();
}

// Images of every kind we decode attach to the firmware file; 7-Zip then reads the decoded
// volume, never the image, and the volume is gone afterwards.
TEST_F(UdifDecoder, AttachHandsSevenZipThePlainVolume) {
  const QString log = path(QStringLiteral("7zz.log"));
  const QString wrapper = path(QStringLiteral("7zz"));
  writeFile(wrapper, QByteArray::fromStdString("#!/bin/sh\necho \"$@\" >> " + testing_support::quoted(log) + "\nexec " +
                                               testing_support::quoted(diskimage::sevenZipPath()) + " \"$@\"\n"));
  ASSERT_TRUE(QFile::setPermissions(wrapper, QFile::permissions(wrapper) | QFileDevice::ExeOwner));
  const testing_support::ScopedEnvironment sevenZip("RAVLIO_7ZZ", wrapper);
  const QString image = path(QStringLiteral("TavoQuill.dmg"));
  // A volume in one raw chunk, larger than any compressed chunk we decode.
  const QByteArray large = testing_support::firmwareBytes(1 << 20, 9 << 20);
  writeFile(path(QStringLiteral("large/QUILL.FIR")), large);
  QFile largeVolume(path(QStringLiteral("large.hfs")));
  QString why;
  ASSERT_TRUE(largeVolume.open(QIODevice::ReadWrite) &&
              diskimage::writeHfsPlusVolume(path(QStringLiteral("large")), QStringLiteral("Tavo"), largeVolume, &why))
      << why.toStdString();
  largeVolume.close();
  Assembled oneRawChunk;
  const QByteArray largeBytes = testing_support::readFile(largeVolume.fileName());
  oneRawChunk.addTable(largeBytes, static_cast<std::uint64_t>(largeBytes.size()) / kSector,
                       [](qsizetype) { return kRawChunk; });
  const QList<std::pair<Assembled, QByteArray>> cases = {
      {volumeImage({kZlibChunk}), firmwareBytes()},
      {volumeImage({kBzip2Chunk}), firmwareBytes()},
      {volumeImage({kAdcChunk}), firmwareBytes()},
      {volumeImage({kLzmaChunk}), firmwareBytes()},
      {volumeImage({kRawChunk, kAdcChunk, kZlibChunk}), firmwareBytes()},
      {oneRawChunk, large},
  };
  for (qsizetype i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    writeFile(image, cases[i].first.bytes());
    QFile::remove(log);
    const diskimage::Outcome attached = diskimage::attach(image, root(), kTimeout);
    ASSERT_TRUE(attached.ok) << attached.line.toStdString();
    EXPECT_TRUE(testing_support::readFile(attached.line + QStringLiteral("/QUILL.FIR")) == cases[i].second);
    const QByteArray calls = testing_support::readFile(log);
    EXPECT_TRUE(calls.contains(" -thfs -- ") && !calls.contains(QFile::encodeName(image))) << calls.toStdString();
    EXPECT_EQ(volumes(), QStringList{QStringLiteral("TavoQuill")});  // the decoded volume is gone
    EXPECT_TRUE(diskimage::detach(attached.line, root()).ok);
  }
  // Hard links are read from the decoded volume's catalog too, not from the image.
  testing_support::makeImage(image, [](const QDir& d) {
    writeFile(d.filePath(QStringLiteral("QUILL.FIR")), firmwareBytes());
    ASSERT_EQ(::link(QFile::encodeName(d.filePath(QStringLiteral("QUILL.FIR"))).constData(),
                     QFile::encodeName(d.filePath(QStringLiteral("again.fir"))).constData()),
              0);
  });
  QFile::remove(log);
  const diskimage::Outcome linked = diskimage::attach(image, root(), kTimeout);
  ASSERT_TRUE(linked.ok) << linked.line.toStdString();
  EXPECT_TRUE(testing_support::readFile(linked.line + QStringLiteral("/again.fir")) == firmwareBytes());
  EXPECT_FALSE(testing_support::readFile(log).contains(QFile::encodeName(image)))
      << testing_support::readFile(log).toStdString();
  EXPECT_TRUE(diskimage::detach(linked.line, root()).ok);

  // A kind we do not decode: 7-Zip gets the image itself, as it always did.
  Assembled a = volumeImage({kZlibChunk});
  a.tables[0].entries[4].kind = kLzfseChunk;
  writeFile(image, a.bytes());
  QFile::remove(log);
  EXPECT_FALSE(diskimage::attach(image, root(), kTimeout).ok);
  EXPECT_TRUE(testing_support::readFile(log).contains(QFile::encodeName(image)));
  EXPECT_TRUE(rootEntries().isEmpty()) << rootEntries().join(u' ').toStdString();

  // So does a package whose files fit what an attach may write, but not beside the decoded
  // volume: the decoded volume counts against that bound.
  testing_support::makeImage(image, {{QStringLiteral("QUILL.FIR"), QByteArray(40 << 20, 'f')}},
                             {diskimage::PartitionMapKind::None, diskimage::ChunkKind::Zlib, {}, false});
  const qint64 bound = diskimage::extractionBound(QFileInfo(image).size());
  ASSERT_LT(40 << 20, bound);
  ASSERT_GT(80 << 20, bound);
  QFile::remove(log);
  const diskimage::Outcome dense = diskimage::attach(image, root(), kTimeout);
  ASSERT_TRUE(dense.ok) << dense.line.toStdString();
  EXPECT_EQ(QFileInfo(dense.line + QStringLiteral("/QUILL.FIR")).size(), 40 << 20);
  EXPECT_TRUE(testing_support::readFile(log).contains(QFile::encodeName(image)));
  EXPECT_TRUE(diskimage::detach(dense.line, root()).ok);
}

// A table of 100 000 one-sector chunks of mixed kinds decodes to the right disk, on one worker
// as on many; past its deadline the decoding stops and leaves nothing.
TEST_F(UdifDecoder, ManyTinyChunks) {
  constexpr int kChunks = 100000;
  QByteArray disk(kChunks * kSector, '\0');
  for (int i = 0; i < disk.size(); i += 3) disk[i] = static_cast<char>(i / kSector);
  Assembled a;
  a.addTable(disk, 1, [](qsizetype i) { return std::array{kRawChunk, kZlibChunk, kZeroFill, kAdcChunk}[i % 4]; });
  for (qsizetype i = 2; i < a.tables[0].entries.size(); i += 4) {
    disk.replace(i * kSector, kSector, QByteArray(kSector, '\0'));
  }
  const QString image = path(QStringLiteral("tiny.dmg"));
  writeFile(image, a.bytes());
  for (const unsigned threads : {1U, 0U}) {
    SCOPED_TRACE(threads);
    const QString target = path(QStringLiteral("tiny.img"));
    const UdifDecoding decoded = decodeDisk(image, target, threads);
    ASSERT_EQ(decoded.status, UdifDecoding::Status::Decoded) << decoded.why.toStdString();
    EXPECT_TRUE(testing_support::readFile(target) == disk);
  }
  const diskimage::UdifLayout layout = layoutOf(image);
  const QString late = path(QStringLiteral("late.img"));
  const UdifDecoding decoded =
      diskimage::decodeUdifTables(QFile::encodeName(image), layout, 0, 0, QFile::encodeName(late), 0,
                                  std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(decoded.status, UdifDecoding::Status::Failed);
  EXPECT_FALSE(QFileInfo::exists(late));
}

// Every kind holds its stream and nothing after it; a failure says what happened.
TEST(ChunkDecoder, SaysWhatHappened) {
  const QByteArray raw = testing_support::firmwareBytes(40 * 1024, 24 * 1024);
  // An LZMA stream in the older .lzma form, whose header asks for a 1 GiB dictionary.
  const auto hugeDictionary = [&] {
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 1);
    EXPECT_EQ(lzma_alone_encoder(&s, &options), LZMA_OK);
    QByteArray out(raw.size() * 2, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(raw.constData());
    s.avail_in = static_cast<size_t>(raw.size());
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = static_cast<size_t>(out.size());
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.truncate(static_cast<qsizetype>(s.total_out));
    lzma_end(&s);
    qToLittleEndian<quint32>(1U << 30, out.data() + 1);
    return out;
  };
  struct Case {
    const char* name;
    std::uint32_t kind;
    QByteArray stored;
    const char* says;
  };
  const Case cases[] = {
      {"zlib, then bytes", kZlibChunk, encode(kZlibChunk, raw) + "pad!", "a zlib chunk holds 4 bytes after its stream's end"},
      {"bzip2, then bytes", kBzip2Chunk, encode(kBzip2Chunk, raw) + "pad!", "a bzip2 chunk holds 4 bytes after its stream's end"},
      {"LZMA, then bytes", kLzmaChunk, encode(kLzmaChunk, raw) + "pad!", "an LZMA chunk holds 4 bytes after its stream's end"},
      // ADC has no end mark: what follows would decode to more.
      {"ADC, then bytes", kAdcChunk, adcEncode(raw) + "\x80x", "decodes to more than the 65536 bytes"},
      {"xz without its index and footer", kLzmaChunk, encode(kLzmaChunk, raw).chopped(24),
       "an LZMA chunk is cut short: its stream ends before its end mark"},
      {"xz cut in its data", kLzmaChunk, encode(kLzmaChunk, raw).left(2000), "an LZMA chunk is cut short: its stream ends after"},
      {"bzip2 cut in its data", kBzip2Chunk, encode(kBzip2Chunk, raw).left(2000), "a bzip2 chunk is cut short"},
      {"LZMA past the memory limit", kLzmaChunk, hugeDictionary(),
       "an LZMA chunk needs more memory than the 72 MiB its decoder may take"},
  };
  diskimage::ChunkDecoder decoder;
  QByteArray out(raw.size(), '\0');
  QString why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decoder.decode(c.kind, c.stored.constData(), static_cast<std::size_t>(c.stored.size()), out.data(),
                                static_cast<std::size_t>(out.size()), &why));
    EXPECT_TRUE(why.contains(QLatin1String(c.says))) << why.toStdString();
  }
  // And each kind's stream on its own decodes.
  for (const std::uint32_t kind : {kZlibChunk, kBzip2Chunk, kLzmaChunk, kAdcChunk}) {
    const QByteArray stored = encode(kind, raw);
    ASSERT_TRUE(decoder.decode(kind, stored.constData(), static_cast<std::size_t>(stored.size()), out.data(),
                               static_cast<std::size_t>(out.size()), &why))
        << why.toStdString();
    EXPECT_TRUE(out == raw);
  }
}

// The reader on its own: what it makes of our writer's tables.
TEST(UdifLayout, ReadsOurWritersTables) {
  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("pkg.dmg"));
  testing_support::makeImage(image, {{QStringLiteral("A.FIR"), QByteArray(3 << 20, 'a')}});
  QFile f(image);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const diskimage::UdifLayout layout = diskimage::readUdifLayout(f);
  ASSERT_EQ(layout.status, diskimage::UdifLayout::Status::Ok) << layout.why.toStdString();
  ASSERT_EQ(layout.tables.size(), 7);  // MBR, GPT header and table, free room, volume, backups
  EXPECT_EQ(diskimage::udifDiskBytes(image), layout.diskSectors() * kSector);
  EXPECT_EQ(layout.tables[4].chunks.size(), 4);  // 3 MiB of a's and the volume's own blocks, 1 MiB a chunk
  // Every checksum is recorded, as CRC32s, and the image verifies.
  EXPECT_TRUE(layout.masterCrc && layout.dataForkCrc && *layout.dataForkCrc != 0);
  for (const diskimage::UdifTable& table : layout.tables) EXPECT_TRUE(table.crc) << table.name.toStdString();
  EXPECT_EQ(layout.tables[4].name.toStdString(), "disk image (Apple_HFS : 4)");
  const diskimage::UdifDecoding verified = diskimage::decodeUdifTables(
      QFile::encodeName(image), layout, 4, 4, QFile::encodeName(dir.filePath(QStringLiteral("volume.hfs"))));
  EXPECT_EQ(verified.status, diskimage::UdifDecoding::Status::Decoded) << verified.why.toStdString();

  QBuffer notUdif;
  notUdif.setData(QByteArray(4096, 'x'));
  ASSERT_TRUE(notUdif.open(QIODevice::ReadOnly));
  EXPECT_EQ(diskimage::readUdifLayout(notUdif).status, diskimage::UdifLayout::Status::NotUdif);
}

}  // namespace
