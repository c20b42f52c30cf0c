/*
 * Tests the static helpers that pull a firmware file out of a disk image: extractFirmwareFromImage
 * end to end on real images built by makeImage, attachDiskImage's reading of the tool's output
 * through a scripted CommandRunner, and findImageVolume, findFirmwareFile and copyReplacingItem on
 * their own. The FirmwareFolders fixture supplies path(), workingFolder() and attachRoot(). It
 * also supplies attached(), which lists by name what is left in the attach root, so an empty list
 * after a run means the extraction's volume was detached. A case that installs a scripted tool
 * with platform::setCommandRunner resets it to nullptr straight after the call, so later cases and
 * tests use the real tool again.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "firmware/FirmwareFileDownloadViewController.h"
#include "firmware/FirmwareFixture.h"
#include "platform/CommandRunner.h"
#include "support/ChildProcess.h"
#include "support/DiskImages.h"
#include "support/TestFiles.h"

namespace {

using Screen = FirmwareFileDownloadViewController;
using testing_support::makeImage;
using testing_support::writeFile;

// Only fileName is set. The tests pass the image's own file name here, so the entry and the URL
// name the same package.
CameraFirmwareInfo entry(const QString& fileName) {
  CameraFirmwareInfo info;
  info.fileName = fileName;
  return info;
}

// Answers the disk-image tool's runs with fixed outputs and records them.
class ScriptedTool final : public platform::CommandRunner {
 public:
  // Returned for any run whose first argument is "attach". It starts as a default-constructed
  // result, and each case sets it.
  platform::CommandResult attach;
  // Every other run gets this exit-0 answer, so a detach always looks successful to the code under
  // test.
  platform::CommandResult detach = exited(0, "ejected\n");
  // Each run's arguments joined with spaces, in call order. AttachOutputTable checks the first
  // entry and counts the entries containing "detach".
  QStringList calls;

  // Builds a finished run's result. The timeout case is built by hand instead, because only its
  // outcome matters.
  static platform::CommandResult exited(int status, const QByteArray& out) {
    platform::CommandResult r;
    r.outcome = platform::CommandResult::Outcome::Exited;
    r.exitStatus = status;
    r.standardOutput = out;
    return r;
  }
  // The program path and the timeout are ignored. QStringList::value(0) gives an empty string for
  // an empty list, so a run without arguments gets the detach answer.
  platform::CommandResult run(const QString&, const QStringList& args, platform::Duration) override {
    calls.append(args.join(u' '));
    return args.value(0) == QStringLiteral("attach") ? attach : detach;
  }
};

class Extraction : public FirmwareFolders {};

// The image holds the firmware and a readme. A stale file with the firmware's name already sits in
// the working folder, and the copy must overwrite it. The result is named after the firmware file,
// not the package.
TEST_F(Extraction, TakesTheFirmwareFileOutAndDetaches) {
  const QString image = path(QStringLiteral("Tavo Quill FW120.dmg"));
  makeImage(image, {{QStringLiteral("QUILL_120.FIR"), "firmware bytes"}, {QStringLiteral("readme.txt"), "text"}});
  writeFile(workingFolder() + QStringLiteral("/QUILL_120.FIR"), "an older file");  // replaced

  const std::optional<QUrl> extracted =
      Screen::extractFirmwareFromImage(entry(QStringLiteral("Tavo Quill FW120.dmg")), QUrl::fromLocalFile(image));
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->toLocalFile(), workingFolder() + QStringLiteral("/QUILL_120.FIR"));
  EXPECT_EQ(testing_support::readFile(extracted->toLocalFile()), "firmware bytes");
  EXPECT_TRUE(attached().isEmpty()) << attached().join(u' ').toStdString();
}

// The mount point is the package's name, blanks and all: one ending in a blank or a no-break
// space was trimmed, so it was neither found nor detached.
TEST_F(Extraction, APackageNameWithBlanksAtItsEndsIsExtractedAndDetached) {
  // Four names: a trailing blank before the extension, a no-break space (U+00A0) there, a leading
  // blank, and a tab. Each must reach the mount point unchanged.
  const QString names[] = {QStringLiteral("Firmware .dmg"),
                           QStringLiteral("Firmware") + QChar(0x00A0) + QStringLiteral(".dmg"),
                           QStringLiteral(" Firmware.dmg"), QStringLiteral("Firmware\t.dmg")};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString image = path(name);
    makeImage(image, {{QStringLiteral("QUILL_120.FIR"), "firmware bytes"}});
    const std::optional<QUrl> extracted = Screen::extractFirmwareFromImage(entry(name), QUrl::fromLocalFile(image));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(testing_support::readFile(extracted->toLocalFile()), "firmware bytes");
    EXPECT_TRUE(attached().isEmpty()) << attached().join(u'|').toStdString();
    // Removing the copy gives each name an empty working folder to start from.
    QFile::remove(extracted->toLocalFile());
  }
}

// While another program holds the package's volume, the extraction gets one of its own
// ("pkg 1"), takes the firmware from it and detaches only that.
TEST_F(Extraction, AVolumeAnotherProgramHoldsStaysAndTheExtractionUsesItsOwn) {
  const QString image = path(QStringLiteral("pkg.dmg"));
  makeImage(image, {{QStringLiteral("QUILL_120.FIR"), "firmware bytes"}});
  // A child running sleep gives the held volume an owner pid other than this test process's.
  testing_support::ChildProcess other("exec sleep 30");
  ASSERT_TRUE(testing_support::findProcess(other.pid(), QStringLiteral("sleep")));
  // Attaching on the child's behalf leaves a volume the extraction must not take over. held.line
  // is that volume's mount point, and it is read again at the end.
  const diskimage::Outcome held = diskimage::attach(image, attachRoot(), testing_support::kTimeout, other.pid());
  ASSERT_TRUE(held.ok) << held.line.toStdString();
  const QStringList before = attached();

  const std::optional<QUrl> extracted =
      Screen::extractFirmwareFromImage(entry(QStringLiteral("pkg.dmg")), QUrl::fromLocalFile(image));
  ASSERT_TRUE(extracted);
  EXPECT_EQ(testing_support::readFile(extracted->toLocalFile()), "firmware bytes");
  // An unchanged list shows that the extraction's own volume came and went while the held one
  // stayed.
  EXPECT_EQ(attached(), before);
  EXPECT_EQ(testing_support::readFile(held.line + QStringLiteral("/QUILL_120.FIR")), "firmware bytes");
}

// Every failure after the attach still detaches, and nothing is left in the working folder.
TEST_F(Extraction, FailuresTable) {
  // fill writes the package's files relative to the volume's root folder.
  struct Case {
    const char* name;
    std::function<void(const QDir&)> fill;  // nullptr: not an image at all
  };
  // Each image either has no top-level, non-hidden, non-empty regular file with the firmware
  // extension, or is not an image at all.
  const Case cases[] = {
      {"no firmware file", [](const QDir& d) { writeFile(d.filePath(QStringLiteral("readme.txt")), "text"); }},
      {"firmware file only in a sub-folder", [](const QDir& d) { writeFile(d.filePath(QStringLiteral("sub/A.FIR")), "x"); }},
      {"firmware name on a folder", [](const QDir& d) { writeFile(d.filePath(QStringLiteral("A.FIR/inside")), "x"); }},
      {"firmware name on a link",
       [](const QDir& d) {
         writeFile(d.filePath(QStringLiteral("data.bin")), "x");
         // The link's target is relative, so it resolves to data.bin beside it inside the volume.
         QFile::link(QStringLiteral("data.bin"), d.filePath(QStringLiteral("A.FIR")));
       }},
      {"hidden firmware file", [](const QDir& d) { writeFile(d.filePath(QStringLiteral(".A.FIR")), "x"); }},
      {"empty firmware file", [](const QDir& d) { writeFile(d.filePath(QStringLiteral("A.FIR")), ""); }},
      {"not a disk image", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString image = path(QStringLiteral("pkg.dmg"));
    if (c.fill) {
      makeImage(image, c.fill);
    } else {
      // 8192 bytes of 'z' are written, so attaching fails before any volume exists.
      writeFile(image, QByteArray(8192, 'z'));
    }
    EXPECT_EQ(Screen::extractFirmwareFromImage(entry(QStringLiteral("pkg.dmg")), QUrl::fromLocalFile(image)), std::nullopt);
    // Both checks run after every case, so a case that leaves a volume or a file behind fails on
    // its own, and the next case still starts clean.
    EXPECT_TRUE(attached().isEmpty()) << attached().join(u' ').toStdString();
    EXPECT_TRUE(QDir(workingFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
}

// attached records whether attachDiskImage returned a mount point. detachedAnyway marks output
// where a failure line comes before a mount point: the attach counts as failed, yet a detach still
// runs. Every extraction fails, because no real volume exists behind the scripted output.
TEST_F(Extraction, AttachOutputTable) {
  struct Case {
    const char* name;
    platform::CommandResult result;
    bool attached;
    bool detachedAnyway;
  };
  using R = platform::CommandResult;
  // Only the outcome is set, since a timed-out run has no status or output to read.
  R timedOut;
  timedOut.outcome = R::Outcome::TimedOut;
  // The bytes the tool would print for a volume named after the package, encoded as file names
  // are.
  const QByteArray mount = QFile::encodeName(attachRoot() + QStringLiteral("/pkg"));
  // The tool is judged by its exit status and its own failure line, never by a word that a
  // folder or a package may be named with.
  const Case cases[] = {
      {"mount point printed", ScriptedTool::exited(0, mount + "\n"), true, false},
      {"failure line", ScriptedTool::exited(1, "diskimage: attach failed: why\n"), false, false},
      {"failure line with a zero status", ScriptedTool::exited(0, "diskimage: attach failed: why\n"), false, false},
      {"failure line before a mount point", ScriptedTool::exited(0, "diskimage: attach failed: why\n" + mount + "\n"),
       false, true},
      {"failed in the mount point", ScriptedTool::exited(0, mount + " failed: 2\n"), true, false},
      {"the tool's words in the mount point", ScriptedTool::exited(0, mount + "/diskimage: attach failed: x\n"), true,
       false},
      {"failed inside a longer word", ScriptedTool::exited(0, mount + "-unfailedness\n"), true, false},
      {"non-zero status without a failure line", ScriptedTool::exited(2, mount + "\n"), false, false},
      {"timed out", timedOut, false, false},
      {"output that is not UTF-8", ScriptedTool::exited(0, "\xff\xfe/x\n"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tool per case, so calls starts empty each time.
    ScriptedTool tool;
    tool.attach = c.result;
    platform::setCommandRunner(&tool);
    const bool attached = Screen::attachDiskImage(QUrl::fromLocalFile(QStringLiteral("/w/pkg.dmg"))).has_value();
    const std::optional<QUrl> extracted =
        Screen::extractFirmwareFromImage(entry(QStringLiteral("pkg.dmg")), QUrl::fromLocalFile(QStringLiteral("/w/pkg.dmg")));
    platform::setCommandRunner(nullptr);
    EXPECT_EQ(attached, c.attached);
    EXPECT_EQ(extracted, std::nullopt);  // nothing is attached for real
    // The attach argument is the URL's full text, scheme included, not a local path.
    EXPECT_EQ(tool.calls.first(), QStringLiteral("attach file:///w/pkg.dmg"));
    // Example: "failure line before a mount point" has attached false and detachedAnyway true, so
    // exactly one detach is expected. "timed out" expects none.
    EXPECT_EQ(tool.calls.filter(QStringLiteral("detach")).size(), c.attached || c.detachedAnyway ? 1 : 0);
  }
}

// Only a folder of the attach root's own, as the tool reported it, is the image's volume.
TEST_F(Extraction, VolumeSearchTakesOnlyTheReportedMountPoint) {
  // A real mount point with a sub-folder, a same-named folder outside the attach root, and a link
  // inside the root that points to that outside folder.
  const QString mount = attachRoot() + QStringLiteral("/TavoQuill FW120");
  const QString card = path(QStringLiteral("media/TavoQuill FW120"));
  ASSERT_TRUE(QDir().mkpath(mount + QStringLiteral("/inner")));
  ASSERT_TRUE(QDir().mkpath(card));
  ASSERT_TRUE(QFile::link(card, attachRoot() + QStringLiteral("/TavoQuill FW120 link")));
  // Only the mount point itself is accepted, with or without a trailing slash. A missing sibling,
  // a sub-folder, the root itself, the outside folder, the link to it, a path climbing out with
  // "..", a bare relative name and an empty string are all rejected.
  const QPair<QString, bool> cases[] = {
      {mount, true},
      {mount + u'/', true},
      {attachRoot() + QStringLiteral("/TavoQuill FW120 copy"), false},  // not there
      {mount + QStringLiteral("/inner"), false},
      {attachRoot(), false},
      {card, false},
      {attachRoot() + QStringLiteral("/TavoQuill FW120 link"), false},
      {attachRoot() + QStringLiteral("/../media/TavoQuill FW120"), false},
      {QStringLiteral("TavoQuill FW120"), false},
      {QString(), false},
  };
  for (const auto& [mountPoint, found] : cases) {
    SCOPED_TRACE(mountPoint.toStdString());
    const std::optional<QUrl> volume = Screen::findImageVolume(mountPoint);
    EXPECT_EQ(volume.has_value(), found);
    if (volume) {
      // Both accepted spellings come back as the same URL, without the trailing slash.
      EXPECT_EQ(volume->toLocalFile(), mount);
    }
  }
}

// A memory card or a folder left in the attach root, named like the package and holding an
// old firmware file, once stood in for the image just attached.
TEST_F(Extraction, OldFirmwareOnAVolumeNamedLikeThePackageIsNeverTaken) {
  const QString leftover = attachRoot() + QStringLiteral("/Copy of pkg");  // listed before "pkg"
  // An unrelated folder outside the attach root, named like the package and holding old firmware,
  // which a tool's output may point to.
  const QString card = path(QStringLiteral("media/pkg"));
  writeFile(leftover + QStringLiteral("/OLD.FIR"), "old firmware");
  writeFile(card + QStringLiteral("/OLD.FIR"), "old firmware");
  struct Case {
    const char* name;
    QList<QPair<QString, QByteArray>> files;  // the package's
    QByteArray toolOutput;                    // empty: the real tool
    QByteArray extracted;                     // empty: nothing
  };
  const Case cases[] = {
      {"package without a firmware file", {{QStringLiteral("readme.txt"), "text"}}, {}, {}},
      {"package with its own", {{QStringLiteral("NEW.FIR"), "new firmware"}}, {}, "new firmware"},
      {"tool reporting the card", {{QStringLiteral("readme.txt"), "text"}}, QFile::encodeName(card) + "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString image = path(QStringLiteral("pkg.dmg"));
    makeImage(image, c.files);
    ScriptedTool tool;
    tool.attach = ScriptedTool::exited(0, c.toolOutput);
    // Cases with empty toolOutput keep the real tool and a real attach.
    if (!c.toolOutput.isEmpty()) platform::setCommandRunner(&tool);
    const std::optional<QUrl> extracted =
        Screen::extractFirmwareFromImage(entry(QStringLiteral("pkg.dmg")), QUrl::fromLocalFile(image));
    platform::setCommandRunner(nullptr);
    EXPECT_EQ(extracted ? testing_support::readFile(extracted->toLocalFile()) : QByteArray(), c.extracted);
    // In no case does the old firmware reach the working folder.
    EXPECT_FALSE(QFileInfo::exists(workingFolder() + QStringLiteral("/OLD.FIR")));
    // Only the leftover remains in the attach root, so the package's own volume was detached and
    // the leftover was not touched.
    EXPECT_EQ(attached(), QStringList{QFileInfo(leftover).fileName()});
    EXPECT_EQ(testing_support::readFile(card + QStringLiteral("/OLD.FIR")), "old firmware");
    // Clears the one file a successful case copies, so the next case starts clean.
    QFile::remove(workingFolder() + QStringLiteral("/NEW.FIR"));
  }
}

// findFirmwareFile takes one top-level, non-hidden regular file whose extension is fir in any
// letter case. With several candidates the first by name wins, so A.FIR beats b.fir.
TEST_F(Extraction, FirmwareFileSearchTable) {
  struct Case {
    const char* name;
    QStringList files;
    QStringList folders;
    QString found;  // empty: none
  };
  const Case cases[] = {
      {"either case, first by name", {QStringLiteral("b.fir"), QStringLiteral("A.FIR")}, {}, QStringLiteral("A.FIR")},
      {"mixed-case extension", {QStringLiteral("x.Fir")}, {}, QStringLiteral("x.Fir")},
      {"folder skipped", {QStringLiteral("z.fir")}, {QStringLiteral("a.fir")}, QStringLiteral("z.fir")},
      {"hidden skipped", {QStringLiteral(".a.fir"), QStringLiteral("b.fir")}, {}, QStringLiteral("b.fir")},
      {"other extensions", {QStringLiteral("a.fir.txt"), QStringLiteral("fir"), QStringLiteral("a.firm")}, {}, QString()},
      {"top level only", {QStringLiteral("sub/a.fir")}, {}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary folder is removed at the end of each pass.
    QTemporaryDir volume;
    for (const QString& f : c.files) writeFile(volume.filePath(f), "x");
    for (const QString& f : c.folders) QDir().mkpath(volume.filePath(f));
    const std::optional<QUrl> found = Screen::findFirmwareFile(QUrl::fromLocalFile(volume.path()));
    EXPECT_EQ(found ? QFileInfo(found->toLocalFile()).fileName() : QString(), c.found);
  }
  // A folder that does not exist yields no file rather than an error.
  EXPECT_EQ(Screen::findFirmwareFile(QUrl::fromLocalFile(path(QStringLiteral("missing")))), std::nullopt);
}

// The target is replaced whether a file or a folder stands there. A copy from a missing source
// returns false and leaves nothing at the target, so the old item is already gone when the copy
// fails.
TEST_F(Extraction, CopyReplacesFilesAndFolders) {
  const QString source = path(QStringLiteral("src/A.FIR"));
  writeFile(source, "new");
  const QString target = path(QStringLiteral("out/A.FIR"));
  writeFile(target, "old");
  EXPECT_TRUE(Screen::copyReplacingItem(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target)));
  EXPECT_EQ(testing_support::readFile(target), "new");
  QFile::remove(target);
  writeFile(target + QStringLiteral("/inside"), "folder in the way");
  EXPECT_TRUE(Screen::copyReplacingItem(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target)));
  EXPECT_EQ(testing_support::readFile(target), "new");
  EXPECT_FALSE(Screen::copyReplacingItem(QUrl::fromLocalFile(path(QStringLiteral("src/missing"))),
                                         QUrl::fromLocalFile(target)));
  EXPECT_FALSE(QFileInfo::exists(target));
}

}  // namespace
