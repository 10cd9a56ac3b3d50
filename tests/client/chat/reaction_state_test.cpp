// The client-wide reactions against the fake server: the optimistic add and
// remove per answer, a rollback that keeps what the stream brought meanwhile,
// seeding, pruning, the stream's events and reconnects, and the resync.
#include "chat_state_test_support.h"

#include "features/chat/state/reaction_state.h"

namespace marlune {
namespace {

using namespace chat_testing;

// The full method names used to refuse, count and publish on the fake server.
const std::string kAdd = chatRpc("AddReaction");
const std::string kRemove = chatRpc("RemoveReaction");
const std::string kReactionStream = chatRpc("StreamReactions");

models::Reaction reaction(const QString& user, const QString& emoji) {
  return models::Reaction{user, emoji};
}

QStringList pairsOf(const QList<models::Reaction>& list) {
  QStringList out;
  // Written as user:emoji, for example "u2:👍", in list order, so one comparison checks users,
  // emoji and order together.
  for (const auto& r : list) out << r.userId + QLatin1Char(':') + r.emoji;
  return out;
}

::marlune::ReactionEvent reactionEvent(const std::string& messageId, const std::string& user,
                                       const std::string& emoji, bool added) {
  ::marlune::ReactionEvent e;
  e.set_message_id(messageId);
  // mutable_reaction() marks the nested reaction as present. The test of odd events leaves it out
  // to get an event the notifier drops.
  e.mutable_reaction()->set_message_id(messageId);
  e.mutable_reaction()->set_user_id(user);
  e.mutable_reaction()->set_emoji(emoji);
  e.set_added(added);
  return e;
}

// Runs a ReactionNotifier against the fake server. Tests change reactions through the notifier's
// calls or publish stream events, then read them back through of().
class ReactionTest : public ChatStateTest {
 protected:
  void SetUp() override {
    ChatStateTest::SetUp();
    storeMessages({wireMessage("m1", "c1"), wireMessage("m2", "c1"), wireMessage("x1", "c2")});
    make();
  }
  void disposeOwners() override { notifier.reset(); }
  void make() {
    ReactionNotifier::Services services;
    services.client = client.get();
    services.scheduler = &clock;
    // Reads the member at each call, so a test can sign the user out without making a new
    // notifier.
    services.currentUserId = [this] { return userId; };
    services.reconnectSeed = 7;
    // Each new notifier starts without reactions, which lets the table tests run their cases
    // independently; the server's call counts go on.
    notifier = std::make_unique<ReactionNotifier>(std::move(services));
  }
  // Gives an empty list both for a message without an entry and for one whose entry is empty;
  // tests that care which it is look into reactionsByMessage.
  QStringList of(const QString& messageId) const {
    return pairsOf(notifier->state().reactionsOf(messageId));
  }
  void publish(const std::string& channelId, const ::marlune::ReactionEvent& e) {
    state().publish(kReactionStream, channelStreams(channelId), e);
  }

  // Unset and empty both mean that no one is signed in.
  std::optional<QString> userId = QStringLiteral("me");
  std::unique_ptr<ReactionNotifier> notifier;
};

// Three kinds of outcome: OK and ALREADY_EXISTS keep the reaction, NOT_FOUND takes it back without
// throwing, and other errors take it back and throw.
TEST_F(ReactionTest, AnAddIsShownAtOnceAndItsAnswerDecidesWhatStays) {
  struct Case {
    const char* name;
    grpc::StatusCode code;  // OK: the server's own answer
    bool stays;
    bool throws;
  };
  const Case cases[] = {
      {"accepted", grpc::StatusCode::OK, true, false},
      {"already exists", grpc::StatusCode::ALREADY_EXISTS, true, false},
      {"not found", grpc::StatusCode::NOT_FOUND, false, false},
      {"refused", grpc::StatusCode::PERMISSION_DENIED, false, true},
      {"unavailable", grpc::StatusCode::UNAVAILABLE, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    LogCapture logs;
    auto gate = std::make_shared<fake::CallGate>();
    refuse(kAdd, c.code, "nope", gate);  // OK: held, then the server's own answer
    // The reaction is in the state when the call returns, before the event loop turns and while
    // the gate still holds the answer.
    auto add = notifier->addReaction("m1", "👍");
    // Published before the server answers.
    EXPECT_EQ(of("m1"), QStringList{"me:👍"});
    ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
    gate->open();
    bool threw = false;
    try {
      await(add);
    } catch (const api::GrpcError& e) {
      threw = true;
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(of("m1"), c.stays ? QStringList{"me:👍"} : QStringList{});
    // The rollback removes the reaction but leaves the message's entry, so the key is there in
    // every case.
    EXPECT_TRUE(notifier->state().reactionsByMessage.contains("m1"));
    const QString text = logs.text();
    if (c.code == grpc::StatusCode::OK) {
      EXPECT_TRUE(text.contains("addReaction RPC ok msg=m1 emoji=👍")) << text.toStdString();
    } else {
      EXPECT_TRUE(text.contains(
          QStringLiteral("addReaction RPC error: code=%1 msg=nope").arg(static_cast<int>(c.code))))
          << text.toStdString();
    }
    // An error answer is logged as an RPC error in each case, but this second line appears just
    // when the error is passed on, so not for ALREADY_EXISTS or NOT_FOUND.
    EXPECT_EQ(text.contains("Failed to add reaction: gRPC Error (code: "), c.throws);
  }
  // Every add reached the server, with the message and the emoji.
  ASSERT_EQ(state().callCount(kAdd), 5);
  ::marlune::AddReactionRequest sent;
  // The last recorded call is that of the "unavailable" case; its raw bytes are parsed back to
  // check what was sent, not what the client meant to send.
  sent.ParseFromString(state().calls(kAdd).back().requestBytes);
  EXPECT_EQ(sent.message_id(), "m1");
  EXPECT_EQ(sent.emoji(), "👍");
}

// The user already holds the reaction, so the optimistic step adds nothing and a failure has
// nothing to take back. Removing the pair would lose a reaction that was there before the call.
TEST_F(ReactionTest, AnAddOfAReactionAlreadyHeldStillAsksAndAFailureUndoesNothing) {
  notifier->seedReactions({{"m1", {reaction("me", "🎉"), reaction("u2", "🎉")}}});
  refuse(kAdd, grpc::StatusCode::UNAVAILABLE);
  EXPECT_THROW(await(notifier->addReaction("m1", "🎉")), api::GrpcError);
  // The call goes out although the pair is held, unlike pinMessage, which sends nothing for a
  // message already pinned.
  EXPECT_EQ(state().callCount(kAdd), 1);
  EXPECT_EQ(of("m1"), (QStringList{"me:🎉", "u2:🎉"}));
}

// NOT_FOUND counts as success. After a refusal the reaction is appended and does not return to its
// old index: me was first before the call and is last after it.
TEST_F(ReactionTest, ARemoveIsShownAtOnceAndAFailurePutsItBackAtTheEnd) {
  struct Case {
    const char* name;
    grpc::StatusCode code;
    QStringList after;
    bool throws;
  };
  const Case cases[] = {
      {"accepted", grpc::StatusCode::OK, {"u2:👍"}, false},
      {"not found", grpc::StatusCode::NOT_FOUND, {"u2:👍"}, false},
      {"refused", grpc::StatusCode::PERMISSION_DENIED, {"u2:👍", "me:👍"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    notifier->seedReactions({{"m1", {reaction("me", "👍"), reaction("u2", "👍")}}});
    LogCapture logs;
    auto gate = std::make_shared<fake::CallGate>();
    refuse(kRemove, c.code, "no", gate);  // OK: held, then the server's own answer
    auto remove = notifier->removeReaction("m1", "👍");
    // Only the user's own pair goes; u2's reaction with the same emoji stays.
    EXPECT_EQ(of("m1"), QStringList{"u2:👍"});
    ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
    gate->open();
    bool threw = false;
    try {
      await(remove);
    } catch (const api::GrpcError&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(of("m1"), c.after);
    EXPECT_EQ(logs.text().contains("Failed to remove reaction: "), c.throws);
  }
}

// The rollback must take out its own pair and not restore the list as it was before the call, or
// u2's reaction, which came in between, would be lost.
TEST_F(ReactionTest, ARollbackKeepsWhatTheStreamBroughtMeanwhile) {
  notifier->subscribeToChannel("c1");
  ASSERT_TRUE(streamOpen(kReactionStream, "c1"));
  auto gate = std::make_shared<fake::CallGate>();
  refuse(kAdd, grpc::StatusCode::INTERNAL, "boom", gate);
  auto add = notifier->addReaction("m1", "🔥");
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  // Same message and same emoji as the pending add but another user, the closest case to the pair
  // that gets rolled back.
  publish("c1", reactionEvent("m1", "u2", "🔥", true));
  publish("c1", reactionEvent("m2", "u3", "✅", true));
  // m2's event was published after m1's on the same stream, so once it shows, u2's reaction on m1
  // has been applied too.
  ASSERT_TRUE(spinUntil([&] { return of("m2").size() == 1; }));
  gate->open();
  EXPECT_THROW(await(add), api::GrpcError);
  EXPECT_EQ(of("m1"), QStringList{"u2:🔥"});
  EXPECT_EQ(of("m2"), QStringList{"u3:✅"});
}

// The user's own change comes back over the stream after it was already shown, and must neither
// double the reaction nor disturb its removal.
TEST_F(ReactionTest, TheServersEchoOfTheUsersOwnReactionChangesNothing) {
  notifier->subscribeToChannel("c1");
  ASSERT_TRUE(streamOpen(kReactionStream, "c1"));
  await(notifier->addReaction("m1", "👍"));
  // The fake server publishes the stored reaction to the channel's streams.
  ASSERT_TRUE(waitForCalls(kAdd, 1));
  // A marker event: it follows the echo on the same stream, so when it shows, the echo has been
  // handled and an unchanged m1 means something.
  publish("c1", reactionEvent("m2", "u9", "x", true));
  ASSERT_TRUE(spinUntil([&] { return of("m2").size() == 1; }));
  EXPECT_EQ(of("m1"), QStringList{"me:👍"});
  await(notifier->removeReaction("m1", "👍"));
  // The same marker again, now a removal, which follows the echo of the user's own removal.
  publish("c1", reactionEvent("m2", "u9", "x", false));
  ASSERT_TRUE(spinUntil([&] { return of("m2").isEmpty(); }));
  EXPECT_EQ(of("m1"), QStringList{});
}

// Tries both an unset and an empty user id; either one ends the call quietly, without an
// exception.
TEST_F(ReactionTest, WithoutASignedInUserNothingIsShownOrSent) {
  for (const std::optional<QString>& id : {std::optional<QString>(), std::optional<QString>("")}) {
    userId = id;
    await(notifier->addReaction("m1", "👍"));
    await(notifier->removeReaction("m1", "👍"));
  }
  // The map itself is empty, so not even an empty entry for m1 was made.
  EXPECT_TRUE(notifier->state().reactionsByMessage.isEmpty());
  EXPECT_EQ(state().callCount(kAdd), 0);
  EXPECT_EQ(state().callCount(kRemove), 0);
}

TEST_F(ReactionTest, SeedingPutsTheIncomingFirstAndKeepsEveryPairOnce) {
  notifier->seedReactions({{"m1", {reaction("u1", "a"), reaction("u2", "b")}}});
  int changes = 0;
  auto sub = notifier->listen([&](const ReactionState&, const ReactionState&) { ++changes; });
  // An empty seed must not publish, or listeners would be woken for nothing.
  notifier->seedReactions({});
  EXPECT_EQ(changes, 0);
  notifier->seedReactions({{"m1", {reaction("u3", "a"), reaction("u2", "b"), reaction("u3", "a")}},
                           {"m2", {reaction("u1", "c")}}});
  // Both messages arrive in one published change, not one each.
  EXPECT_EQ(changes, 1);
  // The incoming u3:a and u2:b come first, with the second u3:a skipped. Of the held u1:a and
  // u2:b, u1:a is new and goes to the end.
  EXPECT_EQ(of("m1"), (QStringList{"u3:a", "u2:b", "u1:a"}));
  EXPECT_EQ(of("m2"), QStringList{"u1:c"});
}

// Pruning an empty list or an unknown id must not publish, since nothing in the state changes.
TEST_F(ReactionTest, PruningDropsOnlyTheNamedMessagesAndPublishesOnlyWhenOneWasHeld) {
  notifier->seedReactions({{"m1", {reaction("u1", "a")}}, {"m2", {reaction("u1", "b")}}});
  int changes = 0;
  auto sub = notifier->listen([&](const ReactionState&, const ReactionState&) { ++changes; });
  notifier->pruneMessages({});
  notifier->pruneMessages({"zz"});
  EXPECT_EQ(changes, 0);
  // One held id, one unknown and one repeated still make a single change.
  notifier->pruneMessages({"m1", "zz", "m1"});
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(notifier->state().reactionsByMessage.contains("m1"));
  EXPECT_EQ(of("m2"), QStringList{"u1:b"});
}

// Events apply to any message id, even one that is not among the stored messages. A repeated add,
// a removal from an unknown message and an event without a reaction leave the state as it was.
TEST_F(ReactionTest, StreamEventsApplyToAnyMessageAndOddOnesAreOnlyLogged) {
  LogCapture logs;
  notifier->subscribeToChannel("c1");
  ASSERT_TRUE(streamOpen(kReactionStream, "c1"));
  publish("c1", reactionEvent("m1", "u2", "👍", true));
  publish("c1", reactionEvent("m1", "u2", "👍", true));  // a duplicate
  publish("c1", reactionEvent("unseen", "u2", "👍", false));
  ::marlune::ReactionEvent bare;
  // Has no reaction set, so there is no user or emoji to apply; the notifier logs it and drops it.
  bare.set_message_id("m1");
  bare.set_added(true);
  publish("c1", bare);
  // Published last, so its arrival shows that the four events before it have been handled.
  publish("c1", reactionEvent("elsewhere", "u4", "🙂", true));
  ASSERT_TRUE(spinUntil([&] { return of("elsewhere").size() == 1; }));
  EXPECT_EQ(of("m1"), QStringList{"u2:👍"});
  // A removal for an unknown message must not create an empty entry.
  EXPECT_FALSE(notifier->state().reactionsByMessage.contains("unseen"));
  const QString text = logs.text();
  EXPECT_TRUE(text.contains("_handleReactionEvent dropped: reaction is null msg=m1 added=true"));
  EXPECT_TRUE(text.contains("_insertReaction msg=m1 user=u2 emoji=👍 dup=true before=1"));
  EXPECT_TRUE(text.contains("_removeReaction msg=unseen user=u2 emoji=👍 idx=-1 (no list)"));
  EXPECT_TRUE(text.contains("_handleReactionEvent added=true msg=elsewhere user=u4 emoji=🙂"));

  // The last reaction gone: the key stays with an empty list.
  publish("c1", reactionEvent("m1", "u2", "👍", false));
  // of() is also empty for a message without an entry, so the next check looks at the key itself.
  ASSERT_TRUE(spinUntil([&] { return of("m1").isEmpty(); }));
  EXPECT_TRUE(notifier->state().reactionsByMessage.contains("m1"));
}

// Switching the channel opens the new stream and closes the old one; the log records whether an
// earlier subscription was cancelled and for which channel.
TEST_F(ReactionTest, ALaterSubscriptionLeavesOnlyItsChannelsStreamOpen) {
  LogCapture logs;
  notifier->subscribeToChannel("c1");
  ASSERT_TRUE(streamOpen(kReactionStream, "c1"));
  notifier->subscribeToChannel("c2");
  ASSERT_TRUE(streamOpen(kReactionStream, "c2"));
  ASSERT_TRUE(streamClosed(kReactionStream, "c1"));
  EXPECT_EQ(notifier->currentChannelId(), "c2");
  publish("c2", reactionEvent("x1", "u2", "b", true));
  ASSERT_TRUE(spinUntil([&] { return of("x1").size() == 1; }));
  const QString text = logs.text();
  EXPECT_TRUE(text.contains("subscribeToChannel(c1) — cancelling=false previousChannel="));
  EXPECT_TRUE(text.contains("subscribeToChannel(c2) — cancelling=true previousChannel=c1"));
}

// A normal end and an error are treated alike apart from the log line: both schedule a reopening
// for the same channel.
TEST_F(ReactionTest, AnEndedOrFailedStreamReopensForItsChannelAfterTheBackoff) {
  struct Case {
    const char* name;
    grpc::Status end;
    const char* line;
  };
  const Case cases[] = {
      {"end", grpc::Status::OK, "Reaction stream closed, reconnecting"},
      {"error", grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"),
       "Reaction stream error: gRPC Error (code: 14, codeName: UNAVAILABLE, message: gone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    // Counts would otherwise run on from the case before, and the checks for 1 and 2 stream calls
    // would fail in the second case.
    state().clearCalls();
    LogCapture logs;
    notifier->seedReactions({{"m1", {reaction("u1", "a")}}});
    notifier->subscribeToChannel("c1");
    ASSERT_TRUE(streamOpen(kReactionStream, "c1"));
    state().stream(kReactionStream).finishMatching(channelStreams("c1"), c.end);
    ASSERT_TRUE(spinUntil([&] { return notifier->reconnector().isPending(); }));
    EXPECT_TRUE(logs.text().contains(c.line)) << logs.text().toStdString();
    // Still one call: the reopening waits for the fake clock, which has not been advanced yet.
    EXPECT_EQ(state().callCount(kReactionStream), 1);
    // The first backoff is at most 1.25 s; nothing is refetched and the state stays.
    clock.advance(1250);
    ASSERT_TRUE(streamOpen(kReactionStream, "c1"));
    EXPECT_EQ(state().callCount(kReactionStream), 2);
    EXPECT_EQ(of("m1"), QStringList{"u1:a"});
    // Ends the stream before the next case opens one on the same channel, so the two cannot be
    // mixed up.
    notifier.reset();
    ASSERT_TRUE(streamClosed(kReactionStream, "c1"));
  }
}

// The state is emptied and not merged, as reactions may have changed while no stream was
// listening; the new stream then fills it again.
TEST_F(ReactionTest, AResyncEmptiesTheStateAndReopensTheCurrentChannel) {
  // Built by hand because make() sets no recovery service. The user id is left out, as this test
  // neither adds nor removes a reaction of its own.
  ReactionNotifier::Services services;
  services.client = client.get();
  services.scheduler = &clock;
  api::ConnectionRecoveryService recovery(clock);
  services.recovery = &recovery;
  notifier = std::make_unique<ReactionNotifier>(std::move(services));
  EXPECT_EQ(recovery.registeredCount(), 1u);

  await(notifier->resync());  // no channel yet: only emptied
  // With no channel subscribed there is nothing to reopen, so no stream call goes out.
  EXPECT_EQ(state().callCount(kReactionStream), 0);
  notifier->seedReactions({{"m1", {reaction("u1", "a")}}, {"x1", {reaction("u1", "b")}}});
  notifier->subscribeToChannel("c1");
  ASSERT_TRUE(streamOpen(kReactionStream, "c1"));
  await(notifier->resync());
  EXPECT_TRUE(notifier->state().reactionsByMessage.isEmpty());
  ASSERT_TRUE(waitForCalls(kReactionStream, 2));
  // The new stream delivers (published until it arrives: the one before the
  // resync may still be open at the server for a moment), and the old one goes.
  ASSERT_TRUE(spinUntil([&] {
    publish("c1", reactionEvent("m1", "u2", "👍", true));
    return of("m1") == QStringList{"u2:👍"};
  }));
  ASSERT_TRUE(spinUntil(
      [&] { return state().stream(kReactionStream).openMatching(channelStreams("c1")) == 1; }));
  // Must come before the end of the test, since the notifier points to the local recovery service
  // and unregisters from it when destroyed.
  notifier.reset();
  EXPECT_EQ(recovery.registeredCount(), 0u);
}

TEST(ReactionGrouping, EmojiKeepTheirFirstPlaceAndUsersTheirOrder) {
  // The emoji come as a, b, a, c. The second a joins the first group, giving a with u1 and u3,
  // then b, then c.
  const auto groups = groupReactionsByEmoji(
      {reaction("u1", "a"), reaction("u2", "b"), reaction("u3", "a"), reaction("u4", "c")});
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[0].emoji, "a");
  EXPECT_EQ(groups[0].userIds, (QStringList{"u1", "u3"}));
  EXPECT_EQ(groups[1].emoji, "b");
  EXPECT_EQ(groups[2].emoji, "c");
  EXPECT_TRUE(groupReactionsByEmoji({}).isEmpty());
}

}  // namespace
}  // namespace marlune
