// GrpcClient operations: Direct calls.
#include "core/services/api/ops/ops_support.h"

#include "marlune/calls.grpc.pb.h"

namespace marlune::api {
namespace {

using CallApi = AsyncApi<::marlune::CallService>;

}  // namespace

QCoro::Task<models::InitiateCallResult> GrpcClient::initiateCall(QString channelId) {
  ::marlune::InitiateCallRequest request;
  request.set_channel_id(channelId.toStdString());
  auto call = refreshingCall<::marlune::CallService>(&CallApi::InitiateCall, std::move(request));
  const ::marlune::InitiateCallResponse reply = co_await call;
  // Checked before the conversion, which relies on there being a first endpoint to pick.
  if (reply.voice_endpoints().empty()) {
    throw ApiStateError("server returned no voice endpoints for initiateCall");
  }
  co_return models::convertInitiateCall(reply);
}

// Has no endpoint check, unlike initiateCall, because a declined call has no use for a voice
// server. Callers must look at the address before connecting.
QCoro::Task<models::AnswerCallResult> GrpcClient::answerCall(QString callId, bool accept) {
  ::marlune::AnswerCallRequest request;
  request.set_call_id(callId.toStdString());
  request.set_accept(accept);
  return converted<::marlune::CallService>(&CallApi::AnswerCall, std::move(request),
                                           models::convertAnswerCall);
}

QCoro::Task<> GrpcClient::endCall(QString callId) {
  ::marlune::EndCallRequest request;
  request.set_call_id(callId.toStdString());
  return acknowledged<::marlune::CallService>(&CallApi::EndCall, std::move(request));
}

QCoro::Task<std::optional<models::CallInfo>> GrpcClient::getActiveCall() {
  auto call = refreshingCall<::marlune::CallService>(&CallApi::GetActiveCall,
                                                     ::marlune::GetActiveCallRequest());
  const ::marlune::GetActiveCallResponse reply = co_await call;
  // Protobuf returns a default message for an unset field, so without this test "no call" would
  // come back as a CallInfo built from default values.
  if (!reply.has_call()) {
    co_return std::nullopt;
  }
  co_return models::convertCall(reply.call());
}

// Opens the stream at once and gives its ownership to the caller. Each event passes through
// convertCallEvent before it reaches onCall, so the callback sees models and not protobuf types.
std::unique_ptr<IncomingCallStream> GrpcClient::streamIncomingCalls(
    std::function<void(const models::CallEventUpdate&)> onCall, IncomingCallStream::OnDone onDone) {
  return openStream<::marlune::CallService>(&CallApi::StreamIncomingCalls, {},
                                            &models::convertCallEvent, std::move(onCall),
                                            std::move(onDone));
}

QCoro::Task<models::CallHistoryPage> GrpcClient::listCallHistory(QString pageToken) {
  ::marlune::ListCallHistoryRequest request;
  request.set_page_token(pageToken.toStdString());
  // The page size is shared through the models constant rather than written here. The page token
  // is passed on unchanged, so the caller drives the paging.
  request.set_limit(models::kCallHistoryPageSize);
  request.set_channel_id(std::string());
  return converted<::marlune::CallService>(&CallApi::ListCallHistory, std::move(request),
                                           models::convertCallHistoryPage);
}

}  // namespace marlune::api
