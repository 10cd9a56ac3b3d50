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

// Messages only: the generated clients are included by the files that call
// them (ops_support.h and each operation file's own services).
#include "marlune/auth.pb.h"
#include "marlune/channels.pb.h"
#include "marlune/common.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <typeindex>

namespace grpc {
class Channel;
class ChannelInterface;
}  // namespace grpc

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

  // ----- for the operations (the templates are defined in ops/ops_support.h) -----

  // The options of an authenticated call, built anew for every attempt:
  // "authorization: Bearer <token>", or nothing without an access token.
  CallOptions authOptions() const;
  // Runs a unary call; on UNAUTHENTICATED with a refresh token present,
  // refreshes once and retries once.
  QCoro::Task<> withAutoRefresh(std::function<QCoro::Task<>(CallOptions)> open);
  template <typename Resp>
  QCoro::Task<Resp> withAutoRefresh(std::function<QCoro::Task<Resp>(CallOptions)> open);

  // The generated client of `Service` on the one channel, made on first use.
  template <typename Service>
  typename Service::Stub& stub();

  // The unary call of every operation, on a stub method of the callback
  // interface (`refreshingCall<::marlune::ChatService>(&AsyncApi<::marlune::ChatService>::
  // GetMessages, request)`). refreshingCall is the bearer with one refresh and
  // retry (withAutoRefresh): every attempt sends the same request with the
  // token of that moment and, when given, its own `timeout`. singleCall makes
  // one attempt with `options` as given: CallOptions{} without a token,
  // authOptions() for the bearer without retry.
  template <typename Service, typename Api, typename Req, typename Resp>
  QCoro::Task<Resp> refreshingCall(UnaryMethod<Api, Req, Resp> method,
                                   std::type_identity_t<Req> request,
                                   std::optional<std::chrono::milliseconds> timeout = {});
  template <typename Service, typename Api, typename Req, typename Resp>
  QCoro::Task<Resp> singleCall(UnaryMethod<Api, Req, Resp> method,
                               std::type_identity_t<Req> request, CallOptions options);
  // The shape of most operations: refreshingCall with the reply handed to
  // `convert`, or with the reply dropped.
  template <typename Service, typename Api, typename Req, typename Resp, typename Convert>
  requires std::invocable<Convert&, const Resp&>
      QCoro::Task<std::invoke_result_t<Convert&, const Resp&>> converted(
          UnaryMethod<Api, Req, Resp> method, std::type_identity_t<Req> request, Convert convert,
          std::optional<std::chrono::milliseconds> timeout = {});
  template <typename Service, typename Api, typename Req, typename Resp>
  QCoro::Task<> acknowledged(UnaryMethod<Api, Req, Resp> method, std::type_identity_t<Req> request,
                             std::optional<std::chrono::milliseconds> timeout = {});
  // One attempt under withAutoRefresh, for the typed calls above.
  QCoro::Task<> refreshingAttempt(detail::UnaryAttempt attempt,
                                  std::optional<std::chrono::milliseconds> timeout);

  // A server stream of the bearer class: authOptions() taken once when
  // opening, never refreshed or reopened. Items reach `onItem` as they come,
  // or converted by `convert`; the caller owns the stream and destroys it to
  // cancel the call.
  template <typename Service, typename Api, typename Req, typename Item>
  std::unique_ptr<ServerStream<Item>> openStream(StreamMethod<Api, Req, Item> method,
                                                 std::type_identity_t<Req> request,
                                                 typename ServerStream<Item>::OnItem onItem,
                                                 typename ServerStream<Item>::OnDone onDone);
  template <typename Service, typename Api, typename Req, typename Item, typename Model>
  std::unique_ptr<ServerStream<Item>> openStream(
      StreamMethod<Api, Req, Item> method, std::type_identity_t<Req> request,
      Model (*convert)(const Item&), std::type_identity_t<std::function<void(const Model&)>> onItem,
      typename ServerStream<Item>::OnDone onDone);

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
  template <typename Service, typename Api, typename Req, typename Resp>
  detail::UnaryAttempt attemptOf(UnaryMethod<Api, Req, Resp> method,
                                 const std::shared_ptr<detail::UnaryExchange<Req, Resp>>& exchange);
  // The slot of one service's generated client (empty until first used).
  std::shared_ptr<void>& stubSlot(std::type_index service);
  std::shared_ptr<grpc::ChannelInterface> channelInterface() const;

  void connect();
  void stopStateWatcher();
  void logRefreshTransient() const;
  void logRefreshRejected() const;
  void startAuthFailure();

  GrpcClientConfig config_;
  std::shared_ptr<grpc::Channel> channel_;
  std::map<std::type_index, std::shared_ptr<void>> stubs_;
  std::shared_ptr<CallRegistry> calls_ = std::make_shared<CallRegistry>();
  std::optional<Completion<RefreshOutcome>> refreshInFlight_;
  std::shared_ptr<Broadcast<ChannelState>> states_ = std::make_shared<Broadcast<ChannelState>>();
  std::shared_ptr<std::atomic<bool>> watcherStop_;
  std::thread watcher_;
  bool disposed_ = false;
  LifetimeToken lifetime_;
};

}  // namespace marlune::api
