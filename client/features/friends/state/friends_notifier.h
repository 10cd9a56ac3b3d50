#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/models/friends/friend_models.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/answer.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"
#include "features/friends/state/friends_state.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <utility>

namespace marlune {
class FriendEvent;
class MessageDatabase;
}  // namespace marlune

namespace marlune::api {
class GrpcClient;
template <typename Item>
class ServerStream;
}  // namespace marlune::api

namespace marlune {

// Thrown by addFriendByTag when no user has the tag.
class AddFriendNotFoundException : public std::exception {
 public:
  const char* what() const noexcept override { return "No user with that tag"; }
};

// One friend notice, as the toast and the desktop notification show it.
struct FriendNotice {
  enum class Kind { request, accepted, online };
  Kind kind = Kind::request;
  QString username;
  QString payload;    // what a tap hands to the router ("" for none)
  QString channelId;  // accepted: the direct message with the new friend
  bool operator==(const FriendNotice&) const = default;
};

// Owns FriendsState ("friendsState"): the first state from the friends cache,
// the full load with its retries, the friend actions, the friend-event
// stream, the friends' presence and the heartbeat. One object per account:
// the account reset disposes it.
class FriendsNotifier : public state::Notifier<FriendsState>, public api::Resyncable {
  Q_OBJECT
  Q_PROPERTY(marlune::FriendsState state READ state NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* friendRows READ friendRows CONSTANT)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    api::ConnectionRecoveryService* recovery = nullptr;  // registered while alive
    Scheduler* scheduler = nullptr;  // retries, the delayed refresh, the heartbeat, the clock
    MessageDatabase* cache = nullptr;
    std::optional<QString> currentUserId;
    // The shared presence stream; the subscription ends it for this listener.
    std::function<state::Subscription(std::function<void(const models::PresenceUpdate&)>)>
        subscribePresence;
    // The channels state: the friends map, a channel as known now, a new channel.
    std::function<void(const QHash<QString, QString>&)> updateFriendsMap;
    std::function<std::optional<models::ChannelInfo>(const QString& channelId)> knownChannel;
    std::function<QCoro::Task<>(models::ChannelInfo)> addChannel;
    // Makes sure a direct message's end-to-end keys exist.
    std::function<QCoro::Task<>(QString channelId, QStringList members)> fetchChannelKeys;
    // Someone's identity changed: their member entries and profile are fetched again.
    std::function<void(const QString& userId)> identityChanged;
    // Whether a notice of a kind may show; all allowed when not given.
    std::function<NotificationSettings()> switches;
    std::function<bool()> windowFocused;
    std::function<void(const FriendNotice&)> toast;
    std::function<void(const FriendNotice&)> desktop;
    unsigned randomSeed = std::random_device{}();
  };

  static constexpr int kHeartbeatMs = 20'000;
  static constexpr int kHeartbeatJitterMs = 2'000;
  static constexpr std::int64_t kOnlineNoticeGapMs = 300'000;
  static constexpr int kSoftRefreshDelayMs = 1'000;

  explicit FriendsNotifier(Services services, QObject* parent = nullptr);
  ~FriendsNotifier() override;

  // Rows of the friends list, close friends first, by user id.
  state::KeyedListModel* friendRows() { return &rows_; }
  const state::KeyedListModelOf<FriendTileData>& friendRowModel() const { return rows_; }

  // The full load; never throws. Also starts the presence listener, the
  // friend-event stream and the heartbeat when they have not started yet.
  QCoro::Task<> loadFriends();
  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("FriendsNotifier"); }
  // Ends everything the notifier runs: the recovery registration, both
  // subscriptions, the heartbeat, the delayed refresh and both backoffs. The
  // provider calls it when it is disposed (the object itself goes later).
  void teardown();
  // Set by the friends panel before it loads.
  void setCurrentUserId(const QString& userId) { currentUserId_ = userId; }

  // Actions: each changes the state once the server answered. Failures end
  // in `error`, except addFriendByTag (thrown) and setCloseFriend (both).
  QCoro::Task<> sendFriendRequest(QString userId);
  QCoro::Task<models::FriendInfo> addFriendByTag(QString username, QString discriminator);
  QCoro::Task<> acceptFriendRequest(QString requestId);
  QCoro::Task<> rejectFriendRequest(QString requestId);
  QCoro::Task<> cancelFriendRequest(QString requestId);
  QCoro::Task<> removeFriend(QString userId);
  QCoro::Task<> setCloseFriend(QString userId, bool isClose);

  // ----- what views call; every call answers an Answer -----
  // The panel's first step: the signed-in user's id, then a load.
  Q_INVOKABLE marlune::Answer* start(const QString& currentUserId);
  Q_INVOKABLE marlune::Answer* reload();
  // The friend actions above; their failures end in `error` (setClose also
  // fails its answer).
  Q_INVOKABLE marlune::Answer* accept(const QString& requestId);
  Q_INVOKABLE marlune::Answer* reject(const QString& requestId);
  Q_INVOKABLE marlune::Answer* cancelRequest(const QString& requestId);
  Q_INVOKABLE marlune::Answer* sendRequest(const QString& userId);
  Q_INVOKABLE marlune::Answer* unfriend(const QString& userId);
  Q_INVOKABLE marlune::Answer* setClose(const QString& userId, bool isClose);
  // A full tag's look-up and request: answers "Friend request sent to
  // name#1234" as the server spells the user; fails with "No user with that
  // tag" or "Could not send request: " and the error. The form is checked first.
  Q_INVOKABLE marlune::Answer* addByTag(const QString& tag);
  // Blocks the user: answers "<name> has been blocked.", or fails with
  // "Could not block <name>.". Nothing local changes.
  Q_INVOKABLE marlune::Answer* block(const QString& userId, const QString& username);
  // The direct message with the user: the known channel when given, else the
  // server's (existing or new), added to the channels state; answers its id.
  Q_INVOKABLE marlune::Answer* openDm(const QString& userId, const QString& knownChannelId = {});

  // (Re)opens the friend-event stream; (re)subscribes to the shared presence.
  void startFriendEventStream();
  void startPresenceStream();

  // The handlers, also for tests that feed items without a stream.
  void handleFriendEvent(const models::FriendEventUpdate& event);
  void handlePresenceUpdate(const models::PresenceUpdate& update);

  // For tests.
  void setStateForTest(FriendsState next) { setState(std::move(next)); }
  bool loadRetryPending() const { return loadReconnect_.isPending(); }
  bool eventReconnectPending() const { return eventReconnect_.isPending(); }
  int eventReconnectAttempts() const { return eventReconnect_.attemptCount(); }
  bool eventStreamOpen() const;
  bool presenceSubscribed() const { return presenceSub_.active(); }
  bool heartbeatRunning() const { return heartbeatTimer_ != 0; }
  const QHash<QString, models::UserStatus>& pendingStatuses() const { return pendingStatuses_; }
  // The last friend-online notice per user, on the scheduler's clock.
  const QHash<QString, std::int64_t>& lastOnlineNotice() const { return lastOnlineNotice_; }

 private:
  QCoro::Task<QString> dmChannelWith(QString userId);
  QCoro::Task<QString> blockTask(QString userId, QString username);
  QCoro::Task<QString> addByTagTask(QString username, QString discriminator);
  QCoro::Task<> softRefreshFriends();
  void scheduleSoftRefresh();
  // Applies remembered statuses to a server list and forgets them.
  QList<models::FriendInfo> reconcile(QList<models::FriendInfo> listed, bool soft);
  void publishFriendsMap();
  // Sets `error` from a failed action.
  void failWith(const std::exception_ptr& error);

  void scheduleFriendEventReconnect();
  QCoro::Task<> setUpDmChannel(models::FriendInfo friendInfo, QString channelId,
                               std::optional<models::ChannelInfo> knownBefore);
  void applyIdentityUpdate(const models::PresenceUpdate& update);
  bool noticeAllowed(NotificationKind kind) const;
  void notify(const FriendNotice& notice);

  void startHeartbeat();
  void scheduleNextHeartbeat();
  void beat();

  Services services_;
  std::optional<QString> currentUserId_;
  QHash<QString, models::UserStatus> pendingStatuses_;
  QHash<QString, std::int64_t> lastOnlineNotice_;
  std::optional<std::int64_t> lastHeartbeatAt_;
  Scheduler::TimerId heartbeatTimer_ = 0;
  Scheduler::TimerId softRefreshTimer_ = 0;
  state::Subscription presenceSub_;
  std::unique_ptr<api::ServerStream<::marlune::FriendEvent>> friendEventSub_;
  ReconnectionHelper eventReconnect_;
  ReconnectionHelper loadReconnect_;
  std::mt19937 random_;
  bool disposed_ = false;
  bool registered_ = false;
  state::KeyedListModelOf<FriendTileData> rows_;
  state::Subscription mirror_;
  TaskScope tasks_;  // last: ends before anything a call uses
};

}  // namespace marlune
