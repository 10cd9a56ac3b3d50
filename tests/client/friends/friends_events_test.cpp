// The friend-event stream: the event table, the notices and their switches,
// the direct message set up after an accept (and refused for a channel that is
// not a new direct message of the two), live changes made by another account
// through the fake server, and the stream's reopening.

#include "friends_test_support.h"

#include <functional>

namespace marlune {
namespace {

using namespace friends_testing;
using Type = models::FriendEventUpdateType;

// Feeds friend events to the notifier, either directly through handleFriendEvent or over the fake
// server's stream, and checks the lists, notices and direct message work that follow. Events are
// built from request(), which derives names from ids ("dan" gives "dan-name"), and from
// friendInfo(). Most checks start from seed(), which fills the server, loads it and empties the
// notice records. Notices are collected in toasts and desktops, and channel work in addedChannels
// and keyRequests; these records grow until cleared, so later counts include earlier steps. Tests
// that use the stream wait until it is open before the server has to send on it.
models::FriendRequest request(const QString& id, const QString& from, const QString& to) {
  models::FriendRequest r;
  r.id = id;
  r.fromUserId = from;
  r.fromUsername = from + QStringLiteral("-name");
  r.toUserId = to;
  r.toUsername = to + QStringLiteral("-name");
  return r;
}

class FriendsEventsTest : public FriendsTest {
 protected:
  // Friends [bob], incoming r-in from carol, outgoing r-out to carol.
  void seed() {
    setServerFriends(me, {bob});
    addServerRequest("r-in", carol, me);
    addServerRequest("r-out", me, carol);
    make();
    load();
    // Notices from making and loading are dropped, so a test counts only its own.
    toasts.clear();
    desktops.clear();
  }
};

TEST_F(FriendsEventsTest, EveryEventTypeChangesWhatItsRowSaysAndNothingWithoutWhatItNeeds) {
  // The three lists are the complete ids expected after the event, in order, and notices is the
  // number of toasts.
  struct Case {
    const char* name;
    models::FriendEventUpdate event;
    QStringList friends, pending, outgoing;
    int notices;
  };
  seed();
  const QString bobId = qbob(), carolId = qcarol(), meId = qme();
  // The seeded lists. A row that names one of them expects that list to stay as it was.
  const QStringList f0{bobId}, p0{"r-in"}, o0{"r-out"};
  auto carolInfo = friendInfo(carolId);
  // An accept has two independent halves. With both, r-out leaves the outgoing list, carol is
  // appended and one notice is shown. With the request only, r-out leaves but no friend is added
  // and no notice is shown. With bob, who is already listed, nothing changes and no notice is
  // shown. A cancel looks in both request lists: r-in leaves pending, r-out leaves outgoing.
  const std::vector<Case> cases = {
      {"received",
       {.type = Type::requestReceived, .request = request("r-new", "dan", meId)},
       f0,
       {"r-in", "r-new"},
       o0,
       1},
      {"received duplicate",
       {.type = Type::requestReceived, .request = request("r-in", carolId, meId)},
       f0,
       p0,
       o0,
       0},
      {"received without request", {.type = Type::requestReceived}, f0, p0, o0, 0},
      {"accepted with both",
       {.type = Type::requestAccepted,
        .request = request("r-out", meId, carolId),
        .friendInfo = carolInfo},
       {bobId, carolId},
       p0,
       {},
       1},
      {"accepted request only",
       {.type = Type::requestAccepted, .request = request("r-out", meId, carolId)},
       f0,
       p0,
       {},
       0},
      {"accepted listed friend",
       {.type = Type::requestAccepted, .friendInfo = friendInfo(bobId)},
       f0,
       p0,
       o0,
       0},
      {"accepted with nothing", {.type = Type::requestAccepted}, f0, p0, o0, 0},
      {"rejected",
       {.type = Type::requestRejected, .request = request("r-out", meId, carolId)},
       f0,
       p0,
       {},
       0},
      {"rejected without request", {.type = Type::requestRejected}, f0, p0, o0, 0},
      {"sent",
       {.type = Type::requestSent, .request = request("r-sent", meId, "dan")},
       f0,
       p0,
       {"r-out", "r-sent"},
       0},
      {"sent again",
       {.type = Type::requestSent, .request = request("r-out", meId, carolId)},
       f0,
       p0,
       o0,
       0},
      {"cancelled incoming",
       {.type = Type::requestCancelled, .request = request("r-in", carolId, meId)},
       f0,
       {},
       o0,
       0},
      {"cancelled outgoing",
       {.type = Type::requestCancelled, .request = request("r-out", meId, carolId)},
       f0,
       p0,
       {},
       0},
      {"cancelled without request", {.type = Type::requestCancelled}, f0, p0, o0, 0},
      {"removed", {.type = Type::friendRemoved, .friendInfo = friendInfo(bobId)}, {}, p0, o0, 0},
      {"removed without friend", {.type = Type::friendRemoved}, f0, p0, o0, 0},
  };
  const FriendsState seeded = now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts again from the seeded state, so rows do not depend on their order.
    notifier->setStateForTest(seeded);
    toasts.clear();
    notifier->handleFriendEvent(c.event);
    // The lists are compared without waiting, because the event is applied before
    // handleFriendEvent returns.
    EXPECT_EQ(idsOf(now().friends), c.friends);
    EXPECT_EQ(idsOf(now().pendingRequests), c.pending);
    EXPECT_EQ(idsOf(now().outgoingRequests), c.outgoing);
    EXPECT_EQ(static_cast<int>(toasts.size()), c.notices);
  }
}

TEST_F(FriendsEventsTest, CloseFlagsChangeOnlyTheFlagAndAnAcceptedFriendTakesARememberedStatus) {
  seed();
  auto moody = now().friends;
  moody[0].mood = models::Mood::focused;
  moody[0].moodLabel = QStringLiteral("deep work");
  notifier->handleFriendEvent({.type = Type::closeAdded, .friendInfo = friendInfo(qbob())});
  auto entry = *now().friendById(qbob());
  EXPECT_TRUE(entry.isCloseFriend);
  // The event's own entry carries a name made from the id. Still finding the server's "bob" shows
  // that only the flag was taken from it.
  EXPECT_EQ(entry.username, QStringLiteral("bob"));
  notifier->handleFriendEvent({.type = Type::closeRemoved, .friendInfo = friendInfo(qbob())});
  EXPECT_FALSE(now().friendById(qbob())->isCloseFriend);
  // Without a friend in the event there is nobody to mark, so the flag stays off.
  notifier->handleFriendEvent({.type = Type::closeAdded});
  EXPECT_FALSE(now().friendById(qbob())->isCloseFriend);

  // Carol is not a friend yet, so this status waits until the accepted event lists her, and is
  // then removed from the remembered ones.
  notifier->handlePresenceUpdate(presence(qcarol(), models::UserStatus::busy));
  notifier->handleFriendEvent({.type = Type::requestAccepted, .friendInfo = friendInfo(qcarol())});
  EXPECT_EQ(now().friendById(qcarol())->status, models::UserStatus::busy);
  EXPECT_FALSE(notifier->pendingStatuses().contains(qcarol()));
}

TEST_F(FriendsEventsTest, NoticesFollowDoNotDisturbTheMasterSwitchTheirOwnSwitchAndTheFocus) {
  struct Case {
    bool dnd, master, own, focused;
    int toastsShown, desktopsShown;
  };
  // With the switches on, a focused window gives a toast only and an unfocused one adds a desktop
  // notice. Do not disturb, the master switch off, or the kind's own switch off each silences
  // both.
  const std::vector<Case> cases = {
      {false, true, true, true, 1, 0},   {false, true, true, false, 1, 1},
      {true, true, true, false, 0, 0},   {false, false, true, false, 0, 0},
      {false, true, false, false, 0, 0}, {true, false, false, true, 0, 0},
  };
  seed();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dnd << c.master << c.own << c.focused);
    // Each row runs for both kinds of notice, so six rows make twelve events.
    for (const bool requestKind : {true, false}) {
      switches = NotificationSettings{};
      switches.enableNotifications = c.master;
      switches.dndMode = c.dnd;
      // Only the switch of the kind under test follows the row. The other stays on, which shows
      // that the kinds do not share a switch.
      switches.friendRequestNotifications = requestKind ? c.own : true;
      switches.friendAcceptedNotifications = requestKind ? true : c.own;
      focused = c.focused;
      toasts.clear();
      desktops.clear();
      // A fresh id each time, x1 to x12: the state is not reset between rows, and a repeated id
      // would be taken as a duplicate and give no notice.
      const QString id = QStringLiteral("x%1").arg(++n);
      if (requestKind) {
        notifier->handleFriendEvent(
            {.type = Type::requestReceived, .request = request(id, QStringLiteral("dan"), qme())});
      } else {
        notifier->handleFriendEvent({.type = Type::requestAccepted,
                                     .friendInfo = friendInfo(id),
                                     .dmChannelId = QStringLiteral("dm-") + id});
      }
      EXPECT_EQ(static_cast<int>(toasts.size()), c.toastsShown);
      EXPECT_EQ(static_cast<int>(desktops.size()), c.desktopsShown);
      // The request or friend is added whatever the notices do.
      EXPECT_TRUE(requestKind ? idsOf(now().pendingRequests).contains(id)
                              : now().friendById(id).has_value());
      if (!toasts.empty()) {
        // The plus binds tighter than the conditional, so the id is appended only to the accepted
        // payload. The first row gives "friend_request" for x1 and "friend_accepted:dm-x2" for x2.
        EXPECT_EQ(toasts[0].payload, requestKind ? QStringLiteral("friend_request")
                                                 : QStringLiteral("friend_accepted:dm-") + id);
      }
    }
  }
}

TEST_F(FriendsEventsTest, AnAcceptedEventSetsUpItsDirectMessageOnlyForANewChannelOfTheTwo) {
  seed();
  testing::LogCapture logs;
  // A channel the client does not know: added and keyed for the two.
  notifier->handleFriendEvent({.type = Type::requestAccepted,
                               .friendInfo = friendInfo(qcarol()),
                               .dmChannelId = QStringLiteral("dm-new")});
  // The key request comes later than the event call, so it has to be waited for.
  ASSERT_TRUE(spinUntil([&] { return keyRequests.size() == 1; }));
  ASSERT_EQ(addedChannels.size(), 1u);
  EXPECT_EQ(addedChannels[0].type, QStringLiteral("dm"));
  // For a channel the client does not know, the members are built from the two users, with the own
  // id first.
  EXPECT_EQ(addedChannels[0].members, (QStringList{qme(), qcarol()}));
  EXPECT_EQ(addedChannels[0].name, qcarol() + QStringLiteral("-name"));
  EXPECT_EQ(keyRequests[0].channelId, QStringLiteral("dm-new"));
  EXPECT_EQ(keyRequests[0].members, (QStringList{qme(), qcarol()}));
  EXPECT_TRUE(friendsMaps.back().contains(qcarol()));

  // A friend already listed: no notice, the channel still added; a known
  // direct message of exactly the two is keyed.
  knownChannels.push_back(
      {.id = QStringLiteral("dm-bob"), .type = QStringLiteral("dm"), .members = {qbob(), qme()}});
  toasts.clear();
  notifier->handleFriendEvent({.type = Type::requestAccepted,
                               .friendInfo = friendInfo(qbob()),
                               .dmChannelId = QStringLiteral("dm-bob")});
  // The known channel lists bob before the own id and still passes, so the order of the two
  // members does not matter.
  ASSERT_TRUE(spinUntil([&] { return keyRequests.size() == 2; }));
  EXPECT_TRUE(toasts.empty());
  EXPECT_EQ(addedChannels.size(), 2u);

  // A hostile server names a direct message with someone else, or a server
  // channel: the friend is added, no key is made or wrapped, the refusal is logged.
  knownChannels.push_back({.id = QStringLiteral("dm-carol"),
                           .type = QStringLiteral("dm"),
                           .members = {qme(), qcarol()}});
  knownChannels.push_back({.id = QStringLiteral("general"),
                           .type = QStringLiteral("text"),
                           .serverId = QStringLiteral("s1")});
  const QString dan = QStringLiteral("dan");
  // dm-carol is known with the members alice and carol. Dan is not one of them, so it cannot be
  // the direct message with him.
  notifier->handleFriendEvent({.type = Type::requestAccepted,
                               .friendInfo = friendInfo(dan),
                               .dmChannelId = QStringLiteral("dm-carol")});
  notifier->handleFriendEvent({.type = Type::requestAccepted,
                               .friendInfo = friendInfo(QStringLiteral("eve")),
                               .dmChannelId = QStringLiteral("general")});
  // Both channels are still handed on as added, which brings the count from 2 to 4. The check
  // holds back only the key setup.
  ASSERT_TRUE(spinUntil([&] { return addedChannels.size() == 4; }));
  // Gives a wrong key request time to show up before the count is compared.
  settle();
  EXPECT_EQ(keyRequests.size(), 2u);
  EXPECT_TRUE(now().friendById(dan).has_value());
  EXPECT_TRUE(logs.text().contains(QStringLiteral("Skipping E2E key setup for DM dm-carol")));
  EXPECT_TRUE(logs.text().contains(QStringLiteral("Skipping E2E key setup for DM general")));

  // No channel id: the friend is added and announced without payload, nothing set up.
  notifier->handleFriendEvent({.type = Type::requestAccepted, .friendInfo = friendInfo("fay")});
  settle();
  EXPECT_EQ(addedChannels.size(), 4u);
  ASSERT_FALSE(toasts.empty());
  EXPECT_TRUE(toasts.back().payload.isEmpty());
}

TEST_F(FriendsEventsTest, ChangesMadeByAnotherAccountArriveLiveOnTheStream) {
  seed();
  // Without this wait bob's request could be sent before the client is listening, and its event
  // would be missed.
  ASSERT_TRUE(state().stream(kFriendEvents).waitUntilOpen(std::chrono::seconds(20)));
  // Unfocused, so the request must give a desktop notice as well as the toast.
  focused = false;
  auto bobClient = clientFor(bob);
  const models::FriendRequest sent = await(bobClient->sendFriendRequest(qme()));
  ASSERT_TRUE(spinUntil([&] { return idsOf(now().pendingRequests).contains(sent.id); }));
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].username, QStringLiteral("bob"));
  EXPECT_EQ(desktops.size(), 1u);

  // Accepting it: the server's accepted event brings the direct message of the two.
  setServerFriends(me, {});
  // The seed had bob as a friend. Loading the emptied list drops him, so the accept below really
  // adds him.
  load();
  await(notifier->acceptFriendRequest(sent.id));
  ASSERT_TRUE(spinUntil([&] { return !keyRequests.empty(); }));
  EXPECT_EQ(keyRequests[0].members, (QStringList{qme(), qbob()}));
  // The accept's answer and the server's event both report bob, and he must be listed once.
  EXPECT_EQ(now().friends.size(), 1);
  await(bobClient->dispose());
}

TEST_F(FriendsEventsTest, TheWiresBlockedTypeArrivesAsAReceivedRequestAndAnEndReopensTheStream) {
  seed();
  testing::LogCapture logs;
  auto& stream = state().stream(kFriendEvents);
  ASSERT_TRUE(stream.waitUntilOpen(std::chrono::seconds(20)));
  ::marlune::FriendEvent blocked;
  blocked.set_event_type(::marlune::FRIEND_EVENT_TYPE_USER_BLOCKED);
  blocked.mutable_request()->set_id("r-blocked");
  blocked.mutable_request()->set_from_user_id("dan");
  stream.push(blocked.SerializeAsString());
  // The blocked type has no handling of its own here: its request lands in the pending list like a
  // received one.
  ASSERT_TRUE(spinUntil([&] { return idsOf(now().pendingRequests).contains("r-blocked"); }));

  // Counted before the stream ends, so the reopening is exactly one call more.
  const int opened = state().callCount(kFriendEvents);
  stream.finish();
  // The reconnect timer must exist before the fake clock moves, or the advance would pass it by.
  ASSERT_TRUE(spinUntil([&] { return notifier->eventReconnectPending(); }));
  EXPECT_TRUE(logs.text().contains(QStringLiteral("Friend event stream closed, reconnecting...")));
  // 1250 ms is a first backoff step of one second at its longest, 1000 ms plus 25 %.
  scheduler.advance(1250);
  ASSERT_TRUE(waitForCalls(kFriendEvents, opened + 1));
  // Never marked connected: the attempt count stays up after the reopen.
  EXPECT_EQ(notifier->eventReconnectAttempts(), 1);
}

}  // namespace
}  // namespace marlune
