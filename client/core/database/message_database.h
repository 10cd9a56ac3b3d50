#pragma once

#include "core/async/task.h"
#include "core/database/database_worker.h"
#include "core/models/channels/channel_models.h"
#include "core/models/chat/chat_models.h"
#include "core/models/friends/friend_models.h"
#include "core/models/servers/server_models.h"
#include "core/models/user.h"
#include "core/state/provider.h"
#include "core/storage/secure_store.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;

namespace marlune {

// One local search hit.
struct SearchResult {
  QString id;
  QString channelId;
  QString authorId;
  QString authorName;
  QString content;
  QDateTime timestamp;
  bool isEdited = false;
};

struct CachedDmChannels {
  QList<models::ChannelInfo> channels;
  QHash<QString, qint64> lastMessageAtMs;  // only channels with a time
};

// A failed statement of the cache.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const QString& message);
  int code() const { return code_; }

 private:
  int code_;
};

// The library in use has no cipher: the cache must not be written in the clear.
class CipherUnavailable : public DatabaseError {
 public:
  CipherUnavailable();
};

// The failure of open: carries the cause.
class MessageDatabaseOpenFailed : public std::runtime_error {
 public:
  explicit MessageDatabaseOpenFailed(std::exception_ptr cause);
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// getOrCreateDatabaseKey refusing to make a new key.
class DatabaseKeyRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cache key from the secret item "message_db_key" (64 lower-case hex
// digits); a missing or malformed item is replaced by a new random key, an
// unavailable store is refused.
QCoro::Task<QString> getOrCreateDatabaseKey(SecureStore& store);
QCoro::Task<QString> getOrCreateDatabaseKey();

// True for exactly 64 lower-case hexadecimal digits.
bool isValidDatabaseKey(const QString& key);

// The FTS5 query for a user's search text: every word a quoted phrase.
QString escapeFts5Query(const QString& query);

// The local encrypted message cache (SQLCipher with FTS5). Every operation but
// open/openAtPath/close does nothing, or returns an empty result, while closed.
// Used from the UI thread; writes and one-page reads run there, on the main
// connection. Search and counts (every read of more than one page) run on a
// worker thread with a second connection to the same WAL file and are awaited;
// their answers arrive in the order they were asked. A query still running
// when the cache closes answers as the closed cache does.
class MessageDatabase {
 public:
  // The version of the cipher the linked library offers; empty when it has none.
  using CipherProbe = QString (*)();
  static QString linkedCipherVersion();

  MessageDatabase();
  explicit MessageDatabase(CipherProbe cipherProbe);
  ~MessageDatabase();
  MessageDatabase(const MessageDatabase&) = delete;
  MessageDatabase& operator=(const MessageDatabase&) = delete;

  // <application-support>/marlune/messages.db. Throws MessageDatabaseOpenFailed.
  void open(const QString& key);
  // messages.db in `directory`; one wipe and retry. Throws MessageDatabaseOpenFailed.
  // Without a cipher it fails before any file is touched (nothing is damaged).
  void openAtPath(const QString& directory, const QString& key);
  void close();
  bool isOpen() const { return db_ != nullptr; }
  // The default directory of the cache.
  static QString defaultDirectory();

  void deleteAll();

  void upsertMessage(const models::ChatMessage& message);
  // The whole batch in one transaction with the upsert statement reused; a
  // repeated id ends as its last entry. A failure rolls back everything and is
  // only logged.
  void upsertMessages(const QList<models::ChatMessage>& messages);
  // Id, channel, author, content, time and flags; every other field at its default.
  QList<models::ChatMessage> recentMessages(const QString& channelId);
  void markDeleted(const QString& messageId);
  // On the worker; one page of 50 ranked hits at `offset`.
  QCoro::Task<QList<SearchResult>> search(const QString& query, const QString& channelId = {},
                                          const QString& authorId = {}, int offset = 0);
  // On the worker; every hit of the same search.
  QCoro::Task<int> searchCount(const QString& query, const QString& channelId = {},
                               const QString& authorId = {});
  // One step of the full-text index's merge work, for idle time (on the
  // worker). True while more merging remains worthwhile. The cache runs these
  // by itself once writes have paused (see setScheduler).
  QCoro::Task<bool> mergeIndexStep();
  // The timers of the idle merge; Scheduler::system() unless set.
  void setScheduler(Scheduler& scheduler) { scheduler_ = &scheduler; }

  QList<models::ServerInfo> cachedServers();
  void replaceCachedServers(const QList<models::ServerInfo>& servers);
  CachedDmChannels cachedDmChannels();
  void replaceCachedDmChannels(const QList<models::ChannelInfo>& channels,
                               const QHash<QString, qint64>& lastMessageAtMs);
  void upsertCachedDmChannel(const models::ChannelInfo& channel,
                             std::optional<qint64> lastMessageAtMs);
  void deleteCachedDmChannel(const QString& channelId);
  void bumpCachedDmLastMessageAt(const QString& channelId, qint64 timeMs);
  QList<models::ChannelInfo> cachedServerChannels(const QString& serverId);
  void replaceCachedServerChannels(const QString& serverId,
                                   const QList<models::ChannelInfo>& channels);
  // Status numbers outside 0..3 read as offline, role numbers outside 0..2 as user.
  QList<models::FriendInfo> cachedFriends();
  void replaceCachedFriends(const QList<models::FriendInfo>& friends);

  // Opens `directory`/messages.db without a key. Only for measuring what the
  // cipher costs; the client never calls it.
  void openUnencryptedForBenchmark(const QString& directory);

 private:
  struct Statements;
  void openAtPathWith(const QString& directory, const std::optional<QString>& key);
  void connect(const QString& file, const std::optional<QString>& key);
  void disconnect();
  void exec(const char* sql);
  void startWorker(const QString& directory, const std::optional<QString>& key);
  void writeOne(const models::ChatMessage& message);
  // Re-arms the idle merge after a write.
  void noteWrite();
  void armIdleMerge(int delayMs);
  QCoro::Task<> idleMerge();
  Scheduler& scheduler();

  CipherProbe cipherProbe_ = &MessageDatabase::linkedCipherVersion;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statements> statements_;
  DatabaseWorker worker_;
  Scheduler* scheduler_ = nullptr;
  Scheduler::TimerId idleTimer_ = 0;
  bool merging_ = false;
  LifetimeToken alive_;
};

// One MessageDatabase per container, made closed; disposal closes it.
extern const state::Provider<MessageDatabase> messageDatabaseProvider;

}  // namespace marlune
