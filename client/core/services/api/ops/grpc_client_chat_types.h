// Types the chat operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/chat/chat_models.h"
#include "core/models/user.h"
#include "core/services/api/grpc_bridge.h"

#include "marlune/chat.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace marlune::api {

// The optional parts of a send. Absent values go out as empty bytes, version 0, no
// mentions and empty ids; the failure log tells an absent nonce or key version apart.
struct SendMessageOptions {
  QStringList attachmentIds;
  std::optional<QString> replyToMessageId;
  std::optional<QByteArray> encryptedContent;
  std::optional<QByteArray> nonce;
  std::optional<int> senderKeyVersion;
  QList<models::MentionInfo> mentions;
  std::optional<QString> threadId;
};

// The optional parts of an upload: an encrypted file carries its nonce and key version.
struct UploadFileOptions {
  bool isEncrypted = false;
  std::optional<QByteArray> nonce;
  std::optional<int> senderKeyVersion;
};

// The chat streams: each delivers the converted items, then its end.
using MessageStream = std::unique_ptr<ServerStream<::marlune::ChatMessage>>;
using TypingStream = std::unique_ptr<ServerStream<::marlune::TypingIndicator>>;
using PinStream = std::unique_ptr<ServerStream<::marlune::PinEvent>>;
using ReactionStream = std::unique_ptr<ServerStream<::marlune::ReactionEvent>>;
using ThreadEventStream = std::unique_ptr<ServerStream<::marlune::ThreadEvent>>;
using MentionStream = std::unique_ptr<ServerStream<::marlune::MentionEvent>>;

// Shared by the chat and channel streams.
namespace opsupport {

// Called once per stream: no error for a normal end, else the call's failure.
using StreamDone = std::function<void(const std::optional<GrpcError>&)>;

}  // namespace opsupport

}  // namespace marlune::api
