// The XDG base directories as the program and the disk-image tool read them.

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "support/TestFiles.h"

namespace {

using testing_support::ScopedEnvironment;

// A value that is not an absolute path is no base directory: the home's default stands, never a
// folder relative to wherever the program was started.
TEST(XdgBaseDirectory, TakesOnlyAnAbsolutePath) {
  const QString home = QDir::homePath();
  struct Case {
    const char* value;
    QString expected;
  };
  const Case cases[] = {
      {"/srv/cache", QStringLiteral("/srv/cache")},
      {"/srv//cache/", QStringLiteral("/srv/cache")},
      {"", home + QStringLiteral("/.cache")},
      {"cache", home + QStringLiteral("/.cache")},
      {"./cache", home + QStringLiteral("/.cache")},
      {"~/cache", home + QStringLiteral("/.cache")},
  };
  const ScopedEnvironment noAttachRoot("RAVLIO_ATTACH_ROOT", QString());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ScopedEnvironment cache("XDG_CACHE_HOME", QString::fromUtf8(c.value));
    EXPECT_EQ(platform::xdgBaseDirectory("XDG_CACHE_HOME", QStringLiteral(".cache")), c.expected);
    EXPECT_EQ(platform::cachesDirectory(), c.expected);
    // The disk-image tool's folder follows the same lookup.
    EXPECT_EQ(platform::attachRoot(), c.expected + QStringLiteral("/ravlio/Volumes"));
  }
}

TEST(XdgBaseDirectory, RuntimeFolderIgnoresARelativeValueForOneOfTheUsersOwn) {
  const QString configured = qEnvironmentVariable("XDG_RUNTIME_DIR");
  ASSERT_TRUE(QDir::isAbsolutePath(configured));
  EXPECT_EQ(platform::runtimeDirectory(), QDir::cleanPath(configured));
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const ScopedEnvironment tmpdir("TMPDIR", tmp.path());
  const ScopedEnvironment relative("XDG_RUNTIME_DIR", QStringLiteral("run"));
  const QString fallback = platform::runtimeDirectory();
  EXPECT_TRUE(fallback.startsWith(tmp.path() + QStringLiteral("/runtime-"))) << fallback.toStdString();
  const QFileInfo info(fallback);
  EXPECT_TRUE(info.isDir());
  EXPECT_TRUE(info.isWritable());
  EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther), 0);
}

}  // namespace
