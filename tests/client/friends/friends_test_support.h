/*
 * Lets a test play the server, the clock and the rest of the client around one friends notifier.
 * SetUp makes three accounts, lists them in the fake server's directory and signs the client in as
 * the first; a test then fills the server's lists, calls make() and load(), and reads the outcome
 * from now() and the recording vectors. The lists must be filled before load() to be in its
 * answer, and now() and load() need the notifier that make() creates. The people store is shared
 * with the fake server, so changes to it are made under its mutex.
 */
#pragma once

#include "core/database/message_database.h"
#include "core/providers/presence/presence_stream.h"
#include "fake_auth_accounts.h"
#include "fake_people_store.h"
#include "features/friends/state/friends_notifier.h"
#include "servers_test_support.h"

#include "marlune/friends.pb.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlune::friends_testing {

using namespace servers_testing;

// gRPC method paths: a slash, package and service, a slash and the method. Calls are counted,
// refused and streamed by these strings, so they must match the service definitions exactly.
inline const std::string kListFriends = "/marlune.FriendService/ListFriends";
inline const std::string kListRequests = "/marlune.FriendService/ListFriendRequests";
inline const std::string kFriendEvents = "/marlune.FriendService/StreamFriendEvents";
inline const std::string kPresence = "/marlune.PresenceService/SubscribeToPresence";
inline const std::string kHeartbeat = "/marlune.PresenceService/Heartbeat";
inline const QString kCacheKey = QString(64, QLatin1Char('6'));

inline models::FriendInfo friendInfo(const QString& id,
                                     models::UserStatus status = models::UserStatus::offline,
                                     bool close = false) {
  models::FriendInfo f;
  f.id = id;
  f.username = id + QStringLiteral("-name");
  f.status = status;
  f.isCloseFriend = close;
  return f;
}

// The name is built as in friendInfo, u1 becoming u1-name, so an update for such a friend does not
// rename them. For the accounts made in SetUp it differs from their names on the server.
inline models::PresenceUpdate presence(
    const QString& userId, models::UserStatus status, bool snapshot = false,
    models::PresenceUpdateType type = models::PresenceUpdateType::updated) {
  models::PresenceUpdate u;
  u.type = type;
  u.userId = userId;
  u.username = userId + QStringLiteral("-name");
  u.status = status;
  u.isSnapshot = snapshot;
  return u;
}

inline QStringList idsOf(const QList<models::FriendInfo>& list) {
  QStringList ids;
  for (const auto& f : list) ids << f.id;
  return ids;
}
inline QStringList idsOf(const QList<models::FriendRequest>& list) {
  QStringList ids;
  for (const auto& r : list) ids << r.id;
  return ids;
}

// A friends notifier over the fake server, signed in as "alice" (a signed-up
// account of the fake), with a real temporary cache, a fake clock and
// recording sinks for the channels state, the keys and the two notice kinds.
class FriendsTest : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    cache.openAtPath(dir.path(), kCacheKey);
    auto& accounts = state().extension<fake::FakeAuthAccounts>();
    me = accounts.addAccount("alice@example.com", "pw", "alice");
    bob = accounts.addAccount("bob@example.com", "pw", "bob");
    carol = accounts.addAccount("carol@example.com", "pw", "carol");
    {
      // setServerFriends copies its friends from this directory, so an account left out here could
      // not be listed as a friend.
      std::lock_guard lock(people().mutex);
      for (const auto& [id, name] : {std::pair{me, "alice"}, {bob, "bob"}, {carol, "carol"}}) {
        ::marlune::User u;
        u.set_id(id);
        u.set_username(name);
        u.set_discriminator("0001");
        people().directory.push_back(u);
      }
    }
    auto [access, refresh] = state().issueTokens(me);
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
  }
  void disposeOwners() override {
    // The notifier goes first because it may hold a subscription to the presence stream, and its
    // services point to the client, the cache and the scheduler.
    notifier.reset();
    presenceStream.reset();
  }

  FriendsNotifier& make(unsigned seed = 7) {
    FriendsNotifier::Services s;
    s.client = client.get();
    s.recovery = recovery.get();
    s.scheduler = &scheduler;
    s.cache = &cache;
    s.currentUserId = qme();
    // The stream is made at the first subscription and kept, so a second notifier from make()
    // joins it instead of opening its own.
    s.subscribePresence = [this](std::function<void(const models::PresenceUpdate&)> onUpdate) {
      if (!presenceStream) {
        presenceStream = std::make_unique<PresenceStreamNotifier>(*client, scheduler, 11);
      }
      return presenceStream->listen(std::move(onUpdate));
    };
    s.updateFriendsMap = [this](const QHash<QString, QString>& map) { friendsMaps.push_back(map); };
    s.knownChannel = [this](const QString& id) -> std::optional<models::ChannelInfo> {
      for (const auto& c : knownChannels) {
        if (c.id == id) return c;
      }
      return std::nullopt;
    };
    // The coroutine takes its argument by value, so its frame owns it, and it returns without
    // suspending.
    s.addChannel = [this](models::ChannelInfo channel) -> QCoro::Task<> {
      addedChannels.push_back(channel);
      co_return;
    };
    s.fetchChannelKeys = [this](QString channelId, QStringList members) -> QCoro::Task<> {
      keyRequests.push_back({channelId, members});
      co_return;
    };
    s.identityChanged = [this](const QString& userId) { identityChanges << userId; };
    // Switches and focus are read through callbacks, so a test can change the members after make()
    // and the next notice obeys.
    s.switches = [this] { return switches; };
    s.windowFocused = [this] { return focused; };
    s.toast = [this](const FriendNotice& n) { toasts.push_back(n); };
    s.desktop = [this](const FriendNotice& n) { desktops.push_back(n); };
    s.randomSeed = seed;
    // On a repeated call the new notifier is built before the assignment destroys the old one, so
    // both exist for a moment.
    notifier = std::make_unique<FriendsNotifier>(std::move(s));
    return *notifier;
  }
  const FriendsState& now() const { return notifier->state(); }
  void load() { await(notifier->loadFriends()); }

  fake::FakePeopleStore& people() { return state().extension<fake::FakePeopleStore>(); }
  QString qme() const { return QString::fromStdString(me); }
  QString qbob() const { return QString::fromStdString(bob); }
  QString qcarol() const { return QString::fromStdString(carol); }
  // `account`'s friends on the server: the users of the directory with those ids.
  void setServerFriends(const std::string& account, const std::vector<std::string>& ids,
                        int status = ::marlune::USER_STATUS_OFFLINE) {
    std::lock_guard lock(people().mutex);
    auto lists = people().of(account);
    lists.friends.clear();
    // The new list follows the order of ids; an id missing from the directory is skipped silently.
    // The one status applies to all the friends listed.
    for (const auto& id : ids) {
      for (const auto& u : people().directory) {
        if (u.id() == id) {
          auto f = u;
          f.set_status(static_cast<::marlune::UserStatus>(status));
          lists.friends.push_back(f);
        }
      }
    }
  }
  void addServerRequest(const std::string& id, const std::string& from, const std::string& to) {
    std::lock_guard lock(people().mutex);
    ::marlune::FriendRequest r;
    r.set_id(id);
    r.set_from_user_id(from);
    // Names cover the three accounts; an id other than alice's or bob's is taken for carol's.
    r.set_from_username(from == me ? "alice" : from == bob ? "bob" : "carol");
    r.set_to_user_id(to);
    r.set_to_username(to == me ? "alice" : to == bob ? "bob" : "carol");
    people().requests.push_back(r);
  }
  // A second client signed in as `account`, for changes made by someone else.
  std::unique_ptr<api::GrpcClient> clientFor(const std::string& account) {
    auto other = std::make_unique<api::GrpcClient>(testing::configFor(*server));
    auto [access, refresh] = state().issueTokens(account);
    other->accessToken = QString::fromStdString(access);
    other->refreshToken = QString::fromStdString(refresh);
    return other;
  }

  QTemporaryDir dir;
  MessageDatabase cache;
  std::string me, bob, carol;
  std::unique_ptr<PresenceStreamNotifier> presenceStream;
  std::vector<QHash<QString, QString>> friendsMaps;
  std::vector<models::ChannelInfo> knownChannels;
  std::vector<models::ChannelInfo> addedChannels;
  struct KeyRequest {
    QString channelId;
    QStringList members;
  };
  std::vector<KeyRequest> keyRequests;
  QStringList identityChanges;
  NotificationSettings switches;
  bool focused = true;
  std::vector<FriendNotice> toasts;
  std::vector<FriendNotice> desktops;
  // Declared last and so destroyed first, while the stream, the cache and the vectors its
  // callbacks write to still exist.
  std::unique_ptr<FriendsNotifier> notifier;
};

}  // namespace marlune::friends_testing
