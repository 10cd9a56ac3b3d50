// GrpcClient operations: Chat messages and their streams.
#include "core/models/chat/chat_conversion.h"
#include "core/models/wire_values.h"
#include "core/services/api/ops/ops_support.h"
#include "core/services/api/user_conversion.h"
#include "core/utils/log.h"

#include "marlune/chat.grpc.pb.h"

namespace marlune::api {
namespace {

using ChatApi = AsyncApi<::marlune::ChatService>;

// A user of the mention search: only what the composer shows is taken over.
models::User mentionableUser(const ::marlune::User& wire) {
  models::User user;
  user.id = models::wire::text(wire.id());
  user.username = models::wire::text(wire.username());
  user.email = models::wire::text(wire.email());
  // An empty avatar_url leaves avatarUrl at its default, so a user without a picture isn't given
  // an empty address as if one had been set.
  if (!wire.avatar_url().empty()) {
    user.avatarUrl = models::wire::text(wire.avatar_url());
  }
  user.status = userStatusFromProto(wire.status());
  user.role = userRoleFromProto(wire.role());
  return user;
}

// Turns the repeated field of a reply into a list of models, keeping the server's order. An empty
// field gives an empty list.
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

// Builds the request and returns the task made by converted(); there is no co_await here, so this
// is a plain function and not a coroutine. The caller pages backwards through beforeTimestamp,
// which goes out unchanged, while the page size is fixed at 100.
QCoro::Task<models::MessagePageResult> GrpcClient::getMessages(QString channelId,
                                                               qint64 beforeTimestamp) {
  ::marlune::GetMessagesRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_limit(100);
  request.set_before_timestamp(beforeTimestamp);
  // The local request ends with this return while the call may still be running, so it is moved
  // into the task instead of being lent by reference.
  return converted<::marlune::ChatService>(&ChatApi::GetMessages, std::move(request),
                                           models::convertMessagePage);
}

// A coroutine, unlike most unary operations here, because it must await the call itself to log a
// failure. The parameters are taken by value: channelId and options are read again in the catch
// block, after the suspension, when a caller's temporaries could be gone.
QCoro::Task<models::ChatMessage> GrpcClient::sendMessage(QString channelId, QString content,
                                                         QString clientRequestId,
                                                         SendMessageOptions options) {
  ::marlune::SendMessageRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_content(opsupport::text(content));
  for (const QString& id : options.attachmentIds) {
    request.add_attachment_ids(opsupport::text(id));
  }
  // Optional values are flattened: an absent reply id goes out as an empty string, and absent
  // encrypted content or nonce as empty bytes. The request therefore can't tell an absent value
  // from an empty one.
  request.set_reply_to_message_id(opsupport::text(options.replyToMessageId.value_or(QString())));
  request.set_encrypted_content(opsupport::bytes(options.encryptedContent.value_or(QByteArray())));
  request.set_nonce(opsupport::bytes(options.nonce.value_or(QByteArray())));
  // An absent version is sent as 0, the same as an explicit 0. The cast wraps negative numbers, so
  // -1 would go out as 4294967295; callers must pass zero or more.
  request.set_sender_key_version(static_cast<std::uint32_t>(options.senderKeyVersion.value_or(0)));
  // The start index and length are copied without being checked against the content, so they must
  // have been computed on the same text that is passed as content.
  for (const models::MentionInfo& m : options.mentions) {
    auto* mention = request.add_mentions();
    mention->set_user_id(opsupport::text(m.userId));
    mention->set_username(opsupport::text(m.username));
    mention->set_start_index(m.startIndex);
    mention->set_length(m.length);
  }
  request.set_client_request_id(opsupport::text(clientRequestId));
  request.set_thread_id(opsupport::text(options.threadId.value_or(QString())));

  ::marlune::ChatMessage reply;
  // The reply is declared outside the try block so that it can be converted afterwards. Only the
  // call is covered: an exception thrown by the conversion below would not be logged here.
  try {
    // The call is a named local, so it lives in the coroutine frame for as long as the await is
    // suspended.
    auto call = refreshingCall<::marlune::ChatService>(&ChatApi::SendMessage, std::move(request));
    reply = co_await call;
  } catch (const GrpcError& e) {
    // Content that is present but empty counts as not encrypted in the log, which matches the
    // request, where both cases are empty bytes.
    const bool hasEncrypted = options.encryptedContent && !options.encryptedContent->isEmpty();
    // The log keeps a distinction that the request loses: a missing nonce is shown as "null", an
    // empty one as "0", and a nonce of 12 bytes as "12".
    const QString nonceLen =
        options.nonce ? QString::number(options.nonce->size()) : QStringLiteral("null");
    // This shows the caller's signed value, before the cast. A version of -1 is logged as -1
    // although the request carried 4294967295.
    const QString keyVersion = options.senderKeyVersion ? QString::number(*options.senderKeyVersion)
                                                        : QStringLiteral("null");
    // The line describes the request by its channel, sizes and version. The message text, the
    // encrypted bytes and the nonce itself are not added to it, and additions should keep to that.
    log(QStringLiteral("gRPC sendMessage FAILED: code=") + QString::number(e.code()) +
            QStringLiteral(", message=") + QString::fromStdString(e.message()) +
            QStringLiteral(", channelId=") + channelId + QStringLiteral(", hasEncrypted=") +
            (hasEncrypted ? QStringLiteral("true") : QStringLiteral("false")) +
            QStringLiteral(", nonceLen=") + nonceLen + QStringLiteral(", keyVersion=") + keyVersion,
        QStringLiteral("GrpcClient"));
    // Rethrows the same exception, so the caller still sees the failure. Without this the code
    // would go on to convert the untouched reply and return a blank message as if it had been
    // sent.
    throw;
  }
  co_return models::convertChatMessage(reply);
}

// Sends the new text with the encryption fields, using the same defaults as sendMessage: leaving
// out an argument sends empty bytes or version 0, not a request to keep the old value. Mentions
// and attachments are not part of an edit.
QCoro::Task<models::ChatMessage> GrpcClient::editMessage(QString messageId, QString newContent,
                                                         std::optional<QByteArray> encryptedContent,
                                                         std::optional<QByteArray> nonce,
                                                         std::optional<int> senderKeyVersion) {
  ::marlune::EditMessageRequest request;
  request.set_message_id(opsupport::text(messageId));
  request.set_new_content(opsupport::text(newContent));
  request.set_encrypted_content(opsupport::bytes(encryptedContent.value_or(QByteArray())));
  request.set_nonce(opsupport::bytes(nonce.value_or(QByteArray())));
  request.set_sender_key_version(static_cast<std::uint32_t>(senderKeyVersion.value_or(0)));
  return converted<::marlune::ChatService>(&ChatApi::EditMessage, std::move(request),
                                           models::convertChatMessage);
}

QCoro::Task<> GrpcClient::deleteMessage(QString messageId) {
  ::marlune::DeleteMessageRequest request;
  request.set_message_id(opsupport::text(messageId));
  // acknowledged() yields a task without a value, so the caller learns that the call has finished
  // but gets no message back.
  return acknowledged<::marlune::ChatService>(&ChatApi::DeleteMessage, std::move(request));
}

// Each call makes one request. Nothing here repeats or limits them, so the pace is up to the
// caller.
QCoro::Task<> GrpcClient::sendTypingIndicator(QString channelId) {
  ::marlune::SendTypingIndicatorRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return acknowledged<::marlune::ChatService>(&ChatApi::SendTypingIndicator, std::move(request));
}

QCoro::Task<QList<models::PinnedMessageInfo>> GrpcClient::getPinnedMessages(QString channelId) {
  ::marlune::GetPinnedMessagesRequest request;
  request.set_channel_id(opsupport::text(channelId));
  auto call =
      refreshingCall<::marlune::ChatService>(&ChatApi::GetPinnedMessages, std::move(request));
  // The reply is held in a local because the loop below iterates over a reference into it. A
  // channel without pins gives an empty list.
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
  request.set_message_id(opsupport::text(messageId));
  // Uses the same converter as getPinnedMessages, so the returned pin can be put straight into a
  // list loaded there.
  return converted<::marlune::ChatService>(&ChatApi::PinMessage, std::move(request),
                                           models::convertPinnedMessage);
}

// Takes the id of the message, as pinMessage does, and not an id of the pin.
QCoro::Task<> GrpcClient::unpinMessage(QString messageId) {
  ::marlune::UnpinMessageRequest request;
  request.set_message_id(opsupport::text(messageId));
  return acknowledged<::marlune::ChatService>(&ChatApi::UnpinMessage, std::move(request));
}

// The message id and the emoji are all that is sent; no user is named in the request.
// removeReaction sends the same pair.
QCoro::Task<> GrpcClient::addReaction(QString messageId, QString emoji) {
  ::marlune::AddReactionRequest request;
  request.set_message_id(opsupport::text(messageId));
  request.set_emoji(opsupport::text(emoji));
  return acknowledged<::marlune::ChatService>(&ChatApi::AddReaction, std::move(request));
}

QCoro::Task<> GrpcClient::removeReaction(QString messageId, QString emoji) {
  ::marlune::RemoveReactionRequest request;
  request.set_message_id(opsupport::text(messageId));
  request.set_emoji(opsupport::text(emoji));
  return acknowledged<::marlune::ChatService>(&ChatApi::RemoveReaction, std::move(request));
}

QCoro::Task<QList<models::User>> GrpcClient::getMentionableUsers(QString channelId, QString query) {
  ::marlune::GetMentionableUsersRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_query(opsupport::text(query));
  // Asks for at most 8 users and offers no way to fetch more: with 20 matches, the caller has to
  // narrow the query to reach the others. The loop below takes over whatever the reply holds,
  // without cutting it to 8.
  request.set_limit(8);
  auto call =
      refreshingCall<::marlune::ChatService>(&ChatApi::GetMentionableUsers, std::move(request));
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
  request.set_channel_id(opsupport::text(channelId));
  // The limit and the timestamp are both fixed, so unlike getMessages this method gives the caller
  // no means to ask for a further page.
  request.set_limit(50);
  request.set_before_timestamp(0);
  auto call = refreshingCall<::marlune::ChatService>(&ChatApi::ListThreads, std::move(request));
  const ::marlune::ThreadList reply = co_await call;
  QList<models::ThreadInfo> threads;
  threads.reserve(reply.threads_size());
  for (const auto& thread : reply.threads()) {
    threads.append(models::convertThread(thread));
  }
  co_return threads;
}

// The name comes before the parent message id, and both are QString, so swapped arguments would
// compile without a warning.
QCoro::Task<models::ThreadInfo> GrpcClient::createThread(QString channelId, QString name,
                                                         QString parentMessageId) {
  ::marlune::CreateThreadRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_parent_message_id(opsupport::text(parentMessageId));
  request.set_name(opsupport::text(name));
  return converted<::marlune::ChatService>(&ChatApi::CreateThread, std::move(request),
                                           models::convertThread);
}

QCoro::Task<QList<models::ChatMessage>> GrpcClient::getThreadMessages(QString threadId) {
  ::marlune::GetThreadMessagesRequest request;
  request.set_thread_id(opsupport::text(threadId));
  request.set_limit(50);
  request.set_before_timestamp(0);
  // The lambda passes on just the messages of the reply, where getMessages returns a whole page
  // result. It captures nothing, so it can safely outlive this function while the call is running.
  return converted<::marlune::ChatService>(
      &ChatApi::GetThreadMessages, std::move(request),
      [](const ::marlune::MessageList& reply) { return convertMessages(reply.messages()); });
}

QCoro::Task<models::MessageSearchResult> GrpcClient::searchMessages(QString query,
                                                                    QString channelId,
                                                                    std::optional<QString> authorId,
                                                                    int offset) {
  ::marlune::SearchMessagesRequest request;
  request.set_query(opsupport::text(query));
  request.set_channel_id(opsupport::text(channelId));
  // Without an author the field is an empty string, just as when an empty id is given.
  request.set_author_id(opsupport::text(authorId.value_or(QString())));
  request.set_before_timestamp(0);
  request.set_after_timestamp(0);
  request.set_limit(50);
  // Results are paged by offset with a fixed page size of 50, so successive pages use 0, 50, 100
  // and so on. The two timestamps above stay fixed and play no part in the paging.
  request.set_offset(offset);
  return converted<::marlune::ChatService>(&ChatApi::SearchMessages, std::move(request),
                                           models::convertSearchResult);
}

QCoro::Task<models::UploadResult> GrpcClient::uploadFile(QString filename, QString contentType,
                                                         QByteArray fileData,
                                                         UploadFileOptions options) {
  ::marlune::UploadFileRequest request;
  request.set_filename(opsupport::text(filename));
  request.set_content_type(opsupport::text(contentType));
  // The whole file goes out in this single request, marked as not a chunk, so its bytes are held
  // in memory at once.
  request.set_file_data(opsupport::bytes(fileData));
  request.set_is_chunk(false);
  // The flag is sent as the caller gives it and isn't derived from the nonce or key version.
  // Nothing here encrypts: fileData must already be in the form that the flag states.
  request.set_is_encrypted(options.isEncrypted);
  request.set_nonce(opsupport::bytes(options.nonce.value_or(QByteArray())));
  request.set_sender_key_version(static_cast<std::uint32_t>(options.senderKeyVersion.value_or(0)));
  return converted<::marlune::ChatService>(&ChatApi::UploadFile, std::move(request),
                                           models::convertUploadResult);
}

MessageStream GrpcClient::streamMessages(const QString& channelId, qint64 since,
                                         std::function<void(const models::ChatMessage&)> onItem,
                                         opsupport::StreamDone onDone) {
  ::marlune::GetMessagesRequest request;
  request.set_channel_id(opsupport::text(channelId));
  // Zero and negative values all become 0, so -5 is sent as 0 while 1500 stays 1500.
  request.set_since_timestamp(since > 0 ? since : 0);
  // Each stream method here follows this pattern: openStream gets the request, a converter from
  // the wire type to the model that onItem takes, and both callbacks by move. The channel id may
  // be a reference because it has been copied into the request before this point.
  return openStream<::marlune::ChatService>(&ChatApi::StreamMessages, std::move(request),
                                            &models::convertChatMessage, std::move(onItem),
                                            std::move(onDone));
}

MessageStream GrpcClient::streamAllMessages(std::optional<qint64> since,
                                            std::function<void(const models::ChatMessage&)> onItem,
                                            opsupport::StreamDone onDone) {
  ::marlune::StreamAllMessagesRequest request;
  // Here just a missing value becomes 0; one that is given goes out unchanged, without the lower
  // bound that streamMessages applies.
  request.set_since_timestamp(since.value_or(0));
  return openStream<::marlune::ChatService>(&ChatApi::StreamAllMessages, std::move(request),
                                            &models::convertChatMessage, std::move(onItem),
                                            std::move(onDone));
}

// The request carries no starting time, unlike the two message streams above; getThreadMessages is
// the call that asks for a thread's existing messages.
MessageStream GrpcClient::streamThreadMessages(
    const QString& threadId, std::function<void(const models::ChatMessage&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamThreadMessagesRequest request;
  request.set_thread_id(opsupport::text(threadId));
  return openStream<::marlune::ChatService>(&ChatApi::StreamThreadMessages, std::move(request),
                                            &models::convertChatMessage, std::move(onItem),
                                            std::move(onDone));
}

TypingStream GrpcClient::streamTyping(const QString& channelId,
                                      std::function<void(const models::TypingIndicator&)> onItem,
                                      opsupport::StreamDone onDone) {
  ::marlune::StreamTypingRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return openStream<::marlune::ChatService>(&ChatApi::StreamTyping, std::move(request),
                                            &models::convertTypingIndicator, std::move(onItem),
                                            std::move(onDone));
}

// Delivers pin events, a different model from the PinnedMessageInfo of getPinnedMessages, so a
// caller has to apply them to its list and can't append them directly.
PinStream GrpcClient::streamPins(const QString& channelId,
                                 std::function<void(const models::PinEventInfo&)> onItem,
                                 opsupport::StreamDone onDone) {
  ::marlune::StreamPinsRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return openStream<::marlune::ChatService>(&ChatApi::StreamPins, std::move(request),
                                            &models::convertPinEvent, std::move(onItem),
                                            std::move(onDone));
}

ReactionStream GrpcClient::streamReactions(const QString& channelId,
                                           std::function<void(const models::ReactionEvent&)> onItem,
                                           opsupport::StreamDone onDone) {
  ::marlune::StreamReactionsRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return openStream<::marlune::ChatService>(&ChatApi::StreamReactions, std::move(request),
                                            &models::convertReactionEvent, std::move(onItem),
                                            std::move(onDone));
}

// Subscribes by channel, not by thread: the items are events about threads, while the messages
// inside one come through streamThreadMessages.
ThreadEventStream GrpcClient::streamThreadEvents(
    const QString& channelId, std::function<void(const models::ThreadEvent&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamThreadEventsRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return openStream<::marlune::ChatService>(&ChatApi::StreamThreadEvents, std::move(request),
                                            &models::convertThreadEvent, std::move(onItem),
                                            std::move(onDone));
}

MentionStream GrpcClient::streamMentions(std::function<void(const models::MentionEvent&)> onItem,
                                         opsupport::StreamDone onDone) {
  // The request is left empty since no channel or server is chosen, and as a temporary it needs no
  // std::move.
  return openStream<::marlune::ChatService>(
      &ChatApi::StreamMentions, ::marlune::StreamMentionsRequest(), &models::convertMentionEvent,
      std::move(onItem), std::move(onDone));
}

}  // namespace marlune::api
