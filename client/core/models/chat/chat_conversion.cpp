/*
 * Builds the client's chat values from the wire messages. convertChatMessage is at the centre:
 * pages, search results, pins and pin events all run through it, and it in turn converts
 * attachments, the reply reference and the enum values. Sub-messages are tested with has_ first,
 * because protobuf returns a default instance for an unset one, which would otherwise pass for
 * real but empty data. No state is kept between calls.
 */
#include "core/models/chat/chat_conversion.h"

#include "core/models/wire_values.h"

#include "core/services/api/user_conversion.h"

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

// 0 gives a valid date-time, the start of 1970 in UTC, so callers for whom 0 means "no time" test
// before calling.
QDateTime localFromMillis(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms);
}

// Keeps the order and length of the wire list; messages marked deleted are converted like the
// others.
QList<ChatMessage> convertMessages(
    const google::protobuf::RepeatedPtrField<::marlune::ChatMessage>& wire) {
  QList<ChatMessage> out;
  out.reserve(wire.size());
  for (const auto& m : wire) out.append(convertChatMessage(m));
  return out;
}

}  // namespace

ChatMessageType chatMessageTypeFromProto(::marlune::MessageType type) {
  switch (type) {
    case ::marlune::MESSAGE_TYPE_CALL_MISSED:
      return ChatMessageType::callMissed;
    case ::marlune::MESSAGE_TYPE_CALL_ENDED:
      return ChatMessageType::callEnded;
    default:
      return ChatMessageType::normal;
  }
}

// Only created and deleted are matched by name; updated is reached through the default alone.
ThreadEventKind threadEventKindFromProto(::marlune::ThreadEventType type) {
  switch (type) {
    case ::marlune::THREAD_EVENT_TYPE_CREATED:
      return ThreadEventKind::created;
    case ::marlune::THREAD_EVENT_TYPE_DELETED:
      return ThreadEventKind::deleted;
    default:
      return ThreadEventKind::updated;
  }
}

FileAttachment convertFileAttachment(const ::marlune::FileAttachment& wire) {
  FileAttachment a;
  a.fileId = text(wire.file_id());
  a.filename = text(wire.filename());
  a.fileUrl = text(wire.file_url());
  a.fileSize = static_cast<qint64>(wire.file_size());
  a.contentType = text(wire.content_type());
  a.isEncrypted = wire.is_encrypted();
  // Empty bytes leave the optional absent, unlike the message's own nonce, which
  // convertChatMessage assigns even when empty.
  if (!wire.nonce().empty()) a.nonce = bytes(wire.nonce());
  // Only versions from 1 up are stored: 3 gives 3, while 0 leaves keyVersion absent.
  if (wire.key_version() >= 1) a.keyVersion = static_cast<int>(wire.key_version());
  return a;
}

ChatMessage convertChatMessage(const ::marlune::ChatMessage& wire) {
  ChatMessage m;
  m.id = text(wire.id());
  m.channelId = text(wire.channel_id());
  m.authorId = text(wire.author_id());
  m.authorName = text(wire.author_name());
  m.content = text(wire.content());
  m.timestamp = localFromMillis(wire.timestamp());
  m.attachments.reserve(wire.attachments_size());
  for (const auto& a : wire.attachments()) m.attachments.append(convertFileAttachment(a));
  m.authorRole = api::userRoleFromProto(wire.author_role());
  m.isEdited = wire.is_edited();
  // Independent of isEdited: a message with is_edited true and edited_at 0 counts as edited but
  // has no edit time.
  if (wire.edited_at() > 0) m.editedAt = localFromMillis(wire.edited_at());
  m.isDeleted = wire.is_deleted();
  // Both tests count: a reply_to that is present with an empty message_id names no message and is
  // treated as no reply.
  if (wire.has_reply_to() && !wire.reply_to().message_id().empty()) {
    const auto& r = wire.reply_to();
    m.replyTo = MessageReference{text(r.message_id()), text(r.author_id()), text(r.author_name()),
                                 text(r.content())};
  }
  m.encryptedContent = bytes(wire.encrypted_content());
  m.nonce = bytes(wire.nonce());
  m.senderKeyVersion = static_cast<int>(wire.sender_key_version());
  m.messageType = chatMessageTypeFromProto(wire.message_type());
  m.linkPreviews.reserve(wire.link_previews_size());
  for (const auto& p : wire.link_previews()) {
    // The values follow the declaration order of LinkPreviewInfo. All seven are strings, so
    // reordering the struct's fields would swap them without a compile error.
    m.linkPreviews.append({text(p.url()), text(p.title()), text(p.description()),
                           text(p.image_url()), text(p.favicon_url()), text(p.site_name()),
                           text(p.provider())});
  }
  m.mentions.reserve(wire.mentions_size());
  for (const auto& x : wire.mentions()) {
    // In "hi @ann", start 3 and length 4 cover "@ann". The range is passed on as sent, without
    // comparing it with the content.
    m.mentions.append({text(x.user_id()), text(x.username()), x.start_index(), x.length()});
  }
  m.reactions.reserve(wire.reactions_size());
  // Nothing is grouped or counted: two users with the same emoji give two entries.
  for (const auto& r : wire.reactions()) m.reactions.append({text(r.user_id()), text(r.emoji())});
  // Matches this message to the optimistic one, whose id is "pending:" followed by the same value.
  m.clientRequestId = text(wire.client_request_id());
  // A message that came over the wire is known to the server; sending and failed are not set by
  // these conversions.
  m.status = MessageStatus::sent;
  m.threadId = text(wire.thread_id());
  return m;
}

PinnedMessageInfo convertPinnedMessage(const ::marlune::PinnedMessage& wire) {
  PinnedMessageInfo p;
  p.messageId = text(wire.message_id());
  p.channelId = text(wire.channel_id());
  p.pinnedByUserId = text(wire.pinned_by_user_id());
  p.pinnedByUserName = text(wire.pinned_by_user_name());
  // Assigned without a test, so 0 becomes a date in 1970; convertPinEvent leaves its optional time
  // absent instead.
  p.pinnedAt = localFromMillis(wire.pinned_at());
  if (wire.has_message()) p.message = convertChatMessage(wire.message());
  return p;
}

PinEventInfo convertPinEvent(const ::marlune::PinEvent& wire) {
  PinEventInfo e;
  e.messageId = text(wire.message_id());
  e.channelId = text(wire.channel_id());
  e.pinned = wire.pinned();
  e.pinnedByUserId = text(wire.pinned_by_user_id());
  e.pinnedByUserName = text(wire.pinned_by_user_name());
  if (wire.pinned_at() > 0) e.pinnedAt = localFromMillis(wire.pinned_at());
  if (wire.has_message()) e.message = convertChatMessage(wire.message());
  return e;
}

ReactionEvent convertReactionEvent(const ::marlune::ReactionEvent& wire) {
  ReactionEvent e;
  e.messageId = text(wire.message_id());
  if (wire.has_reaction()) {
    e.reaction = Reaction{text(wire.reaction().user_id()), text(wire.reaction().emoji())};
  }
  // Copied even when the event carries no reaction, so the flag means something only together with
  // a present `reaction`.
  e.added = wire.added();
  return e;
}

TypingIndicator convertTypingIndicator(const ::marlune::TypingIndicator& wire) {
  return {text(wire.user_id()), text(wire.username())};
}

ThreadInfo convertThread(const ::marlune::Thread& wire) {
  ThreadInfo t;
  t.id = text(wire.id());
  t.parentMessageId = text(wire.parent_message_id());
  t.name = text(wire.name());
  // The thread times stay integers and do not pass through localFromMillis, unlike the times of
  // messages and pins.
  t.createdAt = wire.created_at();
  t.messageCount = wire.message_count();
  t.lastMessageAt = wire.last_message_at();
  return t;
}

ThreadEvent convertThreadEvent(const ::marlune::ThreadEvent& wire) {
  ThreadEvent e;
  e.kind = threadEventKindFromProto(wire.event_type());
  if (wire.has_thread()) e.thread = convertThread(wire.thread());
  // Filled whether or not the event carries a thread, so an event without one can still name it.
  e.threadId = text(wire.thread_id());
  return e;
}

MentionEvent convertMentionEvent(const ::marlune::MentionEvent& wire) {
  return {text(wire.message_id()), text(wire.channel_id()), text(wire.author_id()),
          text(wire.author_name()), text(wire.content_preview())};
}

MessagePageResult convertMessagePage(const ::marlune::MessageList& wire) {
  return {convertMessages(wire.messages()), wire.has_more()};
}

MessageSearchResult convertSearchResult(const ::marlune::SearchMessagesResponse& wire) {
  // The total is the server's figure, not the length of the converted list.
  return {convertMessages(wire.messages()), wire.total_count(), wire.has_more()};
}

UploadResult convertUploadResult(const ::marlune::UploadFileResponse& wire) {
  return {text(wire.file_id()), text(wire.file_url())};
}

}  // namespace marlune::models
