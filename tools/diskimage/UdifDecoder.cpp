#include "tools/diskimage/UdifDecoder.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <bzlib.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <lzma.h>
#include <sched.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CommandRunner.h"
#include "platform/FileDescriptor.h"
#include "tools/diskimage/DiskImage.h"
#include "tools/diskimage/EndRequest.h"
#include "tools/diskimage/HfsFormat.h"
#include "tools/diskimage/PartitionMap.h"
#include "tools/diskimage/UdifFormat.h"

namespace diskimage {
namespace {

using namespace udif;

// Raw chunks are copied, and long streams decoded, in pieces of this size; between pieces a
// worker looks whether the tool was asked to end.
constexpr std::size_t kCopyPiece = 1 << 20;
// What an LZMA chunk's decoder may take; a chunk of a few MiB needs far less.
constexpr std::uint64_t kLzmaMemoryLimit = 72ULL << 20;
// A compressed chunk never needs much more room than its decoded bytes; more is a damaged table.
std::uint64_t maxStored(std::uint64_t decoded) { return decoded + decoded / 4 + (64 << 10); }
// Workers at most, whatever the machine.
constexpr unsigned kMaxThreads = 16;

// The cores this process may run on (a CPU set or affinity can give it fewer than the machine
// has): more workers than that only take turns, and each would finish its chunk before it
// noticed an end request.
unsigned coresWeMayUse() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1U, std::thread::hardware_concurrency());
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString endedText() { return QStringLiteral("asked to end by signal %1").arg(endRequestedBy()); }

// CRC32 as the format's checksums take it. libdeflate's routine runs over three times as fast
// as zlib's here (both use carry-less multiply); zlib joins the pieces' CRC32s.
std::uint32_t crc32Bytes(const char* bytes, std::size_t length, std::uint32_t crc = 0) {
  return libdeflate_crc32(crc, bytes, length);
}
// The CRC32 of `a` followed by `b` (of `bLength` bytes), from theirs.
std::uint32_t crc32Join(std::uint32_t a, std::uint32_t b, std::uint64_t bLength) {
  return static_cast<std::uint32_t>(::crc32_combine64(a, b, static_cast<z_off64_t>(bLength)));
}
// The CRC32 of `length` zero bytes, from that of one sector by doubling.
std::uint32_t zerosCrc32(std::uint64_t length) {
  static const std::uint32_t kSectorCrc = [] {
    const char zeros[kSectorSize] = {};
    return crc32Bytes(zeros, sizeof zeros);
  }();
  std::uint32_t crc = 0;
  std::uint32_t power = kSectorCrc;  // of kSectorSize << bit zero bytes
  std::uint64_t sectors = length / kSectorSize;
  for (std::uint64_t bytes = kSectorSize; sectors != 0; sectors >>= 1) {
    if (sectors & 1) crc = crc32Join(crc, power, bytes);
    if (sectors > 1) {
      power = crc32Join(power, power, bytes);
      bytes *= 2;
    }
  }
  return crc;
}

bool readAt(int fd, char* to, std::size_t length, std::uint64_t at, QString* why) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, to, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? QStringLiteral("cannot read the image: ") + errnoText() : QStringLiteral("the image ends early");
      return false;
    }
    to += n;
    length -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool writeAt(int fd, const char* from, std::size_t length, std::uint64_t at, QString* why) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, from, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = QStringLiteral("cannot write the decoded disk: ") + (n < 0 ? errnoText() : QStringLiteral("no room"));
      return false;
    }
    from += n;
    length -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Apple Data Compression: a byte stream of literal runs and back-references into what was
// decoded so far. A byte with the top bit set starts 1 to 128 literal bytes; one with the next
// bit set starts a three-byte reference (4 to 67 bytes from up to 65536 back); any other a
// two-byte reference (3 to 18 bytes from up to 1024 back).
bool decodeAdc(const unsigned char* in, std::size_t inLength, unsigned char* out, std::size_t outLength, QString* why) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (o < outLength) {
    if (i >= inLength) {
      *why = QStringLiteral("ADC data ends after %1 of %2 bytes").arg(o).arg(outLength);
      return false;
    }
    const unsigned char b = in[i];
    if (b & 0x80) {
      const std::size_t run = (b & 0x7F) + 1U;
      if (run > inLength - i - 1 || run > outLength - o) {
        *why = QStringLiteral("ADC literal run past the chunk's end");
        return false;
      }
      std::memcpy(out + o, in + i + 1, run);
      i += 1 + run;
      o += run;
      continue;
    }
    std::size_t length = 0;
    std::size_t distance = 0;
    if (b & 0x40) {
      if (inLength - i < 3) {
        *why = QStringLiteral("ADC reference cut short");
        return false;
      }
      length = (b & 0x3F) + 4U;
      distance = ((std::size_t(in[i + 1]) << 8) | in[i + 2]) + 1;
      i += 3;
    } else {
      if (inLength - i < 2) {
        *why = QStringLiteral("ADC reference cut short");
        return false;
      }
      length = ((b >> 2) & 0x0F) + 3U;
      distance = ((std::size_t(b & 0x03) << 8) | in[i + 1]) + 1;
      i += 2;
    }
    if (distance > o || length > outLength - o) {
      *why = QStringLiteral("ADC reference outside the chunk");
      return false;
    }
    // Byte by byte: a reference may overlap what it writes (a run of one repeated byte).
    for (std::size_t k = 0; k < length; ++k, ++o) out[o] = out[o - distance];
  }
  if (i != inLength) {
    *why = QStringLiteral("an ADC chunk decodes to more than the %1 bytes its table says").arg(outLength);
    return false;
  }
  return true;
}

// Whether the bytes chunk `c` stores can be its chunk: a raw chunk stores exactly its decoded
// bytes, a compressed one not much more (zero runs store nothing). False, with the reason, when
// the table is damaged.
bool storedLengthFits(const UdifChunk& c, QString* why) {
  const std::uint64_t bytes = c.sectors * kSectorSize;
  if (c.kind == kRawChunk && c.length != bytes) {
    *why = QStringLiteral("a raw chunk stores %1 bytes where its table says %2").arg(c.length).arg(bytes);
    return false;
  }
  if (c.kind != kRawChunk && !isZeroRun(c.kind) && c.length > maxStored(bytes)) {
    *why = QStringLiteral("a chunk of %1 bytes claims %2 stored bytes").arg(bytes).arg(c.length);
    return false;
  }
  return true;
}

}  // namespace

struct ChunkDecoder::Codecs {
  libdeflate_decompressor* inflate = libdeflate_alloc_decompressor();
  lzma_stream lzma = LZMA_STREAM_INIT;
  ~Codecs() {
    if (inflate) libdeflate_free_decompressor(inflate);
    lzma_end(&lzma);
  }
};

ChunkDecoder::ChunkDecoder() : codecs_(std::make_unique<Codecs>()) {
  if (!codecs_->inflate) throw std::bad_alloc();
}
ChunkDecoder::~ChunkDecoder() = default;

bool ChunkDecoder::knows(std::uint32_t kind) {
  switch (kind) {
    case kZeroFill:
    case kFreeChunk:
    case kRawChunk:
    case kAdcChunk:
    case kZlibChunk:
    case kBzip2Chunk:
    case kLzmaChunk:
      return true;
    default:
      return false;
  }
}

namespace {

// Feeds a stream decoder its output a piece at a time, so that a long chunk can be given up
// when the tool is asked to end, and then one byte more: a stream that ends exactly at the
// table's length ends there without writing it.
class OutputPieces {
 public:
  OutputPieces(char* out, std::size_t length) : out_(out), length_(length) {}
  // The room for the decoder's next step; none while the last piece given has room left.
  std::pair<char*, std::size_t> next(std::size_t leftInPiece) {
    if (leftInPiece > 0) return {nullptr, 0};  // the piece still has room
    if (done_ < length_) {
      const std::size_t n = std::min(kCopyPiece, length_ - done_);
      return {out_ + done_, n};
    }
    return {&beyond_, 1};
  }
  void took(std::size_t n) { done_ += n; }
  [[nodiscard]] std::size_t done() const { return std::min(done_, length_); }
  [[nodiscard]] bool overflowed() const { return done_ > length_; }

 private:
  char* out_;
  std::size_t length_;
  std::size_t done_ = 0;
  char beyond_ = 0;
};

}  // namespace

bool ChunkDecoder::decode(std::uint32_t kind, const char* in, std::size_t inLength, char* out, std::size_t outLength,
                          QString* why) {
  const auto wrongLength = [&](std::size_t got) {
    *why = QStringLiteral("a chunk decodes to %1 bytes where its table says %2").arg(got).arg(outLength);
    return false;
  };
  const auto tooLong = [&] {
    *why = QStringLiteral("a chunk decodes to more than the %1 bytes its table says").arg(outLength);
    return false;
  };
  // Every kind holds its stream and nothing after it, as the Mac's own tool writes them.
  // `chunk` is "a bzip2 chunk" and the like.
  const auto trailing = [&](const char* chunk, std::size_t left) {
    *why = QStringLiteral("%1 holds %2 bytes after its stream's end").arg(QLatin1String(chunk)).arg(left);
    return false;
  };
  const auto cutShort = [&](const char* chunk, std::size_t got) {
    *why = got < outLength ? QStringLiteral("%1 is cut short: its stream ends after %2 of its %3 bytes")
                                 .arg(QLatin1String(chunk))
                                 .arg(got)
                                 .arg(outLength)
                           : QStringLiteral("%1 is cut short: its stream ends before its end mark").arg(QLatin1String(chunk));
    return false;
  };
  const auto damaged = [&](const char* chunk) {
    *why = QStringLiteral("%1 is damaged").arg(QLatin1String(chunk));
    return false;
  };
  const auto ended = [&] {
    *why = endedText();
    return false;
  };
  const auto outOfMemory = [&] {
    *why = QStringLiteral("out of memory");
    return false;
  };
  switch (kind) {
    case kZeroFill:
    case kFreeChunk:
      std::memset(out, 0, outLength);
      return true;
    case kRawChunk:
      if (inLength != outLength) return wrongLength(inLength);
      std::memcpy(out, in, outLength);
      return true;
    case kAdcChunk:
      return decodeAdc(reinterpret_cast<const unsigned char*>(in), inLength, reinterpret_cast<unsigned char*>(out),
                       outLength, why);
    case kZlibChunk: {
      // At most kMaxDecodedChunk in one go: a few milliseconds.
      std::size_t used = 0;
      std::size_t got = 0;
      switch (libdeflate_zlib_decompress_ex(codecs_->inflate, in, inLength, out, outLength, &used, &got)) {
        case LIBDEFLATE_SUCCESS:
          if (got != outLength) return wrongLength(got);
          return used == inLength || trailing("a zlib chunk", inLength - used);
        case LIBDEFLATE_INSUFFICIENT_SPACE:
          return tooLong();
        default:
          // libdeflate does not tell a stream cut short from a damaged one.
          *why = QStringLiteral("a zlib chunk is damaged or cut short");
          return false;
      }
    }
    case kBzip2Chunk: {
      if (inLength > UINT_MAX) {
        *why = QStringLiteral("a bzip2 chunk too large to decode");
        return false;
      }
      bz_stream s{};
      if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return outOfMemory();
      const struct End {
        bz_stream& s;
        ~End() { BZ2_bzDecompressEnd(&s); }
      } end{s};
      s.next_in = const_cast<char*>(in);
      s.avail_in = static_cast<unsigned int>(inLength);
      OutputPieces pieces(out, outLength);
      for (;;) {
        if (endRequested()) return ended();
        const auto [to, room] = pieces.next(0);
        s.next_out = to;
        s.avail_out = static_cast<unsigned int>(room);
        const int r = BZ2_bzDecompress(&s);
        pieces.took(room - s.avail_out);
        if (pieces.overflowed()) return tooLong();
        if (r == BZ_STREAM_END) {
          if (pieces.done() != outLength) return wrongLength(pieces.done());
          return s.avail_in == 0 || trailing("a bzip2 chunk", s.avail_in);
        }
        if (r == BZ_MEM_ERROR) return outOfMemory();
        if (r != BZ_OK) return damaged("a bzip2 chunk");
        // Room left over and no end: the decoder used up the input.
        if (s.avail_out > 0) return cutShort("a bzip2 chunk", pieces.done());
      }
    }
    case kLzmaChunk: {
      lzma_stream& s = codecs_->lzma;
      const lzma_ret init = lzma_auto_decoder(&s, kLzmaMemoryLimit, 0);
      if (init == LZMA_MEM_ERROR) return outOfMemory();
      if (init != LZMA_OK) {
        *why = QStringLiteral("no LZMA decoder");
        return false;
      }
      s.next_in = reinterpret_cast<const std::uint8_t*>(in);
      s.avail_in = inLength;
      s.next_out = nullptr;
      s.avail_out = 0;
      OutputPieces pieces(out, outLength);
      for (;;) {
        if (endRequested()) return ended();
        const auto [to, room] = pieces.next(s.avail_out);
        if (to) {
          s.next_out = reinterpret_cast<std::uint8_t*>(to);
          s.avail_out = room;
        }
        const std::size_t before = s.avail_out;
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        pieces.took(before - s.avail_out);
        if (pieces.overflowed()) return tooLong();
        switch (r) {
          case LZMA_OK:
            continue;
          case LZMA_STREAM_END:
            if (pieces.done() != outLength) return wrongLength(pieces.done());
            return s.avail_in == 0 || trailing("an LZMA chunk", s.avail_in);
          case LZMA_BUF_ERROR:  // no progress with all the input given: it stops early
            return cutShort("an LZMA chunk", pieces.done());
          case LZMA_MEM_ERROR:
            return outOfMemory();
          case LZMA_MEMLIMIT_ERROR:
            *why = QStringLiteral("an LZMA chunk needs more memory than the %1 MiB its decoder may take")
                       .arg(kLzmaMemoryLimit >> 20);
            return false;
          case LZMA_OPTIONS_ERROR:
            *why = QStringLiteral("an LZMA chunk uses options no decoder here knows");
            return false;
          default:
            return damaged("an LZMA chunk");
        }
      }
    }
    default:
      *why = QStringLiteral("no decoder for chunks of kind 0x%1").arg(kind, 8, 16, QLatin1Char('0'));
      return false;
  }
}

namespace {

// One chunk of a decoding, and the CRC32s its worker found: of its decoded bytes, and of its
// stored bytes (for the data fork's checksum).
struct Piece {
  UdifChunk chunk;
  bool write = false;  // its bytes go to the target; others are only checked
  std::uint32_t crc = 0;
  std::uint32_t storedCrc = 0;
};

// The chunks of one decoding, shared by its workers: each takes the next chunk not yet taken,
// decodes it, takes its CRC32s and writes it to the target if it lies in the stretch asked for.
class Decoding {
 public:
  Decoding(int in, int out, std::vector<Piece>& pieces, std::uint64_t firstSector, bool storedCrcs, Deadline deadline)
      : in_(in), out_(out), pieces_(pieces), firstSector_(firstSector), storedCrcs_(storedCrcs), deadline_(deadline) {}

  void work() {
    try {
      ChunkDecoder decoder;
      Buffer stored;
      Buffer decoded;
      QString why;
      while (!failed_.load(std::memory_order_relaxed)) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= pieces_.size()) return;
        if (endRequested()) return fail(endedText());
        if (std::chrono::steady_clock::now() > deadline_) return fail(QStringLiteral("decoding the image timed out"));
        if (!decodeOne(pieces_[i], decoder, stored, decoded, &why)) return fail(why);
      }
    } catch (const std::bad_alloc&) {
      fail(QStringLiteral("out of memory"));
    }
  }

  [[nodiscard]] bool failed(QString* why) const {
    if (!failed_.load()) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    *why = why_;
    return true;
  }

 private:
  // A worker's buffer: grown to the largest chunk it meets, never filled needlessly.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    char* at(std::size_t need) {
      if (size < need) {
        bytes.reset(new char[need]);
        size = need;
      }
      return bytes.get();
    }
  };

  bool decodeOne(Piece& p, ChunkDecoder& decoder, Buffer& stored, Buffer& decoded, QString* why) const {
    const UdifChunk& c = p.chunk;
    const std::uint64_t bytes = c.sectors * kSectorSize;
    const std::uint64_t at = (c.sector - firstSector_) * kSectorSize;
    if (!storedLengthFits(c, why)) return false;
    if (c.kind == kRawChunk) {
      char* piece = decoded.at(kCopyPiece);
      std::uint32_t crc = 0;
      for (std::uint64_t done = 0; done < bytes;) {
        if (endRequested()) {
          *why = endedText();
          return false;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, bytes - done));
        if (!readAt(in_, piece, n, c.offset + done, why) || (p.write && !write(piece, n, at + done, why))) return false;
        crc = crc32Bytes(piece, n, crc);
        done += n;
      }
      p.crc = p.storedCrc = crc;  // a raw chunk stores its bytes as they are
      return true;
    }
    const auto inLength = static_cast<std::size_t>(c.length);
    const auto outLength = static_cast<std::size_t>(bytes);
    char* in = stored.at(inLength);
    char* out = decoded.at(outLength);
    if (!readAt(in_, in, inLength, c.offset, why) || !decoder.decode(c.kind, in, inLength, out, outLength, why) ||
        (p.write && !write(out, outLength, at, why))) {
      return false;
    }
    p.crc = crc32Bytes(out, outLength);
    if (storedCrcs_) p.storedCrc = crc32Bytes(in, inLength);
    return true;
  }

  // Writes to one file take the kernel's lock on it in turn; waiting here instead keeps the
  // other workers decoding rather than spinning on that lock.
  bool write(const char* from, std::size_t length, std::uint64_t at, QString* why) const {
    const std::lock_guard<std::mutex> lock(writing_);
    return writeAt(out_, from, length, at, why);
  }

  void fail(const QString& why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_.exchange(true)) why_ = why;
  }

  const int in_;
  const int out_;
  std::vector<Piece>& pieces_;  // each taken by one worker; read once all have ended
  const std::uint64_t firstSector_;
  const bool storedCrcs_;
  const Deadline deadline_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  mutable std::mutex mutex_;
  QString why_;
  mutable std::mutex writing_;
};

using Fd = platform::FileDescriptor;

UdifDecoding failed(const QString& why) { return {UdifDecoding::Status::Failed, why}; }
UdifDecoding leftTo7Zip(const QString& why) { return {UdifDecoding::Status::LeftTo7Zip, why}; }

// Why chunk `c` is not ours to decode, or empty when it is: a kind we have no decoder for, or a
// compressed chunk that decodes to more than kMaxDecodedChunk (raw chunks of any size are copied).
QString notOursToDecode(const UdifChunk& c) {
  if (!ChunkDecoder::knows(c.kind)) return QStringLiteral("chunks of kind 0x%1").arg(c.kind, 8, 16, QLatin1Char('0'));
  if (c.kind != kRawChunk && !isZeroRun(c.kind) && c.sectors * kSectorSize > kMaxDecodedChunk) {
    return QStringLiteral("chunks of %1 bytes").arg(c.sectors * kSectorSize);
  }
  return {};
}

// Why the chunks of these tables are not ours to decode, or empty when they are.
QString undecodable(const UdifLayout& layout, qsizetype first, qsizetype last) {
  for (qsizetype t = first; t <= last; ++t) {
    for (const UdifChunk& c : layout.tables[t].chunks) {
      if (QString why = notOursToDecode(c); !why.isEmpty()) return why;
    }
  }
  return {};
}

// What a table's stretch holds where an HFS+ volume has its header, which starts with its signature.
enum class Look { Hfs, Other, Unknown, Damaged };
Look lookInto(int fd, const UdifTable& table, ChunkDecoder& decoder, QString* why) {
  static_assert(hfs::kVolumeHeaderOffset % kSectorSize == 0);
  constexpr std::uint64_t kSignatureSector = hfs::kVolumeHeaderOffset / kSectorSize;
  if (table.sectorCount <= kSignatureSector) return Look::Other;
  const std::uint64_t sector = table.firstSector + kSignatureSector;
  for (const UdifChunk& c : table.chunks) {
    if (sector < c.sector || sector >= c.sector + c.sectors) continue;
    if (isZeroRun(c.kind)) return Look::Other;
    if (!notOursToDecode(c).isEmpty()) return Look::Unknown;
    if (!storedLengthFits(c, why)) return Look::Damaged;
    const std::uint64_t at = (sector - c.sector) * kSectorSize;
    char signature[2] = {};
    if (c.kind == kRawChunk) {
      // Raw chunks may be of any size: the two bytes are read where they lie.
      if (!readAt(fd, signature, sizeof signature, c.offset + at, why)) return Look::Damaged;
    } else {
      std::vector<char> in(static_cast<std::size_t>(c.length));
      std::vector<char> out(static_cast<std::size_t>(c.sectors * kSectorSize));
      if (!readAt(fd, in.data(), in.size(), c.offset, why) ||
          !decoder.decode(c.kind, in.data(), in.size(), out.data(), out.size(), why)) {
        return Look::Damaged;
      }
      std::memcpy(signature, out.data() + at, sizeof signature);
    }
    const std::uint16_t kind = qFromBigEndian<std::uint16_t>(signature);
    return kind == hfs::kHfsPlusSignature || kind == hfs::kHfsxSignature ? Look::Hfs : Look::Other;
  }
  return Look::Other;
}

QString display(const QByteArray& path) { return QFile::decodeName(path); }

QString tableName(const UdifTable& table) {
  return QStringLiteral("block table %1 (%2)").arg(table.index).arg(table.name);
}
QString hex(std::uint32_t crc) { return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')); }

// The master checksum is the CRC32 of the tables' CRC32s, each as four big-endian bytes, in the
// order of the property list. Read from the tables alone: their bytes are checked against them.
QString masterMismatch(const UdifLayout& layout) {
  if (!layout.masterCrc) return {};
  QList<const UdifTable*> inOrder;
  for (const UdifTable& table : layout.tables) {
    if (!table.crc) return {};  // a table without a CRC32 leaves the master nothing to cover
    inOrder.append(&table);
  }
  std::sort(inOrder.begin(), inOrder.end(), [](const UdifTable* a, const UdifTable* b) { return a->index < b->index; });
  std::uint32_t master = 0;
  for (const UdifTable* table : inOrder) {
    const char bytes[4] = {static_cast<char>(*table->crc >> 24), static_cast<char>(*table->crc >> 16),
                           static_cast<char>(*table->crc >> 8), static_cast<char>(*table->crc)};
    master = crc32Bytes(bytes, sizeof bytes, master);
  }
  if (master == *layout.masterCrc) return {};
  return QStringLiteral("the master checksum %1 does not match the block tables' checksums (%2)")
      .arg(hex(*layout.masterCrc), hex(master));
}

// A recorded data-fork CRC32 of zero is taken as none recorded.
bool checksDataFork(const UdifLayout& layout) { return layout.dataForkCrc && *layout.dataForkCrc != 0; }

// Reads `length` bytes at `at` of the image and continues `crc` over them.
bool crcOfFile(int fd, std::uint64_t at, std::uint64_t length, std::uint32_t* crc, QString* why) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, length)));
  for (std::uint64_t done = 0; done < length;) {
    if (endRequested()) {
      *why = endedText();
      return false;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    if (!readAt(fd, buffer.data(), n, at + done, why)) return false;
    *crc = crc32Bytes(buffer.data(), n, *crc);
    done += n;
  }
  return true;
}

QString dataForkMismatch(const UdifLayout& layout, std::uint32_t crc) {
  return QStringLiteral("the data fork's checksum %1 does not match its bytes (%2)")
      .arg(hex(*layout.dataForkCrc), hex(crc));
}

// The data fork's CRC32 from the chunks' stored bytes (the workers took theirs), reading only
// what no chunk stores; where stored bytes overlap, the whole fork is read again.
bool dataForkCrc(int fd, const UdifLayout& layout, const std::vector<Piece>& pieces, std::uint32_t* crc,
                 QString* why) {
  std::vector<const Piece*> stored;
  for (const Piece& p : pieces) {
    if (p.chunk.length > 0) stored.push_back(&p);
  }
  std::sort(stored.begin(), stored.end(), [](const Piece* a, const Piece* b) { return a->chunk.offset < b->chunk.offset; });
  const std::uint64_t end = layout.dataForkStart + layout.dataForkLength;
  std::uint64_t at = layout.dataForkStart;
  *crc = 0;
  for (const Piece* p : stored) {
    if (p->chunk.offset < at) {
      *crc = 0;
      return crcOfFile(fd, layout.dataForkStart, layout.dataForkLength, crc, why);
    }
    if (!crcOfFile(fd, at, p->chunk.offset - at, crc, why)) return false;
    *crc = crc32Join(*crc, p->storedCrc, p->chunk.length);
    at = p->chunk.offset + p->chunk.length;
  }
  return crcOfFile(fd, at, end - at, crc, why);
}

// Checks every checksum the image records against what its workers found: each table's, then
// the data fork's. Empty when all match.
QString checksumMismatch(int fd, const UdifLayout& layout, std::vector<Piece>& pieces, QString* why) {
  qsizetype p = 0;
  for (const UdifTable& table : layout.tables) {
    std::uint32_t crc = 0;
    for (const UdifChunk& c : table.chunks) {
      const std::uint64_t bytes = c.sectors * kSectorSize;
      if (c.kind == kZeroFill) {
        crc = crc32Join(crc, zerosCrc32(bytes), bytes);
      } else if (c.kind != kFreeChunk) {
        crc = crc32Join(crc, pieces[static_cast<std::size_t>(p++)].crc, bytes);
      }
    }
    if (table.crc && *table.crc != crc) {
      return tableName(table) + QStringLiteral(" checksum %1 does not match its bytes (%2)").arg(hex(*table.crc), hex(crc));
    }
  }
  if (!checksDataFork(layout)) return {};
  std::uint32_t crc = 0;
  if (!dataForkCrc(fd, layout, pieces, &crc, why)) return *why;
  return crc == *layout.dataForkCrc ? QString() : dataForkMismatch(layout, crc);
}

// Decodes every chunk of `layout` (all ours to decode), writes those of tables `first` to
// `last` into a new file at `target` (nothing when `target` is empty: the image is only
// checked), and checks the image's checksums. Nothing is left at the target on failure.
UdifDecoding decodeTables(int in, const QString& image, const UdifLayout& layout, qsizetype first, qsizetype last,
                          const QByteArray& target, unsigned threads, Deadline deadline) {
  if (const QString why = undecodable(layout, 0, layout.tables.size() - 1); !why.isEmpty()) return leftTo7Zip(why);
  const std::uint64_t firstSector = layout.tables[first].firstSector;
  const std::uint64_t bytes =
      (layout.tables[last].firstSector + layout.tables[last].sectorCount - firstSector) * kSectorSize;
  std::vector<Piece> pieces;
  for (qsizetype t = 0; t < layout.tables.size(); ++t) {
    for (const UdifChunk& c : layout.tables[t].chunks) {
      // Zero runs stay holes; their CRC32 is known without reading.
      if (!isZeroRun(c.kind)) pieces.push_back({c, !target.isEmpty() && t >= first && t <= last});
    }
  }

  Fd fd;
  if (!target.isEmpty()) {
    ::unlink(target.constData());
    fd.reset(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
      return failed(QStringLiteral("cannot make ") + display(target) + QStringLiteral(": ") + errnoText());
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
      const QString why =
          QStringLiteral("cannot make room for the disk in ") + display(target) + QStringLiteral(": ") + errnoText();
      ::unlink(target.constData());
      return failed(why);
    }
  }

  if (threads == 0) threads = coresWeMayUse();
  threads =
      static_cast<unsigned>(std::min<std::size_t>({threads, kMaxThreads, std::max<std::size_t>(pieces.size(), 1)}));
  Decoding decoding(in, fd.get(), pieces, firstSector, checksDataFork(layout), deadline);
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    try {
      for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&decoding] { decoding.work(); });
    } catch (const std::system_error&) {
      // Fewer workers than asked for; with none, this thread does the work.
      if (workers.empty()) decoding.work();
    }
  }
  QString why;
  if (decoding.failed(&why)) {
    why = image + QStringLiteral(": ") + why;
  } else {
    QString readError;
    if (const QString mismatch = checksumMismatch(in, layout, pieces, &readError); !mismatch.isEmpty()) {
      why = image + QStringLiteral(": ") + mismatch;
    }
  }
  if (why.isEmpty() && fd.get() >= 0 && fd.close() != 0) {
    why = QStringLiteral("cannot write the decoded disk: ") + errnoText();
  }
  if (!why.isEmpty()) {
    if (!target.isEmpty()) ::unlink(target.constData());
    return failed(why);
  }
  return {UdifDecoding::Status::Decoded, {}};
}

// The checksums of an image whose chunks we do not all decode. 7-Zip's test of the image as a
// disk image decodes every table and checks each one's CRC32 ("CRC Failed : <index>.<name>",
// ending with status 2); the master and data-fork checksums are checked here.
UdifDecoding checkBy7Zip(int in, const QByteArray& imagePath, const UdifLayout& layout, const QString& leftWhy,
                         Deadline deadline) {
  const QString image = display(imagePath);
  if (checksDataFork(layout)) {
    std::uint32_t crc = 0;
    QString why;
    if (!crcOfFile(in, layout.dataForkStart, layout.dataForkLength, &crc, &why)) return failed(why);
    if (crc != *layout.dataForkCrc) return failed(image + QStringLiteral(": ") + dataForkMismatch(layout, crc));
  }
  const QString sevenZip = sevenZipPath();
  if (sevenZip.isEmpty()) return failed(QStringLiteral("7zz not found"));
  // No deadline is still a bounded run: a day.
  const auto left = std::min(platform::Duration(deadline - std::chrono::steady_clock::now()), platform::Duration(86400));
  if (left <= platform::Duration(0)) return failed(QStringLiteral("7zz timed out"));
  const platform::CommandResult r = platform::runCommand(
      sevenZip, {QStringLiteral("t"), QStringLiteral("-tdmg"), QStringLiteral("-bsp0"), QStringLiteral("-bse1"),
                 QStringLiteral("--"), image},
      left);
  if (endRequested()) return failed(endedText());
  using Outcome = platform::CommandResult::Outcome;
  if (r.outcome == Outcome::TimedOut) return failed(QStringLiteral("7zz timed out"));
  if (r.outcome != Outcome::Exited) return failed(QStringLiteral("7zz could not test ") + image);
  // 1 is a warning (7-Zip's word on the master checksum, checked here already).
  if (r.exitStatus == 0 || r.exitStatus == 1) return leftTo7Zip(leftWhy);
  static const QRegularExpression kCrcFailed(QStringLiteral("CRC Failed : ([0-9]+)\\."));
  const QRegularExpressionMatch m = kCrcFailed.match(QString::fromUtf8(r.standardOutput));
  if (m.hasMatch()) {
    const qsizetype index = m.captured(1).toLongLong();
    for (const UdifTable& table : layout.tables) {
      if (table.index == index) {
        return failed(image + QStringLiteral(": ") + tableName(table) +
                      QStringLiteral(" checksum does not match its bytes (as 7-Zip decodes them)"));
      }
    }
  }
  return failed(image + QStringLiteral(": 7-Zip finds the image damaged (status %1)").arg(r.exitStatus));
}

}  // namespace

UdifDecoding decodeUdifTables(const QByteArray& imagePath, const UdifLayout& layout, qsizetype first, qsizetype last,
                              const QByteArray& target, unsigned threads, Deadline deadline) {
  if (layout.status != UdifLayout::Status::Ok || first < 0 || last >= layout.tables.size() || first > last) {
    return failed(QStringLiteral("no such block tables"));
  }
  const Fd in(::open(imagePath.constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    return failed(QStringLiteral("cannot open ") + display(imagePath) + QStringLiteral(": ") + errnoText());
  if (const QString why = masterMismatch(layout); !why.isEmpty()) {
    return failed(display(imagePath) + QStringLiteral(": ") + why);
  }
  return decodeTables(in.get(), display(imagePath), layout, first, last, target, threads, deadline);
}

UdifDecoding decodeUdifVolume(const QByteArray& imagePath, const QByteArray& target, std::uint64_t room,
                              Deadline deadline) {
  const QString name = display(imagePath);
  const Fd in(::open(imagePath.constData(), O_RDONLY | O_CLOEXEC));
  QFile file;
  if (in.get() < 0 || !file.open(in.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    return failed(QStringLiteral("cannot open ") + name);
  }
  const UdifLayout layout = readUdifLayout(file);
  switch (layout.status) {
    case UdifLayout::Status::NotUdif:
      // Tables we do not read are still checked, by 7-Zip's test, before 7-Zip extracts.
      if (layout.resourceFork) {
        return checkBy7Zip(in.get(), imagePath, layout, QStringLiteral("block tables in a resource fork"), deadline);
      }
      return leftTo7Zip(QStringLiteral("no UDIF image"));
    case UdifLayout::Status::Bad:
      return failed(name + QStringLiteral(": ") + layout.why);
    case UdifLayout::Status::Ok:
      break;
  }
  if (const QString why = masterMismatch(layout); !why.isEmpty()) return failed(name + QStringLiteral(": ") + why);
  // Whatever road the image takes on, its checksums are checked before anything is handed on:
  // by our workers where we decode every chunk (only checking, where 7-Zip is to read the image
  // itself), else by 7-Zip's test of the image.
  const auto leftTo7ZipChecked = [&](const QString& why) {
    const UdifDecoding checked = decodeTables(in.get(), name, layout, 0, layout.tables.size() - 1, {}, 0, deadline);
    return checked.status == UdifDecoding::Status::Decoded ? leftTo7Zip(why) : checked;
  };
  if (const QString why = undecodable(layout, 0, layout.tables.size() - 1); !why.isEmpty()) {
    return checkBy7Zip(in.get(), imagePath, layout, why, deadline);
  }
  ChunkDecoder decoder;
  qsizetype volume = -1;
  for (qsizetype t = 0; t < layout.tables.size(); ++t) {
    // Each look may decode a chunk of a few MiB, and an image may have hundreds of tables.
    if (endRequested()) return failed(endedText());
    if (std::chrono::steady_clock::now() > deadline) return failed(QStringLiteral("decoding the image timed out"));
    QString why;
    switch (lookInto(in.get(), layout.tables[t], decoder, &why)) {
      case Look::Damaged:
        return failed(name + QStringLiteral(": ") + why);
      case Look::Unknown:
        return checkBy7Zip(in.get(), imagePath, layout, QStringLiteral("a partition we cannot look into"), deadline);
      case Look::Other:
        continue;
      case Look::Hfs:
        if (volume >= 0) return leftTo7ZipChecked(QStringLiteral("more than one volume"));
        volume = t;
    }
  }
  if (volume < 0) return leftTo7ZipChecked(QStringLiteral("no HFS+ volume"));
  // The volume's files take at most its size; the decoded volume takes what its chunks hold
  // (zero runs stay holes). Both must fit in what is left to write.
  const std::uint64_t bytes = layout.tables[volume].sectorCount * kSectorSize;
  if (bytes > room) {
    return failed(QStringLiteral("%1 would unpack to %2 bytes, more than the %3 a package may still write")
                      .arg(name)
                      .arg(bytes)
                      .arg(room));
  }
  std::uint64_t held = 0;
  for (const UdifChunk& c : layout.tables[volume].chunks) {
    if (!isZeroRun(c.kind)) held += c.sectors * kSectorSize;
  }
  if (held > room - bytes) return leftTo7ZipChecked(QStringLiteral("no room for the decoded volume beside its files"));
  return decodeTables(in.get(), name, layout, volume, volume, target, 0, deadline);
}

}  // namespace diskimage
