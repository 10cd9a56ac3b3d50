// The friend actions against the fake server: what each changes once the
// server answered, the failure rules, and the delayed refresh after an accept.

#include "friends_test_support.h"

namespace marlune {
namespace {

using namespace friends_testing;

// Runs the notifier's friend actions against the fake server and, after each awaited answer,
// checks its lists, its stored error, the thrown exceptions and the server's call counts. The
// accept tests start from seedWithoutStreams, which puts the client's lists in place by hand,
// while incoming stores the same request on the server so that the accept has something to answer.
// The other tests build the notifier with make() and, where they need the server's lists, fill the
// server before load(). Delayed work runs on the test's scheduler, so a test decides when a
// refresh is due.
class FriendsActionsTest : public FriendsTest {
 protected:
  // The state a load would give, without opening the friend-event stream:
  // the server's own accepted event would otherwise race the accept's answer.
  void seedWithoutStreams(QList<models::FriendInfo> friends, QList<models::FriendRequest> pending) {
    // This must come first: the notifier whose state is replaced below has to exist.
    make();
    notifier->setStateForTest(
        now().copyWith({.friends = std::move(friends), .pendingRequests = std::move(pending)}));
  }
  // Registers the request on the server and returns the client's copy with the same id. Used as an
  // argument of seedWithoutStreams, it runs before that body, so the server already holds the
  // request when the notifier is made.
  models::FriendRequest incoming(const std::string& id, const std::string& from, const char* name) {
    addServerRequest(id, from, me);
    return {.id = QString::fromStdString(id),
            .fromUserId = QString::fromStdString(from),
            .fromUsername = QString::fromLatin1(name),
            .toUserId = qme(),
            .toUsername = QStringLiteral("alice")};
  }
};

TEST_F(FriendsActionsTest, AcceptAddsTheSenderWithARememberedStatusAndRefreshesOneSecondLater) {
  seedWithoutStreams({}, {incoming("r1", bob, "bob")});
  // Bob is not a friend yet, so his status is only remembered. It has to arrive before the accept,
  // which copies it into the new entry.
  notifier->handlePresenceUpdate(presence(qbob(), models::UserStatus::away));
  await(notifier->acceptFriendRequest(QStringLiteral("r1")));
  EXPECT_TRUE(now().pendingRequests.isEmpty());
  const auto added = now().friendById(qbob());
  ASSERT_TRUE(added);
  EXPECT_EQ(added->username, QStringLiteral("bob"));
  EXPECT_EQ(added->status, models::UserStatus::away);
  // The entry is built from the request, which carries an id and a name but no discriminator. It
  // stays empty until the refresh.
  EXPECT_TRUE(added->discriminator.isEmpty());
  // A remembered status is used once and then dropped.
  EXPECT_FALSE(notifier->pendingStatuses().contains(qbob()));

  // One second later the soft refresh fills in the profile from the server.
  const int listed = state().callCount(kListFriends);
  // The refresh is due at 999 + 1 = 1000 ms. Settling after 999 gives a call made too early time
  // to reach the server and be counted.
  scheduler.advance(999);
  settle();
  EXPECT_EQ(state().callCount(kListFriends), listed);
  scheduler.advance(1);
  ASSERT_TRUE(spinUntil([&] { return now().friendById(qbob())->discriminator == "0001"; }));
  EXPECT_EQ(state().callCount(kListFriends), listed + 1);
}

TEST_F(FriendsActionsTest,
       AcceptForAFriendAlreadyListedOnlyDropsTheRequestAndDisposalStopsTheRefresh) {
  auto listed = friendInfo(qbob());
  listed.username = QStringLiteral("bob");
  // Bob is in both lists, so accepting r1 must not list him twice. Carol's r2 is a normal accept.
  seedWithoutStreams({listed}, {incoming("r1", bob, "bob"), incoming("r2", carol, "carol")});
  await(notifier->acceptFriendRequest(QStringLiteral("r1")));
  EXPECT_EQ(idsOf(now().friends), QStringList{qbob()});
  EXPECT_EQ(idsOf(now().pendingRequests), QStringList{"r2"});

  await(notifier->acceptFriendRequest(QStringLiteral("r2")));
  EXPECT_TRUE(now().friendById(qcarol()).has_value());
  // Counted before the notifier goes, so a later call can only come from work that outlived it.
  const int calls = state().callCount(kListFriends);
  notifier.reset();
  // 5000 ms is well past the one second delay, so a refresh still scheduled would run here.
  scheduler.advance(5000);
  settle();
  EXPECT_EQ(state().callCount(kListFriends), calls);
}

TEST_F(FriendsActionsTest, SendingTwiceWithTheSameRequestIdKeepsOneOutgoingRequest) {
  make();
  ::marlune::SendFriendRequestResponse reply;
  reply.mutable_request()->set_id("same");
  reply.mutable_request()->set_from_user_id(me);
  reply.mutable_request()->set_to_user_id(carol);
  // The fixed reply gives both sends the id "same". The second answer must therefore be recognised
  // by its id and not appended.
  state().setReply("/marlune.FriendService/SendFriendRequest", reply);
  await(notifier->sendFriendRequest(qcarol()));
  await(notifier->sendFriendRequest(qcarol()));
  EXPECT_EQ(idsOf(now().outgoingRequests), QStringList{"same"});
}

TEST_F(FriendsActionsTest, TheLookUpByTagThrowsItsOwnErrorForAnUnknownTagAndSendsForAKnownOne) {
  make();
  EXPECT_THROW(await(notifier->addFriendByTag(QStringLiteral("nobody"), QStringLiteral("0001"))),
               AddFriendNotFoundException);
  // An unknown tag is reported only by the exception. Nothing is stored in the state and no
  // request is sent.
  EXPECT_FALSE(now().hasError());
  EXPECT_TRUE(now().outgoingRequests.isEmpty());

  const models::FriendInfo found =
      await(notifier->addFriendByTag(QStringLiteral("carol"), QStringLiteral("0001")));
  EXPECT_EQ(found.id, qcarol());
  // One call does both steps: it looks the user up and sends the request to the id it found.
  ASSERT_EQ(now().outgoingRequests.size(), 1);
  EXPECT_EQ(now().outgoingRequests[0].toUserId, qcarol());

  // With the lookup itself refused, the caller gets the gRPC error and not the not-found one, so
  // the two cases can be told apart.
  refuse("/marlune.FriendService/LookupUserByTag", 1, grpc::StatusCode::UNAVAILABLE);
  EXPECT_THROW(await(notifier->addFriendByTag(QStringLiteral("carol"), QStringLiteral("0001"))),
               api::GrpcError);
  EXPECT_FALSE(now().hasError());
}

TEST_F(FriendsActionsTest,
       RejectCancelAndRemoveChangeTheirListOrSetTheErrorWhichTheNextSuccessClears) {
  setServerFriends(me, {bob, carol});
  addServerRequest("r-in", carol, me);
  addServerRequest("r-out", me, bob);
  make();
  load();

  await(notifier->rejectFriendRequest(QStringLiteral("r-in")));
  EXPECT_TRUE(now().pendingRequests.isEmpty());
  await(notifier->cancelFriendRequest(QStringLiteral("r-out")));
  EXPECT_TRUE(now().outgoingRequests.isEmpty());
  await(notifier->removeFriend(qbob()));
  EXPECT_EQ(idsOf(now().friends), QStringList{qcarol()});

  // Failures: the lists stay, the error shows the server's text.
  await(notifier->removeFriend(QStringLiteral("nobody")));
  // The await returned normally: a failed removal is stored in the state, not thrown.
  EXPECT_TRUE(now().errorText().contains(QStringLiteral("not a friend")));
  EXPECT_EQ(idsOf(now().friends), QStringList{qcarol()});
  await(notifier->cancelFriendRequest(QStringLiteral("gone")));
  // The newer failure replaces the text left by the removal.
  EXPECT_TRUE(now().errorText().contains(QStringLiteral("no request")));
  await(notifier->removeFriend(qcarol()));
  EXPECT_FALSE(now().hasError());
  EXPECT_TRUE(now().friends.isEmpty());
}

TEST_F(FriendsActionsTest, ACloseFriendChangeWaitsForItsEventAndAFailureIsBothStoredAndThrown) {
  setServerFriends(me, {bob});
  make();
  load();
  await(notifier->setCloseFriend(qbob(), true));
  // A successful answer does not set the flag by itself; handling a closeAdded event does.
  EXPECT_FALSE(now().friendById(qbob())->isCloseFriend);

  testing::LogCapture logs;
  refuse("/marlune.FriendService/SetCloseFriend", 1, grpc::StatusCode::UNAVAILABLE);
  // This action reports a failure both ways, while removeFriend only stores it and addFriendByTag
  // only throws it.
  EXPECT_THROW(await(notifier->setCloseFriend(qbob(), true)), api::GrpcError);
  EXPECT_TRUE(now().hasError());
  EXPECT_FALSE(now().friendById(qbob())->isCloseFriend);
  EXPECT_TRUE(logs.text().contains(QStringLiteral("setCloseFriend failed: ")));
}

}  // namespace
}  // namespace marlune
