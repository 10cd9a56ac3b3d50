// The chat operations against the fake server: requests, token handling, reply conversion,
// streams and the failed-send log entry.
#include "api_chat_test_support.h"

#include "fake_chat_store.h"

#include <QDateTime>

#include <vector>

namespace marlune::api {
namespace {

using test::codeOf;
using test::doneInto;
using test::msg;
using test::Probe;
using test::RequestCase;
using test::StreamCase;
using test::withVarint;
using testing::await;
using testing::LogCapture;
using testing::spinUntil;

// Builds the full gRPC method path, so chat("GetMessages") gives
// "/marlune.ChatService/GetMessages". Scripted failures, canned replies, streams and call counts
// are all keyed by this string, so the method name must match the service definition exactly.
std::string chat(const char* method) {
  return std::string("/marlune.ChatService/") + method;
}

// Twenty-four bytes of value 7. The length matters as well as the content: the failed-send test
// expects nonceLen=24 in the log entry when this nonce is passed.
const std::string kNonce(24, '\x07');

QByteArray bytes(const std::string& s) {
  return QByteArray::fromStdString(s);
}

// Tests that rely on stored messages call prepare() themselves before their first request. Tests
// that replace the whole reply with setReply() or script a failure can do without it.
class ChatOperations : public test::ApiFixture {
 protected:
  // Two channel messages in c1, one thread message and a pin of m1.
  void prepare() override {
    state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      // Clearing the store first makes prepare() repeatable. A second call leaves three messages
      // and one pin again instead of adding to what an earlier call or request left behind.
      d = {};
      for (const char* id : {"m1", "m2"}) {
        // The reference is used only within this iteration, before the next emplace_back() can
        // move the elements.
        auto& m = d.messages.emplace_back();
        m.set_id(id);
        m.set_channel_id("c1");
        m.set_author_id("me");
        m.set_author_name("alice");
        // The contents become "hello from m1" and "hello from m2". Later tests depend on this
        // text, both for the quoted reply and for the search that expects exactly two hits.
        m.set_content(std::string("hello from ") + id);
        m.set_timestamp(1'700'000'000'000);
      }
      // This message gets no content, author or timestamp, so a search for "hello" does not match
      // it and the expected total stays at 2.
      auto& t = d.messages.emplace_back();
      t.set_id("m3");
      t.set_channel_id("c1");
      t.set_thread_id("t1");
      auto& pin = d.pins.emplace_back();
      pin.set_message_id("m1");
      pin.set_channel_id("c1");
    });
  }
};

// Each case holds a label, the method path, a coroutine that makes the call and the request the
// server should receive. Two tests run this table, so a case added here is checked both for its
// request and for its refresh and retry. The lambdas capture nothing, which matters because a
// coroutine lambda's captures live in the closure and not in the coroutine frame.
std::vector<RequestCase> chatRequestCases() {
  using namespace ::marlune;
  return {
      {"getMessages, newest page", chat("GetMessages"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The call object is held in a local of the coroutine, so it lives until the awaited
         // operation has finished. The client is taken by reference and must outlive the task.
         auto call = c.getMessages("c1");
         co_await call;
       },
       msg<GetMessagesRequest>([](auto& r) {
         r.set_channel_id("c1");
         // The caller passes no limit, so the 100 comes from the client. Changing the client's
         // page size means changing it here and in the next case.
         r.set_limit(100);
         r.set_before_timestamp(0);
       })},
      {"getMessages, older page", chat("GetMessages"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The timestamp goes out exactly as given, with no conversion of units: 1'700'000'000 in,
         // 1'700'000'000 in before_timestamp.
         auto call = c.getMessages("c1", 1'700'000'000);
         co_await call;
       },
       msg<GetMessagesRequest>([](auto& r) {
         r.set_channel_id("c1");
         r.set_limit(100);
         r.set_before_timestamp(1'700'000'000);
       })},
      {"sendMessage, three arguments", chat("SendMessage"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The markdown asterisks must arrive untouched. Everything the caller leaves out is
         // expected as an empty string or zero, while the request id is passed on even without
         // options.
         auto call = c.sendMessage("c1", "hi **there**", "req-1");
         co_await call;
       },
       msg<SendMessageRequest>([](auto& r) {
         r.set_channel_id("c1");
         r.set_content("hi **there**");
         r.set_reply_to_message_id("");
         r.set_encrypted_content("");
         r.set_nonce("");
         r.set_sender_key_version(0);
         r.set_client_request_id("req-1");
         r.set_thread_id("");
       })},
      {"sendMessage, every option", chat("SendMessage"),
       [](GrpcClient& c) -> QCoro::Task<> {
         SendMessageOptions options;
         options.attachmentIds = QStringList() << "f1"
                                               << "f2";
         options.replyToMessageId = "m1";
         // The explicit length is needed because the data contains a zero byte. Built from the
         // literal alone, the array would stop after two bytes and the test would no longer show
         // that binary ciphertext survives.
         options.encryptedContent = QByteArray("\x01\x02\x00\x03", 4);
         options.nonce = bytes(kNonce);
         options.senderKeyVersion = 3;
         // The same user is mentioned twice, at positions 0 and 9. Both entries must reach the
         // request in this order, so mentions may not be merged by user id.
         options.mentions.append(models::MentionInfo{"u2", "bob", 0, 4});
         options.mentions.append(models::MentionInfo{"u2", "bob", 9, 4});
         options.threadId = "t1";
         // The plain content is empty here because the text travels as ciphertext. The empty
         // string still has to be accepted and sent as it is.
         auto call = c.sendMessage("c1", "", "req-2", options);
         co_await call;
       },
       msg<SendMessageRequest>([](auto& r) {
         r.set_channel_id("c1");
         r.set_content("");
         r.add_attachment_ids("f1");
         r.add_attachment_ids("f2");
         r.set_reply_to_message_id("m1");
         // As on the sending side, the length of 4 keeps the bytes after the embedded zero in the
         // expected value.
         r.set_encrypted_content(std::string("\x01\x02\x00\x03", 4));
         r.set_nonce(kNonce);
         r.set_sender_key_version(3);
         // Adds the two expected mentions, which differ only in start index, 0 and then 9.
         for (int start : {0, 9}) {
           auto* m = r.add_mentions();
           m->set_user_id("u2");
           m->set_username("bob");
           m->set_start_index(start);
           m->set_length(4);
         }
         r.set_client_request_id("req-2");
         r.set_thread_id("t1");
       })},
      {"editMessage, plain", chat("EditMessage"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Without the encryption arguments the ciphertext and nonce are expected empty and the
         // key version 0, the same defaults that a plain sendMessage() uses.
         auto call = c.editMessage("m1", "changed");
         co_await call;
       },
       msg<EditMessageRequest>([](auto& r) {
         r.set_message_id("m1");
         r.set_new_content("changed");
         r.set_encrypted_content("");
         r.set_nonce("");
         r.set_sender_key_version(0);
       })},
      {"editMessage, encrypted", chat("EditMessage"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Unlike sendMessage(), the encryption values are positional here: ciphertext, nonce, key
         // version. The first two are both byte arrays, so the distinct values "cipher" and kNonce
         // would reveal a swap.
         auto call = c.editMessage("m1", "", QByteArray("cipher"), bytes(kNonce), 2);
         co_await call;
       },
       msg<EditMessageRequest>([](auto& r) {
         r.set_message_id("m1");
         r.set_new_content("");
         r.set_encrypted_content("cipher");
         r.set_nonce(kNonce);
         r.set_sender_key_version(2);
       })},
      {"deleteMessage", chat("DeleteMessage"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.deleteMessage("m2");
         co_await call;
       },
       msg<DeleteMessageRequest>([](auto& r) { r.set_message_id("m2"); })},
      {"sendTypingIndicator", chat("SendTypingIndicator"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.sendTypingIndicator("c1");
         co_await call;
       },
       msg<SendTypingIndicatorRequest>([](auto& r) { r.set_channel_id("c1"); })},
      {"getPinnedMessages", chat("GetPinnedMessages"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.getPinnedMessages("c1");
         co_await call;
       },
       msg<GetPinnedMessagesRequest>([](auto& r) { r.set_channel_id("c1"); })},
      {"pinMessage", chat("PinMessage"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.pinMessage("m2");
         co_await call;
       },
       msg<PinMessageRequest>([](auto& r) { r.set_message_id("m2"); })},
      {"unpinMessage", chat("UnpinMessage"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.unpinMessage("m1");
         co_await call;
       },
       msg<UnpinMessageRequest>([](auto& r) { r.set_message_id("m1"); })},
      {"addReaction", chat("AddReaction"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.addReaction("m1", "👍");
         co_await call;
       },
       msg<AddReactionRequest>([](auto& r) {
         r.set_message_id("m1");
         r.set_emoji("👍");
       })},
      {"removeReaction", chat("RemoveReaction"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // A reaction need not be a Unicode emoji. The text form with colons is sent unchanged,
         // just like the thumbs-up in the case before.
         auto call = c.removeReaction("m1", ":party:");
         co_await call;
       },
       msg<RemoveReactionRequest>([](auto& r) {
         r.set_message_id("m1");
         r.set_emoji(":party:");
       })},
      {"getMentionableUsers", chat("GetMentionableUsers"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.getMentionableUsers("c1", "al");
         co_await call;
       },
       msg<GetMentionableUsersRequest>([](auto& r) {
         r.set_channel_id("c1");
         r.set_query("al");
         // The client supplies this limit of 8 itself, much smaller than the 50 or 100 used for
         // message lists.
         r.set_limit(8);
       })},
      {"listThreads", chat("ListThreads"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.listThreads("c1");
         co_await call;
       },
       msg<ListThreadsRequest>([](auto& r) {
         r.set_channel_id("c1");
         r.set_limit(50);
         r.set_before_timestamp(0);
       })},
      {"createThread", chat("CreateThread"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The argument order is channel, name, parent message, while the request lists the parent
         // before the name. All three are strings, so the compiler would not notice a swap, but
         // the differing values here do.
         auto call = c.createThread("c1", "Plans", "m1");
         co_await call;
       },
       msg<CreateThreadRequest>([](auto& r) {
         r.set_channel_id("c1");
         r.set_parent_message_id("m1");
         r.set_name("Plans");
       })},
      {"getThreadMessages", chat("GetThreadMessages"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.getThreadMessages("t1");
         co_await call;
       },
       msg<GetThreadMessagesRequest>([](auto& r) {
         r.set_thread_id("t1");
         // A thread page asks for 50 messages by default, not the 100 of a channel page.
         r.set_limit(50);
         r.set_before_timestamp(0);
       })},
      {"searchMessages, any author", chat("SearchMessages"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // An absent author becomes an empty author_id, which stands for any author. The two time
         // bounds are not parameters of this call and go out as 0.
         auto call = c.searchMessages("hello", "c1", std::nullopt, 0);
         co_await call;
       },
       msg<SearchMessagesRequest>([](auto& r) {
         r.set_query("hello");
         r.set_channel_id("c1");
         r.set_author_id("");
         r.set_before_timestamp(0);
         r.set_after_timestamp(0);
         r.set_limit(50);
         r.set_offset(0);
       })},
      {"searchMessages, one author, second page", chat("SearchMessages"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The last argument is an offset in results, not a page number. With the limit of 50, an
         // offset of 50 skips the first 50 hits and begins with the 51st.
         auto call = c.searchMessages("hello", "c1", "me", 50);
         co_await call;
       },
       msg<SearchMessagesRequest>([](auto& r) {
         r.set_query("hello");
         r.set_channel_id("c1");
         r.set_author_id("me");
         r.set_before_timestamp(0);
         r.set_after_timestamp(0);
         r.set_limit(50);
         r.set_offset(50);
       })},
      {"uploadFile, plain", chat("UploadFile"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.uploadFile("notes.txt", "text/plain", QByteArray("abc"));
         co_await call;
       },
       msg<UploadFileRequest>([](auto& r) {
         r.set_filename("notes.txt");
         r.set_content_type("text/plain");
         r.set_file_data("abc");
         // The file content goes out whole in a single request, so is_chunk stays false in the
         // plain and in the encrypted case.
         r.set_is_chunk(false);
         r.set_is_encrypted(false);
         r.set_nonce("");
         r.set_sender_key_version(0);
       })},
      {"uploadFile, encrypted", chat("UploadFile"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The two bytes are not valid UTF-8, so any detour through a text string would change
         // them. The nonce and key version are set together with isEncrypted, and all three must
         // appear in the request.
         auto call =
             c.uploadFile("photo.jpg", "image/jpeg", QByteArray("\xff\xd8", 2),
                          {.isEncrypted = true, .nonce = bytes(kNonce), .senderKeyVersion = 4});
         co_await call;
       },
       msg<UploadFileRequest>([](auto& r) {
         r.set_filename("photo.jpg");
         r.set_content_type("image/jpeg");
         r.set_file_data(std::string("\xff\xd8", 2));
         r.set_is_chunk(false);
         r.set_is_encrypted(true);
         r.set_nonce(kNonce);
         r.set_sender_key_version(4);
       })},
  };
}

TEST_F(ChatOperations, EachOperationSendsItsRequest) {
  expectRequests(chatRequestCases());
}

TEST_F(ChatOperations, EachOperationRefreshesOnceAndRetriesOnUnauthenticated) {
  expectRefreshAndRetry(chatRequestCases());
}

// Only an unauthenticated reply may lead to a token refresh. Codes such as 7 and 5 must come
// straight back to the caller, which the zero RefreshToken calls at the end confirm.
TEST_F(ChatOperations, FailuresReachTheCallerUnchanged) {
  prepare();
  state().script(chat("DeleteMessage"),
                 {.code = grpc::StatusCode::PERMISSION_DENIED, .message = "not yours"});
  // Message m1 exists in the prepared store, so the 7, PERMISSION_DENIED, can only come from the
  // scripted failure.
  EXPECT_EQ(codeOf(client->deleteMessage("m1")), 7);
  // EditMessage is not scripted. The 5, NOT_FOUND, is the fake server's own answer, because no
  // message has the id "nope".
  EXPECT_EQ(codeOf(client->editMessage("nope", "x")), 5);
  EXPECT_EQ(state().callCount("/marlune.AuthService/RefreshToken"), 0);
}

// Replies with one message that has nearly every field set and one that is almost empty, so the
// test covers both the mapping of values and the fallbacks for what is missing or unknown.
TEST_F(ChatOperations, HistoryPageConvertsEveryMessageWithDefaultsForMissingFields) {
  ::marlune::MessageList page;
  page.set_has_more(true);
  auto* full = page.add_messages();
  full->set_id("m1");
  full->set_channel_id("c1");
  full->set_author_id("u2");
  full->set_author_name("bob");
  full->set_content("see **this**");
  // The 123 milliseconds at the end show whether the conversion keeps full precision or rounds to
  // seconds.
  full->set_timestamp(1'700'000'000'123);
  full->set_author_role(::marlune::USER_ROLE_MODERATOR);
  full->set_is_edited(true);
  full->set_edited_at(1'700'000'100'000);
  full->mutable_reply_to()->set_message_id("m0");
  full->mutable_reply_to()->set_content("quoted");
  full->set_encrypted_content("ct");
  full->set_nonce("nn");
  full->set_sender_key_version(2);
  full->set_message_type(::marlune::MESSAGE_TYPE_CALL_ENDED);
  full->set_client_request_id("req-1");
  full->set_thread_id("t1");
  auto* attachment = full->add_attachments();
  attachment->set_file_id("f1");
  // Five billion is above 4,294,967,295, the largest unsigned 32-bit value, so a size squeezed
  // into 32 bits anywhere on the way would fail the check below.
  attachment->set_file_size(5'000'000'000);
  // For an attachment, a key version of 0 means that there is none, and the model must hold no
  // value rather than 0.
  attachment->set_key_version(0);
  auto* reaction = full->add_reactions();
  reaction->set_user_id("u3");
  reaction->set_emoji("🎉");
  // An empty message whose role and type numbers the client does not know.
  *page.add_messages() = withVarint(withVarint(::marlune::ChatMessage(), 8, 99), 21, 42);
  state().setReply(chat("GetMessages"), page);

  const models::MessagePageResult result = await(client->getMessages("c1"));
  EXPECT_TRUE(result.hasMore);
  ASSERT_EQ(result.messages.size(), 2);
  const models::ChatMessage& m = result.messages[0];
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.authorName, "bob");
  EXPECT_EQ(m.timestamp.toMSecsSinceEpoch(), 1'700'000'000'123);
  // The time is presented in local time. The millisecond checks count from the epoch and so give
  // the same result in every time zone of the test machine.
  EXPECT_EQ(m.timestamp.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(m.authorRole, models::UserRole::moderator);
  ASSERT_TRUE(m.editedAt.has_value());
  EXPECT_EQ(m.editedAt->toMSecsSinceEpoch(), 1'700'000'100'000);
  ASSERT_TRUE(m.replyTo.has_value());
  EXPECT_EQ(m.replyTo->content, "quoted");
  EXPECT_TRUE(m.isEncrypted());
  EXPECT_EQ(m.senderKeyVersion, 2);
  EXPECT_EQ(m.messageType, models::ChatMessageType::callEnded);
  EXPECT_EQ(m.clientRequestId, "req-1");
  EXPECT_EQ(m.threadId, "t1");
  ASSERT_EQ(m.attachments.size(), 1);
  EXPECT_EQ(m.attachments[0].fileSize, 5'000'000'000);
  // Key version 0 and the nonce that was never set both turn into absent optionals, so callers can
  // test for presence instead of comparing with 0 or an empty value.
  EXPECT_FALSE(m.attachments[0].keyVersion.has_value());
  EXPECT_FALSE(m.attachments[0].nonce.has_value());
  ASSERT_EQ(m.reactions.size(), 1);
  EXPECT_EQ(m.reactions[0].emoji, "🎉");
  // The reply above sets no delivery status. The client fills in "sent", since a message that
  // comes from the server has by definition been delivered there.
  EXPECT_EQ(m.status, models::MessageStatus::sent);

  const models::ChatMessage& bare = result.messages[1];
  EXPECT_EQ(bare.id, "");
  // The unknown role 99 falls back to an ordinary user, so an unrecognised value never grants more
  // than that. In the same way the unknown type 42 is shown as a normal message.
  EXPECT_EQ(bare.authorRole, models::UserRole::user);
  EXPECT_EQ(bare.messageType, models::ChatMessageType::normal);
  // A missing creation time reads as 0 milliseconds, while a missing edit time or reply stays
  // absent. Code that uses the model has to treat these cases differently.
  EXPECT_EQ(bare.timestamp.toMSecsSinceEpoch(), 0);
  EXPECT_FALSE(bare.editedAt.has_value());
  EXPECT_FALSE(bare.replyTo.has_value());
  EXPECT_FALSE(bare.isEncrypted());
  EXPECT_TRUE(bare.attachments.isEmpty());
  EXPECT_EQ(bare.clientRequestId, "");
  EXPECT_EQ(bare.status, models::MessageStatus::sent);
}

TEST_F(ChatOperations, SentAndEditedMessagesComeBackAsTheServerStoredThem) {
  prepare();
  const models::ChatMessage sent = await(client->sendMessage(
      "c1", "reply", "req-7", {.replyToMessageId = QString("m1"), .threadId = QString("t1")}));
  EXPECT_TRUE(sent.id.startsWith("msg-"));
  EXPECT_EQ(sent.clientRequestId, "req-7");
  EXPECT_EQ(sent.authorId, "me");
  EXPECT_EQ(sent.status, models::MessageStatus::sent);
  ASSERT_TRUE(sent.replyTo.has_value());
  // Only the id m1 was sent. The quoted text is looked up by the fake server in the prepared
  // store, so this check fails without prepare().
  EXPECT_EQ(sent.replyTo->content, "hello from m1");
  EXPECT_EQ(sent.threadId, "t1");

  // The edit uses the id that the server has just assigned, so it depends on the send above having
  // succeeded and on the store keeping the new message.
  const models::ChatMessage edited = await(client->editMessage(sent.id, "reply, edited"));
  EXPECT_EQ(edited.id, sent.id);
  EXPECT_EQ(edited.content, "reply, edited");
  EXPECT_TRUE(edited.isEdited);
  EXPECT_TRUE(edited.editedAt.has_value());
}

// Mixes canned replies, for values the store would not produce, with real round trips through the
// prepared store. Pinning and searching rely on messages m1 and m2 being there.
TEST_F(ChatOperations, PinsThreadsSearchAndUploadsConvertTheirReplies) {
  prepare();
  ::marlune::PinnedMessageList pins;
  // This pin carries neither a message nor a pin time. It must still appear in the list, with a
  // time of 0 milliseconds and no message, instead of being dropped.
  auto* bare = pins.add_pins();
  bare->set_message_id("m1");
  bare->set_pinned_at(0);
  auto* withMessage = pins.add_pins();
  withMessage->set_message_id("m2");
  withMessage->set_pinned_by_user_name("bob");
  withMessage->set_pinned_at(1'700'000'000'000);
  withMessage->mutable_message()->set_id("m2");
  state().setReply(chat("GetPinnedMessages"), pins, 1);
  const auto listed = await(client->getPinnedMessages("c1"));
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].pinnedAt.toMSecsSinceEpoch(), 0);
  EXPECT_FALSE(listed[0].message.has_value());
  EXPECT_EQ(listed[1].pinnedByUserName, "bob");
  ASSERT_TRUE(listed[1].message.has_value());
  EXPECT_EQ(listed[1].message->id, "m2");

  // No reply is set for PinMessage, so the server fills in the user and the message text from its
  // store, where m2 reads "hello from m2".
  const models::PinnedMessageInfo pinned = await(client->pinMessage("m2"));
  EXPECT_EQ(pinned.messageId, "m2");
  EXPECT_EQ(pinned.pinnedByUserId, "me");
  ASSERT_TRUE(pinned.message.has_value());
  EXPECT_EQ(pinned.message->content, "hello from m2");

  const models::ThreadInfo thread = await(client->createThread("c1", "Plans", "m1"));
  EXPECT_EQ(thread.name, "Plans");
  EXPECT_EQ(thread.parentMessageId, "m1");
  EXPECT_GT(thread.createdAt, 0);
  ::marlune::ThreadList threads;
  auto* t = threads.add_threads();
  t->set_id("t9");
  // Four billion fits an unsigned 32-bit field but exceeds 2,147,483,647, the signed limit. Stored
  // in a signed 32-bit integer, the count would come out negative.
  t->set_message_count(4'000'000'000u);
  t->set_last_message_at(17);
  state().setReply(chat("ListThreads"), threads, 1);
  const auto listedThreads = await(client->listThreads("c1"));
  ASSERT_EQ(listedThreads.size(), 1);
  EXPECT_EQ(listedThreads[0].messageCount, 4'000'000'000);
  EXPECT_EQ(listedThreads[0].lastMessageAt, 17);

  ::marlune::MessageList threadPage;
  threadPage.add_messages()->set_id("m3");
  // The flag is set on the reply, but getThreadMessages() hands back just the list of messages,
  // unlike getMessages(), which returns hasMore beside them.
  threadPage.set_has_more(true);
  state().setReply(chat("GetThreadMessages"), threadPage, 1);
  const auto threadMessages = await(client->getThreadMessages("t1"));
  ASSERT_EQ(threadMessages.size(), 1);
  EXPECT_EQ(threadMessages[0].id, "m3");

  // The upper-case query shows that the match ignores case. Messages m1 and m2 match, so the total
  // is 2. Offset 1 skips m1 and leaves m2, and as 1 + 1 reaches the total, hasMore is false.
  const models::MessageSearchResult found = await(client->searchMessages("HELLO", "c1", {}, 1));
  EXPECT_EQ(found.totalCount, 2);
  ASSERT_EQ(found.messages.size(), 1);
  EXPECT_EQ(found.messages[0].id, "m2");
  EXPECT_FALSE(found.hasMore);

  const models::UploadResult upload =
      await(client->uploadFile("notes.txt", "text/plain", QByteArray("abc")));
  EXPECT_TRUE(upload.fileId.startsWith("file-"));
  EXPECT_EQ(upload.fileUrl, "https://files.test/" + upload.fileId);
}

// The reply fills in far more than the client is to keep. Id, email, avatar, status and role come
// through, while key data, the verified flag, discriminator, description and mood must end up at
// their defaults.
TEST_F(ChatOperations, MentionableUsersKeepOnlyWhatTheComposerShows) {
  ::marlune::UserList users;
  auto* full = users.add_users();
  full->set_id("u1");
  full->set_username("alice");
  full->set_email("alice@example.org");
  // An empty avatar address must become an absent value, so the caller need not check for empty
  // strings. The second user has a real one for comparison.
  full->set_avatar_url("");
  full->set_status(::marlune::USER_STATUS_UNSPECIFIED);
  full->set_role(::marlune::USER_ROLE_ADMIN);
  // From here on the fields are set to non-default values on purpose. Had they been left empty,
  // the checks below could not tell a dropped field from one that was never sent.
  full->set_public_key("pk");
  full->set_key_version(5);
  full->set_email_verified(true);
  full->set_discriminator("0001");
  full->set_description("about me");
  full->set_mood(::marlune::MOOD_HAPPY);
  full->set_mood_label("sunny");
  ::marlune::User other;
  other.set_id("u2");
  other.set_avatar_url("https://cdn.test/a.png");
  other.set_status(::marlune::USER_STATUS_AWAY);
  *users.add_users() = other;
  *users.add_users() = withVarint(::marlune::User(), 6, 99);  // unknown status
  state().setReply(chat("GetMentionableUsers"), users);

  const auto result = await(client->getMentionableUsers("c1", "a"));
  ASSERT_EQ(result.size(), 3);
  const models::User& u = result[0];
  EXPECT_EQ(u.id, "u1");
  EXPECT_EQ(u.email, "alice@example.org");
  EXPECT_FALSE(u.avatarUrl.has_value());
  EXPECT_EQ(u.status, models::UserStatus::offline);
  EXPECT_EQ(u.role, models::UserRole::admin);
  EXPECT_FALSE(u.publicKey.has_value());
  EXPECT_EQ(u.keyVersion, 0);
  EXPECT_FALSE(u.emailVerified);
  EXPECT_EQ(u.discriminator, "");
  EXPECT_EQ(u.description, "");
  EXPECT_EQ(u.mood, models::Mood::none);
  EXPECT_EQ(u.moodLabel, "");
  EXPECT_EQ(result[1].avatarUrl, "https://cdn.test/a.png");
  EXPECT_EQ(result[1].status, models::UserStatus::away);
  // The status number 99 is unknown to the client and is treated like the unspecified status of
  // the first user: both count as offline.
  EXPECT_EQ(result[2].status, models::UserStatus::offline);
  EXPECT_EQ(result[2].role, models::UserRole::user);
}

TEST_F(ChatOperations, FailedSendIsLoggedOnceWithItsShapeAndPropagates) {
  // The tail distinguishes an option that is absent from one that is present but empty. Absent
  // values print as null. An empty nonce prints length 0 and a key version of 0 prints as 0, yet
  // an empty ciphertext still counts as hasEncrypted=false.
  const struct {
    const char* name;
    SendMessageOptions options;
    const char* tail;
  } cases[] = {
      {"plain", {}, "hasEncrypted=false, nonceLen=null, keyVersion=null"},
      {"encrypted",
       {.encryptedContent = QByteArray("ct"), .nonce = bytes(kNonce), .senderKeyVersion = 3},
       "hasEncrypted=true, nonceLen=24, keyVersion=3"},
      {"empty ciphertext",
       {.encryptedContent = QByteArray(), .nonce = QByteArray(), .senderKeyVersion = 0},
       "hasEncrypted=false, nonceLen=0, keyVersion=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the entries of earlier cases out of the count below.
    LogCapture log;
    state().script(chat("SendMessage"),
                   {.code = grpc::StatusCode::FAILED_PRECONDITION, .message = "slow mode"});
    // The failure must still reach the caller with its code, 9 for FAILED_PRECONDITION. Logging
    // does not replace the error.
    EXPECT_EQ(codeOf(client->sendMessage("c1", "hi", "req-1", c.options)), 9);
    // The leading bracket ties the text to the end of the log prefix, and the newline ties the
    // tail to the end of the line. Extra text on either side, such as the message content, would
    // make the match fail.
    const QString expected =
        QStringLiteral(
            "] GrpcClient: gRPC sendMessage FAILED: code=9, message=slow mode, "
            "channelId=c1, ") +
        QString::fromUtf8(c.tail) + QLatin1Char('\n');
    EXPECT_EQ(log.text().count(expected), 1) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains("[INFO]"));
  }
}

// The failure is scripted for two calls, the first attempt and the retry after the refresh. Only
// the final outcome may be logged, so two calls lead to one entry.
TEST_F(ChatOperations, SendRejectedAfterTheRefreshIsLoggedWithItsLastCode) {
  LogCapture log;
  expireSession();
  state().script(chat("SendMessage"),
                 {.code = grpc::StatusCode::UNAUTHENTICATED, .message = "still expired"}, 2);
  EXPECT_EQ(codeOf(client->sendMessage("c1", "hi", "req-1")), 16);
  EXPECT_EQ(state().callCount(chat("SendMessage")), 2);
  EXPECT_EQ(log.text().count("gRPC sendMessage FAILED: code=16, message=still expired, "
                             "channelId=c1, hasEncrypted=false, nonceLen=null, keyVersion=null"),
            1);
}

// The callback holds its own copy of the shared pointer, so the probe stays alive for as long as
// the stream may still deliver messages. Each message is recorded as one line such as "m9 normal
// sent".
std::function<void(const models::ChatMessage&)> messagesInto(const std::shared_ptr<Probe>& probe) {
  return [probe](const models::ChatMessage& m) {
    probe->items.push_back(m.id.toStdString() + " " +
                           (m.messageType == models::ChatMessageType::normal ? "normal" : "other") +
                           (m.status == models::MessageStatus::sent ? " sent" : " unsent"));
  };
}

// Gives the serialized bytes of a message with the type number 42, which the client does not know.
// Streams must apply the same fallback as the history page, hence the expected "normal".
std::string unknownTypeMessage() {
  ::marlune::ChatMessage m;
  m.set_id("m9");
  return withVarint(m, 21, 42).SerializeAsString();
}

// Each case adds to the request table a serialized item for the server to send and the line the
// probe should then hold. The openers return std::shared_ptr<void> so that streams with different
// handle types fit into one table while each handle keeps its proper deleter.
std::vector<StreamCase> streamCases() {
  using namespace ::marlune;
  std::vector<StreamCase> cases;
  // Each pair is the value passed in and the value expected in the request. Negative times are
  // raised to 0, so -5 becomes 0, while 1 and larger values pass unchanged.
  for (const auto& [since, sent] : std::vector<std::pair<qint64, std::int64_t>>{
           {0, 0}, {-5, 0}, {1, 1}, {1'700'000'000'000, 1'700'000'000'000}}) {
    cases.push_back({"streamMessages", chat("StreamMessages"),
                     [since](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                       // The start time is captured by value because the opener runs after this
                       // loop, and this function, have ended.
                       return c.streamMessages("c1", since, messagesInto(p), doneInto(p));
                     },
                     msg<GetMessagesRequest>([sent](auto& r) {
                       r.set_channel_id("c1");
                       r.set_since_timestamp(sent);
                     }),
                     unknownTypeMessage(), "m9 normal sent"});
  }
  cases.push_back({"streamAllMessages, no since", chat("StreamAllMessages"),
                   [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                     // With no start time given, the request carries 0, just as streamMessages()
                     // does for 0 or a negative value.
                     return c.streamAllMessages(std::nullopt, messagesInto(p), doneInto(p));
                   },
                   msg<StreamAllMessagesRequest>([](auto& r) { r.set_since_timestamp(0); }),
                   unknownTypeMessage(), "m9 normal sent"});
  cases.push_back(
      {"streamAllMessages, since", chat("StreamAllMessages"),
       [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
         return c.streamAllMessages(1'700'000'000'555, messagesInto(p), doneInto(p));
       },
       msg<StreamAllMessagesRequest>([](auto& r) { r.set_since_timestamp(1'700'000'000'555); }),
       unknownTypeMessage(), "m9 normal sent"});
  cases.push_back({"streamThreadMessages", chat("StreamThreadMessages"),
                   [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                     return c.streamThreadMessages("t1", messagesInto(p), doneInto(p));
                   },
                   msg<StreamThreadMessagesRequest>([](auto& r) { r.set_thread_id("t1"); }),
                   unknownTypeMessage(), "m9 normal sent"});
  {
    TypingIndicator item;
    item.set_user_id("u2");
    item.set_username("bob");
    item.set_channel_id("c1");
    cases.push_back({"streamTyping", chat("StreamTyping"),
                     [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                       return c.streamTyping(
                           "c1",
                           [p](const models::TypingIndicator& t) {
                             p->items.push_back(t.userId.toStdString() + " " +
                                                t.username.toStdString());
                           },
                           doneInto(p));
                     },
                     msg<StreamTypingRequest>([](auto& r) { r.set_channel_id("c1"); }),
                     item.SerializeAsString(), "u2 bob"});
  }
  {
    PinEvent item;
    item.set_message_id("m1");
    item.set_pinned(true);
    // A pin time of 0 arrives as no time at all here. This differs from the pinned message list,
    // where 0 becomes a date of 0 milliseconds.
    item.set_pinned_at(0);
    cases.push_back({"streamPins", chat("StreamPins"),
                     [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                       return c.streamPins(
                           "c1",
                           [p](const models::PinEventInfo& e) {
                             p->items.push_back(e.messageId.toStdString() +
                                                (e.pinned ? " pinned" : " unpinned") +
                                                (e.pinnedAt ? " at" : " no-time") +
                                                (e.message ? " message" : " no-message"));
                           },
                           doneInto(p));
                     },
                     msg<StreamPinsRequest>([](auto& r) { r.set_channel_id("c1"); }),
                     item.SerializeAsString(), "m1 pinned no-time no-message"});
  }
  {
    ReactionEvent item;
    item.set_message_id("m1");
    item.mutable_reaction()->set_user_id("u2");
    item.mutable_reaction()->set_emoji("👍");
    // A removal has to carry the reaction as well, since the listener needs the user and the emoji
    // to know which one to take away. The callback below reads e.reaction without a check and
    // relies on it being set in this item.
    item.set_added(false);
    cases.push_back({"streamReactions", chat("StreamReactions"),
                     [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                       return c.streamReactions(
                           "c1",
                           [p](const models::ReactionEvent& e) {
                             p->items.push_back(e.messageId.toStdString() + " " +
                                                e.reaction->userId.toStdString() + " " +
                                                e.reaction->emoji.toStdString() +
                                                (e.added ? " added" : " removed"));
                           },
                           doneInto(p));
                     },
                     msg<StreamReactionsRequest>([](auto& r) { r.set_channel_id("c1"); }),
                     item.SerializeAsString(), "m1 u2 👍 removed"});
  }
  {
    ThreadEvent item;
    // An unspecified event type must be reported as an update, so that the listener still receives
    // the thread instead of losing the event.
    item.set_event_type(THREAD_EVENT_TYPE_UNSPECIFIED);
    item.mutable_thread()->set_id("t1");
    item.set_thread_id("t1");
    cases.push_back(
        {"streamThreadEvents", chat("StreamThreadEvents"),
         [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
           return c.streamThreadEvents(
               "c1",
               [p](const models::ThreadEvent& e) {
                 p->items.push_back(
                     std::string(e.kind == models::ThreadEventKind::updated ? "updated" : "other") +
                     " " + e.thread->id.toStdString());
               },
               doneInto(p));
         },
         msg<StreamThreadEventsRequest>([](auto& r) { r.set_channel_id("c1"); }),
         item.SerializeAsString(), "updated t1"});
  }
  {
    MentionEvent item;
    item.set_message_id("m1");
    item.set_channel_id("c1");
    item.set_author_name("bob");
    item.set_content_preview("@alice look");
    item.set_mentioned_user_id("me");
    cases.push_back({"streamMentions", chat("StreamMentions"),
                     [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                       // This stream takes no channel, so the expected request is left empty and
                       // the item itself says which channel it belongs to.
                       return c.streamMentions(
                           [p](const models::MentionEvent& e) {
                             p->items.push_back(e.messageId.toStdString() + " " +
                                                e.authorName.toStdString() + ": " +
                                                e.contentPreview.toStdString());
                           },
                           doneInto(p));
                     },
                     msg<StreamMentionsRequest>([](auto&) {}), item.SerializeAsString(),
                     "m1 bob: @alice look"});
  }
  return cases;
}

TEST_F(ChatOperations, EachStreamSendsItsRequestConvertsItsItemsAndEnds) {
  expectStreams(streamCases());
}

// Streams differ from single calls here: even an expired session is reported to the listener at
// once, and it is left to the caller to open the stream again.
TEST_F(ChatOperations, StreamFailuresReachTheListenerWithoutRefreshOrRetry) {
  auto probe = std::make_shared<Probe>();
  auto& scripted = state().stream(chat("StreamTyping"));
  // The server sends no item on this stream, so the item callback is left empty and only the end
  // of the stream is recorded.
  auto typing = client->streamTyping("c1", {}, doneInto(probe));
  // The stream must be open on the server before it is finished. Otherwise the test could end it
  // before the client's call has arrived.
  ASSERT_TRUE(scripted.waitUntilOpen(::marlune::testing::kStreamOpenBound));
  scripted.finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away"));
  ASSERT_TRUE(spinUntil([&] { return probe->dones == 1; }));
  ASSERT_TRUE(probe->error.has_value());
  EXPECT_EQ(probe->error->code(), 14);

  expireSession();
  // A separate probe starts again with no recorded end, so the wait below cannot be satisfied by
  // the first stream.
  auto expired = std::make_shared<Probe>();
  auto messages = client->streamMessages("c1", 0, messagesInto(expired), doneInto(expired));
  ASSERT_TRUE(spinUntil([&] { return expired->dones == 1; }));
  ASSERT_TRUE(expired->error.has_value());
  // Code 16 is UNAUTHENTICATED, the one that makes a single call refresh and retry. Here one
  // StreamMessages call and no RefreshToken call show that neither happened.
  EXPECT_EQ(expired->error->code(), 16);
  EXPECT_EQ(state().callCount(chat("StreamMessages")), 1);
  EXPECT_EQ(state().callCount("/marlune.AuthService/RefreshToken"), 0);
}

}  // namespace
}  // namespace marlune::api
