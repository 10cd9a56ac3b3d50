// GrpcClient operations: Direct calls.
#include "core/services/api/grpc_client.h"

namespace marlune::api {
namespace {

using link_detail::refreshingCall;

}  // namespace

QCoro::Task<models::InitiateCallResult> GrpcClient::initiateCall(QString channelId) {
  ::marlune::InitiateCallRequest request;
  request.set_channel_id(channelId.toStdString());
  auto* stub = services_.callServiceClient.get();
  auto call = refreshingCall<::marlune::InitiateCallResponse>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->InitiateCall(c, q, r, done); });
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
  auto* stub = services_.callServiceClient.get();
  auto call = refreshingCall<::marlune::AnswerCallResponse>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->AnswerCall(c, q, r, done); });
  const ::marlune::AnswerCallResponse reply = co_await call;
  co_return models::convertAnswerCall(reply);
}

QCoro::Task<> GrpcClient::endCall(QString callId) {
  ::marlune::EndCallRequest request;
  request.set_call_id(callId.toStdString());
  auto* stub = services_.callServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->EndCall(c, q, r, done); });
  co_await call;
}

QCoro::Task<std::optional<models::CallInfo>> GrpcClient::getActiveCall() {
  auto* stub = services_.callServiceClient.get();
  auto call = refreshingCall<::marlune::GetActiveCallResponse>(
      *this, ::marlune::GetActiveCallRequest(), [stub](auto* c, auto* q, auto* r, auto done) {
        stub->async()->GetActiveCall(c, q, r, done);
      });
  const ::marlune::GetActiveCallResponse reply = co_await call;
  if (!reply.has_call()) {
    co_return std::nullopt;
  }
  co_return models::convertCall(reply.call());
}

std::unique_ptr<IncomingCallStream> GrpcClient::streamIncomingCalls(
    std::function<void(const models::CallEventUpdate&)> onCall, IncomingCallStream::OnDone onDone) {
  auto* stub = services_.callServiceClient.get();
  return IncomingCallStream::open<::marlune::StreamIncomingCallsRequest>(
      calls_,
      [stub](grpc::ClientContext* c, const ::marlune::StreamIncomingCallsRequest* q,
             grpc::ClientReadReactor<::marlune::CallEvent>* r) {
        stub->async()->StreamIncomingCalls(c, q, r);
      },
      {}, authOptions(),
      [onCall = std::move(onCall)](const ::marlune::CallEvent& event) {
        if (onCall) onCall(models::convertCallEvent(event));
      },
      std::move(onDone));
}

QCoro::Task<models::CallHistoryPage> GrpcClient::listCallHistory(QString pageToken) {
  ::marlune::ListCallHistoryRequest request;
  request.set_page_token(pageToken.toStdString());
  request.set_limit(models::kCallHistoryPageSize);
  request.set_channel_id(std::string());
  auto* stub = services_.callServiceClient.get();
  auto call = refreshingCall<::marlune::ListCallHistoryResponse>(
      *this, std::move(request), [stub](auto* c, auto* q, auto* r, auto done) {
        stub->async()->ListCallHistory(c, q, r, done);
      });
  const ::marlune::ListCallHistoryResponse reply = co_await call;
  co_return models::convertCallHistoryPage(reply);
}

}  // namespace marlune::api
