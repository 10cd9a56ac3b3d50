#pragma once

#include "core/async/task_scope.h"
#include "core/models/chat/chat_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

// A thread's time for ordering: the last message's when there is one, else its creation.
qint64 threadRecencyTime(const models::ThreadInfo& thread);
// Newest first; equal times by id in code units.
QList<models::ThreadInfo> sortThreadsByRecency(QList<models::ThreadInfo> threads);

// One channel's threads in recency order (one entry per id) and the same
// threads grouped by parent message, each group in list order and the groups
// in the order of their first thread. Any change that gives no error clears
// the error.
struct ChannelThreadsState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(int count READ count CONSTANT)
 public:
  ChannelThreadsState() = default;
  ChannelThreadsState(QList<models::ThreadInfo> threads, bool isLoading,
                      std::optional<QString> error);

  QList<models::ThreadInfo> threads;
  bool isLoading = true;  // until the first load has ended
  std::optional<QString> error;
  QHash<QString, QList<models::ThreadInfo>> threadsByParent;  // derived from threads
  QStringList parentOrder;                                    // the keys, first thread first

  struct Changes {
    std::optional<QList<models::ThreadInfo>> threads;
    std::optional<bool> isLoading;
    std::optional<QString> error;  // never carried over
  };
  ChannelThreadsState copyWith(Changes changes) const;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  int count() const { return static_cast<int>(threads.size()); }
};

// A channel's threads: the first page of the server's list, kept current by
// the channel's thread-event stream, which reopens through its own backoff
// (reloading the list first) after an error or an end.
class ChannelThreadsNotifier : public state::Notifier<ChannelThreadsState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ChannelThreadsState state READ state NOTIFY changed)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    Scheduler* scheduler = nullptr;  // the reconnect backoff
    unsigned reconnectSeed = std::random_device{}();
  };

  ChannelThreadsNotifier(QString channelId, Services services, QObject* parent = nullptr);
  ~ChannelThreadsNotifier() override;

  // Starts the first load (not awaited); the event stream opens after it.
  void start();
  // Closes the stream and stops the backoff; nothing publishes afterwards.
  void dispose();

  QList<models::ThreadInfo> threadsForParent(const QString& parentMessageId) const;
  // One stream event. Also for tests.
  void apply(const models::ThreadEvent& event);

  const QString& channelId() const { return channelId_; }
  bool streamOpen() const { return static_cast<bool>(stream_); }
  const ReconnectionHelper& reconnector() const { return reconnector_; }

 private:
  QCoro::Task<> bootstrap();
  QCoro::Task<> recoverAndSubscribe();
  void subscribe();
  void publishThreads(QList<models::ThreadInfo> threads,
                      std::optional<bool> isLoading = std::nullopt);

  QString channelId_;
  Services services_;
  ReconnectionHelper reconnector_;
  std::shared_ptr<void> stream_;
  bool disposed_ = false;
  TaskScope tasks_;  // last: ends first
};

// The state of a channel's thread panel: closed, in create mode for a parent
// message, or one open thread with its messages in display order.
struct ActiveThreadState {
  Q_GADGET
  Q_PROPERTY(bool isClosed READ isClosed CONSTANT)
  Q_PROPERTY(bool isCreating READ isCreating CONSTANT)
  Q_PROPERTY(bool isOpen READ isOpen CONSTANT)
  Q_PROPERTY(QString threadId READ threadId CONSTANT)
  Q_PROPERTY(QString threadName READ threadName CONSTANT)
  Q_PROPERTY(QString pendingParentText READ parentText CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  std::optional<models::ThreadInfo> thread;
  std::optional<QString> pendingParentMessageId;
  std::optional<QString> pendingParentText;
  QList<models::ChatMessage> messages;
  bool isLoading = false;
  std::optional<QString> error;

  struct Changes {
    std::optional<QList<models::ChatMessage>> messages;
    std::optional<bool> isLoading;
    std::optional<QString> error;  // never carried over
  };
  // Keeps the thread and the pending parent.
  ActiveThreadState copyWith(Changes changes) const;

  bool isOpen() const { return thread.has_value(); }
  bool isCreating() const { return !thread && pendingParentMessageId.has_value(); }
  bool isClosed() const { return !thread && !pendingParentMessageId; }
  QString threadId() const { return thread ? thread->id : QString(); }
  QString threadName() const { return thread ? thread->name : QString(); }
  QString parentText() const { return pendingParentText.value_or(QString()); }
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// A channel's thread panel: enters create mode, creates the thread, opens a
// thread (its stream before its first page, so nothing posted meanwhile is
// lost) and follows its messages. The message stream reopens through the
// notifier's own backoff, with a refetch, after an error and after an end.
class ActiveThreadNotifier : public state::Notifier<ActiveThreadState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ActiveThreadState state READ state NOTIFY changed)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    Scheduler* scheduler = nullptr;
    unsigned reconnectSeed = std::random_device{}();
  };

  ActiveThreadNotifier(QString channelId, Services services, QObject* parent = nullptr);
  ~ActiveThreadNotifier() override;

  void startCreating(const QString& parentMessageId, const QString& parentText);
  // Creates the thread on the pending parent and opens it; none outside
  // create mode (nothing is sent) and on failure (the state's error).
  QCoro::Task<std::optional<models::ThreadInfo>> confirmCreate(QString name);
  // Completes when the first page is merged (or has failed); nothing when
  // the thread is open already.
  QCoro::Task<> open(models::ThreadInfo thread);
  Q_INVOKABLE void close();
  void dispose();

  const QString& channelId() const { return channelId_; }
  bool streamOpen() const { return static_cast<bool>(stream_); }
  const ReconnectionHelper& reconnector() const { return reconnector_; }

 private:
  bool isOpenThread(const QString& threadId) const {
    return !disposed_ && state().thread && state().thread->id == threadId;
  }
  void stopFollowing();
  void subscribeMessages(const QString& threadId);
  void receive(const models::ChatMessage& message);
  void scheduleThreadReconnect(const QString& threadId);
  QCoro::Task<> recoverMessages(QString threadId);

  QString channelId_;
  Services services_;
  ReconnectionHelper reconnector_;
  std::shared_ptr<void> stream_;
  bool disposed_ = false;
  TaskScope tasks_;  // last: ends first
};

// Both auto-dispose families keyed by channel id; the account reset
// ("channelThreadsProvider", "activeThreadProvider") rebuilds every member.
extern const state::Family<ChannelThreadsNotifier, QString> channelThreadsProvider;
extern const state::Family<ActiveThreadNotifier, QString> activeThreadProvider;

void registerThreadStateResets();

}  // namespace marlune
