#pragma once

#include "core/async/task_scope.h"
#include "core/models/chat/chat_models.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

// Every message's reactions heard of since start, in arrival order, at most
// one per (user, emoji). A message whose last reaction went keeps an empty list.
struct ReactionState {
  Q_GADGET
 public:
  QHash<QString, QList<models::Reaction>> reactionsByMessage;

  QList<models::Reaction> reactionsOf(const QString& messageId) const {
    return reactionsByMessage.value(messageId);
  }
};

// The client-wide reactions ("reactionProvider" in the account reset): follows
// the reaction stream of one channel at a time, applies the user's own
// reactions at once and undoes them when the server refuses.
class ReactionNotifier : public state::Notifier<ReactionState>, public api::Resyncable {
  Q_OBJECT
  Q_PROPERTY(marlune::ReactionState state READ state NOTIFY changed)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    api::ConnectionRecoveryService* recovery = nullptr;  // registered while alive; may be none
    Scheduler* scheduler = nullptr;                      // the reconnect backoff
    // The signed-in user's id; none (or empty) without a user.
    std::function<std::optional<QString>()> currentUserId;
    unsigned reconnectSeed = std::random_device{}();
  };

  explicit ReactionNotifier(Services services, QObject* parent = nullptr);
  ~ReactionNotifier() override;

  // Switches the stream to the channel; the state is kept.
  void subscribeToChannel(const QString& channelId);
  // Merges the reactions carried by fetched messages: the incoming ones
  // first, then those already held, each (user, emoji) once.
  void seedReactions(const QHash<QString, QList<models::Reaction>>& byMessage);
  // The user's own reaction, shown before the server answers. ALREADY_EXISTS
  // keeps it, NOT_FOUND undoes it silently, any other failure undoes it and
  // is rethrown. Without a signed-in user nothing happens.
  QCoro::Task<> addReaction(QString messageId, QString emoji);
  // NOT_FOUND keeps it removed; any other failure puts it back (at the end)
  // and is rethrown.
  QCoro::Task<> removeReaction(QString messageId, QString emoji);
  // Drops these messages' lists.
  void pruneMessages(const QStringList& messageIds);

  // Empties the state and reopens the current channel's stream.
  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("ReactionNotifier"); }

  // One stream event; also for tests that feed events without a stream.
  void handleReactionEvent(const models::ReactionEvent& event);
  // Unregisters, closes the stream and stops the backoff; nothing reopens.
  void dispose();

  std::optional<QString> currentUserId() const;
  std::optional<QString> currentChannelId() const { return channelId_; }
  bool streamOpen() const { return static_cast<bool>(stream_); }
  const ReconnectionHelper& reconnector() const { return reconnector_; }

 private:
  bool insertReaction(const QString& messageId, const models::Reaction& reaction);
  std::optional<models::Reaction> removeReactionOf(const QString& messageId, const QString& userId,
                                                   const QString& emoji);
  void openStream(const QString& channelId);
  void scheduleReconnect();

  Services services_;
  ReconnectionHelper reconnector_;
  std::shared_ptr<void> stream_;
  std::optional<QString> channelId_;
  bool registered_ = false;
  bool disposed_ = false;
  TaskScope tasks_;  // last: ends first
};

// The one reaction state of the container (account-scoped).
extern const state::Provider<ReactionNotifier> reactionProvider;

// Groups a message's reactions by emoji: emoji in order of first appearance,
// each with its users in list order.
struct EmojiReactors {
  QString emoji;
  QStringList userIds;
};
QList<EmojiReactors> groupReactionsByEmoji(const QList<models::Reaction>& reactions);

}  // namespace marlune
