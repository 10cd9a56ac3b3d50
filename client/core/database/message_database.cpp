/*
 * Keeps an SQLCipher-encrypted SQLite cache of messages, servers, channels and friends, with
 * full-text search over the messages. Writes and list reads run synchronously on the main
 * connection `db_`, while searches and index merges go as jobs to a second connection on the
 * worker thread. Opening runs in a fixed order: key and cipher checks, the main connection with
 * its schema, then the worker, which expects the file to exist. A write first asks the worker to
 * yield, and message writes then restart an idle timer that leads to merge steps. While `db_` is
 * null, reads answer empty and writes do nothing.
 */
#include "core/database/message_database.h"

#include "core/async/uncaught.h"
#include "core/utils/app_paths.h"
#include "core/utils/log.h"

// The key functions are declared only with the codec enabled.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>
#include <filesystem>
#include <system_error>

namespace marlune {

namespace {

const QString kMessageDatabaseTag = QStringLiteral("MessageDatabase");
const QString kKeyItem = QStringLiteral("message_db_key");
// Bound as the LIMIT in recentMessages(): a channel with 130 cached messages gives its newest 100.
constexpr int kRecentLimit = 100;
// Rows in one answer of search(). The offset counts rows, not pages, so the second page starts at
// offset 50.
constexpr int kSearchLimit = 50;
// Quiet time after the last write before the index's idle merge starts, the
// gap between its steps (writes get in between) and the pages one step may
// write.
constexpr int kIdleMergeDelayMs = 3000;
constexpr int kMergeStepGapMs = 50;
constexpr int kMergeStepPages = 64;

// Run in this order at each connect(); IF NOT EXISTS makes them do nothing on a file that has
// them, so an edited column list does not reach an existing table. messages_fts is an
// external-content index: it keeps no copy of the text, and its 'delete' command must be given the
// old values exactly as they were indexed. The three triggers do that, so changes to messages must
// go through SQL that fires them.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS messages ("
    " id TEXT PRIMARY KEY,"
    " channel_id TEXT NOT NULL,"
    " author_id TEXT NOT NULL,"
    " author_name TEXT NOT NULL,"
    " content TEXT NOT NULL DEFAULT '',"
    " timestamp INTEGER NOT NULL,"
    " is_edited INTEGER NOT NULL DEFAULT 0,"
    " is_deleted INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS idx_messages_channel ON messages(channel_id, timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_messages_author ON messages(author_id)",
    "CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages(timestamp DESC)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5("
    "content, author_name, content='messages', content_rowid='rowid', tokenize='unicode61')",
    "CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN"
    " INSERT INTO messages_fts(rowid, content, author_name)"
    " VALUES (new.rowid, new.content, new.author_name); END",
    "CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN"
    " INSERT INTO messages_fts(messages_fts, rowid, content, author_name)"
    " VALUES ('delete', old.rowid, old.content, old.author_name); END",
    "CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN"
    " INSERT INTO messages_fts(messages_fts, rowid, content, author_name)"
    " VALUES ('delete', old.rowid, old.content, old.author_name);"
    " INSERT INTO messages_fts(rowid, content, author_name)"
    " VALUES (new.rowid, new.content, new.author_name); END",
    "CREATE TABLE IF NOT EXISTS cached_servers ("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " description TEXT NOT NULL DEFAULT '',"
    " icon_url TEXT,"
    " owner_id TEXT NOT NULL DEFAULT '',"
    " is_public INTEGER NOT NULL DEFAULT 0,"
    " member_count INTEGER NOT NULL DEFAULT 0,"
    " created_at_ms INTEGER NOT NULL DEFAULT 0,"
    " ordinal INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS cached_dm_channels ("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL DEFAULT '',"
    " members TEXT NOT NULL DEFAULT '[]',"
    " last_message_at_ms INTEGER,"
    " ordinal INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS cached_server_channels ("
    " id TEXT PRIMARY KEY,"
    " server_id TEXT NOT NULL,"
    " name TEXT NOT NULL DEFAULT '',"
    " type TEXT NOT NULL DEFAULT 'text',"
    " category_id TEXT,"
    " position INTEGER NOT NULL DEFAULT 0,"
    " ordinal INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS idx_cached_server_channels_server"
    " ON cached_server_channels(server_id, ordinal)",
    "CREATE TABLE IF NOT EXISTS cached_friends ("
    " id TEXT PRIMARY KEY,"
    " username TEXT NOT NULL DEFAULT '',"
    " email TEXT NOT NULL DEFAULT '',"
    " avatar_url TEXT,"
    " status INTEGER NOT NULL DEFAULT 3,"
    " role INTEGER NOT NULL DEFAULT 0,"
    " discriminator TEXT NOT NULL DEFAULT '',"
    " description TEXT NOT NULL DEFAULT '',"
    " is_close_friend INTEGER NOT NULL DEFAULT 0,"
    " ordinal INTEGER NOT NULL DEFAULT 0)",
};

// Applied to both connections after the key (docs/message-cache.md has what
// each changed, measured with bench/client/storage/). Every page read from the
// file is decrypted and checked, every page written encrypted: a page cache
// that holds the indexes' working set (the channel and author index leaves a
// batch touches, the full-text segments a merge or a query reads) keeps that
// work off hot pages. WAL with synchronous NORMAL syncs at checkpoints only; a
// power loss can drop the last commits of a cache the server refills. The
// busy timeout covers the worker's idle merge writing while the UI connection
// writes.
const char* const kConnectionTuning[] = {
    "PRAGMA busy_timeout = 5000",
    "PRAGMA cache_size = -32768",
    "PRAGMA synchronous = NORMAL",
};

// Full-text merge settings, kept in the index's own config table: the idle
// merge joins any two segments of a level, so queries read few segments once
// writes pause. Writes keep the default automerge of 4 (8 made ingest rewrite
// less but left queries more segments to read until the idle merge ran).
struct IndexSetting {
  // Serves twice in tuneIndex(): as the `k` looked up in the config table and as the command name
  // that sets the option.
  const char* key;
  int value;
};
constexpr IndexSetting kIndexSettings[] = {{"automerge", 4}, {"usermerge", 2}};

// Upsert of a message: a known id keeps its channel, author id and time. An
// INSERT OR REPLACE would delete the row without the delete trigger and leave
// a stale full-text entry.
const char* const kUpsertMessage =
    "INSERT INTO messages(id, channel_id, author_id, author_name, content, timestamp, is_edited,"
    " is_deleted) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT(id) DO UPDATE SET content = excluded.content,"
    " author_name = excluded.author_name, is_edited = excluded.is_edited,"
    " is_deleted = excluded.is_deleted";

// The later of the stored and the new last-message time (either when the other is null).
#define MARLUNE_LATER_DM_TIME                                                                   \
  "last_message_at_ms = CASE WHEN cached_dm_channels.last_message_at_ms IS NULL"                \
  " THEN excluded.last_message_at_ms WHEN excluded.last_message_at_ms IS NULL"                  \
  " THEN cached_dm_channels.last_message_at_ms ELSE max(cached_dm_channels.last_message_at_ms," \
  " excluded.last_message_at_ms) END"

// The handle is null when sqlite3_open_v2() could not allocate one, so there is no connection to
// ask for a message. The text describes the latest failed call on that connection and has to be
// read before another call replaces it.
QString sqliteMessage(sqlite3* db) {
  return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Owns one prepared statement and turns SQLite error codes into DatabaseError. Parameters count
// from 1 and result columns from 0. The connection is borrowed: it must stay open while the
// statement is in use, and the statement should be gone before the connection closes.
class Statement {
 public:
  // Throwing from here skips the destructor, but nothing leaks: SQLite sets the statement pointer
  // to null when preparing fails.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      throw DatabaseError(rc, sqliteMessage(db));
    }
  }
  // The temporary UTF-8 buffer lives until the delegated constructor returns, which is enough
  // because sqlite3_prepare_v2() keeps its own copy of the SQL.
  Statement(sqlite3* db, const QString& sql) : Statement(db, sql.toUtf8().constData()) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; `utf8` is gone when bind()
  // returns, long before the statement is stepped.
  Statement& bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, qint64 value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
  // Stored as 1 or 0, the form flag() reads back. The qint64 braces pick the 64-bit overload.
  Statement& bind(int index, bool value) { return bind(index, qint64{value ? 1 : 0}); }
  Statement& bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  // An empty optional becomes SQL NULL, which optionalText() turns back into an empty optional; an
  // empty string inside the optional stays a text value.
  Statement& bind(int index, const std::optional<QString>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }
  Statement& bind(int index, const std::optional<qint64>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }

  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement is left as it failed. One that is kept for reuse has to be reset by its user
    // before it runs again, as writeOne() and markDeleted() do.
    throw DatabaseError(rc, sqliteMessage(db_));
  }
  // Discards result rows and then resets, so the statement no longer holds a transaction open and
  // can be bound again in a loop. When step() throws, the reset is not reached.
  void run() {
    while (step()) {
    }
    reset();
  }
  // sqlite3_reset() keeps the bound values, so they are cleared separately; a parameter left
  // unbound next time is then NULL instead of the previous row's value. The code it returns only
  // repeats the failure step() has already thrown.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // The text must be fetched before its length: sqlite3_column_text() may convert the value to
  // UTF-8, and sqlite3_column_bytes() then gives the size of that form. A NULL column gives a null
  // QString.
  QString text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column)) : QString();
  }
  std::optional<QString> optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
  }
  qint64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<qint64> optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
  }
  bool flag(int column) const { return integer(column) == 1; }
  // Takes milliseconds since the Unix epoch. A value QDateTime cannot represent throws, which ends
  // the whole read that met it rather than skipping one row.
  QDateTime time(int column) const {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(integer(column));
    if (!t.isValid()) {
      throw DatabaseError(SQLITE_RANGE, QStringLiteral("Stored time outside the date range"));
    }
    return t;
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw DatabaseError(rc, sqliteMessage(db_));
  }
  // Not owned; needed after the constructor only for error texts.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

QString membersJson(const QStringList& members) {
  return QString::fromUtf8(
      QJsonDocument(QJsonArray::fromStringList(members)).toJson(QJsonDocument::Compact));
}

// Reverse of membersJson(), but lenient: text that is not a JSON array gives an empty list, and
// elements that are not strings are skipped, so ["a",1,"b"] gives a and b.
QStringList membersFromJson(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  QStringList out;
  if (!doc.isArray()) return out;
  for (const QJsonValue& v : doc.array()) {
    if (v.isString()) out.append(v.toString());
  }
  return out;
}

// toHex() writes two lower-case digits per byte, so 32 bytes become the 64 characters
// isValidDatabaseKey() accepts.
QString hexKey(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex());
}

}  // namespace

// Both values go into a single arg() call, so a percent sequence inside SQLite's message is not
// taken for a placeholder. The numeric code is kept apart from the text because mergeStepOn()
// decides by it.
DatabaseError::DatabaseError(int code, const QString& message)
    : std::runtime_error(QStringLiteral("SqliteException(%1): %2")
                             .arg(QString::number(code), message)
                             .toStdString()),
      code_(code) {}

// The base class is initialized before `cause_`, so the text is built from `cause` before it is
// moved away. The original exception stays available to callers that need its type.
MessageDatabaseOpenFailed::MessageDatabaseOpenFailed(std::exception_ptr cause)
    : std::runtime_error("MessageDatabaseOpenFailed: " + errorText(cause).toStdString()),
      cause_(std::move(cause)) {}

// The length is checked first, which also refuses an empty key. Upper-case digits are refused too,
// matching what hexKey() produces. A key that passes cannot contain a quote, and the x'...' form
// built in connect() and startWorker() depends on that.
bool isValidDatabaseKey(const QString& key) {
  if (key.size() != 64) return false;
  for (const QChar c : key) {
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool lowerHex = c >= QLatin1Char('a') && c <= QLatin1Char('f');
    if (!digit && !lowerHex) return false;
  }
  return true;
}

// Returns the stored key, or creates and stores a new one when none is there or the stored one is
// malformed. A new key makes an existing cache file unreadable, and openAtPathWith() would then
// wipe it; that is why a store that cannot be read throws instead of counting as empty. The store
// is held by reference across the awaits and must outlive the task.
QCoro::Task<QString> getOrCreateDatabaseKey(SecureStore& store) {
  auto reading = store.readWithStatus(kKeyItem);
  const auto [status, value] = co_await std::move(reading);
  if (status == SecretReadStatus::unavailable) {
    throw DatabaseKeyRefused("message_db_key storage unavailable — refusing to regenerate");
  }
  // Only a well-formed key is used: the value comes from a store any process
  // of this user can write, and it ends up in the key statement.
  if (value && isValidDatabaseKey(*value)) {
    qDebug().noquote() << "[TOKEN-DIAG] message_db_key: FOUND (persisted ok)";
    co_return *value;
  }
  qDebug().noquote() << QStringLiteral(
                            "[TOKEN-DIAG] message_db_key: ABSENT/malformed (%1) — REGENERATING")
                            .arg(value ? QStringLiteral("len=%1").arg(value->size())
                                       : QStringLiteral("null"));
  // Eight 32-bit words from the system generator make 32 bytes, or 256 bits, the size of the raw
  // key SQLCipher takes.
  std::array<quint32, 8> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  QByteArray bytes(reinterpret_cast<const char*>(words.data()), 32);
  const QString key = hexKey(bytes);
  // The binary copies are overwritten as soon as the hex text exists; only that text is stored and
  // returned.
  bytes.fill('\0');
  words.fill(0);
  auto writing = store.write(kKeyItem, key);
  // Awaited before returning, so the caller does not get the key, and cannot encrypt a file with
  // it, while the write is still under way.
  co_await std::move(writing);
  co_return key;
}

QCoro::Task<QString> getOrCreateDatabaseKey() {
  return getOrCreateDatabaseKey(createSecureStorage());
}

// Makes each word an FTS5 string, so operators and punctuation the user types are searched as
// text. Quotes are doubled inside it: say "hi" NOT becomes "say" """hi""" "NOT". FTS5 joins
// strings separated by a space with an implicit AND, so a message must match all the words. Blank
// input gives an empty string, which the searches answer without running a query, since an empty
// MATCH expression is a syntax error.
QString escapeFts5Query(const QString& query) {
  const QStringList pieces =
      query.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  QStringList quoted;
  quoted.reserve(pieces.size());
  for (QString piece : pieces) {
    piece.replace(QLatin1Char('"'), QLatin1String("\"\""));
    quoted.append(QLatin1Char('"') + piece + QLatin1Char('"'));
  }
  return quoted.join(QLatin1Char(' '));
}

// Kept for the connection's life: a batch prepares nothing per message.
struct MessageDatabase::Statements {
  // Preparing needs the tables to exist, so connect() builds this last. disconnect() destroys it
  // before closing the connection.
  explicit Statements(sqlite3* db)
      : upsertMessage(db, kUpsertMessage),
        markDeleted(db, "UPDATE messages SET is_deleted = 1, content = '' WHERE id = ?"),
        begin(db, "BEGIN"),
        commit(db, "COMMIT") {}
  Statement upsertMessage;
  // Keeps the row but blanks its text. The update trigger then replaces the full-text entry, so
  // the old words no longer match; the author name remains indexed, and searches drop the row by
  // its is_deleted flag.
  Statement markDeleted;
  Statement begin;
  Statement commit;
};

namespace {

// What both connections set after the file is open and keyed; see
// docs/message-cache.md for what each setting changed.
void tuneConnection(sqlite3* db) {
  for (const char* sql : kConnectionTuning) {
    Statement s(db, sql);
    while (s.step()) {
    }
  }
}

// Written only when they differ, so an open writes nothing once set.
void tuneIndex(sqlite3* db) {
  for (const IndexSetting& setting : kIndexSettings) {
    // FTS5 keeps its options as key and value rows in this shadow table. An option that has never
    // been set has no row; step() then returns false and the value is written.
    Statement read(db, "SELECT v FROM messages_fts_config WHERE k = ?");
    read.bind(1, QString::fromLatin1(setting.key));
    if (read.step() && !read.isNull(0) && read.integer(0) == setting.value) continue;
    // Not a stored row: inserting into the column named after the table is FTS5's command form,
    // with the option's name there and its value in `rank`.
    Statement write(db, "INSERT INTO messages_fts(messages_fts, rank) VALUES(?, ?)");
    write.bind(1, QString::fromLatin1(setting.key)).bind(2, setting.value).run();
  }
}

// The worker's connection: the same file and key; the schema is already there.
sqlite3* openWorkerConnection(const QByteArray& path, QByteArray& rawKey) {
  // Runs on the worker thread, and what it throws is handed by the worker to the jobs as their
  // error. There is no CREATE flag, so a missing file is an error here instead of a new, empty
  // database without tables. NOMUTEX fits because this one thread runs the statements; other
  // threads only call sqlite3_interrupt(), which SQLite allows while the connection is open.
  sqlite3* db = nullptr;
  try {
    const int rc = sqlite3_open_v2(path.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throw DatabaseError(rc, sqliteMessage(db));
    // An empty buffer means the cache was opened without a key.
    if (!rawKey.isEmpty()) {
      const int keyRc =
          sqlite3_key_v2(db, "main", rawKey.constData(), static_cast<int>(rawKey.size()));
      // Wiped before the result is looked at, so success and failure both clear it.
      rawKey.fill('\0');
      if (keyRc != SQLITE_OK) throw DatabaseError(keyRc, sqliteMessage(db));
    }
    {
      Statement version(db, "PRAGMA cipher_version");
      if (!version.step() || version.text(0).isEmpty()) {
        throw DatabaseError(SQLITE_MISUSE,
                            QStringLiteral("SQLCipher is not linked: no cipher_version"));
      }
    }
    // sqlite3_key_v2() does not read the file, so a wrong key shows only at this first read.
    // Failing here reports it as an open error rather than from some later search.
    Statement(db, "SELECT count(*) FROM sqlite_master").run();
    tuneConnection(db);
    return db;
  } catch (...) {
    // Covers failures before the key was applied, such as the open itself. SQLite can return a
    // handle even when opening fails, so it is closed here too; closing null does nothing.
    rawKey.fill('\0');
    sqlite3_close_v2(db);
    throw;
  }
}

}  // namespace

// A type of its own, so that openAtPathWith() can tell a missing cipher from an unreadable file
// and leave the files in place.
CipherUnavailable::CipherUnavailable()
    : DatabaseError(SQLITE_MISUSE, QStringLiteral("SQLCipher is not linked: no cipher_version")) {}

QString MessageDatabase::linkedCipherVersion() {
  sqlite3* db = nullptr;
  QString version;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    try {
      Statement query(db, "PRAGMA cipher_version");
      if (query.step()) {
        version = query.text(0);
      }
    } catch (const DatabaseError&) {
    }
  }
  // Reached after a failed open as well, because SQLite may still have allocated the handle. The
  // query above is out of scope and finalized by now.
  sqlite3_close_v2(db);
  return version;
}

MessageDatabase::MessageDatabase() = default;

MessageDatabase::MessageDatabase(CipherProbe cipherProbe) : cipherProbe_(cipherProbe) {}

// close() leaves the worker's last answers posted but undelivered. The token is revoked before
// they are delivered, so an idleMerge() resumed here sees that the object is going away and
// returns without touching its members or arming a new timer.
MessageDatabase::~MessageDatabase() {
  close();
  alive_.revoke();
  // Awaiters still waiting get their (closed) answers while this object is whole.
  worker_.deliverPosted();
}

QString MessageDatabase::defaultDirectory() {
  return appSupportDirectory() + QStringLiteral("/marlune");
}

void MessageDatabase::open(const QString& key) {
  openAtPath(defaultDirectory(), key);
}

// The order matters: the first call creates the file and its tables, and the worker's connection
// can only open a file that exists. If the first call throws, no worker is started.
void MessageDatabase::openAtPath(const QString& directory, const QString& key) {
  openAtPathWith(directory, key);
  startWorker(directory, key);
}

// Without a key the format check, the cipher probe and the key call are skipped. connect() still
// asks for cipher_version, so SQLCipher has to be linked here too.
void MessageDatabase::openUnencryptedForBenchmark(const QString& directory) {
  openAtPathWith(directory, std::nullopt);
  startWorker(directory, std::nullopt);
}

// Does nothing when the cache is closed or the worker already runs, so opening twice keeps the
// first connections. The settings are applied before the thread starts, so writing them does not
// compete with the worker for the file.
void MessageDatabase::startWorker(const QString& directory, const std::optional<QString>& key) {
  if (!db_ || worker_.isRunning()) return;
  try {
    tuneConnection(db_);
    tuneIndex(db_);
  } catch (const std::exception& e) {
    // Only speed depends on these; the cache works without them.
    log(QStringLiteral("Cache settings not applied: %1").arg(errorText(e)), kMessageDatabaseTag,
        {.level = LogLevels::kWarning});
  }
  QByteArray path = QFile::encodeName(directory + QStringLiteral("/messages.db"));
  // The same raw-key form as the main connection; wiped once applied.
  auto rawKey = std::make_shared<QByteArray>(key ? "x'" + key->toLatin1() + "'" : QByteArray());
  worker_.start([path = std::move(path), rawKey] { return openWorkerConnection(path, *rawKey); });
}

// Makes at most two attempts. A first failure other than a missing cipher deletes the cache files
// and tries again with a new one, which is acceptable because the server refills the contents.
// When it throws, `db_` is null again. When already open it returns at once, without comparing the
// directory or key.
void MessageDatabase::openAtPathWith(const QString& directory, const std::optional<QString>& key) {
  if (db_) return;
  if (key && !isValidDatabaseKey(*key)) {
    // Never spliced into a statement; refused before the file is touched.
    throw MessageDatabaseOpenFailed(std::make_exception_ptr(
        std::invalid_argument("The cache key is not 64 lower-case hexadecimal digits")));
  }
  // Asked before the directory or file is touched. connect() repeats the check on the real
  // connection, and both outcomes leave the files alone.
  if (key && cipherProbe_().isEmpty()) {
    // Not a damaged file: a plain SQLite cannot read the encrypted cache, and
    // a wipe would delete it. Nothing on disk is touched.
    log(QStringLiteral("SQLCipher is not available; the message cache stays closed and its "
                       "files are left as they are"),
        kMessageDatabaseTag, {.level = LogLevels::kError});
    throw MessageDatabaseOpenFailed(std::make_exception_ptr(CipherUnavailable()));
  }
  std::error_code ec;
  const std::filesystem::path dir(directory.toStdString());
  // The error_code overload reports failure through `ec` instead of throwing, and a directory that
  // already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    const QString error = QString::fromStdString(ec.message());
    log(QStringLiteral("Failed to create DB directory %1: %2").arg(directory, error),
        kMessageDatabaseTag, {.level = LogLevels::kError, .stackTrace = currentStackTrace()});
    throw MessageDatabaseOpenFailed(
        std::make_exception_ptr(std::filesystem::filesystem_error("create_directories", dir, ec)));
  }
  const QString file = directory + QStringLiteral("/messages.db");
  try {
    connect(file, key);
    return;
  } catch (const CipherUnavailable&) {
    log(QStringLiteral("SQLCipher is not available; the message cache stays closed and its "
                       "files are left as they are"),
        kMessageDatabaseTag, {.level = LogLevels::kError});
    // connect() can fail with the handle already open, so it is released before the error leaves.
    // This handler must stand before the one for std::exception, which would also match and go on
    // to the wipe.
    disconnect();
    throw MessageDatabaseOpenFailed(std::current_exception());
  } catch (const std::exception& e) {
    log(QStringLiteral("First open failed, wiping cache and retrying: %1").arg(errorText(e)),
        kMessageDatabaseTag, {.level = LogLevels::kWarning, .stackTrace = currentStackTrace()});
    // A wrong key and a damaged file end up here alike. The connection is closed first so that the
    // deletion below does not pull files from under an open database.
    disconnect();
  }
  // The -wal and -shm files belong to the old database and go with it, so the new one does not
  // start beside a leftover log. A file that cannot be deleted is only logged; the retry then
  // shows whether it matters.
  for (const char* suffix : {"", "-shm", "-wal"}) {
    const QString path = file + QLatin1String(suffix);
    QFile f(path);
    if (f.exists() && !f.remove()) {
      log(QStringLiteral("Failed to delete %1: %2").arg(path, f.errorString()), kMessageDatabaseTag,
          {.level = LogLevels::kWarning});
    }
  }
  try {
    connect(file, key);
  } catch (const std::exception& e) {
    log(QStringLiteral("Retry open failed: %1").arg(errorText(e)), kMessageDatabaseTag,
        {.level = LogLevels::kError, .stackTrace = currentStackTrace()});
    disconnect();
    throw MessageDatabaseOpenFailed(std::current_exception());
  }
}

// Leaves `db_` set when it throws, so the caller must call disconnect(). The key has to come
// before anything that reads the file, and the schema before the kept statements that name its
// tables.
void MessageDatabase::connect(const QString& file, const std::optional<QString>& key) {
  const QByteArray path = QFile::encodeName(file);
  const int rc =
      sqlite3_open_v2(path.constData(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    throw DatabaseError(rc, sqliteMessage(db_));
  }
  if (key) {
    // SQLCipher's raw-key form: x'<64 hex digits>' uses the 32 bytes as the key
    // without key derivation. The text was checked to be hex digits only.
    QByteArray raw = "x'" + key->toLatin1() + "'";
    // This only hands over the key; a wrong one is noticed at the sqlite_master read further down.
    const int keyRc = sqlite3_key_v2(db_, "main", raw.constData(), static_cast<int>(raw.size()));
    raw.fill('\0');
    if (keyRc != SQLITE_OK) {
      throw DatabaseError(keyRc, sqliteMessage(db_));
    }
  }
  // A plain SQLite would accept the key call's absence silently and write the
  // cache in the clear.
  {
    Statement version(db_, "PRAGMA cipher_version");
    if (!version.step() || version.text(0).isEmpty()) {
      throw CipherUnavailable();
    }
  }
  // The first read of the file: a wrong key or a file that is no database fails here.
  exec("SELECT count(*) FROM sqlite_master");
  // In WAL mode the worker can go on reading while this connection writes. Two writers still
  // exclude each other, which is why writes first interrupt a running merge.
  exec("PRAGMA journal_mode = WAL");
  exec("PRAGMA foreign_keys = OFF");
  for (const char* sql : kSchema) {
    exec(sql);
  }
  statements_ = std::make_unique<Statements>(db_);
}

// The kept statements go first: with any left, sqlite3_close_v2() would only mark the connection
// and hold the file open until the last was finalized. Clearing `db_` is what makes the other
// methods treat the cache as closed.
void MessageDatabase::disconnect() {
  statements_.reset();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// Stops work from the outside in: no new merge can start from the timer, then the worker finishes
// and joins, then the main connection closes. Calling it again does nothing, so both the
// provider's dispose hook and the destructor may call it.
void MessageDatabase::close() {
  if (idleTimer_) {
    scheduler().cancel(idleTimer_);
    idleTimer_ = 0;
  }
  worker_.stop();
  disconnect();
}

// An injected scheduler wins over the system one. Arming and cancelling both go through here, so a
// timer id must not be carried over a change of scheduler.
Scheduler& MessageDatabase::scheduler() {
  return scheduler_ ? *scheduler_ : Scheduler::system();
}

// Called after message writes, the ones that change the full-text index; the list caches do not
// need it. A new write pushes the merge back: writes at 0 and 2000 ms lead to a merge at 5000 ms,
// not at 3000.
void MessageDatabase::noteWrite() {
  armIdleMerge(kIdleMergeDelayMs);
}

// Keeps at most one timer pending, with id 0 meaning none. The callback holds a bare `this`, which
// close() makes valid by cancelling the timer before the object goes.
void MessageDatabase::armIdleMerge(int delayMs) {
  if (!db_) return;
  if (idleTimer_) scheduler().cancel(idleTimer_);
  idleTimer_ = scheduler().schedule(delayMs, [this] {
    // Cleared before the merge starts, so a nonzero id seen after the await means that a write has
    // armed the timer meanwhile.
    idleTimer_ = 0;
    spawn(idleMerge());
  });
}

// One merge step on the worker; the next follows after a short gap unless a
// write has re-armed the timer meanwhile.
QCoro::Task<> MessageDatabase::idleMerge() {
  // `merging_` keeps a timer that fires during a slow step from queueing a second one.
  if (!db_ || merging_) co_return;
  merging_ = true;
  // Taken before the await because the object may be destroyed while the step is out; this local
  // copy can still be asked afterwards.
  const LifetimeToken::Watch alive = alive_.watch();
  bool more = false;
  try {
    auto step = mergeIndexStep();
    // True also when the step was interrupted, so it is tried again. A failure leaves `more`
    // false, which ends the chain until the next message write; a closed cache answers false.
    more = co_await std::move(step);
  } catch (const std::exception& e) {
    if (alive) {
      log(QStringLiteral("Idle index merge failed: %1").arg(errorText(e)), kMessageDatabaseTag,
          {.level = LogLevels::kWarning});
    }
  }
  // From here on members are used, which is only allowed while the object exists.
  if (!alive) co_return;
  merging_ = false;
  // A timer armed by a write takes precedence and its longer delay stands. After an interruption
  // by a list write, which arms none, the next step comes after the short gap.
  if (more && !idleTimer_) armIdleMerge(kMergeStepGapMs);
}

void MessageDatabase::exec(const char* sql) {
  Statement s(db_, sql);
  while (s.step()) {
  }
}

// Emptying messages fires the delete trigger for its rows, which removes their full-text entries
// too. The statements commit one by one and a failure throws, so the tables handled before it stay
// empty.
void MessageDatabase::deleteAll() {
  if (!db_) return;
  // A running merge holds the file's write lock. Without this the first DELETE could wait for it,
  // up to the busy timeout, on the caller's thread.
  worker_.yieldToWrites();
  exec("DELETE FROM messages");
  exec("DELETE FROM cached_servers");
  exec("DELETE FROM cached_dm_channels");
  exec("DELETE FROM cached_server_channels");
  exec("DELETE FROM cached_friends");
}

// A failure is thrown to the caller, unlike in upsertMessages(), which only logs it.
void MessageDatabase::upsertMessage(const models::ChatMessage& m) {
  if (!db_) return;
  worker_.yieldToWrites();
  writeOne(m);
  noteWrite();
}

// Shared by the single and the batch upsert, and does not start a transaction itself. Needs an
// open cache, since `statements_` is null otherwise. A message flagged as deleted is stored with
// empty text whatever its content says, so its words do not reach the index.
void MessageDatabase::writeOne(const models::ChatMessage& m) {
  Statement& s = statements_->upsertMessage;
  s.reset();
  s.bind(1, m.id)
      .bind(2, m.channelId)
      .bind(3, m.authorId)
      .bind(4, m.authorName)
      .bind(5, m.isDeleted ? QString(QLatin1String("")) : m.content)
      .bind(6, m.timestamp.toMSecsSinceEpoch())
      .bind(7, m.isEdited)
      .bind(8, m.isDeleted);
  try {
    s.run();
  } catch (...) {
    // The statement outlives this call; left half-run it would stay active on the connection and
    // get in the way of ending a transaction.
    s.reset();
    throw;
  }
}

// One transaction, so the batch is stored whole or not at all, and the commit cost is paid once.
// An id that occurs twice ends with the later entry's content, author name and flags. An empty
// list returns before the worker is asked to yield, so it does not cut a merge short.
void MessageDatabase::upsertMessages(const QList<models::ChatMessage>& messages) {
  if (!db_ || messages.isEmpty()) return;
  worker_.yieldToWrites();
  try {
    statements_->begin.run();
    for (const models::ChatMessage& m : messages) {
      writeOne(m);
    }
    statements_->commit.run();
    noteWrite();
  } catch (const std::exception& e) {
    // These two may have failed mid-run, for example a COMMIT that found the file busy, and are
    // reset so they can be used again. The ROLLBACK result is ignored: if BEGIN itself failed
    // there is no transaction and SQLite just reports an error.
    statements_->begin.reset();
    statements_->commit.reset();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    qDebug().noquote() << "[MessageDB] Batch upsert failed: " + errorText(e);
  }
}

// Runs directly on the caller's thread. Newest first, with the id deciding between equal times so
// that the order is the same on each read. Deleted messages are filtered out before the limit and
// take no place in it.
QList<models::ChatMessage> MessageDatabase::recentMessages(const QString& channelId) {
  QList<models::ChatMessage> out;
  if (!db_) return out;
  Statement s(db_,
              "SELECT id, channel_id, author_id, author_name, content, timestamp, is_edited,"
              " is_deleted FROM messages WHERE channel_id = ? AND is_deleted = 0"
              " ORDER BY timestamp DESC, id ASC LIMIT ?");
  s.bind(1, channelId).bind(2, kRecentLimit);
  while (s.step()) {
    models::ChatMessage m;
    m.id = s.text(0);
    m.channelId = s.text(1);
    m.authorId = s.text(2);
    m.authorName = s.text(3);
    m.content = s.text(4);
    m.timestamp = s.time(5);
    m.isEdited = s.flag(6);
    m.isDeleted = s.flag(7);
    out.append(std::move(m));
  }
  return out;
}

// An unknown id updates no row and is not an error.
void MessageDatabase::markDeleted(const QString& messageId) {
  if (!db_) return;
  worker_.yieldToWrites();
  Statement& s = statements_->markDeleted;
  s.reset();
  try {
    s.bind(1, messageId).run();
  } catch (...) {
    s.reset();
    throw;
  }
  noteWrite();
}

namespace {

// The conditions after MATCH and their values, in binding order.
QString searchConditions(const QString& channelId, const QString& authorId) {
  // Builds the SQL from fixed pieces only; the ids are bound later. An empty id means no filter.
  // The tests here and in bindSearch() must stay the same and in the same order, or values land on
  // the wrong placeholders.
  QString sql;
  if (!channelId.isEmpty()) sql += QStringLiteral(" AND m.channel_id = ?");
  if (!authorId.isEmpty()) sql += QStringLiteral(" AND m.author_id = ?");
  sql += QStringLiteral(" AND m.is_deleted = 0");
  return sql;
}

// Returns the next free parameter index. With an author but no channel the query is 1 and the
// author 2, so 3 comes back and searchOn() binds LIMIT at 3 and OFFSET at 4.
int bindSearch(Statement& s, const QString& match, const QString& channelId,
               const QString& authorId) {
  int i = 1;
  s.bind(i++, match);
  if (!channelId.isEmpty()) s.bind(i++, channelId);
  if (!authorId.isEmpty()) s.bind(i++, authorId);
  return i;
}

// Runs on the worker thread. A null connection, which a stopped worker passes, gives an empty
// list. Ordering by FTS5's rank puts the best matches first, because better matches have smaller
// values.
QList<SearchResult> searchOn(sqlite3* db, const QString& query, const QString& channelId,
                             const QString& authorId, int offset) {
  QList<SearchResult> out;
  const QString match = escapeFts5Query(query);
  if (!db || match.isEmpty()) return out;
  Statement s(db, QStringLiteral("SELECT m.id, m.channel_id, m.author_id, m.author_name, m.content,"
                                 " m.timestamp, m.is_edited FROM messages_fts"
                                 " JOIN messages m ON m.rowid = messages_fts.rowid"
                                 " WHERE messages_fts MATCH ?%1"
                                 " ORDER BY messages_fts.rank LIMIT ? OFFSET ?")
                      .arg(searchConditions(channelId, authorId)));
  const int next = bindSearch(s, match, channelId, authorId);
  s.bind(next, kSearchLimit).bind(next + 1, offset);
  while (s.step()) {
    out.append(
        SearchResult{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.time(5), s.flag(6)});
  }
  return out;
}

// Uses the same match and conditions as searchOn() but no limit, so it gives the total that
// search() pages through.
int countOn(sqlite3* db, const QString& query, const QString& channelId, const QString& authorId) {
  const QString match = escapeFts5Query(query);
  if (!db || match.isEmpty()) return 0;
  Statement s(db, QStringLiteral("SELECT count(*) FROM messages_fts"
                                 " JOIN messages m ON m.rowid = messages_fts.rowid"
                                 " WHERE messages_fts MATCH ?%1")
                      .arg(searchConditions(channelId, authorId)));
  bindSearch(s, match, channelId, authorId);
  return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

// True means another step is worth running, false that the merge is finished or there is no
// connection.
bool mergeStepOn(sqlite3* db) {
  if (!db) return false;
  try {
    // The counter covers the connection's whole life, so only the difference matters: from 500 to
    // 501 means nothing more to merge, from 500 to 502 or higher means go on.
    const qint64 before = sqlite3_total_changes64(db);
    Statement s(db,
                QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES('merge', %1)")
                    .arg(kMergeStepPages));
    s.run();
    // FTS5 reports fewer than two changes once no merge was worth doing.
    return sqlite3_total_changes64(db) - before >= 2;
  } catch (const DatabaseError& e) {
    // Cut short for a write of the UI connection (while preparing or running):
    // the step is rolled back and the merge goes on from its last finished
    // step next time.
    if (e.code() == SQLITE_INTERRUPT) return true;
    throw;
  }
}

}  // namespace

// The values are copied into the job because it runs later on another thread, when the caller's
// strings may be gone. The job does not yield: a search only reads, so in WAL mode a write need
// not wait for it.
QCoro::Task<QList<SearchResult>> MessageDatabase::search(const QString& query,
                                                         const QString& channelId,
                                                         const QString& authorId, int offset) {
  auto answer = worker_.run<QList<SearchResult>>([query, channelId, authorId, offset](sqlite3* db) {
    return searchOn(db, query, channelId, authorId, offset);
  });
  co_return co_await std::move(answer);
}

// A job of its own, queued behind earlier ones; a write between it and a search() can make the two
// answers differ.
QCoro::Task<int> MessageDatabase::searchCount(const QString& query, const QString& channelId,
                                              const QString& authorId) {
  auto answer = worker_.run<int>([query, channelId, authorId](sqlite3* db) {
    return countOn(db, query, channelId, authorId);
  });
  co_return co_await std::move(answer);
}

// The final `true` lets yieldToWrites() interrupt the job. It is needed here because a merge
// writes and so blocks writes of the main connection.
QCoro::Task<bool> MessageDatabase::mergeIndexStep() {
  auto answer = worker_.run<bool>([](sqlite3* db) { return mergeStepOn(db); }, true);
  co_return co_await std::move(answer);
}

namespace {

// Runs `body` between BEGIN and COMMIT; a failure rolls back and is only logged.
template <typename F>
void replaceInTransaction(sqlite3* db, const char* name, F&& body) {
  // Statements the body creates are finalized when it returns or throws, before COMMIT or ROLLBACK
  // runs. After a failure the old rows are back, since the body's DELETE is undone too, and the
  // caller is not told.
  try {
    Statement(db, "BEGIN").run();
    body();
    Statement(db, "COMMIT").run();
  } catch (const std::exception& e) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    qDebug().noquote()
        << QStringLiteral("[MessageDB] %1 failed: %2").arg(QLatin1String(name), errorText(e));
  }
}

}  // namespace

QList<models::ServerInfo> MessageDatabase::cachedServers() {
  QList<models::ServerInfo> out;
  if (!db_) return out;
  Statement s(db_,
              "SELECT id, name, description, icon_url, owner_id, is_public, member_count,"
              " created_at_ms FROM cached_servers ORDER BY ordinal");
  // Rows come in `ordinal` order, the position each server had in the list last stored.
  while (s.step()) {
    out.append(models::ServerInfo{s.text(0), s.text(1), s.text(2), s.optionalText(3), s.text(4),
                                  s.flag(5), static_cast<int>(s.integer(6)), s.time(7)});
  }
  return out;
}

void MessageDatabase::replaceCachedServers(const QList<models::ServerInfo>& servers) {
  if (!db_) return;
  worker_.yieldToWrites();
  replaceInTransaction(db_, "replaceCachedServers", [&] {
    Statement(db_, "DELETE FROM cached_servers").run();
    // The table is empty by now, so the conflict clause only matters for an id that occurs twice
    // in the list. The last entry wins along with its position: A, B, A reads back as B, A.
    Statement insert(db_,
                     "INSERT INTO cached_servers(id, name, description, icon_url, owner_id,"
                     " is_public, member_count, created_at_ms, ordinal)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET"
                     " name = excluded.name, description = excluded.description,"
                     " icon_url = excluded.icon_url, owner_id = excluded.owner_id,"
                     " is_public = excluded.is_public, member_count = excluded.member_count,"
                     " created_at_ms = excluded.created_at_ms, ordinal = excluded.ordinal");
    for (qsizetype i = 0; i < servers.size(); ++i) {
      const models::ServerInfo& v = servers[i];
      insert.bind(1, v.id)
          .bind(2, v.name)
          .bind(3, v.description)
          .bind(4, v.iconUrl)
          .bind(5, v.ownerId)
          .bind(6, v.isPublic)
          .bind(7, v.memberCount)
          .bind(8, v.createdAt.toMSecsSinceEpoch())
          .bind(9, static_cast<qint64>(i));
      // run() also resets and clears the bindings, which makes the statement ready for the next
      // round.
      insert.run();
    }
  });
}

// The type is not stored; rows of this table are direct-message channels. The last-message time is
// given twice, in the channel and in the map, and a channel without one has no entry in the map.
CachedDmChannels MessageDatabase::cachedDmChannels() {
  CachedDmChannels out;
  if (!db_) return out;
  Statement s(db_,
              "SELECT id, name, members, last_message_at_ms FROM cached_dm_channels"
              " ORDER BY ordinal");
  while (s.step()) {
    models::ChannelInfo c;
    c.id = s.text(0);
    c.name = s.text(1);
    c.type = QStringLiteral("dm");
    c.members = membersFromJson(s.text(2));
    c.lastMessageAt = s.optionalInteger(3);
    if (c.lastMessageAt) out.lastMessageAtMs.insert(c.id, *c.lastMessageAt);
    out.channels.append(std::move(c));
  }
  return out;
}

// Times are taken from the map, not from the channels' own lastMessageAt. When an id occurs twice
// the later time is kept, while name, members and position come from the last entry.
void MessageDatabase::replaceCachedDmChannels(const QList<models::ChannelInfo>& channels,
                                              const QHash<QString, qint64>& lastMessageAtMs) {
  if (!db_) return;
  worker_.yieldToWrites();
  replaceInTransaction(db_, "replaceCachedDmChannels", [&] {
    Statement(db_, "DELETE FROM cached_dm_channels").run();
    Statement insert(
        db_,
        "INSERT INTO cached_dm_channels(id, name, members, last_message_at_ms, ordinal)"
        " VALUES (?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name,"
        " members = excluded.members, ordinal = excluded.ordinal, " MARLUNE_LATER_DM_TIME);
    for (qsizetype i = 0; i < channels.size(); ++i) {
      const models::ChannelInfo& c = channels[i];
      const auto time = lastMessageAtMs.constFind(c.id);
      insert.bind(1, c.id).bind(2, c.name).bind(3, membersJson(c.members));
      // A channel missing from the map gets NULL, meaning no known time, rather than 0.
      insert.bind(4, time == lastMessageAtMs.constEnd() ? std::optional<qint64>() : *time);
      insert.bind(5, static_cast<qint64>(i));
      insert.run();
    }
  });
}

// A new channel goes to the end: with ordinals 0 to 4 it gets 5, and in an empty table MAX is
// NULL, so COALESCE gives 0. A known one keeps its position, and its time only moves forward: 2000
// stored and 1500 or nothing given stays 2000. Errors are thrown.
void MessageDatabase::upsertCachedDmChannel(const models::ChannelInfo& channel,
                                            std::optional<qint64> lastMessageAtMs) {
  if (!db_) return;
  worker_.yieldToWrites();
  Statement s(db_,
              "INSERT INTO cached_dm_channels(id, name, members, last_message_at_ms, ordinal)"
              " VALUES (?, ?, ?, ?, (SELECT COALESCE(MAX(ordinal) + 1, 0) FROM cached_dm_channels))"
              " ON CONFLICT(id) DO UPDATE SET name = excluded.name, members = "
              "excluded.members, " MARLUNE_LATER_DM_TIME);
  s.bind(1, channel.id).bind(2, channel.name).bind(3, membersJson(channel.members));
  s.bind(4, lastMessageAtMs);
  s.run();
}

// Leaves a gap in the ordinals, which does no harm because they are only used for sorting and for
// finding the highest.
void MessageDatabase::deleteCachedDmChannel(const QString& channelId) {
  if (!db_) return;
  worker_.yieldToWrites();
  Statement s(db_, "DELETE FROM cached_dm_channels WHERE id = ?");
  s.bind(1, channelId).run();
}

// Moves the time forward only, so an older message arriving late changes nothing; neither does an
// unknown id. ?1 stands twice in the SQL but is one parameter and is bound once.
void MessageDatabase::bumpCachedDmLastMessageAt(const QString& channelId, qint64 timeMs) {
  if (!db_) return;
  worker_.yieldToWrites();
  Statement s(db_,
              "UPDATE cached_dm_channels SET last_message_at_ms = ?1 WHERE id = ?2"
              " AND (last_message_at_ms IS NULL OR last_message_at_ms < ?1)");
  s.bind(1, timeMs).bind(2, channelId).run();
}

QList<models::ChannelInfo> MessageDatabase::cachedServerChannels(const QString& serverId) {
  QList<models::ChannelInfo> out;
  if (!db_) return out;
  Statement s(db_,
              "SELECT id, name, type, category_id, position FROM cached_server_channels"
              " WHERE server_id = ? ORDER BY ordinal");
  s.bind(1, serverId);
  while (s.step()) {
    models::ChannelInfo c;
    c.id = s.text(0);
    c.name = s.text(1);
    c.type = s.text(2);
    c.categoryId = s.optionalText(3);
    c.position = static_cast<int>(s.integer(4));
    // Taken from the argument; the query has already limited the rows to this server.
    c.serverId = serverId;
    out.append(std::move(c));
  }
  return out;
}

// Removes only this server's rows, so other servers' lists stay. An id still stored under another
// server hits the conflict clause and moves to this one, which is why server_id is among the
// updated columns.
void MessageDatabase::replaceCachedServerChannels(const QString& serverId,
                                                  const QList<models::ChannelInfo>& channels) {
  if (!db_) return;
  worker_.yieldToWrites();
  replaceInTransaction(db_, "replaceCachedServerChannels", [&] {
    Statement remove(db_, "DELETE FROM cached_server_channels WHERE server_id = ?");
    remove.bind(1, serverId).run();
    Statement insert(db_,
                     "INSERT INTO cached_server_channels(id, server_id, name, type, category_id,"
                     " position, ordinal) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE"
                     " SET server_id = excluded.server_id, name = excluded.name,"
                     " type = excluded.type, category_id = excluded.category_id,"
                     " position = excluded.position, ordinal = excluded.ordinal");
    for (qsizetype i = 0; i < channels.size(); ++i) {
      const models::ChannelInfo& c = channels[i];
      insert.bind(1, c.id).bind(2, serverId).bind(3, c.name).bind(4, c.type);
      insert.bind(5, c.categoryId).bind(6, c.position).bind(7, static_cast<qint64>(i));
      insert.run();
    }
  });
}

QList<models::FriendInfo> MessageDatabase::cachedFriends() {
  QList<models::FriendInfo> out;
  if (!db_) return out;
  Statement s(db_,
              "SELECT id, username, email, avatar_url, status, role, discriminator, description,"
              " is_close_friend FROM cached_friends ORDER BY ordinal");
  while (s.step()) {
    // Checked before the cast, so a number outside the known range does not become an invalid enum
    // value: a status of 7 reads as offline and a role of 5 as user.
    const qint64 status = s.integer(4);
    const qint64 role = s.integer(5);
    out.append(models::FriendInfo{
        s.text(0), s.text(1), s.text(2), s.optionalText(3),
        status >= 0 && status <= 3 ? static_cast<models::UserStatus>(status)
                                   : models::UserStatus::offline,
        role >= 0 && role <= 2 ? static_cast<models::UserRole>(role) : models::UserRole::user,
        s.text(6), s.text(7), s.flag(8)});
  }
  return out;
}

// Status and role are stored as the numeric values of their enums, so renumbering either would
// change the meaning of rows already cached; cachedFriends() casts the same numbers back.
void MessageDatabase::replaceCachedFriends(const QList<models::FriendInfo>& friends) {
  if (!db_) return;
  worker_.yieldToWrites();
  replaceInTransaction(db_, "replaceCachedFriends", [&] {
    Statement(db_, "DELETE FROM cached_friends").run();
    Statement insert(db_,
                     "INSERT INTO cached_friends(id, username, email, avatar_url, status, role,"
                     " discriminator, description, is_close_friend, ordinal)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET"
                     " username = excluded.username, email = excluded.email,"
                     " avatar_url = excluded.avatar_url, status = excluded.status,"
                     " role = excluded.role, discriminator = excluded.discriminator,"
                     " description = excluded.description,"
                     " is_close_friend = excluded.is_close_friend, ordinal = excluded.ordinal");
    for (qsizetype i = 0; i < friends.size(); ++i) {
      const models::FriendInfo& f = friends[i];
      insert.bind(1, f.id).bind(2, f.username).bind(3, f.email).bind(4, f.avatarUrl);
      insert.bind(5, static_cast<int>(f.status))
          .bind(6, static_cast<int>(f.role))
          .bind(7, f.discriminator)
          .bind(8, f.description);
      insert.bind(9, f.isCloseFriend).bind(10, static_cast<qint64>(i));
      insert.run();
    }
  });
}

// Creates the cache closed; something else has to open it with a key, and until then it answers
// empty. The plain pointer is taken because `db` is handed over on return, and the dispose hook
// closes the connections and joins the worker.
const state::Provider<MessageDatabase> messageDatabaseProvider(
    QStringLiteral("messageDatabase"), [](state::Ref& ref) {
      auto db = std::make_unique<MessageDatabase>();
      MessageDatabase* raw = db.get();
      ref.onDispose([raw] { raw->close(); });
      return db;
    });

}  // namespace marlune
