#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/models/user.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/answer.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace marlune {
class ChannelEvent;
class ChatMessage;
class MentionEvent;
class MessageDatabase;
struct MessageNotification;
}  // namespace marlune

namespace marlune::models {
struct PresenceUpdate;
struct ChatMessage;
struct MentionEvent;
}  // namespace marlune::models

namespace marlune::api {
class GrpcClient;
struct ChannelOrderRecord;
struct ChannelUpdate;
template <typename Item>
class ServerStream;
}  // namespace marlune::api

namespace marlune {

// Each server's channel list, in the order servers were first added.
class ServerChannelMap {
 public:
  // The server's list, or none when the server has no known channels.
  const QList<models::ChannelInfo>* find(const QString& serverId) const;
  // Replaces the server's list; a new server goes last.
  void set(const QString& serverId, QList<models::ChannelInfo> channels);
  const QStringList& serverIds() const { return order_; }
  qsizetype size() const { return order_.size(); }
  bool isEmpty() const { return order_.isEmpty(); }

 private:
  QStringList order_;
  QHash<QString, QList<models::ChannelInfo>> lists_;
};

// The client's one picture of channels: every known server's channels, the
// direct messages, the selection, the counts and the last-message times.
// Replaced whole; a copy never keeps `error` unless it gives one.
struct ChannelsState {
  Q_GADGET
  Q_PROPERTY(QString selectedChannelId READ selectedChannelIdText CONSTANT)
  Q_PROPERTY(bool hasSelection READ hasSelection CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(bool isReconnecting MEMBER isReconnecting CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(QString selectedChannelType READ selectedChannelType CONSTANT)
  Q_PROPERTY(QString shownChannelId READ shownChannelId CONSTANT)
  Q_PROPERTY(QString selectedChannelName READ selectedChannelName CONSTANT)
 public:
  ServerChannelMap channelsByServer;
  QList<models::ChannelInfo> dmChannels;
  std::optional<QString> selectedChannelId;
  bool isLoading = false;        // a load runs with nothing to show
  std::optional<QString> error;  // a refused load or a failed channel action
  bool isReconnecting = false;   // the last load failed and a retry is scheduled
  QHash<QString, qint64> unreadCounts;
  QHash<QString, qint64> mentionCounts;
  QHash<QString, qint64> lastMessageAt;  // epoch ms of the newest known message; only raised

  struct Changes {
    std::optional<ServerChannelMap> channelsByServer;
    std::optional<QList<models::ChannelInfo>> dmChannels;
    std::optional<QString> selectedChannelId;
    bool clearSelectedChannel = false;  // wins over a given id
    std::optional<bool> isLoading;
    std::optional<QString> error;  // never carried over
    std::optional<bool> isReconnecting;
    std::optional<QHash<QString, qint64>> unreadCounts;
    std::optional<QHash<QString, qint64>> mentionCounts;
    std::optional<QHash<QString, qint64>> lastMessageAt;
  };
  ChannelsState copyWith(Changes changes) const;

  // Direct messages first, then each server's list in map order.
  std::optional<models::ChannelInfo> channelById(const QString& channelId) const;
  // Empty for an empty id or an unknown server.
  QList<models::ChannelInfo> channelsFor(const QString& serverId) const;
  std::optional<models::ChannelInfo> selectedChannel() const;

  QString selectedChannelIdText() const { return selectedChannelId.value_or(QString()); }
  // The selected channel's id and type when such a channel is known; "" otherwise.
  QString shownChannelId() const;
  QString selectedChannelType() const;
  QString selectedChannelName() const;
  bool hasSelection() const { return selectedChannelId.has_value(); }
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// Same length and, place by place, the same id, name, type and members.
bool channelListsEqual(const QList<models::ChannelInfo>& a, const QList<models::ChannelInfo>& b);

// Every listed channel whose members are empty takes the members of the
// current channel with the same id, when it has any.
QList<models::ChannelInfo> mergeServerChannelMembers(const QList<models::ChannelInfo>& listed,
                                                     const QList<models::ChannelInfo>& current);

// A channel's effective notification level.
enum class NotificationLevelValue { none, mentionsOnly, all };

// The user's notification switches.
using NotificationSwitches = NotificationSettings;

// What views call on the channels state; every call answers an Answer.
class ChannelsQmlOperations : public state::Notifier<ChannelsState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ChannelsState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  // "" leaves no channel selected (the friends view under Home).
  Q_INVOKABLE marlune::Answer* selectChannel(const QString& channelId);
  // Selects the new channel; a failure sets `error` and still answers.
  Q_INVOKABLE marlune::Answer* createChannel(const QString& name, const QString& type,
                                             const QString& serverId);
  // Loads the server's channels again ("" for the direct messages).
  Q_INVOKABLE marlune::Answer* retryLoad(const QString& serverId);
};

// Owns ChannelsState ("channelsState"). One object for the container's life:
// `rebuild` runs whenever the signed-in flag changes, and the private data
// (friends, naming, locally added direct messages) survives it.
class ChannelsNotifier : public marlune::ChannelsQmlOperations, public api::Resyncable {
  Q_OBJECT

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    api::ConnectionRecoveryService* recovery = nullptr;  // registered while built
    Scheduler* scheduler = nullptr;                      // reconnects and the deferred first load
    MessageDatabase* cache = nullptr;  // reads nothing, writes nothing when closed
    std::function<bool()> signedIn;
    std::function<std::optional<models::User>()> currentUser;
    // The servers state: the selected server and the user's servers in list order.
    std::function<std::optional<QString>()> selectedServerId;
    std::function<QStringList()> serverIds;
    // After a server load: its categories and emoji (not awaited).
    std::function<void(const QString& serverId)> serverLoaded;
    // After a load while direct messages are known: their key rotation.
    std::function<void(const QList<models::ChannelInfo>& dms)> dmsLoaded;
    // The shared presence stream; the subscription ends it for this listener.
    std::function<state::Subscription(std::function<void(const models::PresenceUpdate&)>)>
        subscribePresence;
    // The voice session: its channel (none when not in voice) and a participant who left.
    std::function<std::optional<QString>()> voiceChannelId;
    std::function<void(const QString& userId)> removeVoiceParticipant;
    // Hidden direct messages: brings one back into the list.
    std::function<void(const QString& channelId)> unhideDm;
    // Makes sure a direct message's end-to-end keys exist.
    std::function<QCoro::Task<>(QString channelId, QStringList members)> fetchChannelKeys;
    // Category events go to the categories state.
    std::function<void(const models::ChannelEvent&)> categoryEvent;

    // What decides a message notification.
    std::function<NotificationLevelValue(const QString& channelId,
                                         const std::optional<QString>& serverId, bool isDm)>
        effectiveLevel;
    std::function<NotificationSwitches()> switches;
    std::function<models::Mood()> mood;
    std::function<bool(const QString& userId)> isCloseFriend;
    std::function<bool()> windowFocused;
    // The content of an encrypted message, or its placeholder text.
    std::function<QString(const models::ChatMessage&)> decryptedContent;
    // The in-app toast (a tap hands the payload, when there is one, to the router)
    // and the desktop notification.
    std::function<void(const QString& icon, const QString& title, const QString& body,
                       const std::optional<QString>& tapPayload)>
        toast;
    std::function<void(const MessageNotification&)> desktop;
    unsigned reconnectSeed = std::random_device{}();
  };

  explicit ChannelsNotifier(Services services, QObject* parent = nullptr);
  ~ChannelsNotifier() override;

  // Disposes what the last build opened, then builds for the current sign-in:
  // signed out, the empty state; signed in, the cached direct messages, and
  // right after, the selected server's load and a prefetch of every server.
  void rebuild();

  // A server load for a non-empty id, else a direct-message load. Failures
  // are handled inside: codes 16 and 7 set `error`, others retry.
  QCoro::Task<> loadChannels(std::optional<QString> serverId = std::nullopt);
  // Replaces the friends map and names every direct message again.
  void updateFriendsMap(const QHash<QString, QString>& friends);
  void setCurrentUser(const QString& userId, const QString& username);

  // Followed by the provider: the selected server and the user's servers.
  void selectedServerChanged(const std::optional<QString>& serverId);
  void serverIdsChanged(const QStringList& serverIds);
  void userChanged(const std::optional<models::User>& user);

  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("ChannelsNotifier"); }

  // Selection and edits. The four server calls set `error` on failure and
  // change nothing else; updateChannel then fails for its caller as well.
  void selectChannel(const QString& channelId);
  void deselectChannel();
  void clearUnread(const QString& channelId);
  void clearMention(const QString& channelId);
  // A channel created or announced elsewhere; a known id changes nothing.
  QCoro::Task<> addChannel(models::ChannelInfo channel);
  QCoro::Task<> createChannel(QString name, QString type, QString serverId);
  QCoro::Task<> updateChannel(QString channelId, api::ChannelUpdate changes);
  QCoro::Task<> deleteChannel(QString channelId);
  QCoro::Task<> leaveDmChannel(QString channelId);

  // Every channel of the server that an entry names takes the entry's
  // category and position, shown at once; nothing without a loaded list.
  void applyOptimisticChannelReorder(const QString& serverId,
                                     const QList<api::ChannelOrderRecord>& entries);

  // Fills the lists of servers that are not selected, three at a time.
  QCoro::Task<> prefetchServers(QStringList serverIds);

  // Counting: the selected channel never counts.
  void incrementUnread(const QString& channelId);
  void incrementMention(const QString& channelId);
  // Raises the channel's last-message time (and the cached direct message's).
  void bumpLastMessageAt(const QString& channelId, qint64 timeMs);
  // The focus summary: leaving deep focus shows what arrived meanwhile.
  void moodChanged(models::Mood previous, models::Mood next);

  // The stream handlers, also for tests that feed items without a stream.
  void handleMessage(const models::ChatMessage& message);
  void handleMention(const models::MentionEvent& mention);
  void handleChannelEvent(const models::ChannelEvent& event);
  void handlePresence(const models::PresenceUpdate& update);

  // For tests.
  bool eventStreamOpen() const { return static_cast<bool>(eventStream_); }
  bool presenceSubscribed() const { return presence_.active(); }
  bool allMessagesOpen() const { return static_cast<bool>(allMessages_); }
  bool mentionsOpen() const { return static_cast<bool>(mentions_); }
  std::optional<qint64> lastSeenMs() const { return lastSeen_; }
  bool isPrefetched(const QString& serverId) const { return prefetched_.contains(serverId); }
  bool loadRetryPending() const { return loadReconnect_.isPending(); }
  const QSet<QString>& locallyAddedDms() const { return locallyAddedDms_; }

 protected:
  // The direct-message name from the friends map, when it can be resolved.
  // The first member that is not the current user (the first when all are).
  QString otherDmMember(const models::ChannelInfo& channel) const;
  models::ChannelInfo resolveDmChannelName(const models::ChannelInfo& channel);
  void resolveAllDmNames();
  QCoro::Task<> hydrateVoiceOccupancy(QString serverId);
  QCoro::Task<> prefetchServerChannels(QString serverId);
  void publishServerList(const QString& serverId, QList<models::ChannelInfo> channels);
  void writeServerCache(const QString& serverId, const QList<models::ChannelInfo>& channels);
  void writeDmCache();
  void dispose();
  bool signedIn() const;
  std::optional<QString> selectedServer() const;
  QCoro::Task<> loadAfterBuild();
  void openStreams();
  void startEventStream();
  void subscribePresence();
  void startAllMessagesStream();
  void restartAllMessagesStream();
  void startMentionStream();
  std::optional<QString> myUserId() const;

  // The list operations the edits and the channel-event stream share.
  void insertChannel(const models::ChannelInfo& channel);
  void replaceChannel(const models::ChannelInfo& channel);
  void removeChannel(const QString& channelId);
  // Adds a channel unless known: named, inserted, a direct message
  // remembered as added here and cached. False when it was known.
  bool addNewChannel(const models::ChannelInfo& channel);
  void updateChannelMember(const QString& userId, const std::optional<QString>& channelId,
                           bool add);
  void removeUserFromAllChannels(const QString& userId);
  // Sets `error` from a failed channel action.
  void failWith(const std::exception_ptr& error);
  void unhide(const QString& channelId);

  Services services_;
  bool registered_ = false;
  QString currentUserId_;
  QString currentUsername_;
  QHash<QString, QString> friends_;
  QSet<QString> resolvedDms_;
  QSet<QString> locallyAddedDms_;
  QSet<QString> prefetched_;
  std::uint64_t build_ = 0;  // counts builds: work of an earlier one ends quietly
  ReconnectionHelper loadReconnect_;
  ReconnectionHelper eventReconnect_;
  std::unique_ptr<api::ServerStream<::marlune::ChannelEvent>> eventStream_;
  state::Subscription presence_;
  ReconnectionHelper allReconnect_;
  ReconnectionHelper mentionReconnect_;
  std::unique_ptr<api::ServerStream<::marlune::ChatMessage>> allMessages_;
  std::unique_ptr<api::ServerStream<::marlune::MentionEvent>> mentions_;
  std::optional<qint64> lastSeen_;
  std::optional<std::int64_t> lastSummaryMs_;
  Scheduler::TimerId deferredLoad_ = 0;
  TaskScope tasks_;  // last: ends before anything a load uses
};

// The container's channels state; lives as long as the container and builds
// again when the signed-in flag changes.
extern const state::Provider<ChannelsNotifier> channelsStateProvider;

// Lets views read the channels and categories states by name.
void exposeChannelsProvidersToQml();

}  // namespace marlune
