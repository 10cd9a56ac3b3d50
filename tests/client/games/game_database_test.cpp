// The game database: match keys, the OS tag, the writing form, the lookup's
// first claim, and how the packaged list and the user's overrides load (each
// source's faults, and the provider's console line).
#include "features/games/data/game_database.h"
#include "core/services/file_logger.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/games/data/user_game_overrides.h"
#include "features/games/state/game_providers.h"
#include "spin_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <memory>
#include <string>

namespace marlune::games {
namespace {

using testing::spinUntil;

// What the process writes to stderr while it lives.
class StderrCapture {
 public:
  // The flush sends text already buffered to the real stderr before the switch. Descriptor 2
  // itself is redirected, so output is caught whatever code in the process writes it.
  explicit StderrCapture(const QString& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  QString text() {
    // Restoring first flushes what is still buffered into the file; it also ends the capture, so
    // text written after this call goes to the real stderr.
    restore();
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

 private:
  void restore() {
    // A saved_ of -1 means already restored, which lets the destructor run after text() without
    // closing a descriptor twice. The flush must come before dup2, or buffered text would land in
    // the real stderr.
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }
  QString path_;
  int saved_ = -1;
};

GameExecutable exe(const char* name, const char* os = "linux", bool launcher = false) {
  return GameExecutable(QString::fromUtf8(name), QString::fromUtf8(os), launcher);
}

GameEntry game(const char* id, QList<GameExecutable> executables, const char* name = "Game") {
  GameEntry entry;
  entry.id = QString::fromUtf8(id);
  entry.name = QString::fromUtf8(name);
  entry.executables = std::move(executables);
  return entry;
}

QList<GameEntry> parse(const std::string& text) {
  return parseGameList(QByteArray::fromStdString(text));
}

// Both slash kinds separate pieces, also when mixed: in bin/x64\Mixed/Sep\Ember.bin the last
// separator is the backslash before Ember.bin, so the key is ember.bin. The extension stays in the
// key.
TEST(GameExecutableKey, IsTheLastPieceLowerCased) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"Games/Foo/FooGame.x86_64", "foogame.x86_64"},
      {"Games\\Foo\\FooGame.EXE", "foogame.exe"},
      {"bin/x64\\Mixed/Sep\\Ember.bin", "ember.bin"},
      {"Tidewright", "tidewright"},
      {"games/tidewright/", ""},
      {"games\\tidewright\\", ""},
      {"", ""},
      {"ÉTÉ/Lumière", "lumière"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exe(c.name).matchKey(), QString::fromUtf8(c.key));
  }
}

TEST(GameDatabaseLookup, OnlyExactLinuxTagsMakeKeys) {
  const struct {
    const char* os;
    bool keyed;
  } cases[] = {{"linux", true},    {"Linux", false},  {"LINUX", false},
               {"windows", false}, {" linux", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    const auto db = GameDatabase::fromEntries({game("g", {exe("Games/FooGame", c.os)})});
    // lookup() gets a key in its finished form, last piece and lower case: Games/FooGame is found
    // as foogame. A tag with other capitals or a leading space makes no key, since the tag is
    // compared as it is.
    EXPECT_EQ(db.lookup(QStringLiteral("foogame")) != nullptr, c.keyed);
    // The executable stays in its entry either way.
    ASSERT_EQ(db.entries().size(), 1);
    EXPECT_EQ(db.entries()[0].executables.size(), 1);
  }
}

TEST(GameDatabaseLookup, TheFirstClaimKeepsAKey) {
  GameEntry override = game("emberfall", {exe("emberfall.x86_64")}, "Emberfall (mine)");
  GameEntry sameId = game("tidewright", {exe("tide-mine")}, "Tidewright (mine)");
  const std::string asset = R"([
    {"id": "emberfall", "name": "Emberfall", "executables": [{"name": "bin/Emberfall.x86_64", "os": "linux"}]},
    {"id": "tidewright", "name": "Tidewright", "executables": [{"name": "tidewright", "os": "linux"}]},
    {"id": "copycat", "name": "Copycat", "executables": [{"name": "tidewright", "os": "linux"},
                                                          {"name": "copycat", "os": "linux"}]}
  ])";
  // The overrides are passed apart from the asset and come first: two of them plus three packaged
  // entries give five, at indexes 0 to 4. Nothing is merged by id, and an entry that loses one key
  // still keeps its others: Copycat at index 4 loses tidewright to index 3 but owns copycat.
  const auto db = GameDatabase::build(QByteArray::fromStdString(asset), {override, sameId});
  ASSERT_EQ(db.entries().size(), 5);
  EXPECT_EQ(db.entries()[0].name, QStringLiteral("Emberfall (mine)"));
  EXPECT_EQ(db.entries()[1].name, QStringLiteral("Tidewright (mine)"));
  EXPECT_EQ(db.entries()[2].name, QStringLiteral("Emberfall"));

  const struct {
    const char* key;
    const char* name;
  } cases[] = {
      {"emberfall.x86_64", "Emberfall (mine)"},  // the override wins a shared key
      {"tide-mine", "Tidewright (mine)"},        // both entries with one id stay
      {"tidewright", "Tidewright"},
      {"copycat", "Copycat"},  // within one source the earlier entry wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const GameEntry* found = db.lookup(QString::fromUtf8(c.key));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, QString::fromUtf8(c.name));
  }
  EXPECT_EQ(db.lookup(QStringLiteral("tide-mine"))->id,
            db.lookup(QStringLiteral("tidewright"))->id);
}

// Optional members are written when they say something: null or empty aliases and null hashes are
// left out, is_launcher appears when true, and unknown members are dropped, while executables is
// written even when empty. The members come out in a fixed order, not sorted by name as plain
// nlohmann::json would do, so toJson() has to keep insertion order.
TEST(GameEntryJson, ReadsAndWritesItsForm) {
  const struct {
    const char* in;
    const char* written;
  } cases[] = {
      {R"({"id": "a", "name": "A"})", R"({"id":"a","name":"A","executables":[]})"},
      {R"({"id": "a", "name": "A", "aliases": null, "executables": null, "icon_hash": null})",
       R"({"id":"a","name":"A","executables":[]})"},
      {R"({"id": "a", "name": "A", "aliases": [], "executables": [
           {"name": "a", "os": "linux", "is_launcher": null},
           {"name": "b", "os": "linux", "is_launcher": false},
           {"name": "c", "os": "linux", "is_launcher": true}]})",
       R"({"id":"a","name":"A","executables":[{"name":"a","os":"linux"},{"name":"b","os":"linux"},{"name":"c","os":"linux","is_launcher":true}]})"},
      {R"({"cover_image_hash": "c0", "icon_hash": "i0", "aliases": ["Ay"], "name": "A", "id": "a", "extra": 1})",
       R"({"id":"a","name":"A","aliases":["Ay"],"executables":[],"icon_hash":"i0","cover_image_hash":"c0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const GameEntry entry = GameEntry::fromJson(nlohmann::json::parse(c.in));
    EXPECT_EQ(entry.toJson().dump(), c.written);
    // The writing form reads back as the same entry.
    EXPECT_EQ(GameEntry::fromJson(nlohmann::json::parse(entry.toJson().dump())), entry);
  }
  const GameEntry launcher = GameEntry::fromJson(nlohmann::json::parse(
      R"({"id": "a", "name": "A", "executables": [{"name": "a", "os": "linux", "is_launcher": null}]})"));
  EXPECT_FALSE(launcher.executables[0].isLauncher());
}

// Each row holds one fault. A fault inside an executable refuses the whole entry, not just that
// executable, and a wrong type is refused where a null would pass for an optional member.
TEST(GameEntryJson, InvalidObjectsAreRefused) {
  const char* cases[] = {
      R"({"name": "A"})",
      R"({"id": null, "name": "A"})",
      R"({"id": "a"})",
      R"({"id": 7, "name": "A"})",
      R"({"id": "a", "name": "A", "aliases": "Ay"})",
      R"({"id": "a", "name": "A", "executables": {"name": "a", "os": "linux"}})",
      R"({"id": "a", "name": "A", "executables": ["a"]})",
      R"({"id": "a", "name": "A", "executables": [{"os": "linux"}]})",
      R"({"id": "a", "name": "A", "executables": [{"name": "a"}]})",
      R"({"id": "a", "name": "A", "executables": [{"name": "a", "os": "linux", "is_launcher": "yes"}]})",
      R"({"id": "a", "name": "A", "icon_hash": 5})",
      R"({"id": "a", "name": "A", "cover_image_hash": []})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_THROW(GameEntry::fromJson(nlohmann::json::parse(c)), GameEntryError);
  }
  // The aliases' elements are not examined.
  EXPECT_NO_THROW(GameEntry::fromJson(
      nlohmann::json::parse(R"({"id": "a", "name": "A", "aliases": [1, "Ay"]})")));
}

// A valid top level other than an array gives an empty list, elements that are not objects are
// skipped, and one invalid object refuses the whole list, even with a good entry before it. So an
// array of 1, "two", null, an empty array, a game and true yields 1 entry, while a game followed
// by an object without a name yields an exception.
TEST(GameListText, TopLevelsAndElements) {
  const struct {
    const char* text;
    int entries;  // -1: refused
  } cases[] = {
      {"[]", 0},
      {R"({"id": "a", "name": "A"})", 0},
      {R"("games")", 0},
      {"42", 0},
      {"null", 0},
      {R"([1, "two", null, [], {"id": "a", "name": "A"}, true])", 1},
      {R"([{"id": "a", "name": "A"}, {"id": "b"}])", -1},
      {"[{", -1},
      {"", -1},
      {"\xff[]", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.entries < 0) {
      EXPECT_THROW(parse(c.text), GameEntryError);
    } else {
      EXPECT_EQ(parse(c.text).size(), c.entries);
    }
  }
  // A game without executables loads and never claims a key.
  const auto db = GameDatabase::build(R"([{"id": "a", "name": "A"}])", {});
  EXPECT_EQ(db.entries().size(), 1);
  EXPECT_EQ(db.keyCount(), 0);
}

TEST(UserGameOverridesText, AnyFaultGivesNone) {
  const struct {
    const char* text;
    int entries;
  } cases[] = {
      {"", 0},
      {R"({"id": "a", "name": "A"})", 0},
      {"not json", 0},
      {R"([{"id": "a", "name": "A"}, {"name": "no id"}])", 0},
      {R"([{"id": "a", "name": "A"}, 3, {"id": "b", "name": "B"}])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // parse() does not throw where parseGameList would: one object without an id costs all the
    // overrides. Elements that are not objects are still skipped, so game a, the number 3 and game
    // b give 2.
    EXPECT_EQ(UserGameOverrides::parse(QString::fromUtf8(c.text)).size(), c.entries);
  }
}

// The provider over a settings file and a packaged list of the test's own.
class GameDatabaseProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    container = std::make_unique<state::ProviderContainer>();
    // Both sources are pointed at the temporary directory before gameDatabaseProvider is first
    // read, as the database is built from what it finds at that time. games.json does not exist
    // until writeAsset() makes it.
    container->read(settingsStoreProvider) = SettingsStore(dir.filePath(QStringLiteral("s.ini")));
    container->read(gameSourcesProvider).assetPath = dir.filePath(QStringLiteral("games.json"));
  }
  void TearDown() override { container.reset(); }

  void writeAsset(const std::string& text) {
    QFile file(dir.filePath(QStringLiteral("games.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }
  void writeOverrides(const char* text) {
    container->read(settingsStoreProvider)
        .setString(QString::fromLatin1(UserGameOverrides::kKey), QString::fromUtf8(text));
  }
  // The first read after an invalidate starts a build that may finish later, hence the wait;
  // further calls return the same result without a rebuild. The reference belongs to the provider
  // and must not be used after the next invalidate. The check is an EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  const GameDatabase& load() {
    auto& notifier = container->read(gameDatabaseProvider);
    EXPECT_TRUE(spinUntil([&] { return !notifier.state().isLoading(); }));
    return notifier.state().value();
  }
  QStringList ids() {
    QStringList out;
    for (const GameEntry& e : load().entries()) {
      out << e.id;
    }
    return out;
  }

  QTemporaryDir dir;
  std::unique_ptr<state::ProviderContainer> container;
};

const char* kAsset = R"([{"id": "emberfall", "name": "Emberfall",
                          "executables": [{"name": "emberfall", "os": "linux"}]}])";

TEST_F(GameDatabaseProviderTest, OverridesComeFirstAndTheirFaultsDropOnlyThem) {
  const struct {
    const char* overrides;
    QStringList ids;
  } cases[] = {
      {R"([{"id": "mine", "name": "Mine", "executables": [{"name": "emberfall", "os": "linux"}]}])",
       {"mine", "emberfall"}},
      {R"([{"id": "mine", "name": "Mine"}, {"name": "no id"}])", {"emberfall"}},
      {"[{", {"emberfall"}},
      {R"({"id": "mine", "name": "Mine"})", {"emberfall"}},
  };
  writeAsset(kAsset);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides);
    writeOverrides(c.overrides);
    // Built once per container: a fresh one reads the new text.
    container->invalidate(gameDatabaseProvider);
    EXPECT_EQ(ids(), c.ids);
  }
  // The last row's overrides were dropped, so the packaged entry holds the key again.
  EXPECT_EQ(load().lookup(QStringLiteral("emberfall"))->id, QStringLiteral("emberfall"));
}

TEST_F(GameDatabaseProviderTest, AnAssetFaultEmptiesEverything) {
  // With the log file open and debug prints copied into it, as in the client.
  FileLogger::initWithDir(dir.filePath(QStringLiteral("logs")), LogLevel::debug);
  installDebugPrintCopy();
  // These overrides are valid in themselves, so an empty database below shows that an asset fault
  // takes them away too.
  writeOverrides(
      R"([{"id": "mine", "name": "Mine", "executables": [{"name": "m", "os": "linux"}]}])");
  const struct {
    const char* asset;  // null: no file
  } cases[] = {
      {R"([{"id": "emberfall", "name": "Emberfall"}, {"id": "broken"}])"},
      {"not json"},
      {nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset ? c.asset : "(missing)");
    // Removed in each round, so that the null row finds no file rather than the one from the round
    // before.
    QFile::remove(dir.filePath(QStringLiteral("games.json")));
    if (c.asset) {
      writeAsset(c.asset);
    }
    // The capture must start before the rebuild, which load() triggers. Its file is truncated for
    // each round, so a line from an earlier round is not counted.
    StderrCapture console(dir.filePath(QStringLiteral("stderr.txt")));
    container->invalidate(gameDatabaseProvider);
    EXPECT_TRUE(load().entries().isEmpty());
    EXPECT_EQ(load().keyCount(), 0);
    // One console line with the source name, and nothing in the log file.
    const QString written = console.text();
    // load() ran twice but built once, so one line is expected.
    EXPECT_EQ(written.count(QStringLiteral("failed to load games database: ")), 1)
        << written.toStdString();
    EXPECT_TRUE(
        written.startsWith(QStringLiteral("[GameDatabase] failed to load games database: ")))
        << written.toStdString();
  }
  QFile logFile(FileLogger::instance()->logFilePath());
  const QString logText =
      logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()) : QString();
  EXPECT_FALSE(logText.contains(QStringLiteral("games database"))) << logText.toStdString();
  // The logger is shared by the whole process and its file lies in this test's directory, so it is
  // reset before the directory goes.
  FileLogger::resetForTesting();

  // A top level that is not an array is no fault: the overrides stay.
  writeAsset(R"({"games": []})");
  container->invalidate(gameDatabaseProvider);
  EXPECT_EQ(ids(), QStringList{"mine"});
}

TEST_F(GameDatabaseProviderTest, AnUnreadableSettingsFileEmptiesEverything) {
  writeAsset(kAsset);
  // A directory where the settings file should be cannot be read. It comes
  // after the store is made: a store sets aside what it finds unusable when
  // it opens the file.
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  container->read(settingsStoreProvider) = SettingsStore(path);
  // mkpath() fails while a file of that name exists, so a file the store may have made is removed
  // first.
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkpath(path));
  container->invalidate(gameDatabaseProvider);
  // The packaged list is good here. Unlike faulty override text, which costs the overrides alone,
  // a settings file that cannot be read empties the packaged games too.
  EXPECT_TRUE(load().entries().isEmpty());
}

TEST_F(GameDatabaseProviderTest, ThePackagedListLoads) {
  // Undoes the path from SetUp: a default GameSources points to the packaged list. The counts are
  // compared with 0 alone, so games can be added to or removed from that list without touching
  // this test.
  container->read(gameSourcesProvider).assetPath = GameSources().assetPath;
  container->invalidate(gameDatabaseProvider);
  const GameDatabase& db = load();
  EXPECT_GT(db.entries().size(), 0);
  EXPECT_GT(db.keyCount(), 0);
}

}  // namespace
}  // namespace marlune::games
