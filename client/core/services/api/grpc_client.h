#pragma once

#include "core/async/task.h"
#include "core/models/user.h"
#include "core/services/api/broadcast.h"
#include "core/services/api/completion.h"
#include "core/services/api/grpc_bridge.h"
#include "core/services/api/grpc_error.h"
#include "core/services/api/ops/grpc_client_account_types.h"
#include "core/services/api/ops/grpc_client_auth_types.h"
#include "core/services/api/ops/grpc_client_calls_types.h"
#include "core/services/api/ops/grpc_client_channels_types.h"
#include "core/services/api/ops/grpc_client_chat_types.h"
#include "core/services/api/ops/grpc_client_friends_types.h"
#include "core/services/api/ops/grpc_client_keys_types.h"
#include "core/services/api/ops/grpc_client_servers_types.h"
#include "core/services/api/ops/grpc_client_voice_types.h"
#include "core/services/endpoints.h"

#include "marlune/account.grpc.pb.h"
#include "marlune/auth.grpc.pb.h"
#include "marlune/calls.grpc.pb.h"
#include "marlune/channels.grpc.pb.h"
#include "marlune/chat.grpc.pb.h"
#include "marlune/common.pb.h"
#include "marlune/emoji.grpc.pb.h"
#include "marlune/friends.grpc.pb.h"
#include "marlune/keys.grpc.pb.h"
#include "marlune/moderation.grpc.pb.h"
#include "marlune/servers.grpc.pb.h"
#include "marlune/user_events.grpc.pb.h"
#include "marlune/voice.grpc.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <grpcpp/channel.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace marlune::api {

// The channel's connectivity states, as gRPC reports them.
enum class ChannelState { connecting, ready, transientFailure, idle, shutdown };

enum class RefreshOutcome { refreshed, authRejected, transientFailure };
// "RefreshOutcome.authRejected"
QString refreshOutcomeText(RefreshOutcome outcome);

struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::transientFailure;
  std::optional<models::AuthResult> authResult;  // only when refreshed
};

// Where the channel goes.
struct GrpcClientConfig {
  QString host;
  int port = 50051;
  QByteArray rootCertificates;  // PEM; empty: the system's trusted roots

  // From the endpoint settings, reading the roots file when one is named.
  static GrpcClientConfig fromEndpoints(const Endpoints& endpoints);
};

// One generated client per service, on the one channel.
struct ServiceClients {
  std::unique_ptr<::marlune::AuthService::Stub> authServiceClient;
  std::unique_ptr<::marlune::ChannelService::Stub> channelServiceClient;
  std::unique_ptr<::marlune::ChatService::Stub> chatServiceClient;
  std::unique_ptr<::marlune::FriendService::Stub> friendServiceClient;
  std::unique_ptr<::marlune::PresenceService::Stub> presenceServiceClient;
  std::unique_ptr<::marlune::ServerService::Stub> serverServiceClient;
  std::unique_ptr<::marlune::ModerationService::Stub> moderationServiceClient;
  std::unique_ptr<::marlune::CallService::Stub> callServiceClient;
  std::unique_ptr<::marlune::InviteService::Stub> inviteServiceClient;
  std::unique_ptr<::marlune::ChannelKeyService::Stub> channelKeyServiceClient;
  std::unique_ptr<::marlune::MlsService::Stub> mlsServiceClient;
  std::unique_ptr<::marlune::KeyExchangeService::Stub> keyExchangeServiceClient;
  std::unique_ptr<::marlune::CategoryService::Stub> categoryServiceClient;
  std::unique_ptr<::marlune::ChannelPermissionService::Stub> channelPermissionServiceClient;
  std::unique_ptr<::marlune::RoleService::Stub> roleServiceClient;
  std::unique_ptr<::marlune::EmojiService::Stub> emojiServiceClient;
  std::unique_ptr<::marlune::AuditLogService::Stub> auditLogServiceClient;
  std::unique_ptr<::marlune::VoiceSignalingService::Stub> voiceSignalingServiceClient;
  std::unique_ptr<::marlune::ReportService::Stub> reportServiceClient;
  std::unique_ptr<::marlune::UserEventsService::Stub> userEventsServiceClient;
  std::unique_ptr<::marlune::NotificationPreferenceService::Stub>
      notificationPreferenceServiceClient;
  std::unique_ptr<::marlune::ServerOrganizationService::Stub> serverOrganizationServiceClient;
};

// The callback interface of a service's stub, whose methods the operations name.
template <typename Service>
using AsyncApi = typename Service::StubInterface::async_interface;

// A unary method of a stub's callback interface.
template <typename Api, typename Req, typename Resp>
using UnaryMethod = void (Api::*)(grpc::ClientContext*, const Req*, Resp*,
                                  std::function<void(grpc::Status)>);

// A server-streaming method of a stub's callback interface.
template <typename Api, typename Req, typename Item>
using StreamMethod = void (Api::*)(grpc::ClientContext*, const Req*,
                                   grpc::ClientReadReactor<Item>*);

// The client's only gateway to the API server: the one channel, the service
// clients, the session tokens and the refresh-and-retry machinery. Lives on
// the UI thread.
class GrpcClient {
 public:
  // The built-in endpoint (Endpoints::current()).
  GrpcClient();
  explicit GrpcClient(GrpcClientConfig config);
  ~GrpcClient();
  GrpcClient(const GrpcClient&) = delete;
  GrpcClient& operator=(const GrpcClient&) = delete;

  // The session tokens; assigned by the sign-in state and the sign-in calls.
  std::optional<QString> accessToken;
  std::optional<QString> refreshToken;
  // Set by the sign-in state. onAuthFailure is started (not awaited) when a
  // refresh during a call is rejected; onTokensRefreshed is awaited after
  // every successful refresh.
  std::function<QCoro::Task<>()> onAuthFailure;
  std::function<QCoro::Task<>(QString accessToken, QString refreshToken)> onTokensRefreshed;

  // Every change of the channel's state after a listener subscribed; the
  // done event when the client is disposed.
  Broadcast<ChannelState>& connectionStateChanges() { return *states_; }

  // Exchanges the refresh token for a new pair; one request at a time, other
  // callers share its outcome.
  QCoro::Task<RefreshResult> refreshAccessToken();
  // Completes when the refresh in flight (if any) has its outcome.
  QCoro::Task<> awaitInFlightRefresh();
  void clearSessionTokens();

  // Cancels every call and stream, closes the state stream and shuts the
  // channel down. Later calls fail with UNAVAILABLE.
  QCoro::Task<> dispose();
  bool isDisposed() const { return disposed_; }

  // ----- for the operations -----

  // The options of an authenticated call, built anew for every attempt:
  // "authorization: Bearer <token>", or nothing without an access token.
  CallOptions authOptions() const;
  // Runs a unary call; on UNAUTHENTICATED with a refresh token present,
  // refreshes once and retries once.
  template <typename Resp>
  QCoro::Task<Resp> withAutoRefresh(std::function<QCoro::Task<Resp>(CallOptions)> open);

  // The unary call of every operation, on a stub method of the callback
  // interface (`&AsyncApi<::marlune::ChatService>::GetMessages`). refreshingCall
  // is the bearer with one refresh and retry (withAutoRefresh): every attempt
  // sends the same request with the token of that moment and, when given, its
  // own `timeout`. singleCall makes one attempt with `options` as given:
  // CallOptions{} without a token, authOptions() for the bearer without retry.
  template <typename Stub, typename Api, typename Req, typename Resp>
  QCoro::Task<Resp> refreshingCall(const std::unique_ptr<Stub>& stub,
                                   UnaryMethod<Api, Req, Resp> method,
                                   std::type_identity_t<Req> request,
                                   std::optional<std::chrono::milliseconds> timeout = {});
  template <typename Stub, typename Api, typename Req, typename Resp>
  QCoro::Task<Resp> singleCall(const std::unique_ptr<Stub>& stub,
                               UnaryMethod<Api, Req, Resp> method,
                               std::type_identity_t<Req> request, CallOptions options);
  // A server stream of the bearer class: authOptions() taken once when
  // opening, never refreshed or reopened. Items reach `onItem` as they come,
  // or converted by `convert`; the caller owns the stream and destroys it to
  // cancel the call.
  template <typename Stub, typename Api, typename Req, typename Item>
  std::unique_ptr<ServerStream<Item>> openStream(const std::unique_ptr<Stub>& stub,
                                                 StreamMethod<Api, Req, Item> method,
                                                 std::type_identity_t<Req> request,
                                                 typename ServerStream<Item>::OnItem onItem,
                                                 typename ServerStream<Item>::OnDone onDone);
  template <typename Stub, typename Api, typename Req, typename Item, typename Model>
  std::unique_ptr<ServerStream<Item>> openStream(
      const std::unique_ptr<Stub>& stub, StreamMethod<Api, Req, Item> method,
      std::type_identity_t<Req> request, Model (*convert)(const Item&),
      std::type_identity_t<std::function<void(const Model&)>> onItem,
      typename ServerStream<Item>::OnDone onDone);

  const ServiceClients& services() const { return services_; }
  const std::shared_ptr<CallRegistry>& calls() const { return calls_; }
  const QString& host() const { return config_.host; }
  int port() const { return config_.port; }

  // Status 16 (unauthenticated) or 7 (permission denied).
  static bool isAuthRejection(const std::exception_ptr& error);
  // A channel's lastMessageAt in milliseconds (nanos truncated); absent when unset.
  static std::optional<std::int64_t> timestampToMillis(const ::marlune::Channel& channel);
  // UTC date-time to the millisecond; an unset timestamp gives the epoch.
  static QDateTime timestampToDateTime(const ::marlune::Timestamp& timestamp);
  static models::User convertAuthUser(const ::marlune::User& user);

  // ----- operations, one group per file -----
#include "core/services/api/ops/grpc_client_account_ops.h"   // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_auth_ops.h"      // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_calls_ops.h"     // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_channels_ops.h"  // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_chat_ops.h"      // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_friends_ops.h"   // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_keys_ops.h"      // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_servers_ops.h"   // IWYU pragma: keep
#include "core/services/api/ops/grpc_client_voice_ops.h"     // IWYU pragma: keep

 private:
  template <typename Stub, typename Api, typename Req, typename Resp>
  static detail::UnaryStart<Req, Resp> opener(Stub* stub, UnaryMethod<Api, Req, Resp> method);

  void connect();
  void stopStateWatcher();
  void logRefreshTransient() const;
  void logRefreshRejected() const;
  void startAuthFailure();

  GrpcClientConfig config_;
  std::shared_ptr<grpc::Channel> channel_;
  ServiceClients services_;
  std::shared_ptr<CallRegistry> calls_ = std::make_shared<CallRegistry>();
  std::optional<Completion<RefreshOutcome>> refreshInFlight_;
  std::shared_ptr<Broadcast<ChannelState>> states_ = std::make_shared<Broadcast<ChannelState>>();
  std::shared_ptr<std::atomic<bool>> watcherStop_;
  std::thread watcher_;
  bool disposed_ = false;
  LifetimeToken lifetime_;
};

template <typename Resp>
QCoro::Task<Resp> GrpcClient::withAutoRefresh(std::function<QCoro::Task<Resp>(CallOptions)> open) {
  const LifetimeToken::Watch alive = lifetime_.watch();
  std::exception_ptr firstError;
  try {
    auto first = open(authOptions());
    Resp reply = co_await first;
    co_return reply;
  } catch (const GrpcError& e) {
    if (e.code() != grpc::StatusCode::UNAUTHENTICATED) {
      throw;
    }
    firstError = std::current_exception();
  }
  if (!alive || !refreshToken) {
    std::rethrow_exception(firstError);
  }
  auto refresh = refreshAccessToken();
  const RefreshResult result = co_await refresh;
  if (!alive) {
    std::rethrow_exception(firstError);
  }
  switch (result.outcome) {
    case RefreshOutcome::refreshed: {
      auto second = open(authOptions());
      Resp reply = co_await second;
      co_return reply;
    }
    case RefreshOutcome::transientFailure:
      logRefreshTransient();
      break;
    case RefreshOutcome::authRejected:
      logRefreshRejected();
      startAuthFailure();
      break;
  }
  std::rethrow_exception(firstError);
}

template <typename Stub, typename Api, typename Req, typename Resp>
detail::UnaryStart<Req, Resp> GrpcClient::opener(Stub* stub, UnaryMethod<Api, Req, Resp> method) {
  return [stub, method](grpc::ClientContext* c, const Req* q, Resp* r,
                        std::function<void(grpc::Status)> done) {
    (stub->async()->*method)(c, q, r, std::move(done));
  };
}

template <typename Stub, typename Api, typename Req, typename Resp>
QCoro::Task<Resp> GrpcClient::refreshingCall(const std::unique_ptr<Stub>& stub,
                                             UnaryMethod<Api, Req, Resp> method,
                                             std::type_identity_t<Req> request,
                                             std::optional<std::chrono::milliseconds> timeout) {
  return withAutoRefresh<Resp>([calls = calls_, start = opener(stub.get(), method),
                                request = std::move(request), timeout](CallOptions options) {
    if (timeout) {
      options.timeout = timeout;
    }
    return unaryCall<Req, Resp>(calls, start, request, std::move(options));
  });
}

template <typename Stub, typename Api, typename Req, typename Resp>
QCoro::Task<Resp> GrpcClient::singleCall(const std::unique_ptr<Stub>& stub,
                                         UnaryMethod<Api, Req, Resp> method,
                                         std::type_identity_t<Req> request, CallOptions options) {
  return unaryCall<Req, Resp>(calls_, opener(stub.get(), method), std::move(request),
                              std::move(options));
}

template <typename Stub, typename Api, typename Req, typename Item>
std::unique_ptr<ServerStream<Item>> GrpcClient::openStream(
    const std::unique_ptr<Stub>& stub, StreamMethod<Api, Req, Item> method,
    std::type_identity_t<Req> request, typename ServerStream<Item>::OnItem onItem,
    typename ServerStream<Item>::OnDone onDone) {
  return ServerStream<Item>::template open<Req>(
      calls_,
      [stub = stub.get(), method](grpc::ClientContext* c, const Req* q,
                                  grpc::ClientReadReactor<Item>* r) {
        (stub->async()->*method)(c, q, r);
      },
      std::move(request), authOptions(), std::move(onItem), std::move(onDone));
}

template <typename Stub, typename Api, typename Req, typename Item, typename Model>
std::unique_ptr<ServerStream<Item>> GrpcClient::openStream(
    const std::unique_ptr<Stub>& stub, StreamMethod<Api, Req, Item> method,
    std::type_identity_t<Req> request, Model (*convert)(const Item&),
    std::type_identity_t<std::function<void(const Model&)>> onItem,
    typename ServerStream<Item>::OnDone onDone) {
  auto deliver = [convert, onItem = std::move(onItem)](const Item& item) {
    if (onItem) {
      onItem(convert(item));
    }
  };
  return openStream(stub, method, std::move(request), std::move(deliver), std::move(onDone));
}

}  // namespace marlune::api
