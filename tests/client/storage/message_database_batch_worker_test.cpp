// Batch writes and the worker of the message cache.
#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/utils/scheduler.h"
#include "spin_until.h"
#include "storage_test_support.h"

#ifndef SQLITE_HAS_CODEC
// The SQLCipher header declares sqlite3_key only when this macro is set, so it has to come before
// the include. The guard leaves a definition from the build settings in place.
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace marlune {
namespace {

using testing_support::run;
using testing_support::StderrCapture;

// Inspector opens the file with this same key, so the cache and the checks must go on sharing one
// constant.
const QString kKey =
    QStringLiteral("a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1");

// Channel and author come from the first character of the id: "a1" gets c-a, u-a and "Author a".
// Ids with the same first letter therefore share a channel, which the tests rely on when they read
// c-x for "x1".
models::ChatMessage message(const QString& id, const QString& content, qint64 ms,
                            bool deleted = false, bool edited = false) {
  models::ChatMessage m;
  m.id = id;
  m.channelId = QStringLiteral("c-") + id.left(1);
  m.authorId = QStringLiteral("u-") + id.left(1);
  m.authorName = QStringLiteral("Author ") + id.left(1);
  m.content = content;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(ms);
  m.isDeleted = deleted;
  m.isEdited = edited;
  return m;
}

// Reads what the cache does not expose: every row and every index entry.
class Inspector {
 public:
  explicit Inspector(const QString& file) {
    sqlite3_open(QFile::encodeName(file).constData(), &db_);
    // The x'...' form hands SQLCipher the key bytes themselves; without it the text would be
    // treated as a passphrase and give another key. The key has to be set before the first
    // statement, because that is when the file is first decrypted.
    const QByteArray raw = "x'" + kKey.toLatin1() + "'";
    sqlite3_key(db_, raw.constData(), static_cast<int>(raw.size()));
  }
  ~Inspector() { sqlite3_close(db_); }
  // The destructor closes db_, so a copy would close the same connection twice.
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // Turns each result row into one string, with NULL written out: SELECT 1, NULL gives "1|NULL". A
  // statement that cannot be prepared fails the test and returns an empty list, so the caller goes
  // on.
  QStringList rows(const char* sql) {
    QStringList out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      QStringList cells;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        // The pointer belongs to the statement and is valid only until the next step or finalize,
        // so the text is copied into a QString at once.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        cells.append(text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
      }
      out.append(cells.join(QLatin1Char('|')));
    }
    sqlite3_finalize(s);
    return out;
  }
  // The rowid is compared as well as the fields because the full-text index refers to messages by
  // rowid. Equal contents under different rowids would make the index entries differ.
  QStringList messages() {
    return rows(
        "SELECT rowid, id, channel_id, author_id, author_name, content, timestamp, is_edited,"
        " is_deleted FROM messages ORDER BY rowid");
  }
  // Every term of the full-text index with its row, column and position.
  QStringList indexEntries() {
    // The table lives in temp, so it belongs to this connection and adds nothing to the cache
    // file. IF NOT EXISTS lets a second call on the same Inspector use it again.
    sqlite3_exec(db_,
                 "CREATE VIRTUAL TABLE IF NOT EXISTS temp.terms"
                 " USING fts5vocab(main, messages_fts, instance)",
                 nullptr, nullptr, nullptr);
    return rows("SELECT term, doc, col, offset FROM temp.terms ORDER BY term, doc, col, offset");
  }
  // The rank value 1 makes FTS5 compare the index with the rows of the messages table. Without it,
  // only the inner structure of the index would be checked, and a stale entry could pass.
  bool indexIntact() {
    return sqlite3_exec(db_,
                        "INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

// Keeps the order of the hits, so comparing two of these lists compares the ranking too.
QStringList hitIds(const QList<SearchResult>& hits) {
  QStringList out;
  for (const SearchResult& h : hits) out.append(h.id);
  return out;
}

// dir is declared before db so that the database is destroyed, and its file closed, before the
// directory is removed. Swapping the two would delete files that are still open.
struct Cache {
  Cache() { db.openAtPath(dir.path(), kKey); }
  QString file() const { return dir.path() + QStringLiteral("/messages.db"); }
  QTemporaryDir dir;
  MessageDatabase db;
};

// The cache holds these before each case.
QList<models::ChatMessage> seed() {
  return {message("a1", "alpha apple", 1000), message("b1", "bravo banana", 2000),
          message("c1", "charlie cherry", 3000)};
}

struct BatchCase {
  const char* name;
  QList<models::ChatMessage> batch;
};

// The cache written one message at a time is the reference for the batched one. With repeated ids
// the intermediate states count too: d1 is written three times and must end as "delta third", with
// the rowids and term positions that the single writes give.
TEST(MessageBatch, BatchGivesTheSameRowsIndexAndSearchAsOneByOne) {
  const BatchCase cases[] = {
      {"new", {message("d1", "delta date", 4000), message("e1", "echo elder é", 5000)}},
      {"edited",
       {message("a1", "alpha avocado", 9000, false, true),
        message("b1", "bravo blueberry", 9000, false, true)}},
      {"deleted", {message("b1", "bravo banana", 2000, true), message("c1", "", 3000, true)}},
      {"repeated ids",
       {message("d1", "delta first", 4000), message("d1", "delta second", 4100, false, true),
        message("a1", "alpha again", 1000, false, true), message("d1", "delta third", 4200),
        message("a1", "alpha gone", 1000, true)}},
      {"mixed",
       {message("f1", "foxtrot fig", 6000), message("a1", "alpha apricot", 1000, false, true),
        message("c1", "charlie cherry", 3000, true), message("f1", "foxtrot fennel", 6000)}},
  };
  // Holds words that are replaced on the way, such as "apple", "first" and "second", so that an
  // index entry left behind by an update shows up as a differing hit or count.
  const QStringList words = {"alpha",  "apple",   "avocado", "bravo", "banana",  "blueberry",
                             "cherry", "charlie", "delta",   "first", "second",  "third",
                             "echo",   "é",       "again",   "gone",  "foxtrot", "fig",
                             "fennel", "apricot", "author",  "date",  "elder"};
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cache batched;
    Cache single;
    batched.db.upsertMessages(seed());
    single.db.upsertMessages(seed());
    batched.db.upsertMessages(c.batch);
    for (const models::ChatMessage& m : c.batch) single.db.upsertMessage(m);

    Inspector a(batched.file());
    Inspector b(single.file());
    EXPECT_EQ(a.messages(), b.messages());
    EXPECT_EQ(a.indexEntries(), b.indexEntries());
    // Two empty lists would also be equal, so this keeps the comparison above from passing when
    // nothing was read.
    EXPECT_FALSE(a.indexEntries().isEmpty());
    EXPECT_TRUE(a.indexIntact());
    EXPECT_TRUE(b.indexIntact());
    for (const QString& w : words) {
      EXPECT_EQ(hitIds(run(batched.db.search(w))), hitIds(run(single.db.search(w))))
          << qPrintable(w);
      EXPECT_EQ(run(batched.db.searchCount(w)), run(single.db.searchCount(w))) << qPrintable(w);
    }
  }
}

TEST(MessageBatch, RepeatedIdEndsAsItsLastEntryKeepingTheFirstStoredChannelAndTime) {
  Cache cache;
  models::ChatMessage moved = message("x1", "second text", 7000, false, true);
  moved.channelId = QStringLiteral("elsewhere");
  // The second entry brings another channel and the time 7000, yet the row is looked up in c-x and
  // still has time 5000. Text and edited flag come from the second entry.
  cache.db.upsertMessages({message("x1", "first text", 5000), moved});
  const auto recent = cache.db.recentMessages(QStringLiteral("c-x"));
  ASSERT_EQ(recent.size(), 1);
  EXPECT_EQ(recent.first().content, QStringLiteral("second text"));
  EXPECT_TRUE(recent.first().isEdited);
  EXPECT_EQ(recent.first().timestamp.toMSecsSinceEpoch(), 5000);
  EXPECT_TRUE(run(cache.db.search(QStringLiteral("first"))).isEmpty());
}

TEST(MessageBatch, FailureInsideABatchLeavesTheCacheAsBefore) {
  Cache cache;
  cache.db.upsertMessages(seed());
  QStringList rowsBefore;
  QStringList indexBefore;
  {
    // The trigger is stored in the schema of the file, so it also fires for the connection of the
    // cache. A TEMP trigger would be seen by this connection alone.
    Inspector raw(cache.file());
    rowsBefore = raw.messages();
    indexBefore = raw.indexEntries();
    // Fails the fourth write of the batch, after an edit, a delete and a new row.
    ASSERT_EQ(raw.exec("CREATE TRIGGER boom BEFORE INSERT ON messages WHEN new.id = 'boom'"
                       " BEGIN SELECT RAISE(ABORT, 'boom'); END"),
              SQLITE_OK);
  }
  StderrCapture console;
  // RAISE(ABORT) undoes only the statement that fired it. The edit of a1, the deletion of b1 and
  // the new n1 have gone through by then, so only a rollback of the whole batch can take them
  // back.
  EXPECT_NO_THROW(cache.db.upsertMessages(
      {message("a1", "alpha edited", 1000, false, true), message("b1", "", 2000, true),
       message("n1", "november new", 8000), message("boom", "never stored", 9000),
       message("n2", "after the failure", 9500)}));
  EXPECT_TRUE(console.text().contains(QStringLiteral("[MessageDB] Batch upsert failed: ")));
  {
    Inspector raw(cache.file());
    EXPECT_EQ(raw.messages(), rowsBefore);
    EXPECT_EQ(raw.indexEntries(), indexBefore);
    EXPECT_TRUE(raw.indexIntact());
  }
  // The batch had already deleted b1 when it failed, so finding "banana" shows that the deletion
  // was undone in the index as well.
  EXPECT_EQ(hitIds(run(cache.db.search(QStringLiteral("banana")))), QStringList{"b1"});
  EXPECT_TRUE(run(cache.db.search(QStringLiteral("november"))).isEmpty());
  // The reused statements work after the rollback.
  cache.db.upsertMessages({message("n3", "november later", 9900)});
  cache.db.markDeleted(QStringLiteral("c1"));
  EXPECT_EQ(hitIds(run(cache.db.search(QStringLiteral("november")))), QStringList{"n3"});
  EXPECT_TRUE(run(cache.db.search(QStringLiteral("cherry"))).isEmpty());
  Inspector raw(cache.file());
  EXPECT_TRUE(raw.indexIntact());
}

// A batch that fills every message with one shared word, so counting it is the
// slowest query here.
void fill(MessageDatabase& db, int count) {
  QList<models::ChatMessage> batch;
  for (int i = 0; i < count; ++i) {
    // Message 100 has the id w100 and the text "common word3 filler text". The 97 different words
    // spread evenly, so the number of hits for each can be worked out.
    batch.append(message(QStringLiteral("w%1").arg(i),
                         QStringLiteral("common word%1 filler text").arg(i % 97), 10000 + i));
  }
  db.upsertMessages(batch);
}

// Waits for a condition with a generous bound, turning the event loop.
bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(30000);
  while (!done() && !deadline.hasExpired()) {
    testing::processEventsOrSleep();
  }
  // Asks once more after the loop, so a condition that came true in the last turn before the
  // deadline still counts.
  return done();
}

TEST(MessageDatabaseWorker, AnswersArriveInTheOrderAsked) {
  Cache cache;
  fill(cache.db, 3000);
  std::vector<int> arrived;
  std::vector<QString> answers(40);
  int finished = 0;
  // The coroutine lambda has no captures and gets all it needs as parameters. Captures would live
  // in the temporary lambda object, which is gone once this statement ends, while parameters are
  // kept in the coroutine frame. The references point at locals of the test, which waits for all
  // 40 to finish.
  for (int i = 0; i < 40; ++i) {
    // Slow counts of the shared word between quick searches of rare ones.
    spawn([](MessageDatabase& db, int i, std::vector<int>& arrived, std::vector<QString>& answers,
             int& finished) -> QCoro::Task<> {
      if (i % 4 == 0) {
        auto count = db.searchCount(QStringLiteral("common"));
        answers[i] = QString::number(co_await std::move(count));
      } else {
        auto hits = db.search(QStringLiteral("word%1").arg(i));
        answers[i] = QString::number((co_await std::move(hits)).size());
      }
      arrived.push_back(i);
      ++finished;
    }(cache.db, i, arrived, answers, finished));
  }
  EXPECT_TRUE(arrived.empty()) << "an answer came back before the event loop turned";
  ASSERT_TRUE(waitUntil([&] { return finished == 40; }));
  std::vector<int> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = i;
  EXPECT_EQ(arrived, expected);
  for (int i = 0; i < 40; ++i) {
    // 3000 rows share "common"; word<i> sits in every 97th, a page holds 50.
    const int rare = (3000 + 96 - i) / 97;
    EXPECT_EQ(answers[i], QString::number(i % 4 == 0 ? 3000 : std::min(rare, 50))) << i;
  }
}

TEST(MessageDatabaseWorker, SeesWhatTheUiConnectionWroteBeforeAsking) {
  Cache cache;
  for (int round = 0; round < 5; ++round) {
    const QString word = QStringLiteral("fresh%1").arg(round);
    // The word is new in each round, so a count of 1 can come only from this write. Nothing waits
    // between writing and asking; a worker reading from an older snapshot would answer 0 here, or
    // 1 after the deletion.
    cache.db.upsertMessage(message(QStringLiteral("r%1").arg(round), word, 100 + round));
    EXPECT_EQ(run(cache.db.searchCount(word)), 1) << round;
    cache.db.markDeleted(QStringLiteral("r%1").arg(round));
    EXPECT_EQ(run(cache.db.searchCount(word)), 0) << round;
  }
}

// Starts `count` searches and counts of the shared word; each records its answer.
struct InFlight {
  std::vector<int> answers;
  int finished = 0;
  bool failed = false;

  // The coroutines keep a reference to this object, so it has to outlive every query it started.
  void start(MessageDatabase& db, int count) {
    for (int i = 0; i < count; ++i) {
      spawn([](MessageDatabase& db, int i, InFlight& self) -> QCoro::Task<> {
        try {
          if (i % 2 == 0) {
            auto count = db.searchCount(QStringLiteral("common"));
            self.answers.push_back(co_await std::move(count));
          } else {
            auto hits = db.search(QStringLiteral("common"));
            self.answers.push_back(static_cast<int>((co_await std::move(hits)).size()));
          }
        } catch (...) {
          self.failed = true;
        }
        // Reached with and without an exception, so finished gets to count even when queries fail,
        // and a test waiting for that number does not hang.
        ++self.finished;
      }(db, i, *this));
    }
  }
};

TEST(MessageDatabaseWorker, ClosingWithQueriesInFlightAnswersEveryOneAsClosed) {
  Cache cache;
  fill(cache.db, 3000);
  InFlight flight;
  flight.start(cache.db, 30);
  cache.db.close();
  EXPECT_FALSE(cache.db.isOpen());
  // Asked after the close: empty, and behind every earlier answer.
  bool lateDone = false;
  spawn([](MessageDatabase& db, InFlight& flight, bool& lateDone) -> QCoro::Task<> {
    auto hits = db.search(QStringLiteral("common"));
    EXPECT_TRUE((co_await std::move(hits)).isEmpty());
    EXPECT_EQ(flight.finished, 30);
    lateDone = true;
  }(cache.db, flight, lateDone));
  ASSERT_TRUE(waitUntil([&] { return lateDone; }));
  EXPECT_FALSE(flight.failed);
  ASSERT_EQ(flight.answers.size(), 30u);
  // Answers come back in the order asked, so the position tells the kind of query: even ones are
  // counts with 3000 as the full answer, odd ones are searches with a page of 50.
  for (std::size_t i = 0; i < flight.answers.size(); ++i) {
    // A full answer when it ran before the close, the closed cache's otherwise.
    const int full = i % 2 == 0 ? 3000 : 50;
    EXPECT_TRUE(flight.answers[i] == full || flight.answers[i] == 0) << i << flight.answers[i];
  }
  // Opens again with a fresh worker.
  cache.db.openAtPath(cache.dir.path(), kKey);
  // Closing stops the worker but removes no data, so the same directory gives all 3000 messages
  // again.
  EXPECT_EQ(run(cache.db.searchCount(QStringLiteral("common"))), 3000);
}

TEST(MessageDatabaseWorker, DestroyingTheCacheWithQueriesInFlightResumesEveryAwaiter) {
  QTemporaryDir dir;
  // Declared outside the block because the destructor of the database resumes the coroutines, and
  // they write into this object.
  InFlight flight;
  {
    MessageDatabase db;
    db.openAtPath(dir.path(), kKey);
    fill(db, 3000);
    flight.start(db, 30);
  }
  // Every awaiter was resumed in the destructor, while the cache was whole.
  EXPECT_EQ(flight.finished, 30);
  EXPECT_FALSE(flight.failed);
}

// Segments of the full-text index: fewer after a merge.
int segments(const QString& file) {
  Inspector raw(file);
  return raw.rows("SELECT count(DISTINCT segid) FROM messages_fts_idx").value(0).toInt();
}

TEST(MessageDatabaseWorker, IdleMergeRunsOnlyAfterWritesPauseAndKeepsTheIndexIntact) {
  // Declared before the cache so that it is destroyed after it; the cache keeps its timer on this
  // scheduler.
  FakeScheduler clock;
  Cache cache;
  cache.db.setScheduler(clock);
  // One transaction per write leaves a segment each until merges run.
  for (int i = 0; i < 3; ++i) {
    cache.db.upsertMessage(message(QStringLiteral("m%1").arg(i), QStringLiteral("merge me"), i));
  }
  // Three writes leave one timer, not three: a new write replaces the timer that is pending.
  EXPECT_EQ(clock.pendingCount(), 1u);
  EXPECT_EQ(clock.nextDelay(), 3000);
  const int before = segments(cache.file());
  EXPECT_EQ(before, 3);
  clock.advance(2999);
  // Another write before the quiet time ends starts it again.
  cache.db.markDeleted(QStringLiteral("m0"));
  // One millisecond was left of the first wait. The deletion sets the full 3000 again, and as a
  // write of its own it adds the fourth segment.
  EXPECT_EQ(clock.nextDelay(), 3000);
  EXPECT_EQ(segments(cache.file()), 4);
  // Quiet: steps run on the worker, a short gap apart, until nothing is left.
  // The count is answered after the step asked before it, so the next step's
  // timer (if any) is armed once it is back.
  int rounds = 0;
  for (; rounds < 100 && clock.pendingCount() > 0; ++rounds) {
    clock.advance(clock.nextDelay());
    run(cache.db.searchCount(QStringLiteral("merge")));
    if (clock.pendingCount() > 0) {
      EXPECT_EQ(clock.nextDelay(), 50);
    }
  }
  EXPECT_GE(rounds, 2);
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_EQ(segments(cache.file()), 1);
  // m0 was deleted before the merge, so m1 and m2 remain.
  EXPECT_EQ(run(cache.db.searchCount(QStringLiteral("merge"))), 2);
  Inspector raw(cache.file());
  EXPECT_TRUE(raw.indexIntact());
}

TEST(MessageDatabaseWorker, WritesDuringAMergeStepSucceedAndTheMergeGoesOnAfter) {
  FakeScheduler clock;
  Cache cache;
  // This clock is not advanced in the test, so the idle merge does not start by itself and the
  // only steps are the ones asked for below.
  cache.db.setScheduler(clock);
  for (int b = 0; b < 30; ++b) {
    QList<models::ChatMessage> batch;
    for (int i = 0; i < 100; ++i) {
      batch.append(message(QStringLiteral("b%1-%2").arg(b).arg(i),
                           QStringLiteral("batch%1 item%2 shared").arg(b).arg(i), b * 100 + i));
    }
    cache.db.upsertMessages(batch);
  }
  const int before = segments(cache.file());
  for (int round = 0; round < 5; ++round) {
    bool stepped = false;
    QString failure;
    spawn([](MessageDatabase& db, bool& stepped, QString& failure) -> QCoro::Task<> {
      try {
        // The coroutine hands the step to the worker and returns to the test at the co_await, so
        // the write after the spawn may meet a step that is still running.
        auto step = db.mergeIndexStep();
        co_await std::move(step);
      } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
      }
      stepped = true;
    }(cache.db, stepped, failure));
    // The write cuts the step short (or waits for it) and never fails.
    EXPECT_NO_THROW(cache.db.upsertMessage(
        message(QStringLiteral("w%1").arg(round), QStringLiteral("written meanwhile"), 9000)));
    ASSERT_TRUE(waitUntil([&] { return stepped; }));
    EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
  }
  // mergeIndexStep answers true while there is more to merge. The limit ends the loop if that does
  // not stop, and the check after it tells a finished merge from one that ran into the limit.
  int steps = 0;
  while (run(cache.db.mergeIndexStep()) && steps < 1000) ++steps;
  EXPECT_LT(steps, 1000);
  // At most one segment per level is left.
  EXPECT_LT(segments(cache.file()), before);
  EXPECT_EQ(run(cache.db.searchCount(QStringLiteral("shared"))), 3000);
  EXPECT_EQ(run(cache.db.searchCount(QStringLiteral("meanwhile"))), 5);
  Inspector raw(cache.file());
  EXPECT_TRUE(raw.indexIntact());
}

TEST(MessageDatabaseWorker, ClosingCancelsTheIdleMergeAndAClosedCacheHasNothingToMerge) {
  FakeScheduler clock;
  Cache cache;
  cache.db.setScheduler(clock);
  cache.db.upsertMessages({message("a1", "one", 1), message("a2", "two", 2)});
  EXPECT_EQ(clock.pendingCount(), 1u);
  cache.db.close();
  EXPECT_EQ(clock.pendingCount(), 0u);
  // False is also the answer that ends a merge loop, so a loop still running when the cache closes
  // stops by itself.
  EXPECT_FALSE(run(cache.db.mergeIndexStep()));
}

}  // namespace
}  // namespace marlune
