// Crafted HFS+ catalogs against the attach: whatever names a package's catalog holds, nothing
// outside the attach folder is written, and each package either fails cleanly or comes out with
// its files where they belong.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <optional>

#include "platform/FileDescriptor.h"
#include "support/DiskImages.h"
#include "support/TestFiles.h"
#include "tools/diskimage/DiskImage.h"
#include "tools/diskimage/EndRequest.h"
#include "tools/diskimage/FileTree.h"
#include "tools/diskimage/HfsCatalog.h"

namespace {

using diskimage::HfsPlusOptions;
using testing_support::kTimeout;
using testing_support::makeImage;
using testing_support::readFile;
using testing_support::writeFile;
using Entry = HfsPlusOptions::CatalogEntry;

// Makes `to` another link of the file `from`.
void hardLink(const QString& from, const QString& to) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(to).absolutePath()));
  ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0) << to.toStdString();
}

// Resolves openBeneath's paths with the walk while it lives.
class WalkRoad {
 public:
  explicit WalkRoad(bool walk) { diskimage::tree::resolveByWalkForTests(walk); }
  ~WalkRoad() { diskimage::tree::resolveByWalkForTests(false); }
  WalkRoad(const WalkRoad&) = delete;
  WalkRoad& operator=(const WalkRoad&) = delete;
};

// Everything under `folder` with what it holds (a link's target, a file's bytes and inode), by
// path: planted files that change, or anything that appears, show.
std::map<std::string, std::string> snapshot(const QString& folder) {
  std::map<std::string, std::string> seen;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;  // vanished meanwhile
    QString what = QStringLiteral("%1 %2 %3").arg(st.st_mode).arg(st.st_ino).arg(st.st_nlink);
    if (S_ISLNK(st.st_mode)) what += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    if (S_ISREG(st.st_mode)) {
      const QByteArray hash = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1);
      what += QStringLiteral(" ") + QString::fromLatin1(hash.toHex());
    }
    seen[QDir(folder).relativeFilePath(path).toStdString()] = what.toStdString();
  }
  return seen;
}

// A folder for temporary trees where making and removing many names is quick (the large
// catalogs make 100 000 files three times over), or the usual one.
QString quickTemp() {
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

// The attach root lies eight folders deep in the test's folder, so that ".." chains of every
// depth up to eight stay within it; beside each of those folders lie empty files named like
// the package's links (which the ".." fault replaced with the package's bytes) and a file
// with something in it.
class CraftedCatalogs : public ::testing::Test {
 protected:
  CraftedCatalogs()
      : temp_("TMPDIR", quickTemp()),
        base_(quickTemp() + QStringLiteral("/ravlio-XXXXXX")),
        images_(quickTemp() + QStringLiteral("/ravlio-XXXXXX")) {}

  void SetUp() override {
    ASSERT_TRUE(base_.isValid() && images_.isValid());
    QString folder = base_.path();
    for (int level = 1; level <= 6; ++level) {
      folder += QStringLiteral("/l%1").arg(level);
      plant(folder);
    }
    root_ = folder + QStringLiteral("/Volumes");
    plant(root_);
    // Where a symbolic link of a package points.
    plant(base_.path() + QStringLiteral("/elsewhere"));
  }

  void plant(const QString& folder) {
    writeFile(folder + QStringLiteral("/bait"), QByteArray());
    writeFile(folder + QStringLiteral("/QUILL.FIR"), QByteArray());
    writeFile(folder + QStringLiteral("/keep.txt"), "keep");
  }

  QString image(const QString& name) const { return images_.filePath(name); }

  const testing_support::ScopedEnvironment temp_;  // makeImage's sources too
  QTemporaryDir base_;
  QTemporaryDir images_;
  QString root_;
};

const QByteArray kFirmware = testing_support::firmwareBytes(40000, 40000);

// The volume: the firmware file at the top, "sub/bait" a second link of it, and the folders
// "up1" to "up<depth>" nested one in the other, the innermost holding "bait", a third link.
void fillChain(const QDir& d, int depth) {
  writeFile(d.filePath(QStringLiteral("QUILL.FIR")), kFirmware);
  hardLink(d.filePath(QStringLiteral("QUILL.FIR")), d.filePath(QStringLiteral("sub/bait")));
  QString chain = d.path();
  for (int up = 1; up <= depth; ++up) chain += QStringLiteral("/up%1").arg(up);
  hardLink(d.filePath(QStringLiteral("QUILL.FIR")), chain + QStringLiteral("/bait"));
}
void fillVolume(const QDir& d) { fillChain(d, 8); }

// The folders "up<n>" are named "..": the innermost bait's chain leads as many folders up from
// the volume's as there are.
void dotDots(Entry& e) {
  if (e.name.startsWith(QStringLiteral("up"))) e.name = QStringLiteral("..");
}

// Renames the catalog's entries named `from` to `to`.
std::function<void(Entry&)> rename(const QString& from, const QString& to) {
  return [=](Entry& e) {
    if (e.name == from) e.name = to;
  };
}

TEST_F(CraftedCatalogs, NoCatalogReachesOutsideTheAttachFolder) {
  struct Case {
    QString name;
    std::function<void(const QDir&)> fill;
    std::function<void(Entry&)> edit;
    QStringList links;  // empty: the attach fails; else where the firmware's bytes come out
  };
  const QString nul(QChar(0));
  const QStringList plain = {QStringLiteral("QUILL.FIR"), QStringLiteral("sub/bait"),
                             QStringLiteral("up1/up2/up3/up4/up5/up6/up7/up8/bait")};
  std::vector<Case> cases = {
      {QStringLiteral("as a Mac writes it"), fillVolume, nullptr, plain},
      {QStringLiteral("a link named \"\""), fillVolume, rename(QStringLiteral("bait"), QString()), {}},
      {QStringLiteral("a link named \".\""), fillVolume, rename(QStringLiteral("bait"), QStringLiteral(".")), {}},
      {QStringLiteral("a link named \"..\""), fillVolume, rename(QStringLiteral("bait"), QStringLiteral("..")), {}},
      {QStringLiteral("a folder named \"\""), fillVolume, rename(QStringLiteral("sub"), QString()), {}},
      {QStringLiteral("a folder named \".\""), fillVolume, rename(QStringLiteral("sub"), QStringLiteral(".")), {}},
      // 7-Zip ends a name at its first NUL: "..<NUL>x" is "..", "<NUL>bait" is empty.
      {QStringLiteral("a folder named \"..\" up to a NUL"), fillVolume,
       rename(QStringLiteral("sub"), QStringLiteral("..") + nul + QStringLiteral("x")), {}},
      {QStringLiteral("a link whose name starts with a NUL"), fillVolume,
       rename(QStringLiteral("bait"), nul + QStringLiteral("bait")), {}},
      // What 7-Zip writes for these, the link's place is.
      {QStringLiteral("a link named with a NUL inside"), fillVolume,
       rename(QStringLiteral("bait"), QStringLiteral("bait") + nul + QStringLiteral("tail")), plain},
      {QStringLiteral("a link named with a slash"), fillVolume, rename(QStringLiteral("bait"), QStringLiteral("ba/it")),
       {QStringLiteral("QUILL.FIR"), QStringLiteral("sub/ba_it"),
        QStringLiteral("up1/up2/up3/up4/up5/up6/up7/up8/ba_it")}},
      // The place 7-Zip wrote is a folder, not the link's empty file.
      {QStringLiteral("a link whose place is a folder"),
       [](const QDir& d) {
         fillVolume(d);
         writeFile(d.filePath(QStringLiteral("sub/place/inside.txt")), "inside");
       },
       [](Entry& e) {
         if (e.name == QStringLiteral("bait") || e.name == QStringLiteral("place")) {
           e.name = QStringLiteral("baitplace");
         }
       },
       {}},
      // Two records under one key: "sub" is a folder and a link to a folder outside.
      {QStringLiteral("a link under a folder that is also a symbolic link"),
       [this](const QDir& d) {
         fillVolume(d);
         ASSERT_TRUE(QFile::link(base_.path() + QStringLiteral("/elsewhere"), d.filePath(QStringLiteral("subz"))));
       },
       rename(QStringLiteral("subz"), QStringLiteral("sub")), {}},
      {QStringLiteral("a node not named iNode<n>"), fillVolume,
       [](Entry& e) {
         if (e.name.startsWith(QStringLiteral("iNode"))) e.name = QStringLiteral("node") + e.name.mid(5);
       },
       {}},
      {QStringLiteral("a node named \"..\""), fillVolume,
       [](Entry& e) {
         if (e.name.startsWith(QStringLiteral("iNode"))) e.name = QStringLiteral("..");
       },
       {}},
      {QStringLiteral("the volume named \"..\""), fillVolume, nullptr, {}},
  };
  for (int depth = 1; depth <= 8; ++depth) {
    cases.push_back({QStringLiteral("a chain of %1 \"..\"").arg(depth), [depth](const QDir& d) { fillChain(d, depth); },
                     dotDots, {}});
  }
  for (const bool walk : {false, true}) {
    const WalkRoad road(walk);
    for (const Case& c : cases) {
      SCOPED_TRACE((c.name + (walk ? QStringLiteral(", by the walk") : QString())).toStdString());
      // The two records under one key may come out either way: the right file, or a failure.
      const bool eitherWay = c.name.contains(QStringLiteral("symbolic"));
      diskimage::CreateOptions options;
      options.editCatalog = c.edit;
      if (c.name.startsWith(QStringLiteral("the volume named"))) options.volumeName = QStringLiteral("..");
      const QString package = image(QStringLiteral("pkg.dmg"));
      makeImage(package, c.fill, options);
      const std::map<std::string, std::string> before = snapshot(base_.path());

      const diskimage::Outcome attached = diskimage::attach(package, root_, kTimeout);
      if (c.links.isEmpty() && !eitherWay) {
        EXPECT_FALSE(attached.ok) << attached.line.toStdString();
        EXPECT_TRUE(attached.line.startsWith(QStringLiteral("diskimage: attach failed: ")))
            << attached.line.toStdString();
      } else if (attached.ok) {
        for (const QString& link : c.links) {
          EXPECT_TRUE(readFile(attached.line + u'/' + link) == kFirmware) << link.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(attached.line + QStringLiteral("/[HFS+ Private Data]")));
        EXPECT_TRUE(diskimage::detach(attached.line, root_).ok);
      } else {
        EXPECT_TRUE(eitherWay) << attached.line.toStdString();
      }
      // Nothing outside the attach folder changed, and nothing is left in it.
      EXPECT_EQ(snapshot(base_.path()), before);
    }
  }
}

// Many links, and a chain of folders deeper than any path: the catalog walk takes time in
// proportion to the catalog (each folder's path is built once, not once for each link in it),
// keeps the attach's deadline and ends when asked.
TEST_F(CraftedCatalogs, LargeCatalogsAreWalkedInTimeAndStopWhenAsked) {
  constexpr int kNodes = 20;
  constexpr int kLinksEach = 5000;  // 100 000 links in all
  const QString many = image(QStringLiteral("many.dmg"));
  makeImage(many, [](const QDir& d) {
    for (int n = 0; n < kNodes; ++n) {
      const QString file = d.filePath(QStringLiteral("f%1/QUILL%1.FIR").arg(n));
      writeFile(file, QByteArray::number(n));
      const QByteArray from = QFile::encodeName(file);
      for (int k = 1; k < kLinksEach; ++k) {
        const QByteArray to = QFile::encodeName(d.filePath(QStringLiteral("f%1/l%2").arg(n).arg(k)));
        ASSERT_EQ(::link(from.constData(), to.constData()), 0);
      }
    }
  }, {diskimage::PartitionMapKind::None, diskimage::ChunkKind::Raw, {}, false});

  // 10 000 folders, each inside the one before, and 1 000 links in the innermost; made flat
  // in the source (no path could name them) and chained in the catalog.
  constexpr int kDepth = 10000;
  constexpr int kDeepLinks = 1000;
  const QString deep = image(QStringLiteral("deep.dmg"));
  diskimage::CreateOptions chained{diskimage::PartitionMapKind::None, diskimage::ChunkKind::Raw, {}, false};
  std::uint32_t last = 0;
  chained.editCatalog = [&last](Entry& e) {
    // Items come in name order: the folders "d00000" on, then the links "z...".
    if (e.name.startsWith(u'd')) {
      if (last != 0) e.parent = last;
      last = e.id;
    } else if (e.name.startsWith(u'z')) {
      e.parent = last;
    }
  };
  makeImage(deep, [](const QDir& d) {
    for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(d.mkdir(QStringLiteral("d%1").arg(i, 5, 10, QChar(u'0'))));
    writeFile(d.filePath(QStringLiteral("QUILL.FIR")), kFirmware);
    for (int k = 0; k < kDeepLinks; ++k) {
      hardLink(d.filePath(QStringLiteral("QUILL.FIR")), d.filePath(QStringLiteral("z%1").arg(k)));
    }
  }, chained);

  // The volumes themselves, as the attach reads them.
  const auto volumeOf = [this](const QString& package) {
    const QString volume = image(QFileInfo(package).completeBaseName() + QStringLiteral(".hfs"));
    EXPECT_TRUE(diskimage::decodeUdifVolume(QFile::encodeName(package), QFile::encodeName(volume), 1ULL << 32).status ==
                diskimage::UdifDecoding::Status::Decoded);
    return volume;
  };
  const QString manyVolume = volumeOf(many);
  const QString deepVolume = volumeOf(deep);
  {
    std::vector<diskimage::HardLink> links;
    QString why;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(diskimage::readHardLinks(deepVolume, &links, &why)) << why.toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(links.size(), kDeepLinks + 1u);
    const auto inner = std::find_if(links.begin(), links.end(), [](const auto& l) { return l.path.endsWith("/z0"); });
    ASSERT_NE(inner, links.end());
    EXPECT_EQ(inner->path.count('/'), kDepth);
    EXPECT_TRUE(inner->path.startsWith("d00000/d00001/"));
  }
  {
    std::vector<diskimage::HardLink> links;
    QString why;
    ASSERT_TRUE(diskimage::readHardLinks(manyVolume, &links, &why)) << why.toStdString();
    EXPECT_EQ(links.size(), static_cast<std::size_t>(kNodes * kLinksEach));
    links.clear();
    EXPECT_FALSE(diskimage::readHardLinks(manyVolume, &links, &why, std::chrono::steady_clock::now()));
    EXPECT_TRUE(why.endsWith(QStringLiteral(": timed out reading the catalog"))) << why.toStdString();
    diskimage::requestEnd(SIGTERM);
    EXPECT_FALSE(diskimage::readHardLinks(manyVolume, &links, &why));
    diskimage::clearEndRequest();
    EXPECT_TRUE(why.endsWith(QStringLiteral(": asked to end while reading the catalog"))) << why.toStdString();
  }

  // Attached, every link shows its node's bytes. (The chain no path can name 7-Zip cannot
  // write: it fails there, with a line for every folder.)
  const std::map<std::string, std::string> before = snapshot(base_.path());
  const diskimage::Outcome attached = diskimage::attach(many, root_, kTimeout);
  ASSERT_TRUE(attached.ok) << attached.line.toStdString();
  EXPECT_EQ(readFile(attached.line + QStringLiteral("/f7/l4999")), "7");
  EXPECT_EQ(readFile(attached.line + QStringLiteral("/f19/QUILL19.FIR")), "19");
  EXPECT_TRUE(diskimage::detach(attached.line, root_).ok);
  EXPECT_EQ(snapshot(base_.path()), before);
}

// openBeneath, by the kernel's openat2 and by the walk alike: plain names lead down; "..", a
// symbolic link (a magic one too) and an absolute path do not, wherever they point.
TEST(OpenBeneath, OpensOnlyThroughPlainNames) {
  QTemporaryDir dir;
  const QByteArray topPath = QFile::encodeName(dir.filePath(QStringLiteral("top")));
  writeFile(dir.filePath(QStringLiteral("top/a/b/file")), "file");
  writeFile(dir.filePath(QStringLiteral("outside")), "outside");
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("top/a")), dir.filePath(QStringLiteral("top/in"))));
  ASSERT_TRUE(QFile::link(QStringLiteral("b/file"), dir.filePath(QStringLiteral("top/a/relative"))));
  ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/cwd"), dir.filePath(QStringLiteral("top/magic"))));
  // Deeper than one path may be long: the walk takes it a name at a time.
  QByteArray longPath;
  {
    platform::FileDescriptor at(::open(topPath.constData(), O_RDONLY | O_DIRECTORY));
    const QByteArray name(200, 'n');
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(::mkdirat(at.get(), name.constData(), 0755), 0);
      at.reset(::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY));
      longPath += (longPath.isEmpty() ? "" : "/") + name;
    }
  }
  const platform::FileDescriptor top(::open(topPath.constData(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(top.get(), 0);
  const struct {
    QByteArray path;
    bool opens;
  } cases[] = {
      {"a/b/file", true},     {"a", true},          {longPath, true},         {"a/../a/b/file", false},
      {"../outside", false},  {"..", false},        {"./a/b/file", false},    {"a//b/file", false},
      {"", false},            {"/etc/hostname", false}, {"in/b/file", false}, {"a/relative", false},
      {"magic", false},       {"magic/top/a", false},
  };
  for (const bool walk : {false, true}) {
    const WalkRoad road(walk);
    for (const auto& c : cases) {
      SCOPED_TRACE((c.path.left(40) + (walk ? " (walk)" : "")).toStdString());
      const platform::FileDescriptor fd(diskimage::tree::openBeneath(top.get(), c.path, O_RDONLY));
      EXPECT_EQ(fd.get() >= 0, c.opens);
    }
  }
  EXPECT_TRUE(diskimage::tree::removeTree(QFile::encodeName(dir.path())));  // too deep for QTemporaryDir
}

// A trailing slash names the folder; a last name "." or ".." is refused (one of ".." used to
// remove everything in the folder above).
TEST(RemoveTree, TrailingSlashesAndDotNames) {
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("a"));
  writeFile(a + QStringLiteral("/b/c/file"), "x");
  writeFile(a + QStringLiteral("/keep"), "keep");
  EXPECT_FALSE(diskimage::tree::removeTree(QFile::encodeName(a + QStringLiteral("/b/.."))));
  EXPECT_FALSE(diskimage::tree::removeTree(QFile::encodeName(a + QStringLiteral("/b/."))));
  EXPECT_FALSE(diskimage::tree::removeTree("/"));
  EXPECT_EQ(readFile(a + QStringLiteral("/keep")), "keep");
  EXPECT_TRUE(QFileInfo::exists(a + QStringLiteral("/b/c/file")));
  EXPECT_TRUE(diskimage::tree::removeTree(QFile::encodeName(a + QStringLiteral("/b//"))));
  EXPECT_FALSE(QFileInfo::exists(a + QStringLiteral("/b")));
  EXPECT_EQ(readFile(a + QStringLiteral("/keep")), "keep");
}

}  // namespace
