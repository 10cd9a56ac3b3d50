#pragma once

#include "core/models/user.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace marlune::models {

// An ordinary message, or the notice of a missed or an ended call. The content of a
// callEnded notice is the call's duration in whole seconds.
enum class ChatMessageType { normal, callMissed, callEnded };

// Local send state: sending (optimistic), sent (known to the server), failed.
enum class MessageStatus { sending, sent, failed };

enum class ThreadEventKind { created, updated, deleted };

// The message a reply answers. An optimistic reply carries only messageId.
struct MessageReference {
  QString messageId;
  QString authorId;
  QString authorName;
  QString content;
};

struct FileAttachment {
  QString fileId;
  QString filename;
  QString fileUrl;
  qint64 fileSize = 0;
  QString contentType;
  bool isEncrypted = false;
  std::optional<QByteArray> nonce;  // absent when the server sends none
  std::optional<int> keyVersion;    // absent when the server sends 0
};

struct LinkPreviewInfo {
  QString url;
  QString title;
  QString description;
  QString imageUrl;
  QString faviconUrl;
  QString siteName;
  QString provider;
};

// A mentioned user; startIndex and length count UTF-16 code units of "@name".
struct MentionInfo {
  QString userId;
  QString username;
  int startIndex = 0;
  int length = 0;
};

struct Reaction {
  QString userId;
  QString emoji;
};

struct ChatMessage {
  QString id;  // "pending:" + clientRequestId until the server answers
  QString channelId;
  QString authorId;
  QString authorName;
  QString content;  // empty on the wire for an encrypted message
  QDateTime timestamp;
  QList<FileAttachment> attachments;
  UserRole authorRole = UserRole::user;
  bool isEdited = false;
  std::optional<QDateTime> editedAt;
  bool isDeleted = false;
  std::optional<MessageReference> replyTo;
  QByteArray encryptedContent;
  QByteArray nonce;
  int senderKeyVersion = 0;
  ChatMessageType messageType = ChatMessageType::normal;
  QList<LinkPreviewInfo> linkPreviews;
  QList<MentionInfo> mentions;
  QList<Reaction> reactions;
  QString clientRequestId;
  MessageStatus status = MessageStatus::sent;
  QString threadId;  // empty for a message of the channel itself

  // The nonce is not looked at.
  bool isEncrypted() const { return !encryptedContent.isEmpty(); }

  // The same message with another status; lists and bytes are shared (implicitly).
  ChatMessage copyWith(MessageStatus newStatus) const;
};

struct PinnedMessageInfo {
  QString messageId;
  QString channelId;
  QString pinnedByUserId;    // empty in an optimistic pin
  QString pinnedByUserName;  // empty in an optimistic pin
  QDateTime pinnedAt;
  std::optional<ChatMessage> message;
};

struct PinEventInfo {
  QString messageId;
  QString channelId;
  bool pinned = false;  // false when unpinned
  QString pinnedByUserId;
  QString pinnedByUserName;
  std::optional<QDateTime> pinnedAt;
  std::optional<ChatMessage> message;
};

struct ReactionEvent {
  QString messageId;
  std::optional<Reaction> reaction;
  bool added = false;  // false when removed
};

struct TypingIndicator {
  QString userId;
  QString username;
};

// The two times are the server's integers, only compared with each other.
struct ThreadInfo {
  QString id;
  QString parentMessageId;  // empty for the thread of a forum post
  QString name;
  qint64 createdAt = 0;
  qint64 messageCount = 0;
  qint64 lastMessageAt = 0;
};

struct ThreadEvent {
  ThreadEventKind kind = ThreadEventKind::updated;
  std::optional<ThreadInfo> thread;
  QString threadId;
};

// A message that mentioned the signed-in user.
struct MentionEvent {
  QString messageId;
  QString channelId;
  QString authorId;
  QString authorName;
  QString contentPreview;
};

struct MessagePageResult {
  QList<ChatMessage> messages;  // in the server's order
  bool hasMore = false;         // older messages exist
};

struct MessageSearchResult {
  QList<ChatMessage> messages;
  int totalCount = 0;
  bool hasMore = false;
};

struct UploadResult {
  QString fileId;
  QString fileUrl;
};

}  // namespace marlune::models
