#pragma once

#include "core/models/chat/chat_models.h"

#include "marlune/chat.pb.h"

namespace marlune::models {

// Wire to client for the chat service. Chat times are milliseconds since the epoch and
// become local date-times; missing fields take their defaults, unknown enum values map
// to normal (message type), user (role) and updated (thread event).
ChatMessageType chatMessageTypeFromProto(::marlune::MessageType type);
ThreadEventKind threadEventKindFromProto(::marlune::ThreadEventType type);

ChatMessage convertChatMessage(const ::marlune::ChatMessage& wire);
FileAttachment convertFileAttachment(const ::marlune::FileAttachment& wire);
PinnedMessageInfo convertPinnedMessage(const ::marlune::PinnedMessage& wire);
PinEventInfo convertPinEvent(const ::marlune::PinEvent& wire);
ReactionEvent convertReactionEvent(const ::marlune::ReactionEvent& wire);
TypingIndicator convertTypingIndicator(const ::marlune::TypingIndicator& wire);
ThreadInfo convertThread(const ::marlune::Thread& wire);
ThreadEvent convertThreadEvent(const ::marlune::ThreadEvent& wire);
MentionEvent convertMentionEvent(const ::marlune::MentionEvent& wire);
MessagePageResult convertMessagePage(const ::marlune::MessageList& wire);
MessageSearchResult convertSearchResult(const ::marlune::SearchMessagesResponse& wire);
UploadResult convertUploadResult(const ::marlune::UploadFileResponse& wire);

}  // namespace marlune::models
