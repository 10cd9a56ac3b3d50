/*
 * Checks the client's friend, presence, profile and mood operations against a fake server, in both
 * directions: the requests sent and the models built from replies and stream events. A table of
 * friend and presence operations goes through the shared request and refresh checks. The remaining
 * tests prepare the fake with fixed replies, scripted errors or a filled people store, then call
 * the client and compare the models. Stream tests subscribe, wait until the server side is open,
 * push events, finish, and read the log once its end has arrived. Several cases pin down defaults
 * for absent or unknown values, which differ between operations.
 */
#include "api_ops_test_support.h"

#include "fake_people_store.h"

#include "marlune/account.pb.h"
#include "marlune/auth.pb.h"
#include "marlune/friends.pb.h"

namespace marlune::api {
namespace {

using test::ApiOpsTest;
using test::parsed;
using test::RequestCase;
using test::wire;
using testing::await;

// Covers two services, FriendService and PresenceService, since their operations share the
// refresh-and-retry rule. Adding an entry puts the operation under both the request check and the
// refresh check.
std::vector<RequestCase> friendRequestCases() {
  using namespace ::marlune;
  // Clearing the game activity has no flag of its own: the request is sent with `game_activity`
  // left out, and that absence is the signal. With a game, the whole message is nested in the
  // request.
  return {
      {"listFriends", [](GrpcClient& c) -> QCoro::Task<> { co_await c.listFriends(); },
       "/marlune.FriendService/ListFriends", wire<Empty>("")},
      {"listFriendRequests asks for both directions",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.listFriendRequests(); },
       "/marlune.FriendService/ListFriendRequests",
       wire<ListFriendRequestsRequest>("incoming_only: false")},
      {"sendFriendRequest",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.sendFriendRequest("u2"); },
       "/marlune.FriendService/SendFriendRequest",
       wire<SendFriendRequestRequest>(R"(to_user_id: "u2")")},
      {"respondFriendRequest",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.respondFriendRequest("r1", true); },
       "/marlune.FriendService/RespondFriendRequest",
       wire<RespondFriendRequestRequest>(R"(request_id: "r1" accept: true)")},
      {"cancelFriendRequest",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.cancelFriendRequest("r1"); },
       "/marlune.FriendService/CancelFriendRequest",
       wire<CancelFriendRequestRequest>(R"(request_id: "r1")")},
      {"removeFriend", [](GrpcClient& c) -> QCoro::Task<> { co_await c.removeFriend("u2"); },
       "/marlune.FriendService/RemoveFriend", wire<RemoveFriendRequest>(R"(friend_id: "u2")")},
      {"blockUser", [](GrpcClient& c) -> QCoro::Task<> { co_await c.blockUser("u2"); },
       "/marlune.FriendService/BlockUser", wire<BlockUserRequest>(R"(user_id: "u2")")},
      {"lookupUserByTag",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.lookupUserByTag("ann", "0042"); },
       "/marlune.FriendService/LookupUserByTag",
       wire<LookupUserByTagRequest>(R"(username: "ann" discriminator: "0042")")},
      {"setCloseFriend",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.setCloseFriend("u2", false); },
       "/marlune.FriendService/SetCloseFriend",
       wire<SetCloseFriendRequest>(R"(friend_id: "u2" is_close: false)")},
      {"sendHeartbeat", [](GrpcClient& c) -> QCoro::Task<> { co_await c.sendHeartbeat(); },
       "/marlune.PresenceService/Heartbeat", wire<HeartbeatRequest>("")},
      {"setGameActivity clearing",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.setGameActivity(std::nullopt); },
       "/marlune.PresenceService/SetGameActivity", wire<SetGameActivityRequest>("")},
      {"setGameActivity with a game",
       [](GrpcClient& c) -> QCoro::Task<> {
         // The parsed message is a temporary that lives until the co_await finishes, so it stays
         // valid for the whole call even if it is taken by reference.
         co_await c.setGameActivity(parsed<GameActivity>(R"(game_id: "g" game_name: "Chess")"));
       },
       "/marlune.PresenceService/SetGameActivity",
       wire<SetGameActivityRequest>(R"(game_activity { game_id: "g" game_name: "Chess" })")},
  };
}

TEST_F(ApiOpsTest, FriendAndPresenceOperationsSendExactlyTheirRequests) {
  expectRequests(friendRequestCases());
}

TEST_F(ApiOpsTest, FriendAndPresenceOperationsRefreshOnceAndRetry) {
  // This includes sendHeartbeat, which turns failures into false. Its expired token must still
  // lead to a refresh and a second call before any failure is swallowed.
  expectRefreshAndRetry(friendRequestCases());
}

// Status, mood and profile live on the sign-in service, whose fake belongs to
// the sign-in operations; these run only once it answers the three methods.
TEST_F(ApiOpsTest, StatusMoodAndProfileGoToTheSignInService) {
  const std::string profile = "/marlune.AuthService/GetUserProfile";
  // The fixed reply has an explicitly empty avatar_url and two badges, to show that the empty
  // address becomes "no avatar" and that the badges keep their order.
  state().setReply(profile, parsed<::marlune::UserProfile>(R"(
      id: "u2" username: "ann" discriminator: "0042" avatar_url: "" description: "hi"
      badges: USER_BADGE_EARLY_SUPPORTER badges: USER_BADGE_MARLUNE_TEAM)"));
  state().setReply("/marlune.AuthService/UpdateStatus", ::marlune::User());
  state().setReply("/marlune.AuthService/SetMood", ::marlune::Empty());
  // The profile call doubles as a probe for whether the service answers at all.
  try {
    const auto p = await(client->getUserProfile("u2"));
    EXPECT_EQ(p.username, "ann");
    EXPECT_EQ(p.discriminator, "0042");
    EXPECT_FALSE(p.avatarUrl.has_value());
    EXPECT_EQ(p.badges, QList<models::UserBadge>(
                            {models::UserBadge::earlySupporter, models::UserBadge::marluneTeam}));
    EXPECT_EQ(p.description, "hi");
  } catch (const GrpcError& e) {
    // The skip leaves the whole test, so the request checks below don't run either. It is limited
    // to UNIMPLEMENTED; other codes are rethrown, so a real failure can't pass as a skip.
    if (e.code() == grpc::StatusCode::UNIMPLEMENTED) {
      GTEST_SKIP() << "the fake sign-in service does not answer GetUserProfile";
    }
    throw;
  }
  // These three operations go through the request check alone; the refresh check is not run for
  // them here. getUserProfile is called a second time so that its request is compared as well.
  expectRequests({
      {"getUserProfile", [](GrpcClient& c) -> QCoro::Task<> { co_await c.getUserProfile("u2"); },
       profile, test::wire<::marlune::GetUserProfileRequest>(R"(user_id: "u2")")},
      {"updateStatus offline",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.updateStatus(models::UserStatus::offline); },
       "/marlune.AuthService/UpdateStatus",
       test::wire<::marlune::UpdateStatusRequest>("status: USER_STATUS_OFFLINE")},
      {"setMood without a label",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.setMood(models::Mood::focused); },
       "/marlune.AuthService/SetMood",
       test::wire<::marlune::SetMoodRequest>(R"(mood: MOOD_FOCUSED mood_label: "")")},
      {"setMood with a label",
       [](GrpcClient& c) -> QCoro::Task<> {
         co_await c.setMood(models::Mood::happy, QString("sunny"));
       },
       "/marlune.AuthService/SetMood",
       test::wire<::marlune::SetMoodRequest>(R"(mood: MOOD_HAPPY mood_label: "sunny")")},
  });
}

TEST_F(ApiOpsTest, FriendListMarksCloseFriendsWithoutMood) {
  // The friend "b" is listed as close and also has a mood, while "a" and "c" have moods without
  // being close. The id "nobody" matches no friend.
  state().setReply("/marlune.FriendService/ListFriends", parsed<::marlune::FriendList>(R"(
      friends { id: "a" username: "ann" mood: MOOD_HAPPY mood_label: "yay" status: USER_STATUS_BUSY }
      friends { id: "b" username: "bo" mood: MOOD_FOCUSED mood_label: "work" avatar_url: "https://a/b"
                role: USER_ROLE_MODERATOR discriminator: "7" description: "d" email: "b@x" }
      friends { id: "c" mood: MOOD_DEEPLY_FOCUSED }
      close_friend_ids: "b" close_friend_ids: "nobody")"));
  const auto friends = await(client->listFriends());
  // Still three: an unmatched close id adds no entry.
  ASSERT_EQ(friends.size(), 3);
  EXPECT_FALSE(friends[0].isCloseFriend);
  EXPECT_EQ(friends[0].mood, models::Mood::happy);
  EXPECT_EQ(friends[0].moodLabel, "yay");
  EXPECT_EQ(friends[0].status, models::UserStatus::busy);
  EXPECT_FALSE(friends[0].avatarUrl.has_value());
  EXPECT_TRUE(friends[1].isCloseFriend);
  // The server sent MOOD_FOCUSED and "work" for this friend, but both are blanked because the
  // friend is close. The other two keep their moods, so a mood of none in this list doesn't prove
  // that the server sent none.
  EXPECT_EQ(friends[1].mood, models::Mood::none);
  EXPECT_EQ(friends[1].moodLabel, "");
  EXPECT_EQ(friends[1].avatarUrl, "https://a/b");
  EXPECT_EQ(friends[1].role, models::UserRole::moderator);
  EXPECT_EQ(friends[1].discriminator, "7");
  EXPECT_EQ(friends[1].email, "b@x");
  EXPECT_EQ(friends[2].mood, models::Mood::deeplyFocused);
  // No status was sent for "c", and a missing status reads as offline.
  EXPECT_EQ(friends[2].status, models::UserStatus::offline);
}

TEST_F(ApiOpsTest, FriendRequestsRoundTripThroughTheServer) {
  ::marlune::User self = parsed<::marlune::User>(R"(id: "me" username: "me")");
  // Makes "me" the account behind the client's session, which is where the sender of the friend
  // request below comes from. The same user also goes into the directory.
  state().setUserBytes(self.SerializeAsString());
  {
    auto& store = state().extension<fake::FakePeopleStore>();
    // Held just for this block, so it is free again before the client's requests reach the server.
    std::lock_guard lock(store.mutex);
    store.directory = {
        self, test::withVarint(
                  parsed<::marlune::User>(R"(id: "u2" username: "ann" discriminator: "0042")"), 7,
                  99)};  // a role number the client lacks
  }
  // The request id is made by the server, so listing and cancelling must use the one from this
  // reply. The list then goes from one entry to none.
  const auto sent = await(client->sendFriendRequest("u2"));
  EXPECT_FALSE(sent.id.isEmpty());
  EXPECT_EQ(sent.fromUserId, "me");
  EXPECT_EQ(sent.toUsername, "ann");
  const auto requests = await(client->listFriendRequests());
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].id, sent.id);
  await(client->cancelFriendRequest(sent.id));
  EXPECT_TRUE(await(client->listFriendRequests()).isEmpty());

  const auto found = await(client->lookupUserByTag("ann", "0042"));
  EXPECT_EQ(found.id, "u2");
  // Unlike an unknown call state, which becomes unspecified, an unknown role falls back to the
  // ordinary user and so grants nothing extra.
  EXPECT_EQ(found.role, models::UserRole::user);  // an unknown role number
  EXPECT_FALSE(found.isCloseFriend);
  try {
    // The same name with another discriminator must not match; both parts of the tag count.
    await(client->lookupUserByTag("ann", "0000"));
    FAIL() << "an unknown tag was found";
  } catch (const GrpcError& e) {
    // 5 is the numeric value of gRPC's NOT_FOUND.
    EXPECT_EQ(e.code(), 5);
  }
}

// True needs a reply that says success. A failed call and a reply without the success field both
// give false, so callers can't tell the two apart and don't need a try block for them.
TEST_F(ApiOpsTest, HeartbeatReportsSuccessAndSwallowsFailures) {
  EXPECT_TRUE(await(client->sendHeartbeat()));
  state().script("/marlune.PresenceService/Heartbeat",
                 {.code = grpc::StatusCode::UNAVAILABLE, .message = "down"});
  EXPECT_FALSE(await(client->sendHeartbeat()));
  // From here on the call itself succeeds, which shows that the result is read from the reply and
  // not from the status.
  state().setReply("/marlune.PresenceService/Heartbeat", ::marlune::HeartbeatResponse());
  EXPECT_FALSE(await(client->sendHeartbeat()));  // success missing
}

// Uses no fixture, because the point is that there is no server: the connection fails before any
// reply. The test therefore builds its own client and must also shut it down.
TEST(HeartbeatTest, AnUnreachableServerGivesFalse) {
  GrpcClientConfig config;
  config.host = "127.0.0.1";
  config.port = 1;  // nothing listens there
  GrpcClient client(config);
  client.accessToken = "token";
  EXPECT_FALSE(await(client.sendHeartbeat()));
  // Awaited before the client goes out of scope, the same order as in the fixture's TearDown.
  await(client.dispose());
}

TEST_F(ApiOpsTest, FriendEventsArriveConverted) {
  const std::string method = "/marlune.FriendService/StreamFriendEvents";
  // Must outlive the stream, whose callbacks write into it, so it is declared first.
  test::StreamLog<models::FriendEventUpdate> log;
  auto stream = client->streamFriendEvents(log.onItem(), log.onDone());
  ASSERT_TRUE(state().stream(method).waitUntilOpen(::marlune::testing::kStreamOpenBound));
  auto& source = state().stream(method);
  source.push(parsed<::marlune::FriendEvent>(R"(event_type: FRIEND_EVENT_TYPE_REQUEST_ACCEPTED
      request { id: "r1" from_user_id: "a" from_username: "ann" to_user_id: "me" to_username: "me" }
      friend { id: "a" username: "ann" avatar_url: "" } dm_channel_id: "dm1")")
                  .SerializeAsString());
  // Carries a type and nothing else, to show what happens to the absent request, friend and
  // channel.
  source.push(parsed<::marlune::FriendEvent>("event_type: FRIEND_EVENT_TYPE_USER_BLOCKED")
                  .SerializeAsString());
  source.push(parsed<::marlune::FriendEvent>("event_type: FRIEND_EVENT_TYPE_CLOSE_REMOVED")
                  .SerializeAsString());
  // Ending without a status is a normal end, so `done` is set while `error` stays empty.
  source.finish();
  ASSERT_TRUE(testing::spinUntil([&] { return log.done; }));
  ASSERT_EQ(log.items.size(), 3u);
  EXPECT_EQ(log.items[0].type, models::FriendEventUpdateType::requestAccepted);
  ASSERT_TRUE(log.items[0].request.has_value());
  EXPECT_EQ(log.items[0].request->fromUsername, "ann");
  ASSERT_TRUE(log.items[0].friendInfo.has_value());
  EXPECT_FALSE(log.items[0].friendInfo->avatarUrl.has_value());
  EXPECT_EQ(log.items[0].dmChannelId, "dm1");
  // A blocked event comes out as requestReceived and has no request attached. Code handling
  // requestReceived must therefore check `request` before using it.
  EXPECT_EQ(log.items[1].type, models::FriendEventUpdateType::requestReceived);
  EXPECT_FALSE(log.items[1].request.has_value());
  EXPECT_FALSE(log.items[1].friendInfo.has_value());
  EXPECT_EQ(log.items[1].dmChannelId, "");
  EXPECT_EQ(log.items[2].type, models::FriendEventUpdateType::closeRemoved);
  EXPECT_FALSE(log.error.has_value());
  EXPECT_EQ(state().calls(method).at(0).requestBytes, "");
}

TEST_F(ApiOpsTest, PresenceItemsArriveConverted) {
  const std::string method = "/marlune.PresenceService/SubscribeToPresence";
  test::StreamLog<models::PresenceUpdate> log;
  auto stream = client->subscribeToPresence(log.onItem(), log.onDone());
  ASSERT_TRUE(state().stream(method).waitUntilOpen(::marlune::testing::kStreamOpenBound));
  auto& source = state().stream(method);
  // One update for each of the four kinds, then an empty message with no kind set. The items are
  // checked by position below, so a new text belongs at the end or the indexes must move.
  for (const char* text : {
           R"(user_joined { user_id: "a" username: "ann" status: PRESENCE_STATUS_AWAY
              channel_id: "v1" mood: MOOD_HAPPY } is_snapshot: true)",
           R"(user_left { user_id: "a" status: PRESENCE_STATUS_ONLINE })",
           R"(user_updated { user_id: "b" status: PRESENCE_STATUS_BUSY mood: MOOD_FOCUSED
              mood_label: "deep" })",
           R"(user_identity_updated { user_id: "c" username: "cy" avatar_url: "" description: ""
              role: USER_ROLE_ADMIN status: PRESENCE_STATUS_OFFLINE mood: MOOD_DEEPLY_FOCUSED
              mood_label: "x" } is_snapshot: true)",
           "",
       }) {
    source.push(parsed<::marlune::PresenceUpdate>(text).SerializeAsString());
  }
  source.finish();
  ASSERT_TRUE(testing::spinUntil([&] { return log.done; }));
  ASSERT_EQ(log.items.size(), 5u);
  const auto& joined = log.items[0];
  EXPECT_EQ(joined.type, models::PresenceUpdateType::joined);
  EXPECT_EQ(joined.status, models::UserStatus::away);
  EXPECT_EQ(joined.channelId, "v1");
  EXPECT_EQ(joined.mood, models::Mood::none);  // mood only for updates
  EXPECT_TRUE(joined.isSnapshot);
  EXPECT_FALSE(joined.avatarUrl.has_value());
  const auto& left = log.items[1];
  EXPECT_EQ(left.type, models::PresenceUpdateType::left);
  // The event said ONLINE, but someone who left is offline whatever status was sent.
  EXPECT_EQ(left.status, models::UserStatus::offline);
  EXPECT_FALSE(left.channelId.has_value());
  EXPECT_FALSE(left.isSnapshot);
  const auto& updated = log.items[2];
  EXPECT_EQ(updated.mood, models::Mood::focused);
  EXPECT_EQ(updated.moodLabel, "deep");
  const auto& identity = log.items[3];
  EXPECT_EQ(identity.type, models::PresenceUpdateType::identityUpdated);
  // Here an empty avatar address is kept as a value, while friend lists, friend events and
  // profiles turn it into "no value". An identity update can thus say that the avatar was removed,
  // which differs from the joined item above, where the avatar is simply not mentioned.
  EXPECT_EQ(identity.avatarUrl, "");  // kept, empty
  EXPECT_EQ(identity.description, "");
  EXPECT_EQ(identity.role, models::UserRole::admin);
  EXPECT_EQ(identity.mood, models::Mood::deeplyFocused);
  EXPECT_TRUE(identity.isSnapshot);
  const auto& none = log.items[4];
  // An update with no kind is not dropped: it arrives as `updated` with an empty user id and
  // offline status, so receivers must tolerate an id that matches nobody.
  EXPECT_EQ(none.type, models::PresenceUpdateType::updated);
  EXPECT_EQ(none.userId, "");
  EXPECT_EQ(none.status, models::UserStatus::offline);
  EXPECT_EQ(state().calls(method).at(0).requestBytes, "");  // channelId never set
}

}  // namespace
}  // namespace marlune::api
