// Presence: the one shared subscription and its reopening, the friends'
// statuses and the friend-online notice with its suppression window, identity
// updates, the snapshot from the fake server, and the heartbeat.

#include "friends_test_support.h"

#include <random>

namespace marlune {
namespace {

using namespace friends_testing;
using models::UserStatus;

// Two ways lead into the notifier here: update() hands it an item directly, so the result can be
// checked on the next line, while items sent by the fake server arrive through the stream and have
// to be waited for with spinUntil.
class FriendsPresenceTest : public FriendsTest {
 protected:
  // bob is a friend, offline; the window is in the background.
  void seed() {
    // The server list is filled before load(), which takes it over; bob must be in it, since
    // bobStatus() dereferences his entry without a check. An unfocused window lets desktop notices
    // through, so they can be counted as well as toasts.
    setServerFriends(me, {bob});
    make();
    load();
    focused = false;
  }
  void update(UserStatus status, bool snapshot = false,
              models::PresenceUpdateType type = models::PresenceUpdateType::updated) {
    notifier->handlePresenceUpdate(presence(qbob(), status, snapshot, type));
  }
  // bob's server status, and a full load that takes it.
  void reloadWith(int status) {
    // A load changes bob's status without a presence item, so it leaves the stored notice time
    // alone. That lets a test list him offline again and still be inside the suppression window.
    setServerFriends(me, {bob}, status);
    load();
  }
  UserStatus bobStatus() { return now().friendById(qbob())->status; }
};

TEST_F(FriendsPresenceTest, OneServerSubscriptionServesEveryListenerAndReopensAfterAnEndOrAnError) {
  testing::LogCapture logs;
  PresenceStreamNotifier shared(*client, scheduler, 5);
  std::vector<QString> seen[3];
  std::vector<state::Subscription> subs;
  for (auto& list : seen) {
    subs.push_back(
        shared.listen([&list](const models::PresenceUpdate& u) { list.push_back(u.userId); }));
  }
  auto& stream = state().stream(kPresence);
  ASSERT_TRUE(stream.waitUntilOpen(std::chrono::seconds(20)));
  ::marlune::PresenceUpdate item;
  item.mutable_user_updated()->set_user_id("u1");
  item.mutable_user_updated()->set_status(::marlune::PRESENCE_STATUS_ONLINE);
  stream.push(item.SerializeAsString());
  ASSERT_TRUE(spinUntil([&] { return seen[2].size() == 1; }));
  EXPECT_EQ(seen[0], std::vector<QString>{"u1"});
  EXPECT_EQ(state().callCount(kPresence), 1);

  struct Ending {
    grpc::Status status;
    const char* logged;
  };
  int calls = 1;
  for (const auto& end :
       {Ending{grpc::Status::OK, "Shared presence stream closed, reconnecting..."},
        Ending{grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"),
               "Shared presence stream error: "}}) {
    SCOPED_TRACE(end.logged);
    stream.finish(end.status);
    // The clock may move only once the reopening is scheduled; otherwise the advance would pass
    // with no timer to fire, and the next call would not come.
    ASSERT_TRUE(spinUntil([&] { return shared.reconnectPending(); }));
    EXPECT_TRUE(logs.text().contains(QString::fromLatin1(end.logged)));
    scheduler.advance(40'000);
    ASSERT_TRUE(waitForCalls(kPresence, ++calls));
    ASSERT_TRUE(stream.waitUntilOpen(std::chrono::seconds(20)));
  }
  // Listeners kept their subscriptions across the reopens; nothing is replayed.
  item.mutable_user_updated()->set_user_id("u2");
  // Two items in the list, u1 and u2, mean that the subscription still works after both reopens
  // and that u1 was not delivered again.
  stream.push(item.SerializeAsString());
  ASSERT_TRUE(spinUntil([&] { return seen[1].size() == 2; }));
  std::vector<QString> late;
  auto lateSub =
      shared.listen([&late](const models::PresenceUpdate& u) { late.push_back(u.userId); });
  settle();
  EXPECT_TRUE(late.empty());
}

TEST_F(FriendsPresenceTest, TheSnapshotSetsStatusesWithoutNoticesThenLiveUpdatesFollow) {
  {
    // The block ends the lock before seed(), because setServerFriends takes the same mutex.
    std::lock_guard lock(people().mutex);
    ::marlune::UserPresence p;
    p.set_user_id(bob);
    p.set_username("bob");
    p.set_status(::marlune::PRESENCE_STATUS_ONLINE);
    people().presence[bob] = p;
    p.set_user_id(carol);
    p.set_status(::marlune::PRESENCE_STATUS_AWAY);
    people().presence[carol] = p;
  }
  seed();
  ASSERT_TRUE(spinUntil([&] { return bobStatus() == UserStatus::online; }));
  EXPECT_TRUE(toasts.empty());
  // The snapshot shows no toast yet stores the time of its online item. The fake clock has not
  // moved, so that time equals nowMs() exactly.
  EXPECT_EQ(notifier->lastOnlineNotice().value(qbob()), scheduler.nowMs());
  // carol is no friend: her status is remembered.
  ASSERT_TRUE(spinUntil([&] { return notifier->pendingStatuses().contains(qcarol()); }));
  EXPECT_EQ(notifier->pendingStatuses().value(qcarol()), UserStatus::away);

  // A live change: bob sets himself busy on his own client.
  auto bobClient = clientFor(bob);
  await(bobClient->updateStatus(UserStatus::busy));
  ASSERT_TRUE(spinUntil([&] { return bobStatus() == UserStatus::busy; }));
  await(bobClient->dispose());
}

TEST_F(FriendsPresenceTest, AFriendComingOnlineIsAnnouncedOnceAndSnapshotsAreNot) {
  seed();
  update(UserStatus::online);
  EXPECT_EQ(bobStatus(), UserStatus::online);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].kind, FriendNotice::Kind::online);
  // presence() gives the item a name made of the id and "-name", but the notice says bob: the name
  // comes from the friends list.
  EXPECT_EQ(toasts[0].username, QStringLiteral("bob"));
  EXPECT_EQ(toasts[0].payload, QStringLiteral("friend_online:") + qbob() + QStringLiteral(":"));
  EXPECT_EQ(desktops.size(), 1u);

  struct Step {
    const char* name;
    UserStatus from;
    UserStatus to;
    bool snapshot;
    models::PresenceUpdateType type;
  };
  using T = models::PresenceUpdateType;
  // The snapshot row has to stay last, because the check after the loop reads the notice time
  // which that item left behind.
  for (const Step& s :
       {Step{"away to online", UserStatus::away, UserStatus::online, false, T::updated},
        Step{"offline to busy", UserStatus::offline, UserStatus::busy, false, T::updated},
        Step{"offline to away", UserStatus::offline, UserStatus::away, false, T::updated},
        Step{"joined online", UserStatus::offline, UserStatus::online, false, T::joined},
        Step{"snapshot online", UserStatus::offline, UserStatus::online, true, T::updated}}) {
    SCOPED_TRACE(s.name);
    update(UserStatus::offline);  // forgets the last notice
    // The server's enum counts one higher than the client's, so the client value n is sent as n +
    // 1; the assert below catches the two enums drifting apart.
    reloadWith(static_cast<int>(s.from) + 1);
    ASSERT_EQ(bobStatus(), s.from);
    toasts.clear();
    update(s.to, s.snapshot, s.type);
    EXPECT_EQ(bobStatus(), s.to);
    EXPECT_TRUE(toasts.empty());
  }
  // The snapshot item set the notice time.
  EXPECT_EQ(notifier->lastOnlineNotice().value(qbob()), scheduler.nowMs());
}

TEST_F(FriendsPresenceTest, ASecondNoticeWaitsFiveMinutesUnlessAnOfflineItemCameBetween) {
  seed();
  testing::LogCapture logs;
  update(UserStatus::online);
  ASSERT_EQ(toasts.size(), 1u);

  // Listed offline by a load, no offline item: online 100 s later is suppressed.
  reloadWith(::marlune::USER_STATUS_OFFLINE);
  scheduler.advance(100'000);
  update(UserStatus::online);
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(logs.text().contains(
      QStringLiteral("Suppressing duplicate online notification for bob (last 100s ago)")));

  // Both sides of the window: 299.999 s after the notice, then 300 s.
  reloadWith(::marlune::USER_STATUS_OFFLINE);
  // 100,000 + 199,999 = 299,999 ms since the notice: still suppressed. One more millisecond makes
  // 300,000 and the second toast appears. Had the suppressed items renewed the time, the item at
  // 300 s would come 1 ms after the last one and stay silent.
  scheduler.advance(199'999);
  update(UserStatus::online);
  EXPECT_EQ(toasts.size(), 1u);
  reloadWith(::marlune::USER_STATUS_OFFLINE);
  scheduler.advance(1);
  update(UserStatus::online);
  EXPECT_EQ(toasts.size(), 2u);

  // An offline item deletes the time: online 100 s later is announced again.
  update(UserStatus::offline);
  EXPECT_FALSE(notifier->lastOnlineNotice().contains(qbob()));
  // 100 s is well inside the window of the second toast, so a third one shows that the deletion,
  // not the elapsed time, let it through.
  scheduler.advance(100'000);
  update(UserStatus::online);
  EXPECT_EQ(toasts.size(), 3u);
}

TEST_F(FriendsPresenceTest, DoNotDisturbShowsNothingAndStoresNoTimeAndFocusKeepsTheDesktopQuiet) {
  seed();
  switches.dndMode = true;
  // With no time stored, turning the mode off does not leave bob suppressed for five minutes by a
  // notice that was not shown.
  update(UserStatus::online);
  EXPECT_TRUE(toasts.empty());
  EXPECT_FALSE(notifier->lastOnlineNotice().contains(qbob()));
  switches.dndMode = false;
  switches.friendOnlineNotifications = false;
  // Bob is online already; without this offline item the next one would be no change and would
  // stay silent for that reason, not because of the switch.
  update(UserStatus::offline);
  update(UserStatus::online);
  EXPECT_TRUE(toasts.empty());
  switches.friendOnlineNotifications = true;
  focused = true;
  update(UserStatus::offline);
  update(UserStatus::online);
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(desktops.empty());
}

TEST_F(FriendsPresenceTest, AnIdentityUpdateReplacesTheIdentityAndAnEmptyAvatarClearsIt) {
  seed();
  auto friends = now().friends;
  friends[0].avatarUrl = QStringLiteral("https://img.example/bob.png");
  friends[0].description = QStringLiteral("old");
  friends[0].email = QStringLiteral("bob@example.com");
  notifier->setStateForTest(now().copyWith({.friends = friends}));
  const std::size_t maps = friendsMaps.size();

  models::PresenceUpdate u =
      presence(qbob(), UserStatus::online, false, models::PresenceUpdateType::identityUpdated);
  u.username = QStringLiteral("bobby");
  u.avatarUrl = QString();
  u.mood = models::Mood::happy;
  u.moodLabel = QStringLiteral("sunny");
  notifier->handlePresenceUpdate(u);
  // The item says online, but an identity update leaves the status as it was. Description and
  // email were not set in it and are kept, whereas the null avatar removes the old one.
  const auto entry = *now().friendById(qbob());
  EXPECT_EQ(entry.username, QStringLiteral("bobby"));
  EXPECT_FALSE(entry.avatarUrl.has_value());
  EXPECT_EQ(entry.description, QStringLiteral("old"));
  EXPECT_EQ(entry.email, QStringLiteral("bob@example.com"));
  EXPECT_EQ(entry.status, UserStatus::offline);
  EXPECT_EQ(entry.mood, models::Mood::happy);
  EXPECT_EQ(entry.moodLabel, QStringLiteral("sunny"));
  ASSERT_EQ(friendsMaps.size(), maps + 1);
  EXPECT_EQ(friendsMaps.back().value(qbob()), QStringLiteral("bobby"));

  // Same name and avatar, new description: no renaming; anyone's update
  // refreshes member lists and profiles.
  u.description = QStringLiteral("new");
  notifier->handlePresenceUpdate(u);
  EXPECT_EQ(now().friendById(qbob())->description, QStringLiteral("new"));
  EXPECT_EQ(friendsMaps.size(), maps + 1);
  u.userId = QStringLiteral("stranger");
  notifier->handlePresenceUpdate(u);
  EXPECT_EQ(identityChanges, (QStringList{qbob(), qbob(), "stranger"}));
  // An item without a user is ignored.
  notifier->handlePresenceUpdate(models::PresenceUpdate{});
  EXPECT_EQ(identityChanges.size(), 3);
}

TEST_F(FriendsPresenceTest,
       HeartbeatsAreEighteenToTwentyTwoSecondsApartSurviveFailuresAndEndWithTheNotifier) {
  // The test replays the notifier's random draws: same seed, same generator, same distribution,
  // one draw per interval. A further draw or another range in the notifier would shift the two
  // sequences apart and fail the exact timing below.
  constexpr unsigned kSeed = 21;
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> jitter(0, 4000);
  make(kSeed);
  load();
  ASSERT_TRUE(waitForCalls(kHeartbeat, 1));
  EXPECT_TRUE(notifier->heartbeatRunning());
  // A second load within 20 s sends none at once.
  load();
  settle();
  EXPECT_EQ(state().callCount(kHeartbeat), 1);

  int sent = 1;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const int delay = 18'000 + jitter(random);
    ASSERT_GE(delay, 18'000);
    ASSERT_LE(delay, 22'000);
    if (i == 1) {
      // The refused call still counts as sent, and the next rounds show that the failure neither
      // stops the beats nor changes their spacing.
      refuse(kHeartbeat, 1, grpc::StatusCode::UNAVAILABLE);
    }
    // One millisecond short of the delay nothing may be sent; the last millisecond sends it. With
    // a delay of 20,500 the steps are 20,499 and 1.
    scheduler.advance(delay - 1);
    settle();
    EXPECT_EQ(state().callCount(kHeartbeat), sent);
    scheduler.advance(1);
    ASSERT_TRUE(waitForCalls(kHeartbeat, ++sent));
  }
  notifier.reset();
  // 60 s is more than twice the longest gap of 22 s, so a surviving timer would have fired by now.
  scheduler.advance(60'000);
  settle();
  EXPECT_EQ(state().callCount(kHeartbeat), sent);
}

}  // namespace
}  // namespace marlune
