// GrpcClient operations: Direct calls.
#include "core/services/api/grpc_client.h"

namespace marlune::api {
namespace {

using CallApi = AsyncApi<::marlune::CallService>;

}  // namespace

QCoro::Task<models::InitiateCallResult> GrpcClient::initiateCall(QString channelId) {
  ::marlune::InitiateCallRequest request;
  request.set_channel_id(channelId.toStdString());
  auto call =
      refreshingCall(services_.callServiceClient, &CallApi::InitiateCall, std::move(request));
  const ::marlune::InitiateCallResponse reply = co_await call;
  if (reply.voice_endpoints().empty()) {
    throw ApiStateError("server returned no voice endpoints for initiateCall");
  }
  co_return models::convertInitiateCall(reply);
}

QCoro::Task<models::AnswerCallResult> GrpcClient::answerCall(QString callId, bool accept) {
  ::marlune::AnswerCallRequest request;
  request.set_call_id(callId.toStdString());
  request.set_accept(accept);
  auto call = refreshingCall(services_.callServiceClient, &CallApi::AnswerCall, std::move(request));
  const ::marlune::AnswerCallResponse reply = co_await call;
  co_return models::convertAnswerCall(reply);
}

QCoro::Task<> GrpcClient::endCall(QString callId) {
  ::marlune::EndCallRequest request;
  request.set_call_id(callId.toStdString());
  auto call = refreshingCall(services_.callServiceClient, &CallApi::EndCall, std::move(request));
  co_await call;
}

QCoro::Task<std::optional<models::CallInfo>> GrpcClient::getActiveCall() {
  auto call = refreshingCall(services_.callServiceClient, &CallApi::GetActiveCall,
                             ::marlune::GetActiveCallRequest());
  const ::marlune::GetActiveCallResponse reply = co_await call;
  if (!reply.has_call()) {
    co_return std::nullopt;
  }
  co_return models::convertCall(reply.call());
}

std::unique_ptr<IncomingCallStream> GrpcClient::streamIncomingCalls(
    std::function<void(const models::CallEventUpdate&)> onCall, IncomingCallStream::OnDone onDone) {
  return openStream(services_.callServiceClient, &CallApi::StreamIncomingCalls, {},
                    &models::convertCallEvent, std::move(onCall), std::move(onDone));
}

QCoro::Task<models::CallHistoryPage> GrpcClient::listCallHistory(QString pageToken) {
  ::marlune::ListCallHistoryRequest request;
  request.set_page_token(pageToken.toStdString());
  request.set_limit(models::kCallHistoryPageSize);
  request.set_channel_id(std::string());
  auto call =
      refreshingCall(services_.callServiceClient, &CallApi::ListCallHistory, std::move(request));
  const ::marlune::ListCallHistoryResponse reply = co_await call;
  co_return models::convertCallHistoryPage(reply);
}

}  // namespace marlune::api
