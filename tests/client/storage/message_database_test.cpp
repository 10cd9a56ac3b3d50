/*
 * Checks the encrypted message cache from the outside: how its file is created, wiped or refused,
 * what messages, searches and the server, DM channel and friend snapshots give back, and how the
 * database key is obtained. Most cases write through MessageDatabase and read back through it,
 * running the asynchronous searches to completion with run(). RawConnection opens the same file
 * with the same key to look at stored values, plant failing triggers or store odd numbers. The key
 * tests work on an in-memory store that can be told to fail, apart from the last one, which goes
 * through the real secret service.
 */
#include "core/database/message_database.h"
#include "core/state/provider.h"
#include "core/utils/app_paths.h"
#include "storage_test_support.h"

#ifndef SQLITE_HAS_CODEC
// Has to stand before the include, since the header hides sqlite3_key unless the macro is defined.
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace marlune {
namespace {

using testing_support::MemorySecureStore;
using testing_support::run;
using testing_support::StderrCapture;

const QString kDatabaseKey =
    QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// Well formed like the first key, so a file written with it fails to open because of the
// encryption and not because the key is refused.
const QString kOtherKey = QString(64, QLatin1Char('7'));

QDateTime at(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms);
}

// The words of authorName are searchable too, so each row built here would also match "name" or
// the author id. Search tests have to pick words that do not occur there.
models::ChatMessage message(const QString& id, const QString& channel, const QString& content,
                            qint64 ms, const QString& author = "u1") {
  models::ChatMessage m;
  m.id = id;
  m.channelId = channel;
  m.authorId = author;
  m.authorName = "Name of " + author;
  m.content = content;
  m.timestamp = at(ms);
  return m;
}

QStringList ids(const QList<models::ChatMessage>& list) {
  QStringList out;
  for (const auto& m : list) out.append(m.id);
  return out;
}

QStringList ids(const QList<SearchResult>& list) {
  QStringList out;
  for (const auto& m : list) out.append(m.id);
  return out;
}

// A second connection to the same file, for what the cache does not expose.
class RawConnection {
 public:
  // Sets the key before any statement runs, in the x'...' form that passes the raw bytes. A wrong
  // key is not reported here; it shows when the first statement reads the file.
  RawConnection(const QString& file, const QString& key) {
    sqlite3_open(QFile::encodeName(file).constData(), &db_);
    const QByteArray raw = "x'" + key.toLatin1() + "'";
    sqlite3_key(db_, raw.constData(), static_cast<int>(raw.size()));
  }
  ~RawConnection() { sqlite3_close(db_); }
  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // Returns the first column of the first row as text. A failed statement, a missing row and an
  // empty value all come out as an empty string.
  QString scalar(const char* sql) {
    sqlite3_stmt* s = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    // Finalizing a null statement does nothing, so this also covers a failed prepare.
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class MessageDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db.openAtPath(dir.path(), kDatabaseKey);
  }
  QString file() const { return dir.path() + "/messages.db"; }
  // Fails when the full-text index does not match the messages table.
  void expectIndexConsistent() {
    // A second connection sees committed data only, so this checks what has really reached the
    // database. The value 1 for rank makes FTS5 compare the index with the messages table.
    RawConnection raw(file(), kDatabaseKey);
    EXPECT_EQ(raw.exec("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"),
              SQLITE_OK);
  }

  // Declared before db so that the database closes its file before the directory is removed.
  QTemporaryDir dir;
  MessageDatabase db;
};

TEST(MessageDatabaseFile, FirstOpenCreatesAnEncryptedFileTheCommandLineToolReads) {
  MessageDatabase db;
  db.open(kDatabaseKey);
  const QString dir = appSupportDirectory() + "/marlune";
  const QString file = dir + "/messages.db";
  EXPECT_EQ(MessageDatabase::defaultDirectory(), dir);
  ASSERT_TRUE(QFileInfo::exists(file));

  db.upsertMessage(message("m1", "c1", "zanzibarquux is the secret word", 1000));
  db.close();

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A plain SQLite file begins with exactly this text, while an encrypted one has no readable
  // header.
  EXPECT_FALSE(f.read(16).startsWith("SQLite format 3"));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // The journal files can be gone after a clean close, so a part that does not open is passed
    // over. Those that exist must not hold the message text either.
    QFile part(file + suffix);
    if (part.open(QIODevice::ReadOnly)) {
      EXPECT_FALSE(part.readAll().contains("zanzibarquux")) << suffix;
    }
  }

  const QString tool = QStandardPaths::findExecutable("sqlcipher");
  // GTEST_SKIP leaves the test at once, so everything below, including the second open, runs only
  // where the tool is installed.
  if (tool.isEmpty()) GTEST_SKIP() << "sqlcipher tool not installed";
  QProcess shell;
  shell.start(tool, {file});
  ASSERT_TRUE(shell.waitForStarted());
  // The key has to be the first thing the shell gets, because .schema already reads the encrypted
  // file.
  shell.write(
      ("PRAGMA key = \"x'" + kDatabaseKey + "'\";\n.schema\nSELECT content FROM messages;\n")
          .toUtf8());
  // The shell reads commands until its input ends. Without closing the channel it would keep
  // waiting, and waitForFinished would run into its timeout.
  shell.closeWriteChannel();
  ASSERT_TRUE(shell.waitForFinished());
  const QString schema = QString::fromUtf8(shell.readAllStandardOutput());
  for (const char* part :
       {"CREATE TABLE messages", "id TEXT PRIMARY KEY",
        "CREATE VIRTUAL TABLE messages_fts USING fts5", "content_rowid='rowid'",
        "tokenize='unicode61'", "CREATE INDEX idx_messages_channel",
        "CREATE INDEX idx_messages_author", "CREATE INDEX idx_messages_timestamp",
        "CREATE TRIGGER messages_ai", "CREATE TRIGGER messages_ad", "CREATE TRIGGER messages_au",
        "CREATE TABLE cached_servers", "CREATE TABLE cached_dm_channels",
        "members TEXT NOT NULL DEFAULT '[]'", "CREATE TABLE cached_server_channels",
        "CREATE INDEX idx_cached_server_channels_server", "CREATE TABLE cached_friends",
        "status INTEGER NOT NULL DEFAULT 3", "zanzibarquux is the secret word"}) {
    EXPECT_TRUE(schema.contains(QLatin1String(part))) << part << "\n" << schema.toStdString();
  }

  MessageDatabase again;
  again.open(kDatabaseKey);
  EXPECT_EQ(ids(again.recentMessages("c1")), QStringList{"m1"});
  EXPECT_EQ(run(again.search("zanzibarquux")).size(), 1);
  RawConnection raw(file, kDatabaseKey);
  // WAL mode is recorded in the database file, so a connection that did not ask for it reports it
  // too.
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(raw.scalar("PRAGMA cipher_version").isEmpty());
}

TEST(MessageDatabaseFile, GarbageOrAnotherKeysFileIsWipedAndCreatedAgain) {
  enum class Damage { garbage, otherKey };
  for (const Damage damage : {Damage::garbage, Damage::otherKey}) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/messages.db";
    if (damage == Damage::garbage) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // Eight kilobytes of one letter are neither a plain nor an encrypted database. The junk
      // journal beside it checks that the wipe copes with leftover journal files as well; both are
      // written out when the block ends.
      f.write(QByteArray(8192, 'g'));
      QFile wal(file + "-wal");
      ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
      wal.write("junk");
    } else {
      // Goes out of scope before the database under test is opened, so the file is complete and no
      // longer in use.
      MessageDatabase other;
      other.openAtPath(dir.path(), kOtherKey);
      other.upsertMessage(message("old", "c", "written with the other key", 1));
    }

    MessageDatabase db;
    StderrCapture console;
    db.openAtPath(dir.path(), kDatabaseKey);
    const QString out = console.text();
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(out.contains("First open failed, wiping cache and retrying: "))
        << out.toStdString();
    EXPECT_FALSE(out.contains("Retry open failed"));
    // The row "old" was in this channel, so an empty result shows that the file was replaced
    // rather than read.
    EXPECT_TRUE(db.recentMessages("c").isEmpty());
    db.upsertMessage(message("new", "c", "fresh", 2));
    EXPECT_EQ(ids(db.recentMessages("c")), QStringList{"new"});
  }
}

// The log shows the path: the first open fails, deleting the file fails, the retry fails, and only
// then does the exception reach the caller, with the underlying error as its cause. Afterwards the
// object acts like one that was never opened.
TEST(MessageDatabaseFile, SecondFailureEndsInOpenFailed) {
  QTemporaryDir dir;
  // A directory in the file's place can be neither opened nor deleted.
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/messages.db/inner"));
  MessageDatabase db;
  StderrCapture console;
  try {
    db.openAtPath(dir.path(), kDatabaseKey);
    FAIL() << "open succeeded";
  } catch (const MessageDatabaseOpenFailed& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("MessageDatabaseOpenFailed: "));
    EXPECT_TRUE(e.cause());
  }
  const QString out = console.text();
  EXPECT_TRUE(out.contains("First open failed, wiping cache and retrying: "));
  EXPECT_TRUE(out.contains("Failed to delete " + dir.path() + "/messages.db: "));
  EXPECT_TRUE(out.contains("Retry open failed: "));
  EXPECT_FALSE(db.isOpen());
  EXPECT_TRUE(db.recentMessages("c").isEmpty());
}

// Without a cipher the encrypted cache cannot be read, but it is not damaged:
// the open fails and the cache, its journal files and the directory stay.
TEST(MessageDatabaseFile, WithoutACipherTheOpenFailsAndLeavesEveryFileAsItWas) {
  QTemporaryDir dir;
  {
    MessageDatabase db;
    db.openAtPath(dir.path(), kDatabaseKey);
    db.upsertMessage(message("kept", "c", "only copy", 1));
  }
  // Maps each file name to its bytes, so comparing two snapshots notices a changed file, a missing
  // one and a new one alike.
  const auto snapshot = [&] {
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(dir.path()).entryInfoList(QDir::Files)) {
      QFile f(info.filePath());
      EXPECT_TRUE(f.open(QIODevice::ReadOnly));
      files.insert(info.fileName(), f.readAll());
    }
    return files;
  };
  const QMap<QString, QByteArray> before = snapshot();
  ASSERT_TRUE(before.contains("messages.db"));
  // The library in use does have a cipher, so the failure below can come only from the function
  // passed to the constructor.
  EXPECT_FALSE(MessageDatabase::linkedCipherVersion().isEmpty());

  // The function stands in for the question which cipher version is linked; an empty answer means
  // there is none.
  MessageDatabase plain([] { return QString(); });
  StderrCapture console;
  try {
    plain.openAtPath(dir.path(), kDatabaseKey);
    FAIL() << "open succeeded";
  } catch (const MessageDatabaseOpenFailed& e) {
    // The cause is an exception_ptr, so rethrowing it is the way to check its type.
    EXPECT_THROW(std::rethrow_exception(e.cause()), CipherUnavailable);
  }
  EXPECT_FALSE(plain.isOpen());
  EXPECT_EQ(snapshot(), before);
  const QString out = console.text();
  EXPECT_TRUE(out.contains("SQLCipher is not available"));
  EXPECT_FALSE(out.contains("wiping cache"));

  MessageDatabase again;
  again.openAtPath(dir.path(), kDatabaseKey);
  EXPECT_EQ(ids(again.recentMessages("c")), QStringList{"kept"});
}

TEST(MessageDatabaseFile, DirectoryThatCannotBeMadeFailsWithoutRetry) {
  QTemporaryDir dir;
  // A regular file takes the place of a parent directory, so creating the directory below it
  // cannot succeed.
  QFile blocker(dir.path() + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  MessageDatabase db;
  StderrCapture console;
  EXPECT_THROW(db.openAtPath(dir.path() + "/file/marlune", kDatabaseKey),
               MessageDatabaseOpenFailed);
  const QString out = console.text();
  EXPECT_TRUE(out.contains("Failed to create DB directory " + dir.path() + "/file/marlune: "));
  // The directory is made before the file is opened, so this failure does not enter the branch
  // that wipes and retries.
  EXPECT_FALSE(out.contains("First open failed"));
}

TEST(MessageDatabaseFile, KeyThatIsNotHexDigitsIsRefusedBeforeTouchingTheFile) {
  QTemporaryDir dir;
  // Empty, one digit short, upper case, one digit long, and the right length with characters that
  // are not hex. The last is padded to 64, so the length cannot be what refuses it.
  const QString keys[] = {
      "", kDatabaseKey.left(63), kDatabaseKey.toUpper(), kDatabaseKey + "0",
      QString("'\"; ATTACH DATABASE '/tmp/x' AS y; --").leftJustified(64, QLatin1Char('a'))};
  for (const QString& key : keys) {
    MessageDatabase db;
    EXPECT_THROW(db.openAtPath(dir.path(), key), MessageDatabaseOpenFailed) << key.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/messages.db"));
  }
}

TEST_F(MessageDatabaseTest, OpenTwiceKeepsTheConnectionAndCloseForgetsIt) {
  db.upsertMessage(message("m", "c", "x", 1));
  // Acting on this path would fail, so the call returning quietly and the message still being
  // there show that an open database ignores a second open.
  db.openAtPath("/nonexistent/never/used", kDatabaseKey);
  EXPECT_EQ(db.recentMessages("c").size(), 1);
  db.close();
  EXPECT_FALSE(db.isOpen());
}

// Callers need no isOpen check: on a cache that was never opened, writes are dropped and reads
// give empty results. The list ends with close(), which must be harmless here too.
TEST(MessageDatabaseClosed, EveryOperationIsEmptyAndNeverFails) {
  MessageDatabase db;
  EXPECT_NO_THROW({
    db.upsertMessage(message("m", "c", "x", 1));
    db.upsertMessages({message("m", "c", "x", 1)});
    db.markDeleted("m");
    db.deleteAll();
    db.replaceCachedServers({models::ServerInfo{"s", "S", "", {}, "", false, 0, at(0)}});
    db.replaceCachedDmChannels({}, {});
    db.upsertCachedDmChannel(models::ChannelInfo{"d"}, 5);
    db.deleteCachedDmChannel("d");
    db.bumpCachedDmLastMessageAt("d", 9);
    db.replaceCachedServerChannels("s", {});
    db.replaceCachedFriends({});
    db.close();
  });
  EXPECT_TRUE(db.recentMessages("c").isEmpty());
  EXPECT_TRUE(run(db.search("x")).isEmpty());
  EXPECT_EQ(run(db.searchCount("x")), 0);
  EXPECT_TRUE(db.cachedServers().isEmpty());
  EXPECT_TRUE(db.cachedDmChannels().channels.isEmpty());
  EXPECT_TRUE(db.cachedServerChannels("s").isEmpty());
  EXPECT_TRUE(db.cachedFriends().isEmpty());
}

TEST_F(MessageDatabaseTest, UpsertUpdatesContentButKeepsChannelAuthorAndTime) {
  db.upsertMessage(message("m1", "c1", "original words", 1000, "u1"));
  // Differs from the stored message in every field but the id. Content, author name and edited
  // flag are taken over; channel c1, author u1 and time 1000 stay.
  models::ChatMessage edit = message("m1", "c2", "edited phrase", 5000, "u9");
  edit.authorName = "Renamed";
  edit.isEdited = true;
  db.upsertMessage(edit);

  const auto rows = db.recentMessages("c1");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].content, "edited phrase");
  EXPECT_EQ(rows[0].authorName, "Renamed");
  EXPECT_EQ(rows[0].authorId, "u1");
  EXPECT_EQ(rows[0].timestamp.toMSecsSinceEpoch(), 1000);
  EXPECT_TRUE(rows[0].isEdited);
  // Only the cached fields come back; the rest is at the model's default.
  EXPECT_EQ(rows[0].status, models::MessageStatus::sent);
  EXPECT_TRUE(rows[0].attachments.isEmpty());
  EXPECT_TRUE(rows[0].encryptedContent.isEmpty());
  EXPECT_TRUE(db.recentMessages("c2").isEmpty());

  // The update must remove the old words from the index and not just add the new ones. "renamed"
  // is found because the author name is indexed next to the content.
  EXPECT_TRUE(run(db.search("original")).isEmpty());
  EXPECT_EQ(ids(run(db.search("edited"))), QStringList{"m1"});
  EXPECT_EQ(ids(run(db.search("renamed"))), QStringList{"m1"});
  expectIndexConsistent();
}

TEST_F(MessageDatabaseTest, RecentMessagesAreTheNewestHundredOfTheChannel) {
  QList<models::ChatMessage> batch;
  for (int i = 0; i < 120; ++i) {
    // Padded to three digits so that ids sort as text in the same order as their times: m009 comes
    // before m010.
    batch.append(message(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), "c", "t", i));
  }
  batch.append(message("b", "c", "same time", 119));
  batch.append(message("other", "c2", "t", 500));
  models::ChatMessage gone = message("gone", "c", "t", 1000);
  gone.isDeleted = true;
  batch.append(gone);
  db.upsertMessages(batch);

  const auto rows = db.recentMessages("c");
  ASSERT_EQ(rows.size(), 100);
  // Newest first; equal times by id ascending; deleted rows left out.
  EXPECT_EQ(rows[0].id, "b");
  EXPECT_EQ(rows[1].id, "m119");
  // "b" and the 99 messages from m119 down to m021 make up the hundred. "gone" has the latest time
  // but must not use up a place.
  EXPECT_EQ(rows[99].id, "m021");
  EXPECT_FALSE(rows[0].isDeleted);
}

TEST_F(MessageDatabaseTest, DeletedMessagesHaveNoContentAndAreNeverFound) {
  db.upsertMessage(message("keep", "c", "banana split", 1, "alice"));
  db.upsertMessage(message("drop", "c", "banana bread", 2, "alice"));
  db.markDeleted("drop");
  // An id the cache does not hold is passed over without an error.
  db.markDeleted("no such id");
  models::ChatMessage deletedOnArrival = message("late", "c", "banana cake", 3, "alice");
  deletedOnArrival.isDeleted = true;
  db.upsertMessage(deletedOnArrival);

  EXPECT_EQ(ids(db.recentMessages("c")), QStringList{"keep"});
  EXPECT_EQ(ids(run(db.search("banana"))), QStringList{"keep"});
  // The author's name is still indexed; the deleted rows stay out.
  EXPECT_EQ(ids(run(db.search("alice"))), QStringList{"keep"});
  EXPECT_EQ(run(db.searchCount("alice")), 1);
  RawConnection raw(file(), kDatabaseKey);
  // "late" came with the text "banana cake" and was already marked deleted, so its text must not
  // be stored at all.
  EXPECT_EQ(raw.scalar("SELECT content FROM messages WHERE id = 'late'"), "");
  EXPECT_EQ(raw.scalar("SELECT is_deleted FROM messages WHERE id = 'drop'"), "1");
  expectIndexConsistent();
}

// The query is split at white space, each quote inside a word is doubled, and the word is wrapped
// in quotes: "hi" with its quotes becomes """hi""". Operators such as NOT, NEAR, * and : then
// count as plain text, and a query without words gives an empty expression.
TEST(Fts5Escaping, EveryWordBecomesAQuotedPhrase) {
  const struct {
    const char* query;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"   \t\n ", ""},
      {"hello", "\"hello\""},
      {"  two   words ", "\"two\" \"words\""},
      {"say \"hi\"", "\"say\" \"\"\"hi\"\"\""},
      {"a:b x* NOT NEAR(", "\"a:b\" \"x*\" \"NOT\" \"NEAR(\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeFts5Query(QString::fromUtf8(c.query)), QString::fromUtf8(c.escaped)) << c.query;
  }
}

TEST_F(MessageDatabaseTest, SearchQueriesNeverFailAndRequireEveryWord) {
  db.upsertMessages({
      message("1", "c1", "the quick brown fox", 1, "u1"),
      message("2", "c1", "quick thinking: a:b (grouped) NOT here", 2, "u2"),
      message("3", "c2", "brown bear near the river", 3, "u1"),
      message("4", "c2", "say \"quoted\" text x*", 4, "u2"),
      message("5", "c1", "and or not near", 5, "u3"),
  });
  // Each word must match, and what look like operators are ordinary words. "brown NOT fox" finds
  // nothing because message 1 has no "not", and "OR quick" finds nothing because message 5 has
  // "or" but not "quick". "qui*" is the whole word "qui", not a prefix.
  const struct {
    const char* query;
    // Listed by ascending id; the results are sorted before they are compared, since ranking is
    // not the subject here. A word of punctuation alone, such as ( or *, leaves nothing to look
    // for and has no hits.
    QStringList hits;
  } cases[] = {
      {"quick", {"1", "2"}},
      {"QUICK brown", {"1"}},
      {"brown quick", {"1"}},
      {"brown", {"1", "3"}},
      {"quick missing", {}},
      {"\"quoted\"", {"4"}},
      {"\"", {}},
      {"\"unbalanced", {}},
      {"(grouped)", {"2"}},
      {"(", {}},
      {")", {}},
      {"a:b", {"2"}},
      {"content:fox", {}},
      {"x*", {"4"}},
      {"qui*", {}},
      {"NOT", {"2", "5"}},
      {"brown NOT fox", {}},
      {"NEAR(", {"3", "5"}},
      {"NEAR(brown river)", {}},
      {"AND", {"5"}},
      {"OR quick", {}},
      {"   ", {}},
      {"", {}},
      {"-", {}},
      {"^brown", {"1", "3"}},
      {"*", {}},
  };
  for (const auto& c : cases) {
    const QString q = QString::fromUtf8(c.query);
    QList<SearchResult> hits;
    EXPECT_NO_THROW(hits = run(db.search(q))) << c.query;
    QStringList got = ids(hits);
    got.sort();
    EXPECT_EQ(got, c.hits) << c.query;
    // A value that no list size can equal, so a count that throws is not taken for zero hits.
    int count = -1;
    EXPECT_NO_THROW(count = run(db.searchCount(q))) << c.query;
    EXPECT_EQ(count, c.hits.size()) << c.query;
  }
}

TEST_F(MessageDatabaseTest, SearchFiltersRanksAndPages) {
  QList<models::ChatMessage> batch;
  for (int i = 0; i < 60; ++i) {
    // Odd numbers go to c1 and multiples of three to u2. That gives 30 rows in c1, and the ten odd
    // multiples of three from 3 to 57 are in c1 by u2.
    batch.append(message(QStringLiteral("p%1").arg(i), i % 2 ? "c1" : "c2", "paging word", i,
                         i % 3 ? "u1" : "u2"));
  }
  batch.append(message("best", "c1", "paging paging paging", 100, "u1"));
  db.upsertMessages(batch);

  EXPECT_EQ(run(db.searchCount("paging")), 61);
  EXPECT_EQ(run(db.search("paging")).size(), 50);
  // The last argument is the offset: of 61 matches, 50 are skipped and 11 remain.
  EXPECT_EQ(run(db.search("paging", {}, {}, 50)).size(), 11);
  // Has the word three times in three words, where the other rows have it once in two, so it ranks
  // first.
  EXPECT_EQ(run(db.search("paging")).first().id, "best");
  // The 30 odd rows plus "best", which is in c1 as well.
  EXPECT_EQ(run(db.searchCount("paging", "c1")), 31);
  EXPECT_EQ(run(db.searchCount("paging", "c1", "u2")), 10);
  // An empty channel or author means no filter, not a search for an empty id.
  EXPECT_EQ(run(db.searchCount("paging", "", "")), 61);
  for (const SearchResult& r : run(db.search("paging", "c1", "u2"))) {
    EXPECT_EQ(r.channelId, "c1");
    EXPECT_EQ(r.authorId, "u2");
    EXPECT_EQ(r.authorName, "Name of u2");
    EXPECT_EQ(r.content, "paging word");
  }
  const SearchResult top = run(db.search("paging")).first();
  EXPECT_EQ(top.timestamp.toMSecsSinceEpoch(), 100);
  EXPECT_FALSE(top.isEdited);
}

TEST_F(MessageDatabaseTest, FailedBatchRollsBackAndIsOnlyLogged) {
  db.upsertMessage(message("before", "c", "kept", 1));
  {
    RawConnection raw(file(), kDatabaseKey);
    ASSERT_EQ(raw.exec("CREATE TRIGGER boom BEFORE INSERT ON messages WHEN new.id = 'boom'"
                       " BEGIN SELECT RAISE(ABORT, 'boom'); END"),
              SQLITE_OK);
  }
  StderrCapture console;
  // "a" is written before the trigger stops "boom", so its absence below shows that the whole
  // batch was rolled back.
  EXPECT_NO_THROW(db.upsertMessages({message("a", "c", "one", 2), message("boom", "c", "two", 3)}));
  EXPECT_TRUE(console.text().contains("[MessageDB] Batch upsert failed: "));
  EXPECT_EQ(ids(db.recentMessages("c")), QStringList{"before"});
  // The two ways of writing differ on failure: a batch logs the error and returns, while a single
  // upsert throws it to the caller.
  EXPECT_THROW(db.upsertMessage(message("boom", "c", "x", 4)), DatabaseError);
  // The connection is usable after the failure.
  db.upsertMessages({message("b", "c", "fine", 5)});
  // Newest first: time 5 before time 1. The extra parentheses keep the preprocessor from splitting
  // the macro arguments at the comma inside the braces.
  EXPECT_EQ(ids(db.recentMessages("c")), (QStringList{"b", "before"}));
  expectIndexConsistent();
}

TEST_F(MessageDatabaseTest, DeleteAllEmptiesEveryTableAndTheIndex) {
  db.upsertMessage(message("m", "c", "words", 1));
  db.replaceCachedServers({models::ServerInfo{"s", "S", "", {}, "", false, 0, at(0)}});
  db.replaceCachedDmChannels({models::ChannelInfo{"d", "D"}}, {});
  db.replaceCachedServerChannels("s", {models::ChannelInfo{"ch", "general", "text"}});
  db.replaceCachedFriends({models::FriendInfo{"f", "fred"}});
  db.deleteAll();
  EXPECT_TRUE(db.recentMessages("c").isEmpty());
  EXPECT_EQ(run(db.searchCount("words")), 0);
  EXPECT_TRUE(db.cachedServers().isEmpty());
  EXPECT_TRUE(db.cachedDmChannels().channels.isEmpty());
  EXPECT_TRUE(db.cachedServerChannels("s").isEmpty());
  EXPECT_TRUE(db.cachedFriends().isEmpty());
  RawConnection raw(file(), kDatabaseKey);
  // Asks the index table directly, so leftover entries show up even if the search of the cache
  // would drop hits without a message. Expecting "0" also rules out a failed query, which would
  // give an empty string.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'words'"), "0");
  expectIndexConsistent();
}

TEST_F(MessageDatabaseTest, ServerSnapshotKeepsOrderAndTheLaterOfRepeatedIds) {
  // b is given at places 0 and 2 and a at place 1. The later b replaces the earlier one together
  // with its place, so a is read back first.
  db.replaceCachedServers({
      models::ServerInfo{"b", "Bee", "first", QStringLiteral("https://i/b.png"), "o1", true, 3,
                         at(5000)},
      models::ServerInfo{"a", "Ay", "", std::nullopt, "", false, 0, at(0)},
      models::ServerInfo{"b", "Bee 2", "second", std::nullopt, "o2", false, 9, at(7000)},
  });
  const auto servers = db.cachedServers();
  ASSERT_EQ(servers.size(), 2);
  EXPECT_EQ(servers[0].id, "a");
  EXPECT_FALSE(servers[0].iconUrl.has_value());
  EXPECT_EQ(servers[1].id, "b");
  EXPECT_EQ(servers[1].name, "Bee 2");
  EXPECT_EQ(servers[1].description, "second");
  EXPECT_EQ(servers[1].ownerId, "o2");
  EXPECT_EQ(servers[1].memberCount, 9);
  EXPECT_EQ(servers[1].createdAt.toMSecsSinceEpoch(), 7000);

  // A failing replacement leaves the previous snapshot.
  {
    RawConnection raw(file(), kDatabaseKey);
    ASSERT_EQ(raw.exec("CREATE TRIGGER boom BEFORE INSERT ON cached_servers WHEN new.id = 'x'"
                       " BEGIN SELECT RAISE(ABORT, 'boom'); END"),
              SQLITE_OK);
  }
  StderrCapture console;
  db.replaceCachedServers({models::ServerInfo{"x", "X", "", {}, "", false, 0, at(0)}});
  EXPECT_TRUE(console.text().contains("[MessageDB] replaceCachedServers failed: "));
  // Both earlier servers are still there, so a replacement takes effect as a whole or not at all.
  EXPECT_EQ(db.cachedServers().size(), 2);
}

TEST_F(MessageDatabaseTest, DmSnapshotMembersTimesAndOrdinals) {
  db.replaceCachedDmChannels({models::ChannelInfo{"d1", "Ann", "dm", {"me", "ann"}},
                              models::ChannelInfo{"d2", "Bob", "dm", {"me", "bob"}},
                              models::ChannelInfo{"d1", "Ann again", "dm", {"me", "ann"}}},
                             {{"d1", 300}});
  auto snapshot = db.cachedDmChannels();
  ASSERT_EQ(snapshot.channels.size(), 2);
  // The later entry for d1 wins here too and moves it behind d2. d2 has no time in the given map
  // and so none in the snapshot.
  EXPECT_EQ(snapshot.channels[0].id, "d2");
  EXPECT_EQ(snapshot.channels[1].name, "Ann again");
  EXPECT_EQ(snapshot.channels[1].members, (QStringList{"me", "ann"}));
  EXPECT_EQ(snapshot.channels[1].type, "dm");
  EXPECT_EQ(snapshot.lastMessageAtMs, (QHash<QString, qint64>{{"d1", 300}}));

  // A bump only moves a time forward: 200 does not replace 300 for d1, while d2 had none and takes
  // 100. The unknown id must not create a row.
  db.bumpCachedDmLastMessageAt("d1", 200);
  db.bumpCachedDmLastMessageAt("d2", 100);
  db.bumpCachedDmLastMessageAt("missing", 100);
  snapshot = db.cachedDmChannels();
  EXPECT_EQ(snapshot.lastMessageAtMs, (QHash<QString, qint64>{{"d1", 300}, {"d2", 100}}));
  db.bumpCachedDmLastMessageAt("d1", 400);
  EXPECT_EQ(db.cachedDmChannels().lastMessageAtMs.value("d1"), 400);

  // Known id keeps its place and the later time; a new id goes last.
  db.upsertCachedDmChannel(models::ChannelInfo{"d2", "Bobby", "dm", {"me", "bob"}}, 50);
  // Without a time the channel is stored all the same, and the snapshot then has no entry for it
  // in lastMessageAtMs.
  db.upsertCachedDmChannel(models::ChannelInfo{"d3", "Cy", "dm", {"me", "cy"}}, std::nullopt);
  snapshot = db.cachedDmChannels();
  ASSERT_EQ(snapshot.channels.size(), 3);
  EXPECT_EQ(snapshot.channels[0].name, "Bobby");
  // The upsert brought 50, which is earlier than the stored 100, so the name changed but the time
  // did not.
  EXPECT_EQ(snapshot.lastMessageAtMs.value("d2"), 100);
  EXPECT_EQ(snapshot.channels[2].id, "d3");
  EXPECT_FALSE(snapshot.lastMessageAtMs.contains("d3"));

  db.deleteCachedDmChannel("d2");
  EXPECT_EQ(db.cachedDmChannels().channels.size(), 2);

  RawConnection raw(file(), kDatabaseKey);
  // Valid JSON of the wrong shape. The row is still returned, with no members, so one odd value
  // does not cost the whole snapshot.
  ASSERT_EQ(
      raw.exec("UPDATE cached_dm_channels SET members = '{\"not\":\"a list\"}' WHERE id = 'd3'"),
      SQLITE_OK);
  EXPECT_TRUE(db.cachedDmChannels().channels.last().members.isEmpty());
}

// A new channel goes behind the last one, but an empty table has no last place to count from, so
// the first must get 0. No members are stored as an empty JSON list.
TEST_F(MessageDatabaseTest, UpsertDmChannelIntoAnEmptyTableStartsAtZero) {
  db.upsertCachedDmChannel(models::ChannelInfo{"d", "D", "dm", {}}, 10);
  RawConnection raw(file(), kDatabaseKey);
  EXPECT_EQ(raw.scalar("SELECT ordinal FROM cached_dm_channels WHERE id = 'd'"), "0");
  EXPECT_EQ(raw.scalar("SELECT members FROM cached_dm_channels WHERE id = 'd'"), "[]");
}

TEST_F(MessageDatabaseTest, ServerChannelSnapshotsPerServer) {
  db.replaceCachedServerChannels(
      "s1", {models::ChannelInfo{"c1", "general", "text", {}, {}, std::nullopt, 0},
             models::ChannelInfo{"c2", "voice", "voice", {}, {}, QStringLiteral("cat"), 4}});
  db.replaceCachedServerChannels("s2", {models::ChannelInfo{"c3", "other", "forum"}});
  auto s1 = db.cachedServerChannels("s1");
  ASSERT_EQ(s1.size(), 2);
  EXPECT_EQ(s1[1].categoryId, QStringLiteral("cat"));
  EXPECT_EQ(s1[1].position, 4);
  // None of the channels given above names a server; the id comes from the first argument of the
  // call.
  EXPECT_EQ(s1[1].serverId, QStringLiteral("s1"));
  EXPECT_FALSE(s1[0].categoryId.has_value());

  // c2 moves to s2; s1 keeps only what it is given.
  db.replaceCachedServerChannels("s2", {models::ChannelInfo{"c2", "moved", "text"}});
  // A channel id belongs to one server at a time, so storing c2 under s2 takes it away from s1 and
  // leaves c1. In s2 the new list replaces c3.
  EXPECT_EQ(db.cachedServerChannels("s1").size(), 1);
  const auto s2 = db.cachedServerChannels("s2");
  ASSERT_EQ(s2.size(), 1);
  EXPECT_EQ(s2[0].name, "moved");
}

TEST_F(MessageDatabaseTest, FriendSnapshotMapsUnknownNumbersToDefaults) {
  db.replaceCachedFriends(
      {models::FriendInfo{"f1", "ann", "a@x", QStringLiteral("https://a"), models::UserStatus::away,
                          models::UserRole::admin, "0001", "hi", true},
       models::FriendInfo{"f2", "bob", "", std::nullopt, models::UserStatus::online,
                          models::UserRole::user, "", "", false}});
  auto friends = db.cachedFriends();
  ASSERT_EQ(friends.size(), 2);
  EXPECT_EQ(friends[0].status, models::UserStatus::away);
  EXPECT_EQ(friends[0].role, models::UserRole::admin);
  EXPECT_TRUE(friends[0].isCloseFriend);
  EXPECT_EQ(friends[0].avatarUrl, QStringLiteral("https://a"));
  EXPECT_FALSE(friends[1].avatarUrl.has_value());

  RawConnection raw(file(), kDatabaseKey);
  // Stores numbers that the enums and the flag do not know. The friend is still returned, as
  // offline, as an ordinary user and as not close, so 2 does not count as true.
  ASSERT_EQ(raw.exec("UPDATE cached_friends SET status = 7, role = 5, is_close_friend = 2"
                     " WHERE id = 'f1'"),
            SQLITE_OK);
  friends = db.cachedFriends();
  EXPECT_EQ(friends[0].status, models::UserStatus::offline);
  EXPECT_EQ(friends[0].role, models::UserRole::user);
  EXPECT_FALSE(friends[0].isCloseFriend);
}

TEST(MessageDatabaseProvider, ContainerDisposalClosesTheDatabase) {
  QTemporaryDir dir;
  auto container = std::make_unique<state::ProviderContainer>();
  // The container owns the database, so this reference must not be used after the reset below.
  // Reading the provider creates the object but does not open a file.
  MessageDatabase& db = container->read(messageDatabaseProvider);
  EXPECT_FALSE(db.isOpen());
  db.openAtPath(dir.path(), kDatabaseKey);
  db.upsertMessage(message("m", "c", "x", 1));
  container.reset();
  // The file is closed: another connection can take an exclusive lock.
  RawConnection raw(dir.path() + "/messages.db", kDatabaseKey);
  EXPECT_EQ(raw.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;"), SQLITE_OK);
}

// --- the key ---

TEST(DatabaseKey, AbsentOrMalformedKeysAreReplacedByANewRandomKey) {
  // line is how the log describes the value that was found: an absent entry and a null string both
  // read as (null), others by length. The three of length 64 are refused for their characters:
  // upper case, punctuation and the letter g.
  const struct {
    std::optional<QString> stored;
    const char* line;
  } cases[] = {
      {std::nullopt, "(null)"},
      {QString(), "(null)"},
      {QString(63, 'a'), "(len=63)"},
      {QString(64, 'A'), "(len=64)"},
      {QString("x'; ATTACH DATABASE 'leak.db' AS leak; --").leftJustified(64, 'a'), "(len=64)"},
      {QString(64, 'g'), "(len=64)"},
  };
  for (const auto& c : cases) {
    MemorySecureStore store;
    if (c.stored) store.entries.insert("message_db_key", *c.stored);
    StderrCapture console;
    const QString key = testing_support::run(getOrCreateDatabaseKey(store));
    const QString out = console.text();
    EXPECT_TRUE(isValidDatabaseKey(key)) << key.toStdString();
    // The new key must be stored and not just returned, or the next start would not find it.
    EXPECT_EQ(store.entries.value("message_db_key"), key);
    EXPECT_TRUE(out.contains(
        QStringLiteral("[TOKEN-DIAG] message_db_key: ABSENT/malformed %1 — REGENERATING")
            .arg(QLatin1String(c.line))))
        << out.toStdString();
    // The log may describe the key but must not contain it.
    EXPECT_FALSE(out.contains(key));
  }
}

TEST(DatabaseKey, WellFormedKeyIsReturnedAndTwoNewKeysDiffer) {
  MemorySecureStore store;
  store.entries.insert("message_db_key", kDatabaseKey);
  StderrCapture console;
  EXPECT_EQ(testing_support::run(getOrCreateDatabaseKey(store)), kDatabaseKey);
  EXPECT_TRUE(console.text().contains("[TOKEN-DIAG] message_db_key: FOUND (persisted ok)"));
  // A good key is not written back, so reading it leaves the store untouched.
  EXPECT_TRUE(store.writes.isEmpty());

  MemorySecureStore a, b;
  EXPECT_NE(testing_support::run(getOrCreateDatabaseKey(a)),
            testing_support::run(getOrCreateDatabaseKey(b)));
}

TEST(DatabaseKey, UnavailableStoreIsRefusedAndNothingIsWritten) {
  MemorySecureStore store;
  // A store that cannot be read is not the same as one without a key. A new key here would replace
  // the one the cache file was written with, and opening that file with another key wipes it.
  store.failReads = true;
  try {
    testing_support::run(getOrCreateDatabaseKey(store));
    FAIL() << "no refusal";
  } catch (const DatabaseKeyRefused& e) {
    EXPECT_STREQ(e.what(), "message_db_key storage unavailable — refusing to regenerate");
  }
  EXPECT_TRUE(store.writes.isEmpty());
}

TEST(DatabaseKey, FailedWriteOfANewKeyReachesTheCaller) {
  MemorySecureStore store;
  // If this error were swallowed, the caller would encrypt the cache with a key that is lost at
  // the next start.
  store.failWrites = true;
  EXPECT_THROW(testing_support::run(getOrCreateDatabaseKey(store)), std::runtime_error);
}

TEST(DatabaseKey, StartUpPathThroughTheSecretServiceReusesTheKeyAndTheData) {
  MARLUNE_REQUIRE_KEYRING();
  // The first call may find a key or make one; only the second is required to find it, which is
  // why the capture starts in between.
  const QString first = testing_support::run(getOrCreateDatabaseKey());
  QTemporaryDir dir;
  {
    MessageDatabase db;
    db.openAtPath(dir.path(), first);
    db.upsertMessage(message("m", "c", "kept across starts", 1));
  }
  StderrCapture console;
  const QString second = testing_support::run(getOrCreateDatabaseKey());
  EXPECT_TRUE(console.text().contains("FOUND (persisted ok)"));
  EXPECT_EQ(first, second);
  MessageDatabase db;
  db.openAtPath(dir.path(), second);
  EXPECT_EQ(run(db.searchCount("kept")), 1);
  // The entry is in the real secret service and would outlast the test, so it is removed. The
  // checks above use EXPECT, so a failed one does not skip this line.
  testing_support::run(createSecureStorage().remove("message_db_key"));
}

}  // namespace
}  // namespace marlune
