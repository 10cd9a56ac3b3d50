/*
 * Writes settings through one store object and reads them back through another on the same file,
 * so that a value counts as saved when it is on disk and not just in memory. Further tests put
 * faults in the way, such as a blocked directory or garbage in the file's place, and check which
 * values survive. The rest covers two neighbours: the service that keeps a device id in those
 * settings, and the helper that hands out file paths inside one cache directory and refuses names
 * that would leave it.
 */
#include "core/storage/settings_store.h"
#include "core/state/provider.h"
#include "core/storage/app_support_file_system.h"
#include "core/storage/device_identity_service.h"
#include "core/utils/app_paths.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>

namespace marlune {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts in an empty temporary
// directory that is deleted with it. No settings file exists until a store or the test itself
// makes one.
class SettingsStoreTest : public ::testing::Test {
 protected:
  QString path() const { return dir.path() + "/settings.ini"; }
  QTemporaryDir dir;
};

TEST_F(SettingsStoreTest, KeysAreKeptWholeAndValuesSurviveAReload) {
  // The keys hold characters that a settings format may use as separators or escapes. "%2F" must
  // come back as those three characters and not as a slash, and "per%cent" has a percent sign that
  // begins no valid escape.
  const QStringList keys = {"plain",
                            "draft_u1_c/2",
                            "a/b/c",
                            "back\\slash",
                            "per%cent",
                            "%2F",
                            "collapsed_categories_7f3e",
                            "first_run.coachmarks_dismissed"};
  {
    // The writing store is destroyed at the end of this scope, so the values read below must come
    // from the file.
    SettingsStore settings(path());
    for (const QString& key : keys) {
      settings.setString(key, "value of " + key);
    }
  }
  SettingsStore reloaded(path());
  for (const QString& key : keys) {
    EXPECT_TRUE(reloaded.contains(key)) << key.toStdString();
    EXPECT_EQ(reloaded.getString(key), "value of " + key) << key.toStdString();
  }
  // "a/b/c" is one key, not group "a" holding "b/c".
  EXPECT_FALSE(reloaded.contains("a"));
  EXPECT_FALSE(reloaded.contains("draft_u1_c"));
}

TEST_F(SettingsStoreTest, TypedValuesAndDefaults) {
  {
    SettingsStore settings(path());
    // 0xFF336699 is 4281558681, above the signed 32-bit maximum of 2147483647, so a store that
    // narrowed to int would return a different number.
    settings.setInt("argb", 0xFF336699LL);
    settings.setInt("negative", -5);
    settings.setBool("flag", true);
    settings.setDouble("scale", 1.25);
    settings.setStringList("folders", {"x", "y/z"});
    settings.setStringList("none", {});
  }
  SettingsStore s(path());
  EXPECT_EQ(s.getInt("argb"), 0xFF336699LL);
  EXPECT_EQ(s.getInt("negative"), -5);
  EXPECT_TRUE(s.getBool("flag"));
  EXPECT_DOUBLE_EQ(s.getDouble("scale"), 1.25);
  EXPECT_EQ(s.getStringList("folders"), (QStringList{"x", "y/z"}));
  // A stored empty list differs from a missing key: it reads as empty and does not fall back to
  // the default.
  EXPECT_EQ(s.getStringList("none", {"default"}), QStringList());

  EXPECT_EQ(s.getInt("missing", 42), 42);
  EXPECT_EQ(s.getString("missing", "d"), "d");
  EXPECT_TRUE(s.getBool("missing", true));
  EXPECT_EQ(s.getStringList("missing", {"d"}), QStringList{"d"});
  // A value of another type reads as the default.
  s.setString("text", "not a number");
  EXPECT_EQ(s.getInt("text", 7), 7);
  EXPECT_FALSE(s.getBool("text", false));

  s.remove("flag");
  EXPECT_FALSE(s.contains("flag"));
  // The second store opens the file while `s` is still alive, so the removal must have reached the
  // disk by the time remove() returned.
  EXPECT_FALSE(SettingsStore(path()).contains("flag"));
}

TEST_F(SettingsStoreTest, FailedWriteThrowsAndKeepsTheOldValueUntilTheFileCanBeWrittenAgain) {
  // The file lives in a directory that a plain file then takes the place of:
  // nothing can be written there (not even by root).
  const QString home = dir.path() + "/config";
  // Nothing here creates `home`. The rename below succeeds only if the store made the directory
  // itself while writing.
  const QString file = home + "/settings.ini";
  SettingsStore settings(file);
  settings.setString("k", "old");
  ASSERT_TRUE(QDir().rename(home, home + ".moved"));
  {
    QFile blocker(home);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }

  // A write that throws must leave the values in memory as they were: "k" keeps its old value, and
  // a key that was never saved does not appear.
  EXPECT_THROW(settings.setString("k", "new"), SettingsWriteError);
  EXPECT_EQ(settings.getString("k"), "old");
  EXPECT_THROW(settings.setString("fresh", "v"), SettingsWriteError);
  EXPECT_FALSE(settings.contains("fresh"));

  // Writable again: the same store writes.
  ASSERT_TRUE(QFile::remove(home));
  ASSERT_TRUE(QDir().rename(home + ".moved", home));
  settings.setString("k", "new");
  EXPECT_EQ(SettingsStore(file).getString("k"), "new");
}

// What takes the settings file's place is set aside (".unreadable"), and the
// settings are written anew: at the start, and at a write that finds it.
TEST_F(SettingsStoreTest, ADirectoryOrAnUnreadableFileInItsPlaceIsSetAside) {
  // The directory gets a child so that it is not empty and a plain rmdir could not clear it away.
  // An ASSERT in these lambdas returns from the lambda alone, not from the test.
  const auto putDirectory = [&] {
    QFile::remove(path());
    ASSERT_TRUE(QDir().mkpath(path() + "/inside"));
  };
  const auto putGarbage = [&] {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray bytes;
    // The bytes follow a formula, so every run sees the same garbage: 13 for i = 0, then 7932 %
    // 256 = 252 for i = 1. As 7919 is odd, each 256 steps cover every byte value once.
    for (int i = 0; i < 4096; ++i) bytes.append(char((i * 7919 + 13) % 256));
    f.write("[General]\n\"unterminated=\n" + bytes);
  };
  struct Case {
    const char* what;
    std::function<void()> put;
  };
  const Case cases[] = {{"a directory", putDirectory}, {"random bytes", putGarbage}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the directory before each case. A ".unreadable" entry left by the previous case
    // would otherwise satisfy the check below without anything having been set aside.
    for (const QString& name : QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
      ASSERT_TRUE(QFileInfo(dir.path() + "/" + name).isDir()
                      ? QDir(dir.path() + "/" + name).removeRecursively()
                      : QFile::remove(dir.path() + "/" + name));

    // At the start.
    c.put();
    {
      SettingsStore settings(path());
      settings.setString("k", "v");
    }
    EXPECT_TRUE(QFileInfo::exists(path() + ".unreadable"));
    EXPECT_TRUE(QFileInfo(path()).isFile());
    EXPECT_EQ(SettingsStore(path()).getString("k"), "v");

    // At a write, keeping what was known (bytes of no settings file the
    // write itself may replace).
    SettingsStore running(path());
    // The running store has already loaded "k", and the ".unreadable" entry from the start is
    // still there, so a second setting aside must cope with that name being taken.
    c.put();
    running.setString("later", "w");
    EXPECT_TRUE(QFileInfo(path()).isFile());
    SettingsStore reread(path());
    EXPECT_EQ(reread.getString("later"), "w");
    // put() destroyed the file that held "k", so its return shows that the write saved everything
    // the store knew, not just the new key.
    EXPECT_EQ(reread.getString("k"), "v");
  }
}

TEST(DeviceIdentityService, MakesStoresAndMemoisesAVersion4Uuid) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/settings.ini";
  SettingsStore settings(path);
  settings.setString("marlune_push_device_id", "");

  DeviceIdentityService service(settings);
  const QString id = testing_support::run(service.deviceId());
  const QUuid uuid(id);
  // 36 characters are 32 hex digits and 4 hyphens, which means the id is stored without the braces
  // that QUuid::toString() adds by default.
  EXPECT_EQ(id.size(), 36);
  EXPECT_FALSE(uuid.isNull());
  EXPECT_EQ(uuid.version(), QUuid::Random);
  EXPECT_EQ(SettingsStore(path).getString("marlune_push_device_id"), id);

  // Memoised: a changed setting is not read again by this service.
  settings.setString("marlune_push_device_id", "other");
  EXPECT_EQ(testing_support::run(service.deviceId()), id);

  // A new service has no remembered id and takes the stored one as it stands, even though "other"
  // is not a UUID.
  DeviceIdentityService fresh(settings);
  EXPECT_EQ(testing_support::run(fresh.deviceId()), "other");
}

TEST(DeviceIdentityService, ProviderUsesTheContainersSettingsStore) {
  state::ProviderContainer container;
  const QString id = testing_support::run(container.read(deviceIdentityServiceProvider).deviceId());
  EXPECT_EQ(container.read(settingsStoreProvider).getString("marlune_push_device_id"), id);
}

TEST(AppSupportFileSystem, FilesLiveInTheCacheDirectoryBelowTheOneRoot) {
  AppSupportFileSystem fs("marlune_avatars");
  const QString dir = appSupportDirectory() + "/marlune_avatars";
  EXPECT_EQ(fs.directory(), dir);
  EXPECT_TRUE(QFileInfo(dir).isDir());

  const QString file = fs.createFile("abc123.png");
  EXPECT_EQ(file, dir + "/abc123.png");
  // createFile() makes sure the directory exists but returns just a path; creating the file is
  // left to the caller.
  EXPECT_FALSE(QFileInfo::exists(file));

  // Removed while running: made again.
  ASSERT_TRUE(QDir(dir).removeRecursively());
  EXPECT_EQ(fs.createFile("x.jpg"), dir + "/x.jpg");
  EXPECT_TRUE(QFileInfo(dir).isDir());
}

TEST(AppSupportFileSystem, NamesThatLeaveTheDirectoryAreRefused) {
  AppSupportFileSystem fs("marlune_server_icons");
  // Both kinds of slash are refused, and so is ".." at the start or end of a longer name. The NUL
  // is added as a QChar because a plain string literal would end there.
  const QString bad[] = {"",
                         ".",
                         "..",
                         "../x",
                         "a/b",
                         "/etc/passwd",
                         "a\\b",
                         "..\\x",
                         "x..",
                         "..hidden",
                         QString("a") + QChar(0) + "b"};
  for (const QString& name : bad) {
    EXPECT_THROW(fs.createFile(name), std::invalid_argument) << name.toStdString();
  }
  EXPECT_THROW(AppSupportFileSystem("../outside"), std::invalid_argument);
  EXPECT_THROW(AppSupportFileSystem("a/b"), std::invalid_argument);
  EXPECT_NO_THROW(fs.createFile(".hidden"));
  EXPECT_NO_THROW(fs.createFile("name.with.dots"));
}

}  // namespace
}  // namespace marlune
