#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/emoji_models.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

struct EmojiState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  QList<models::CustomEmojiInfo> emojis;  // loaded, possibly of several servers
  bool isLoading = false;
  std::optional<QString> error;  // of the last failed load; any change without one clears it
  QHash<QString, models::CustomEmojiInfo> resolvedCache;  // looked up by id

  // The first loaded emoji with that id, else the looked-up one.
  std::optional<models::CustomEmojiInfo> findById(const QString& id) const;
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// Custom emoji: loads servers' emoji, follows one server's emoji changes
// through a stream that reopens itself, and looks up ids it does not hold in
// batches 50 ms after the last new id.
class EmojiNotifier : public state::Notifier<EmojiState>, public api::Resyncable {
  Q_OBJECT
  Q_PROPERTY(marlune::EmojiState state READ state NOTIFY changed)

 public:
  static constexpr int kResolveDelayMs = 50;

  EmojiNotifier(api::GrpcClient& client, Scheduler& scheduler, QObject* parent = nullptr);
  ~EmojiNotifier() override;

  // Failures end up in the state's `error`, never thrown.
  QCoro::Task<> loadEmojis(QString serverId);
  QCoro::Task<> loadAllServerEmojis(QStringList serverIds);
  // Opens the server's emoji stream (nothing when it is already the one open)
  // and empties the looked-up emoji.
  void subscribeToServer(const QString& serverId);
  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("EmojiNotifier"); }
  // Fail by throwing; the state changes only through the stream.
  QCoro::Task<> uploadEmoji(QString serverId, QString name, QByteArray imageData,
                            QString contentType);
  QCoro::Task<> deleteEmoji(QString serverId, QString emojiId);
  // Queues the ids neither held nor pending for one lookup 50 ms after the
  // last call that added one.
  void queueResolve(const QStringList& emojiIds);
  std::optional<models::CustomEmojiInfo> findById(const QString& id) const {
    return state().findById(id);
  }

  // Closes the stream and stops every timer; nothing reopens afterwards.
  void dispose();

  std::optional<QString> subscribedServerId() const { return subscribedServerId_; }

 private:
  void applyEvent(const models::EmojiEventInfo& event);
  void scheduleReconnect();
  QCoro::Task<> flushResolve();
  // The one failure path: the log entry and, for loads, the state's error.
  static void logFailure(const QString& prefix, const std::exception_ptr& error);
  void failLoad(const QString& prefix, const std::exception_ptr& error);

  api::GrpcClient& client_;
  Scheduler& scheduler_;
  ReconnectionHelper reconnector_;
  std::shared_ptr<void> stream_;
  std::optional<QString> subscribedServerId_;
  // Ids waiting for the lookup, in the order they came, and as a set.
  QStringList pendingResolveIds_;
  QSet<QString> pendingResolveSet_;
  Scheduler::TimerId resolveTimer_ = 0;
  bool disposed_ = false;
  TaskScope tasks_;  // last: ends first
};

// The custom emoji of the signed-in account: rebuilt when the signed-in user
// changes, so the next account never sees this one's emoji or stream.
extern const state::Provider<EmojiNotifier> emojiProvider;

}  // namespace marlune
