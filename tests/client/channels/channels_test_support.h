/*
 * Builds test channels and runs a real ChannelsNotifier with its surroundings replaced. Each
 * service the notifier calls is a lambda that reads a fixture field, such as the sign-in state, or
 * records the call in one, such as the unhidden ids. A test fills the fake store, calls make(),
 * then load(), and reads now() and the recorded fields. make() has to come before now() and
 * load(), which use the notifier without a null check.
 */
#pragma once

#include "core/database/message_database.h"
#include "core/models/chat/chat_models.h"
#include "core/models/friends/friend_models.h"
#include "core/services/desktop/notification_payloads.h"
#include "fake_channel_store.h"
#include "fake_voice_store.h"
#include "features/channels/state/channels_state.h"
#include "servers_test_support.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

namespace marlune::channels_testing {

using namespace servers_testing;

inline const std::string kListChannels = "/marlune.ChannelService/ListChannels";
inline const std::string kVoiceStates = "/marlune.VoiceSignalingService/ListServerVoiceStates";
inline const QString kCacheKey = QString(64, QLatin1Char('5'));

// Builds a channel as the server would send it; channel() below builds the app's own model of one.
inline ::marlune::Channel wireChannel(const std::string& id, const std::string& type,
                                      const std::string& serverId = {},
                                      std::vector<std::string> members = {},
                                      std::optional<qint64> lastMs = std::nullopt) {
  ::marlune::Channel c;
  c.set_id(id);
  c.set_name("#" + id);
  static const std::map<std::string, ::marlune::ChannelType> types = {
      {"text", ::marlune::CHANNEL_TYPE_TEXT},   {"voice", ::marlune::CHANNEL_TYPE_VOICE},
      {"dm", ::marlune::CHANNEL_TYPE_DM},       {"stage", ::marlune::CHANNEL_TYPE_STAGE},
      {"forum", ::marlune::CHANNEL_TYPE_FORUM},
  };
  // at() throws for a type missing from the table, so a misspelt type stops the test instead of
  // passing as a default.
  c.set_type(types.at(type));
  // An empty server id leaves the field unset, which is how the tests write a direct message. A
  // set but empty field would still report has_server_id().
  if (!serverId.empty()) c.set_server_id(serverId);
  for (const auto& m : members) c.add_members(m);
  if (lastMs) {
    // Splits milliseconds into whole seconds and the rest as nanoseconds: 1500 becomes 1 s and
    // 500,000,000 ns.
    c.mutable_last_message_at()->set_seconds(*lastMs / 1000);
    c.mutable_last_message_at()->set_nanos(static_cast<int>(*lastMs % 1000) * 1'000'000);
  }
  return c;
}

inline models::ChannelInfo channel(const QString& id, const QString& type,
                                   std::optional<QString> serverId = std::nullopt,
                                   QStringList members = {}) {
  models::ChannelInfo c;
  c.id = id;
  c.name = QStringLiteral("#") + id;
  c.type = type;
  c.serverId = std::move(serverId);
  c.members = std::move(members);
  return c;
}

// Keeps the list's order, so comparing the result checks order as well as membership.
inline QStringList idsOf(const QList<models::ChannelInfo>& channels) {
  QStringList ids;
  for (const auto& c : channels) ids << c.id;
  return ids;
}

// A channels notifier over the fake server with a real, temporary cache and
// the servers and sign-in states as plain values the test sets.
class ChannelsTest : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    // A failed assertion returns from SetUp here, before the cache is opened on a folder that does
    // not exist.
    ASSERT_TRUE(dir.isValid());
    cache.openAtPath(dir.path(), kCacheKey);
  }
  void disposeOwners() override {
    // The subscription is let go before the notifier it listens to.
    subscription.reset();
    notifier.reset();
  }

  // Built signed out unless `signedInBuild` (then the cached direct messages
  // show and the first load waits on the fake clock); loads work either way.
  ChannelsNotifier& make(bool signedInBuild = false) {
    // Set before the notifier is constructed, because the signedIn callback below reads this field
    // during the build.
    signedIn = signedInBuild;
    ChannelsNotifier::Services s;
    s.client = client.get();
    s.recovery = recovery.get();
    s.scheduler = &scheduler;
    s.cache = &cache;
    s.signedIn = [this] { return signedIn; };
    // The user follows the sign-in field. The id "me" is the one the tests put among the members
    // of direct messages.
    s.currentUser = [this]() -> std::optional<models::User> {
      if (!signedIn) return std::nullopt;
      models::User u;
      u.id = QStringLiteral("me");
      u.username = QStringLiteral("alice");
      return u;
    };
    s.selectedServerId = [this] { return selectedServer; };
    s.serverIds = [this] { return serverIds; };
    s.serverLoaded = [this](const QString& id) { serversLoaded << id; };
    s.dmsLoaded = [this](const QList<models::ChannelInfo>& dms) { dmsLoaded << idsOf(dms); };
    s.subscribePresence = [this](std::function<void(const models::PresenceUpdate&)> onUpdate) {
      // There is one listener slot, so a new subscription replaces the last listener, while the
      // counter goes on counting.
      presenceListener = std::move(onUpdate);
      ++presenceSubscriptions;
      // Ending the subscription empties the slot again, and calling an empty std::function throws.
      return state::Subscription([this] { presenceListener = nullptr; });
    };
    s.voiceChannelId = [this] { return voiceChannel; };
    s.removeVoiceParticipant = [this](const QString& userId) { removedParticipants << userId; };
    s.categoryEvent = [this](const models::ChannelEvent& e) { categoryEvents << e.type; };
    // A channel without an entry in levels notifies for everything; the server id and the flag are
    // ignored.
    s.effectiveLevel = [this](const QString& channelId, const std::optional<QString>&, bool) {
      return levels.value(channelId, NotificationLevelValue::all);
    };
    s.switches = [this] { return switches; };
    s.mood = [this] { return mood; };
    s.isCloseFriend = [this](const QString& id) { return closeFriends.contains(id); };
    s.windowFocused = [this] { return focused; };
    s.decryptedContent = [](const models::ChatMessage& m) {
      // Only the exact content "sealed:ok" opens, to a text that mentions the signed-in user's
      // name. Anything else gives the failure text.
      return m.encryptedContent == "sealed:ok" ? QStringLiteral("opened @alice")
                                               : QStringLiteral("[Unable to decrypt]");
    };
    s.unhideDm = [this](const QString& id) { unhidden << id; };
    s.toast = [this](const QString& icon, const QString& title, const QString& body,
                     const std::optional<QString>& payload) {
      // A missing payload is recorded as an empty string, so a test cannot tell the two apart.
      toasts.push_back({icon, title, body, payload.value_or(QString())});
    };
    s.desktop = [this](const MessageNotification& n) {
      desktops.push_back(messageNotificationText(n));
    };
    s.reconnectSeed = 3;
    // Runs after the defaults are filled in and before they are moved into the notifier, so it can
    // replace any of them.
    if (adjustServices) {
      adjustServices(s);
    }
    notifier = std::make_unique<ChannelsNotifier>(std::move(s));
    // The test goes on signed in even after a signed-out build. Setting the field alone opens no
    // stream; that takes a rebuild() or resync().
    signedIn = true;
    publishes = 0;
    // Listening starts after construction, so changes published during the build are not counted.
    subscription =
        notifier->listen([this](const ChannelsState&, const ChannelsState&) { ++publishes; });
    return *notifier;
  }
  // Returns the live state. Copy it to compare before and after.
  const ChannelsState& now() const { return notifier->state(); }

  // Replaces the whole stored list; the notifier sees it at its next load.
  void setChannels(std::vector<::marlune::Channel> channels) {
    store().with([&](fake::FakeChannelStore::Data& d) { d.channels = std::move(channels); });
  }
  fake::FakeChannelStore& store() { return state().extension<fake::FakeChannelStore>(); }
  // Adds to the server's reply instead of replacing it: a second call for the same channel leaves
  // two entries. The store's mutex is held for the whole edit.
  void setVoice(const std::string& serverId, const std::string& channelId,
                std::vector<std::string> users) {
    auto& voice = state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(voice.mutex);
    auto& reply = voice.serverVoice[serverId];
    auto* entry = reply.add_channels();
    entry->set_channel_id(channelId);
    for (const auto& u : users) entry->add_participants()->set_user_id(u);
  }
  void load(std::optional<QString> serverId) { await(notifier->loadChannels(std::move(serverId))); }
  // The server ids of every ListChannels request so far ("" for none).
  std::vector<std::string> listedServers() {
    std::vector<std::string> ids;
    for (const auto& call : state().calls(kListChannels)) {
      ::marlune::ListChannelsRequest request;
      request.ParseFromString(call.requestBytes);
      ids.push_back(request.has_server_id() ? request.server_id() : "");
    }
    return ids;
  }

  // Declared before the cache, so that on destruction the database goes first and its folder after
  // it.
  QTemporaryDir dir;
  MessageDatabase cache;
  std::function<void(const models::PresenceUpdate&)> presenceListener;
  int presenceSubscriptions = 0;
  std::optional<QString> voiceChannel;
  QStringList removedParticipants;
  QList<models::ChannelEventType> categoryEvents;
  struct Toast {
    QString icon, title, body, payload;
  };
  QHash<QString, NotificationLevelValue> levels;
  NotificationSwitches switches;
  models::Mood mood = models::Mood::none;
  QSet<QString> closeFriends;
  bool focused = true;
  QStringList unhidden;
  std::vector<Toast> toasts;
  std::vector<NotificationText> desktops;
  bool signedIn = true;
  std::optional<QString> selectedServer;
  QStringList serverIds;
  QStringList serversLoaded;
  QList<QStringList> dmsLoaded;
  int publishes = 0;
  // Replaces services before the notifier is made (the production wiring).
  std::function<void(ChannelsNotifier::Services&)> adjustServices;
  // Declared after the fields its callbacks use and before the subscription: members are destroyed
  // in reverse, so the subscription goes first, then the notifier, then those fields.
  std::unique_ptr<ChannelsNotifier> notifier;
  state::Subscription subscription;
};

}  // namespace marlune::channels_testing
