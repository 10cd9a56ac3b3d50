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
#include <type_traits>
#include <utility>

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

// Shared by the chat and channel operations.
namespace opsupport {

// Called once per stream: no error for a normal end, else the call's failure.
using StreamDone = std::function<void(const std::optional<GrpcError>&)>;

// A server stream of the bearer class whose items reach `onItem` converted by `convert`.
// `invoke(stub->async(), context, request, reactor)` opens the call.
template <typename Wire, typename Model, typename Client, typename Stub, typename Req,
          typename Invoke>
std::unique_ptr<ServerStream<Wire>> openConverted(
    Client& client, Stub* stub, Req request, Invoke invoke, Model (*convert)(const Wire&),
    std::type_identity_t<std::function<void(const Model&)>> onItem, StreamDone onDone) {
  auto deliver = [convert, onItem = std::move(onItem)](const Wire& item) {
    if (onItem) {
      onItem(convert(item));
    }
  };
  return ServerStream<Wire>::template open<Req>(
      client.calls(),
      [stub, invoke](grpc::ClientContext* c, const Req* q, grpc::ClientReadReactor<Wire>* r) {
        invoke(stub->async(), c, q, r);
      },
      std::move(request), client.authOptions(), std::move(deliver), std::move(onDone));
}

}  // namespace opsupport

}  // namespace marlune::api
