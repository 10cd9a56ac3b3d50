// Sends, retries, discards, edits and deletes of the chat state over the fake server.
#include "chat_test_support.h"

#include <QUuid>

namespace marlune::chat_testing {
namespace {

using ChatSendTest = ChatTest;

models::MessageReference ref(const QString& id) {
  return {id, QStringLiteral("u-bob"), {}, {}};
}

// A sent message comes back twice, as the reply to the call and as an echo on the stream, in
// either order. Both must land on the entry that was shown at once, or the user would see the
// message doubled.
TEST_F(ChatSendTest, EchoBeforeOrAfterTheReplyLeavesOneEntry) {
  for (const bool echoFirst : {true, false}) {
    SCOPED_TRACE(echoFirst ? "echo first" : "reply first");
    // The second pass needs a fresh server and state. Tearing down first keeps the calls paired
    // with the ones the test framework makes around the test.
    TearDown();
    SetUp();
    ChatNotifier& n = make();
    settleLoad(n);
    auto gate = std::make_shared<fake::CallGate>();
    chatStore().with([&](fake::FakeChatStore::Data& d) {
      if (echoFirst) {
        // The gate holds back the reply while the echo passes; in the other pass the store keeps
        // the echo until the test pushes it.
        d.sendReplyGate = gate;
      } else {
        d.holdSendEchoes = true;
      }
    });
    // The task is not awaited yet, because the local copy must already be visible before any
    // answer from the server.
    auto send = n.sendMessage(QStringLiteral("  hello  "));
    ASSERT_EQ(n.state().count(), 1);
    const models::ChatMessage copy = n.state().messages.first();
    EXPECT_TRUE(copy.id.startsWith(QStringLiteral("pending:")));
    // The pending id is built from the request id, so the entry can be found again when the server
    // answers with its own id.
    EXPECT_EQ(copy.id, QStringLiteral("pending:") + copy.clientRequestId);
    EXPECT_EQ(QUuid::fromString(copy.clientRequestId).version(), QUuid::Random);
    EXPECT_EQ(copy.status, models::MessageStatus::sending);
    EXPECT_EQ(copy.content, QStringLiteral("hello"));
    EXPECT_EQ(copy.authorName, QStringLiteral("alice"));
    EXPECT_EQ(copy.timestamp, wallClock);
    if (echoFirst) {
      // The echo alone replaces the pending entry, while the send is still waiting for its reply.
      ASSERT_TRUE(spinUntil([&] { return n.state().messages.first().id == "msg-1"; }));
      EXPECT_EQ(n.state().count(), 1);
      gate->open();
      await(send);
    } else {
      await(send);
      ASSERT_EQ(n.state().messages.first().id, QStringLiteral("msg-1"));
      std::vector<::marlune::ChatMessage> held;
      chatStore().with([&](fake::FakeChatStore::Data& d) { held = d.heldSendEchoes; });
      ASSERT_EQ(held.size(), 1u);
      push(held[0]);
      // The late echo gets time to be processed, so that a duplicate would show up in the checks
      // below.
      settle();
    }
    EXPECT_EQ(idsOf(n.state().messages), QStringList{"msg-1"});
    EXPECT_EQ(n.state().messages.first().status, models::MessageStatus::sent);
    EXPECT_EQ(n.messages()->count(), 1);
    // One bump per message, not one for the reply and another for the echo. It carries the local
    // time of the send.
    ASSERT_EQ(bumps.size(), 1);
    EXPECT_EQ(bumps[0].first, QStringLiteral("c1"));
    EXPECT_EQ(bumps[0].second, wallClock.toMSecsSinceEpoch());
  }
}

TEST_F(ChatSendTest, ADirectMessageGoesOutSealedWithoutMentions) {
  cacheKey(QStringLiteral("dm1"), 1);
  ChatNotifier& n = make(QStringLiteral("dm1"));
  settleLoad(n);
  // Loading a direct message may already set up keys. Counting from here shows that the send
  // itself adds no setup when a key is cached.
  const int setupsAfterLoad = keySetups;
  // The mention is a valid one: "@bob" starts at index 7 of "secret @bob" and is 4 characters
  // long. Its absence from the request is therefore deliberate and not the result of a bad range.
  const QList<models::MentionInfo> mentions{{QStringLiteral("u-bob"), QStringLiteral("bob"), 7, 4}};
  await(n.sendMessage(QStringLiteral("secret @bob"), std::nullopt, mentions));
  EXPECT_EQ(keySetups, setupsAfterLoad);
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content(), "");
  EXPECT_FALSE(sent[0].encrypted_content().empty());
  EXPECT_EQ(sent[0].nonce().size(), 24u);
  EXPECT_EQ(sent[0].sender_key_version(), 1);
  EXPECT_EQ(sent[0].mentions_size(), 0);
  ASSERT_EQ(n.state().count(), 1);
  // The local entry keeps the readable text although the request carried only ciphertext.
  EXPECT_EQ(n.state().messages.first().content, QStringLiteral("secret @bob"));
}

TEST_F(ChatSendTest, RefusedSendsReachNoServer) {
  struct Case {
    const char* name;
    QString channel;
    bool known;
    bool keyAfterSetup;
    int setups;
    QString editError;
    std::optional<QString> editOperation;
  };
  // In the first case the channel is known, but every key setup fails; its 2 setups cover the load
  // and the send. In the second a setup would deliver a key, yet none is attempted because the
  // channel cannot be looked up.
  const Case cases[] = {
      {"a direct message with no key to be had", QStringLiteral("dm1"), true, false, 2,
       QStringLiteral("Crypto not ready - cannot setup E2E keys"), QStringLiteral("edit")},
      {"a channel the communities state does not hold", QStringLiteral("c1"), false, true, 0,
       ChatNotifier::kKeysUnavailable, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    keyOnSetup = c.keyAfterSetup;
    keySetupFails = !c.keyAfterSetup;
    // The channel has to be gone before the notifier is made, so that the load already runs
    // without it.
    if (!c.known) channels.remove(c.channel);
    ChatNotifier& n = make(c.channel);
    settleLoad(n);
    n.startReply(ref(QStringLiteral("m0")));
    await(n.sendMessage(QStringLiteral("hello")));
    EXPECT_EQ(state().callCount(kSendMessage), 0);
    // A refused send leaves no local copy, so there is nothing to retry, and the reply target is
    // cleared as well.
    EXPECT_EQ(n.state().count(), 0);
    EXPECT_EQ(n.state().error, ChatNotifier::kKeysUnavailable);
    EXPECT_EQ(n.state().errorOperation, QStringLiteral("send"));
    EXPECT_FALSE(n.state().replyingTo);
    EXPECT_EQ(keySetups, c.setups);

    // Nor does an edit.
    n.startEditMessage(message(QStringLiteral("m0"), c.channel, kBase));
    await(n.saveEdit(QStringLiteral("changed")));
    EXPECT_EQ(state().callCount(kEditMessage), 0);
    EXPECT_EQ(n.state().error, c.editError);
    // The error of the refused send is still set when the edit starts. The changed operation,
    // "edit" or none, shows that the edit put its own error in place of the old one.
    EXPECT_EQ(n.state().errorOperation, c.editOperation);
    // The edit stays open after the refusal, so it can be saved again.
    EXPECT_TRUE(n.state().editingMessage);
  }
}

TEST_F(ChatSendTest, ARetryReusesRequestIdCiphertextAndAttachments) {
  cacheKey(QStringLiteral("dm1"), 1);
  ChatNotifier& n = make(QStringLiteral("dm1"));
  settleLoad(n);
  n.startReply(ref(QStringLiteral("m0")));
  // One refusal is queued: the first send fails and the retry goes through.
  refuse(kSendMessage);
  await(n.sendMessage(QStringLiteral("again"), QStringList{QStringLiteral("f1")}));
  ASSERT_EQ(n.state().count(), 1);
  // This is a copy, because the retry replaces the list entry it was taken from.
  const models::ChatMessage failed = n.state().messages.first();
  EXPECT_EQ(failed.status, models::MessageStatus::failed);
  // A failed send is marked on the message itself and does not raise the error of the whole chat.
  EXPECT_FALSE(n.state().hasError());

  // Nothing for an unknown id or while not failed.
  await(n.retrySend(QStringLiteral("nope")));
  EXPECT_EQ(state().callCount(kSendMessage), 1);

  await(n.retrySend(failed.clientRequestId));
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].client_request_id(), sent[0].client_request_id());
  // An equal ciphertext and an equal nonce mean that the stored payload went out again and the
  // text was not encrypted anew.
  EXPECT_EQ(sent[1].encrypted_content(), sent[0].encrypted_content());
  EXPECT_EQ(sent[1].nonce(), sent[0].nonce());
  // Sending clears the reply target of the chat state, so the retry must take it from what was
  // kept with the failed message.
  EXPECT_EQ(sent[1].reply_to_message_id(), "m0");
  ASSERT_EQ(sent[1].attachment_ids_size(), 1);
  EXPECT_EQ(sent[1].attachment_ids(0), "f1");
  EXPECT_EQ(idsOf(n.state().messages), QStringList{"msg-1"});
  EXPECT_EQ(n.state().messages.first().content, QStringLiteral("again"));
}

TEST_F(ChatSendTest, AFailedSendLeavesNoGhostAfterARestart) {
  seedServer({wireMessage("m1", "c1", kBase)});
  ChatNotifier& n = make();
  settleLoad(n);
  refuse(kSendMessage, 2);
  await(n.sendMessage(QStringLiteral("lost")));
  await(n.sendMessage(QStringLiteral("dropped")));
  ASSERT_EQ(n.state().count(), 3);
  const QString dropped = n.state().messages.first().clientRequestId;
  // A failed message is addressed by its request id, not by its pending id. Discarding one that is
  // already gone does nothing.
  n.discardFailed(dropped);
  ASSERT_EQ(n.state().count(), 2);
  n.discardFailed(dropped);  // nothing left to discard
  EXPECT_EQ(n.state().count(), 2);

  // Failed copies live only in memory. Were they written to the cache, the restarted chat below
  // would show a message that the server never received.
  EXPECT_EQ(idsOf(cache.recentMessages(QStringLiteral("c1"))), QStringList{"m1"});
  // Offline, the new notifier has nothing but the cache to load from.
  offline = true;
  ChatNotifier& restarted = make();
  ASSERT_TRUE(spinUntil([&] { return restarted.state().isStale; }));
  EXPECT_EQ(idsOf(restarted.state().messages), QStringList{"m1"});
}

// After the reply the message takes the server's time, and the stream's resume point follows it.
// If the local time, one hour ahead, were used, the reopened stream would ask only for messages
// after that hour and skip those sent before.
TEST_F(ChatSendTest, ALocalClockAheadLosesNoStreamedMessageAcrossAReopen) {
  wallClock = QDateTime::currentDateTime().addSecs(3600);
  ChatNotifier& n = make();
  settleLoad(n);
  await(n.sendMessage(QStringLiteral("from the future")));
  const qint64 serverTime = n.state().messages.first().timestamp.toMSecsSinceEpoch();
  EXPECT_EQ(n.newestSeenMs(), serverTime);
  EXPECT_LT(n.newestSeenMs(), wallClock.toMSecsSinceEpoch());

  state().stream(kStreamMessages).finish();
  ASSERT_TRUE(spinUntil([&] { return n.reconnectPending(); }));
  // The scheduler is driven by hand, so the stream reopens only when the test advances it by the
  // full delay.
  scheduler.advance(ChatNotifier::kStreamEndReopenMs);
  ASSERT_TRUE(waitForCalls(kStreamMessages, 2));
  EXPECT_EQ(requests(kStreamMessages).back().since_timestamp(), serverTime);
}

TEST_F(ChatSendTest, BlankTextsAndAttachmentOnlySends) {
  ChatNotifier& n = make();
  settleLoad(n);
  n.startReply(ref(QStringLiteral("m0")));
  // Blank text without an attachment is no send at all, so the reply target survives it. With an
  // attachment the message goes out with empty text and uses the reply target up.
  await(n.sendMessage(QStringLiteral("   ")));
  EXPECT_EQ(state().callCount(kSendMessage), 0);
  EXPECT_TRUE(n.state().replyingTo);
  await(n.sendMessage(QStringLiteral(" "), QStringList{QStringLiteral("f9")}));
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content(), "");
  EXPECT_EQ(sent[0].attachment_ids(0), "f9");
  EXPECT_EQ(sent[0].reply_to_message_id(), "m0");
  EXPECT_FALSE(n.state().replyingTo);
}

TEST_F(ChatSendTest, EditsAndDeletes) {
  seedServer({wireMessage("m1", "c1", kBase, "first", "me"), wireMessage("m2", "c1", kBase + 1)});
  ChatNotifier& n = make();
  settleLoad(n);

  n.editMessage(QStringLiteral("m1"));
  ASSERT_EQ(n.state().editingMessageId(), QStringLiteral("m1"));
  await(n.saveEdit(QStringLiteral("  ")));
  EXPECT_EQ(n.state().error, ChatNotifier::kEmptyEdit);
  // A blank edit is stopped locally, so its error names no operation and no call is made.
  EXPECT_FALSE(n.state().errorOperation);
  EXPECT_EQ(state().callCount(kEditMessage), 0);

  refuse(kEditMessage);
  // The failed save leaves the edit open, which the second save further down relies on.
  await(n.saveEdit(QStringLiteral("second")));
  EXPECT_EQ(n.state().errorOperation, QStringLiteral("edit"));
  EXPECT_TRUE(n.state().editingMessage);

  // Refused before the edit succeeds: the edit's echo on the message stream
  // would clear a later error whenever it lands.
  refuse(kDeleteMessage);
  await(n.deleteMessage(QStringLiteral("m2")));
  EXPECT_EQ(n.state().errorOperation, QStringLiteral("delete"));
  // A refused delete changes nothing: the message stays unmarked and its reactions are not pruned.
  EXPECT_FALSE(n.findMessage(QStringLiteral("m2"))->isDeleted);
  EXPECT_TRUE(prunedReactions.isEmpty());

  await(n.saveEdit(QStringLiteral(" second ")));
  EXPECT_FALSE(n.state().hasError());
  EXPECT_FALSE(n.state().editingMessage);
  EXPECT_EQ(n.findMessage(QStringLiteral("m1"))->content, QStringLiteral("second"));
  EXPECT_TRUE(n.findMessage(QStringLiteral("m1"))->isEdited);

  await(n.deleteMessage(QStringLiteral("m2")));
  ASSERT_TRUE(n.findMessage(QStringLiteral("m2")));
  // A deleted message stays in the list, with its old content and a mark, but leaves the cache.
  // After a restart the cache alone would not bring it back.
  EXPECT_TRUE(n.findMessage(QStringLiteral("m2"))->isDeleted);
  EXPECT_EQ(n.findMessage(QStringLiteral("m2"))->content, QStringLiteral("hi"));
  EXPECT_EQ(prunedReactions, QStringList{"m2"});
  EXPECT_EQ(idsOf(cache.recentMessages(QStringLiteral("c1"))), QStringList{"m1"});
  EXPECT_FALSE(n.state().hasError());
}

}  // namespace
}  // namespace marlune::chat_testing
