// GrpcClient operations: Chat messages and their streams.
#include "core/models/chat/chat_conversion.h"
#include "core/models/wire_values.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/user_conversion.h"
#include "core/utils/log.h"

namespace marlune::api {
namespace {

using ChatApi = AsyncApi<::marlune::ChatService>;

std::string utf8(const QString& s) {
  return s.toStdString();
}

std::string raw(const QByteArray& b) {
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A user of the mention search: only what the composer shows is taken over.
models::User mentionableUser(const ::marlune::User& wire) {
  models::User user;
  user.id = models::wire::text(wire.id());
  user.username = models::wire::text(wire.username());
  user.email = models::wire::text(wire.email());
  if (!wire.avatar_url().empty()) {
    user.avatarUrl = models::wire::text(wire.avatar_url());
  }
  user.status = userStatusFromProto(wire.status());
  user.role = userRoleFromProto(wire.role());
  return user;
}

QList<models::ChatMessage> convertMessages(
    const google::protobuf::RepeatedPtrField<::marlune::ChatMessage>& wire) {
  QList<models::ChatMessage> out;
  out.reserve(wire.size());
  for (const auto& m : wire) {
    out.append(models::convertChatMessage(m));
  }
  return out;
}

}  // namespace

QCoro::Task<models::MessagePageResult> GrpcClient::getMessages(QString channelId,
                                                               qint64 beforeTimestamp) {
  ::marlune::GetMessagesRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_limit(100);
  request.set_before_timestamp(beforeTimestamp);
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::GetMessages, std::move(request));
  const ::marlune::MessageList reply = co_await call;
  co_return models::convertMessagePage(reply);
}

QCoro::Task<models::ChatMessage> GrpcClient::sendMessage(QString channelId, QString content,
                                                         QString clientRequestId,
                                                         SendMessageOptions options) {
  ::marlune::SendMessageRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_content(utf8(content));
  for (const QString& id : options.attachmentIds) {
    request.add_attachment_ids(utf8(id));
  }
  request.set_reply_to_message_id(utf8(options.replyToMessageId.value_or(QString())));
  request.set_encrypted_content(raw(options.encryptedContent.value_or(QByteArray())));
  request.set_nonce(raw(options.nonce.value_or(QByteArray())));
  request.set_sender_key_version(static_cast<std::uint32_t>(options.senderKeyVersion.value_or(0)));
  for (const models::MentionInfo& m : options.mentions) {
    auto* mention = request.add_mentions();
    mention->set_user_id(utf8(m.userId));
    mention->set_username(utf8(m.username));
    mention->set_start_index(m.startIndex);
    mention->set_length(m.length);
  }
  request.set_client_request_id(utf8(clientRequestId));
  request.set_thread_id(utf8(options.threadId.value_or(QString())));

  ::marlune::ChatMessage reply;
  try {
    auto call =
        refreshingCall(services_.chatServiceClient, &ChatApi::SendMessage, std::move(request));
    reply = co_await call;
  } catch (const GrpcError& e) {
    const bool hasEncrypted = options.encryptedContent && !options.encryptedContent->isEmpty();
    const QString nonceLen =
        options.nonce ? QString::number(options.nonce->size()) : QStringLiteral("null");
    const QString keyVersion = options.senderKeyVersion ? QString::number(*options.senderKeyVersion)
                                                        : QStringLiteral("null");
    log(QStringLiteral("gRPC sendMessage FAILED: code=") + QString::number(e.code()) +
            QStringLiteral(", message=") + QString::fromStdString(e.message()) +
            QStringLiteral(", channelId=") + channelId + QStringLiteral(", hasEncrypted=") +
            (hasEncrypted ? QStringLiteral("true") : QStringLiteral("false")) +
            QStringLiteral(", nonceLen=") + nonceLen + QStringLiteral(", keyVersion=") + keyVersion,
        QStringLiteral("GrpcClient"));
    throw;
  }
  co_return models::convertChatMessage(reply);
}

QCoro::Task<models::ChatMessage> GrpcClient::editMessage(QString messageId, QString newContent,
                                                         std::optional<QByteArray> encryptedContent,
                                                         std::optional<QByteArray> nonce,
                                                         std::optional<int> senderKeyVersion) {
  ::marlune::EditMessageRequest request;
  request.set_message_id(utf8(messageId));
  request.set_new_content(utf8(newContent));
  request.set_encrypted_content(raw(encryptedContent.value_or(QByteArray())));
  request.set_nonce(raw(nonce.value_or(QByteArray())));
  request.set_sender_key_version(static_cast<std::uint32_t>(senderKeyVersion.value_or(0)));
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::EditMessage, std::move(request));
  const ::marlune::ChatMessage reply = co_await call;
  co_return models::convertChatMessage(reply);
}

QCoro::Task<> GrpcClient::deleteMessage(QString messageId) {
  ::marlune::DeleteMessageRequest request;
  request.set_message_id(utf8(messageId));
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::DeleteMessage, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::sendTypingIndicator(QString channelId) {
  ::marlune::SendTypingIndicatorRequest request;
  request.set_channel_id(utf8(channelId));
  auto call = refreshingCall(services_.chatServiceClient, &ChatApi::SendTypingIndicator,
                             std::move(request));
  co_await call;
}

QCoro::Task<QList<models::PinnedMessageInfo>> GrpcClient::getPinnedMessages(QString channelId) {
  ::marlune::GetPinnedMessagesRequest request;
  request.set_channel_id(utf8(channelId));
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::GetPinnedMessages, std::move(request));
  const ::marlune::PinnedMessageList reply = co_await call;
  QList<models::PinnedMessageInfo> pins;
  pins.reserve(reply.pins_size());
  for (const auto& pin : reply.pins()) {
    pins.append(models::convertPinnedMessage(pin));
  }
  co_return pins;
}

QCoro::Task<models::PinnedMessageInfo> GrpcClient::pinMessage(QString messageId) {
  ::marlune::PinMessageRequest request;
  request.set_message_id(utf8(messageId));
  auto call = refreshingCall(services_.chatServiceClient, &ChatApi::PinMessage, std::move(request));
  const ::marlune::PinnedMessage reply = co_await call;
  co_return models::convertPinnedMessage(reply);
}

QCoro::Task<> GrpcClient::unpinMessage(QString messageId) {
  ::marlune::UnpinMessageRequest request;
  request.set_message_id(utf8(messageId));
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::UnpinMessage, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::addReaction(QString messageId, QString emoji) {
  ::marlune::AddReactionRequest request;
  request.set_message_id(utf8(messageId));
  request.set_emoji(utf8(emoji));
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::AddReaction, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::removeReaction(QString messageId, QString emoji) {
  ::marlune::RemoveReactionRequest request;
  request.set_message_id(utf8(messageId));
  request.set_emoji(utf8(emoji));
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::RemoveReaction, std::move(request));
  co_await call;
}

QCoro::Task<QList<models::User>> GrpcClient::getMentionableUsers(QString channelId, QString query) {
  ::marlune::GetMentionableUsersRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_query(utf8(query));
  request.set_limit(8);
  auto call = refreshingCall(services_.chatServiceClient, &ChatApi::GetMentionableUsers,
                             std::move(request));
  const ::marlune::UserList reply = co_await call;
  QList<models::User> users;
  users.reserve(reply.users_size());
  for (const auto& user : reply.users()) {
    users.append(mentionableUser(user));
  }
  co_return users;
}

QCoro::Task<QList<models::ThreadInfo>> GrpcClient::listThreads(QString channelId) {
  ::marlune::ListThreadsRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_limit(50);
  request.set_before_timestamp(0);
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::ListThreads, std::move(request));
  const ::marlune::ThreadList reply = co_await call;
  QList<models::ThreadInfo> threads;
  threads.reserve(reply.threads_size());
  for (const auto& thread : reply.threads()) {
    threads.append(models::convertThread(thread));
  }
  co_return threads;
}

QCoro::Task<models::ThreadInfo> GrpcClient::createThread(QString channelId, QString name,
                                                         QString parentMessageId) {
  ::marlune::CreateThreadRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_parent_message_id(utf8(parentMessageId));
  request.set_name(utf8(name));
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::CreateThread, std::move(request));
  const ::marlune::Thread reply = co_await call;
  co_return models::convertThread(reply);
}

QCoro::Task<QList<models::ChatMessage>> GrpcClient::getThreadMessages(QString threadId) {
  ::marlune::GetThreadMessagesRequest request;
  request.set_thread_id(utf8(threadId));
  request.set_limit(50);
  request.set_before_timestamp(0);
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::GetThreadMessages, std::move(request));
  const ::marlune::MessageList reply = co_await call;
  co_return convertMessages(reply.messages());
}

QCoro::Task<models::MessageSearchResult> GrpcClient::searchMessages(QString query,
                                                                    QString channelId,
                                                                    std::optional<QString> authorId,
                                                                    int offset) {
  ::marlune::SearchMessagesRequest request;
  request.set_query(utf8(query));
  request.set_channel_id(utf8(channelId));
  request.set_author_id(utf8(authorId.value_or(QString())));
  request.set_before_timestamp(0);
  request.set_after_timestamp(0);
  request.set_limit(50);
  request.set_offset(offset);
  auto call =
      refreshingCall(services_.chatServiceClient, &ChatApi::SearchMessages, std::move(request));
  const ::marlune::SearchMessagesResponse reply = co_await call;
  co_return models::convertSearchResult(reply);
}

QCoro::Task<models::UploadResult> GrpcClient::uploadFile(QString filename, QString contentType,
                                                         QByteArray fileData,
                                                         UploadFileOptions options) {
  ::marlune::UploadFileRequest request;
  request.set_filename(utf8(filename));
  request.set_content_type(utf8(contentType));
  request.set_file_data(raw(fileData));
  request.set_is_chunk(false);
  request.set_is_encrypted(options.isEncrypted);
  request.set_nonce(raw(options.nonce.value_or(QByteArray())));
  request.set_sender_key_version(static_cast<std::uint32_t>(options.senderKeyVersion.value_or(0)));
  auto call = refreshingCall(services_.chatServiceClient, &ChatApi::UploadFile, std::move(request));
  const ::marlune::UploadFileResponse reply = co_await call;
  co_return models::convertUploadResult(reply);
}

MessageStream GrpcClient::streamMessages(const QString& channelId, qint64 since,
                                         std::function<void(const models::ChatMessage&)> onItem,
                                         opsupport::StreamDone onDone) {
  ::marlune::GetMessagesRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_since_timestamp(since > 0 ? since : 0);
  return openStream(services_.chatServiceClient, &ChatApi::StreamMessages, std::move(request),
                    &models::convertChatMessage, std::move(onItem), std::move(onDone));
}

MessageStream GrpcClient::streamAllMessages(std::optional<qint64> since,
                                            std::function<void(const models::ChatMessage&)> onItem,
                                            opsupport::StreamDone onDone) {
  ::marlune::StreamAllMessagesRequest request;
  request.set_since_timestamp(since.value_or(0));
  return openStream(services_.chatServiceClient, &ChatApi::StreamAllMessages, std::move(request),
                    &models::convertChatMessage, std::move(onItem), std::move(onDone));
}

MessageStream GrpcClient::streamThreadMessages(
    const QString& threadId, std::function<void(const models::ChatMessage&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamThreadMessagesRequest request;
  request.set_thread_id(utf8(threadId));
  return openStream(services_.chatServiceClient, &ChatApi::StreamThreadMessages, std::move(request),
                    &models::convertChatMessage, std::move(onItem), std::move(onDone));
}

TypingStream GrpcClient::streamTyping(const QString& channelId,
                                      std::function<void(const models::TypingIndicator&)> onItem,
                                      opsupport::StreamDone onDone) {
  ::marlune::StreamTypingRequest request;
  request.set_channel_id(utf8(channelId));
  return openStream(services_.chatServiceClient, &ChatApi::StreamTyping, std::move(request),
                    &models::convertTypingIndicator, std::move(onItem), std::move(onDone));
}

PinStream GrpcClient::streamPins(const QString& channelId,
                                 std::function<void(const models::PinEventInfo&)> onItem,
                                 opsupport::StreamDone onDone) {
  ::marlune::StreamPinsRequest request;
  request.set_channel_id(utf8(channelId));
  return openStream(services_.chatServiceClient, &ChatApi::StreamPins, std::move(request),
                    &models::convertPinEvent, std::move(onItem), std::move(onDone));
}

ReactionStream GrpcClient::streamReactions(const QString& channelId,
                                           std::function<void(const models::ReactionEvent&)> onItem,
                                           opsupport::StreamDone onDone) {
  ::marlune::StreamReactionsRequest request;
  request.set_channel_id(utf8(channelId));
  return openStream(services_.chatServiceClient, &ChatApi::StreamReactions, std::move(request),
                    &models::convertReactionEvent, std::move(onItem), std::move(onDone));
}

ThreadEventStream GrpcClient::streamThreadEvents(
    const QString& channelId, std::function<void(const models::ThreadEvent&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamThreadEventsRequest request;
  request.set_channel_id(utf8(channelId));
  return openStream(services_.chatServiceClient, &ChatApi::StreamThreadEvents, std::move(request),
                    &models::convertThreadEvent, std::move(onItem), std::move(onDone));
}

MentionStream GrpcClient::streamMentions(std::function<void(const models::MentionEvent&)> onItem,
                                         opsupport::StreamDone onDone) {
  return openStream(services_.chatServiceClient, &ChatApi::StreamMentions,
                    ::marlune::StreamMentionsRequest(), &models::convertMentionEvent,
                    std::move(onItem), std::move(onDone));
}

}  // namespace marlune::api
