/*
 * Builds protobuf chat messages, pins, threads and event payloads by hand, runs them through the
 * converters and compares the resulting client models field by field. A fully populated message
 * and a default one mark the two ends. The tests after them pin down when an optional is filled,
 * how unknown enum numbers fall back and how binary fields survive zero bytes. The fixture fixes
 * the local time zone before each test, because expected wall-clock text depends on it. The last
 * test leaves the wire out and checks how a locally built message is copied with a new status.
 */
#include "core/models/chat/chat_conversion.h"

#include "models_test_support.h"

#include <gtest/gtest.h>

namespace marlune::models {
namespace {

// Shared fixture for the chat tests. It holds no data, so each test builds its own wire objects
// and can't see another test's changes.
class ChatConversion : public ::testing::Test {
 protected:
  // Runs before each test. Without a fixed zone, the wall-clock text expected below would change
  // with the machine that runs the tests.
  void SetUp() override { test::useFixedLocalZone(); }
};

::marlune::ChatMessage fullWireMessage() {
  ::marlune::ChatMessage w;
  // The ids for message, channel and author differ, so a converter that mixes them up fails the
  // comparisons.
  w.set_id("m1");
  w.set_channel_id("c1");
  w.set_author_id("u1");
  w.set_author_name("ana");
  w.set_content("hello **there**");
  w.set_timestamp(1'700'000'000'123);
  // The message owns the element that add_attachments returns, so the pointer is only for filling
  // it in and must not be deleted.
  auto* a = w.add_attachments();
  a->set_file_id("f1");
  a->set_filename("a.png");
  a->set_file_url("https://files/f1");
  // Larger than 2,147,483,647, so a size squeezed through a signed 32-bit integer would come out
  // wrong.
  a->set_file_size(4'000'000'000ULL);
  a->set_content_type("image/png");
  w.set_author_role(::marlune::USER_ROLE_MODERATOR);
  // The explicit length of 3 matters: built from the pointer alone, the string would stop at the
  // zero byte and hold just one byte.
  w.set_encrypted_content(std::string("\x01\x00\x02", 3));
  w.set_nonce("nn");
  w.set_sender_key_version(4);
  w.set_dm_partner_name("ignored");
  w.set_is_edited(true);
  w.set_edited_at(1'700'000'100'000);
  w.set_is_deleted(true);
  // Calling the mutable accessor marks the reply as present. Its non-empty message id is also
  // needed for the converter to report a reply.
  auto* r = w.mutable_reply_to();
  r->set_message_id("m0");
  r->set_author_id("u2");
  r->set_author_name("bo");
  r->set_content("quoted");
  auto* p = w.add_link_previews();
  // Seven different one-letter values let a single ordered comparison catch two preview fields
  // that were swapped.
  p->set_url("u");
  p->set_title("t");
  p->set_description("d");
  p->set_image_url("i");
  p->set_favicon_url("f");
  p->set_site_name("s");
  p->set_provider("p");
  auto* mention = w.add_mentions();
  mention->set_user_id("u3");
  mention->set_username("cy");
  // Start 6 and length 3 span "**t" in the content, not a username. The expected result is the
  // same two numbers, so conversion is a plain copy that doesn't check them against the text.
  mention->set_start_index(6);
  mention->set_length(3);
  w.set_message_type(::marlune::MESSAGE_TYPE_CALL_ENDED);
  auto* reaction = w.add_reactions();
  reaction->set_message_id("m1");
  reaction->set_user_id("u4");
  reaction->set_emoji("👍");
  reaction->set_created_at(5);
  w.set_client_request_id("req-1");
  w.set_thread_id("t1");
  return w;
}

TEST_F(ChatConversion, MessageCopiesEveryReadField) {
  const ChatMessage m = convertChatMessage(fullWireMessage());
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.channelId, "c1");
  EXPECT_EQ(m.authorId, "u1");
  EXPECT_EQ(m.authorName, "ana");
  EXPECT_EQ(m.content, "hello **there**");
  EXPECT_EQ(m.timestamp.toMSecsSinceEpoch(), 1'700'000'000'123);
  // The epoch value alone can't tell local time from UTC, so the time spec is checked separately.
  EXPECT_EQ(m.timestamp.timeSpec(), Qt::LocalTime);
  // 1,700,000,000 seconds is 22:13:20 UTC on 14 November 2023. The fixed zone is 5 hours 30
  // minutes ahead, which gives 03:43:20 on the next day. The 123 milliseconds don't show in this
  // text form.
  EXPECT_EQ(test::localText(m.timestamp), "2023-11-15T03:43:20");
  // ASSERT rather than EXPECT: it ends the test here if the list is empty, before the lines below
  // index into it.
  ASSERT_EQ(m.attachments.size(), 1);
  EXPECT_EQ(m.attachments[0].fileId, "f1");
  EXPECT_EQ(m.attachments[0].filename, "a.png");
  EXPECT_EQ(m.attachments[0].fileUrl, "https://files/f1");
  EXPECT_EQ(m.attachments[0].fileSize, 4'000'000'000LL);
  EXPECT_EQ(m.attachments[0].contentType, "image/png");
  EXPECT_EQ(m.authorRole, UserRole::moderator);
  EXPECT_TRUE(m.isEdited);
  ASSERT_TRUE(m.editedAt.has_value());
  EXPECT_EQ(m.editedAt->toMSecsSinceEpoch(), 1'700'000'100'000);
  EXPECT_TRUE(m.isDeleted);
  ASSERT_TRUE(m.replyTo.has_value());
  EXPECT_EQ(m.replyTo->messageId, "m0");
  EXPECT_EQ(m.replyTo->authorId, "u2");
  EXPECT_EQ(m.replyTo->authorName, "bo");
  EXPECT_EQ(m.replyTo->content, "quoted");
  EXPECT_EQ(m.encryptedContent, QByteArray("\x01\x00\x02", 3));
  EXPECT_EQ(m.nonce, QByteArray("nn"));
  EXPECT_EQ(m.senderKeyVersion, 4);
  // Ciphertext, nonce and key version are all set here. A later test shows that a nonce by itself
  // doesn't count as encrypted.
  EXPECT_TRUE(m.isEncrypted());
  ASSERT_EQ(m.linkPreviews.size(), 1);
  const LinkPreviewInfo& lp = m.linkPreviews[0];
  // Joining the fields into one list keeps their order significant, so a title copied into the
  // description slot fails.
  EXPECT_EQ(QStringList({lp.url, lp.title, lp.description, lp.imageUrl, lp.faviconUrl, lp.siteName,
                         lp.provider}),
            QStringList({"u", "t", "d", "i", "f", "s", "p"}));
  ASSERT_EQ(m.mentions.size(), 1);
  EXPECT_EQ(m.mentions[0].userId, "u3");
  EXPECT_EQ(m.mentions[0].username, "cy");
  EXPECT_EQ(m.mentions[0].startIndex, 6);
  EXPECT_EQ(m.mentions[0].length, 3);
  EXPECT_EQ(m.messageType, ChatMessageType::callEnded);
  ASSERT_EQ(m.reactions.size(), 1);
  EXPECT_EQ(m.reactions[0].userId, "u4");
  EXPECT_EQ(m.reactions[0].emoji, QString::fromUtf8("👍"));
  EXPECT_EQ(m.clientRequestId, "req-1");
  // The wire message sets no delivery status. The converter supplies sent, since a message coming
  // from the wire is treated as delivered.
  EXPECT_EQ(m.status, MessageStatus::sent);
  EXPECT_EQ(m.threadId, "t1");
}

TEST_F(ChatConversion, EmptyMessageTakesDefaults) {
  // Nothing is set, so this fixes what each missing field turns into: an empty string or list, a
  // default enum value, or an empty optional.
  const ChatMessage m = convertChatMessage(::marlune::ChatMessage());
  EXPECT_TRUE(m.id.isEmpty());
  // A missing timestamp reads as the epoch, not as an absent value. The edit time below is
  // optional and stays empty instead.
  EXPECT_EQ(m.timestamp.toMSecsSinceEpoch(), 0);
  EXPECT_TRUE(m.attachments.isEmpty());
  EXPECT_EQ(m.authorRole, UserRole::user);
  EXPECT_FALSE(m.editedAt.has_value());
  EXPECT_FALSE(m.replyTo.has_value());
  EXPECT_TRUE(m.encryptedContent.isEmpty());
  EXPECT_TRUE(m.nonce.isEmpty());
  EXPECT_EQ(m.messageType, ChatMessageType::normal);
  EXPECT_TRUE(m.clientRequestId.isEmpty());
  EXPECT_EQ(m.status, MessageStatus::sent);
  EXPECT_TRUE(m.threadId.isEmpty());
}

TEST_F(ChatConversion, ReplyWithEmptyMessageIdIsNoReply) {
  ::marlune::ChatMessage w;
  // Setting the author name makes the reply submessage present while its message id stays empty.
  // Presence alone is therefore not enough: without an id there is nothing to refer to, and the
  // reply is dropped.
  w.mutable_reply_to()->set_author_name("bo");
  EXPECT_FALSE(convertChatMessage(w).replyTo.has_value());
}

TEST_F(ChatConversion, EditTimeOnlyWhenPositive) {
  // The edited flag and the edit time are judged separately. With true and 0, the message is
  // edited but has no time. Minus 5 is rejected in the same way, and 1 is the smallest value that
  // yields a time.
  const struct {
    bool isEdited;
    qint64 editedAt;
    bool present;
  } cases[] = {{true, 0, false}, {false, 0, false}, {true, -5, false}, {true, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editedAt);
    ::marlune::ChatMessage w;
    w.set_is_edited(c.isEdited);
    w.set_edited_at(c.editedAt);
    const ChatMessage m = convertChatMessage(w);
    EXPECT_EQ(m.isEdited, c.isEdited);
    EXPECT_EQ(m.editedAt.has_value(), c.present);
  }
}

TEST_F(ChatConversion, AttachmentNonceAndKeyVersionPresence) {
  ::marlune::FileAttachment plain;
  const FileAttachment a = convertFileAttachment(plain);
  // Unset nonce and key version become empty optionals, which keeps "not given" apart from a real
  // value such as key version 0.
  EXPECT_FALSE(a.nonce.has_value());
  EXPECT_FALSE(a.keyVersion.has_value());
  EXPECT_FALSE(a.isEncrypted);

  ::marlune::FileAttachment enc;
  enc.set_is_encrypted(true);
  enc.set_key_version(3);
  // This nonce starts with a zero byte. Without the length of 2 the string would be empty, and the
  // test couldn't show that leading zeros survive.
  enc.set_nonce(std::string("\x00\x09", 2));
  const FileAttachment b = convertFileAttachment(enc);
  EXPECT_TRUE(b.isEncrypted);
  ASSERT_TRUE(b.keyVersion.has_value());
  EXPECT_EQ(*b.keyVersion, 3);
  ASSERT_TRUE(b.nonce.has_value());
  EXPECT_EQ(*b.nonce, QByteArray("\x00\x09", 2));
}

TEST_F(ChatConversion, NonceWithoutCiphertextIsNotEncrypted) {
  ::marlune::ChatMessage w;
  // Only the nonce is set. It must still be copied as it is, but isEncrypted has to stay false
  // because there is no ciphertext to decrypt.
  w.set_nonce("abc");
  const ChatMessage m = convertChatMessage(w);
  EXPECT_FALSE(m.isEncrypted());
  EXPECT_EQ(m.nonce, QByteArray("abc"));
}

TEST_F(ChatConversion, WireEnumsMapWithDefaults) {
  // Each row feeds one number to three unrelated enums. Number 3 is admin as a role and deleted as
  // a thread event, but no known message type, so the type falls back to normal. Number 42 falls
  // back in all three.
  const struct {
    int wire;
    UserRole role;
    ChatMessageType type;
    ThreadEventKind kind;
  } cases[] = {
      {0, UserRole::user, ChatMessageType::normal, ThreadEventKind::updated},
      {1, UserRole::user, ChatMessageType::callMissed, ThreadEventKind::created},
      {2, UserRole::moderator, ChatMessageType::callEnded, ThreadEventKind::updated},
      {3, UserRole::admin, ChatMessageType::normal, ThreadEventKind::deleted},
      {42, UserRole::user, ChatMessageType::normal, ThreadEventKind::updated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    // Unknown numbers arrive as bytes: the decoded message must still convert to the default.
    const auto msg =
        test::withVarint(test::withVarint(::marlune::ChatMessage(), 8, c.wire), 21, c.wire);
    // Role and message type were written as raw varints under field numbers 8 and 21 of the same
    // message, so a fallback in one must not disturb the other.
    EXPECT_EQ(convertChatMessage(msg).authorRole, c.role);
    EXPECT_EQ(convertChatMessage(msg).messageType, c.type);
    const auto event = test::withVarint(::marlune::ThreadEvent(), 1, c.wire);
    EXPECT_EQ(convertThreadEvent(event).kind, c.kind);
  }
}

// The two pin shapes treat a missing time differently. A pinned message always has a date-time,
// with the epoch standing in for unset, while a pin event leaves its optional empty.
TEST_F(ChatConversion, PinTimes) {
  ::marlune::PinnedMessage pinned;
  pinned.set_message_id("m1");
  pinned.set_channel_id("c1");
  pinned.set_pinned_by_user_id("u1");
  pinned.set_pinned_by_user_name("ana");
  const PinnedMessageInfo p = convertPinnedMessage(pinned);
  EXPECT_EQ(p.pinnedAt.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(p.pinnedAt.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(p.pinnedByUserName, "ana");
  EXPECT_FALSE(p.message.has_value());

  // The same wire object is extended and converted again. The first result was already built and
  // keeps its old values.
  pinned.set_pinned_at(1'700'000'000'000);
  pinned.mutable_message()->set_id("m1");
  const PinnedMessageInfo q = convertPinnedMessage(pinned);
  EXPECT_EQ(q.pinnedAt.toMSecsSinceEpoch(), 1'700'000'000'000);
  ASSERT_TRUE(q.message.has_value());
  EXPECT_EQ(q.message->id, "m1");

  ::marlune::PinEvent event;
  event.set_message_id("m1");
  // An event can say that a message is pinned without giving a time or the message itself, and
  // both optionals then stay empty.
  event.set_pinned(true);
  const PinEventInfo e = convertPinEvent(event);
  EXPECT_TRUE(e.pinned);
  EXPECT_FALSE(e.pinnedAt.has_value());
  EXPECT_FALSE(e.message.has_value());
  event.set_pinned_at(7);
  // Called only for its effect: it makes an empty message present. That is enough to fill the
  // optional, unlike a reply, which also needs a non-empty id.
  event.mutable_message();
  const PinEventInfo f = convertPinEvent(event);
  ASSERT_TRUE(f.pinnedAt.has_value());
  EXPECT_EQ(f.pinnedAt->toMSecsSinceEpoch(), 7);
  EXPECT_TRUE(f.message.has_value());
}

TEST_F(ChatConversion, StreamEventsAndResults) {
  ::marlune::ReactionEvent re;
  re.set_message_id("m1");
  re.set_added(false);
  // With no reaction on the wire the optional stays empty, so callers have to check it before
  // reading the user or emoji.
  EXPECT_FALSE(convertReactionEvent(re).reaction.has_value());
  re.mutable_reaction()->set_user_id("u1");
  re.mutable_reaction()->set_emoji("x");
  re.set_added(true);
  const ReactionEvent r = convertReactionEvent(re);
  ASSERT_TRUE(r.reaction.has_value());
  EXPECT_EQ(r.reaction->userId, "u1");
  EXPECT_EQ(r.reaction->emoji, "x");
  EXPECT_TRUE(r.added);

  ::marlune::TypingIndicator ti;
  ti.set_user_id("u1");
  ti.set_username("ana");
  ti.set_channel_id("c1");
  const TypingIndicator t = convertTypingIndicator(ti);
  EXPECT_EQ(t.userId, "u1");
  EXPECT_EQ(t.username, "ana");

  ::marlune::ThreadEvent te;
  te.set_event_type(::marlune::THREAD_EVENT_TYPE_CREATED);
  // The event carries the thread id itself, so it is available even when the thread object isn't
  // sent.
  te.set_thread_id("t1");
  const ThreadEvent noThread = convertThreadEvent(te);
  EXPECT_FALSE(noThread.thread.has_value());
  EXPECT_EQ(noThread.threadId, "t1");
  auto* th = te.mutable_thread();
  th->set_id("t1");
  th->set_parent_message_id("m1");
  th->set_name("topic");
  th->set_created_at(1'700'000'000'000);
  th->set_message_count(12);
  th->set_last_message_at(1'700'000'000'500);
  const ThreadEvent withThread = convertThreadEvent(te);
  ASSERT_TRUE(withThread.thread.has_value());
  EXPECT_EQ(withThread.thread->parentMessageId, "m1");
  EXPECT_EQ(withThread.thread->name, "topic");
  // Thread times stay plain integer milliseconds. They are not turned into local date-times as
  // message timestamps are, so code that displays them has to convert them.
  EXPECT_EQ(withThread.thread->createdAt, 1'700'000'000'000);
  EXPECT_EQ(withThread.thread->messageCount, 12);
  EXPECT_EQ(withThread.thread->lastMessageAt, 1'700'000'000'500);

  ::marlune::MentionEvent me;
  me.set_message_id("m1");
  me.set_channel_id("c1");
  me.set_author_id("u1");
  me.set_author_name("ana");
  me.set_content_preview("hi @bo");
  me.set_mentioned_user_id("u2");
  const MentionEvent m = convertMentionEvent(me);
  EXPECT_EQ(QStringList({m.messageId, m.channelId, m.authorId, m.authorName, m.contentPreview}),
            QStringList({"m1", "c1", "u1", "ana", "hi @bo"}));

  ::marlune::MessageList list;
  list.add_messages()->set_id("a");
  list.add_messages()->set_id("b");
  list.set_has_more(true);
  // Messages keep their wire order, so "a" must come before "b" on the page.
  const MessagePageResult page = convertMessagePage(list);
  ASSERT_EQ(page.messages.size(), 2);
  EXPECT_EQ(page.messages[0].id, "a");
  EXPECT_EQ(page.messages[1].id, "b");
  EXPECT_TRUE(page.hasMore);

  ::marlune::SearchMessagesResponse search;
  search.add_messages()->set_id("s");
  search.set_total_count(31);
  const MessageSearchResult hits = convertSearchResult(search);
  ASSERT_EQ(hits.messages.size(), 1);
  EXPECT_EQ(hits.totalCount, 31);
  // The total is 31 and only one hit came back, yet hasMore is false. It is not worked out from
  // the counts, so paging code can't assume the two agree.
  EXPECT_FALSE(hits.hasMore);

  ::marlune::UploadFileResponse up;
  up.set_file_id("f");
  up.set_file_url("https://f");
  up.set_file_size(9);
  const UploadResult u = convertUploadResult(up);
  EXPECT_EQ(u.fileId, "f");
  EXPECT_EQ(u.fileUrl, "https://f");
}

TEST_F(ChatConversion, CopyWithStatusKeepsOptimisticFields) {
  // Filled in by hand to stand for a message still being sent, whose id is built from the client
  // request id "abc".
  ChatMessage pending;
  pending.id = "pending:abc";
  pending.clientRequestId = "abc";
  pending.content = "draft";
  pending.encryptedContent = "cipher";
  pending.nonce = "n";
  pending.senderKeyVersion = 2;
  pending.status = MessageStatus::sending;
  // Only the status is passed. Everything else has to carry over, above all the request id, the
  // ciphertext, the nonce and the key version, or a failed message would lose what identifies and
  // encrypts it.
  const ChatMessage failed = pending.copyWith(MessageStatus::failed);
  EXPECT_EQ(failed.status, MessageStatus::failed);
  EXPECT_EQ(failed.id, "pending:abc");
  EXPECT_EQ(failed.clientRequestId, "abc");
  EXPECT_EQ(failed.content, "draft");
  EXPECT_EQ(failed.encryptedContent, QByteArray("cipher"));
  EXPECT_EQ(failed.nonce, QByteArray("n"));
  EXPECT_EQ(failed.senderKeyVersion, 2);
  // The source still says sending, so copyWith returns a changed copy and leaves the original
  // alone.
  EXPECT_EQ(pending.status, MessageStatus::sending);
}

}  // namespace
}  // namespace marlune::models
