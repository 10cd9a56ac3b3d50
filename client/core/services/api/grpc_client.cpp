#include "core/services/api/grpc_client.h"

#include "core/models/account/account_conversion.h"
#include "core/models/channels/channel_conversion.h"

#include "core/services/api/ops/ops_support.h"
#include "core/services/api/user_conversion.h"
#include "core/utils/log.h"

#include "marlune/auth.grpc.pb.h"
#include "marlune/calls.grpc.pb.h"

#include <QDebug>
#include <QFile>

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <new>

namespace marlune::api {
namespace {

const QString kRefreshTag = QStringLiteral("GrpcClient.refresh");

// gRPC as packaged here runs the completions of every callback-API call of the
// process on one shared queue with threads of its own, counted by the
// channels that use it. When the count falls to zero the queue and its threads
// are torn down, and a teardown that overlaps a completion still running on
// one of them frees the queue under it. One channel that is never released
// holds the count up for the whole process: it prepares one call, never
// started, which takes the channel's share without ever connecting.
void holdCallbackQueue() {
  struct Holder {
    std::shared_ptr<grpc::Channel> channel;
    grpc::ClientContext context;
    grpc::ByteBuffer request;
    grpc::ByteBuffer reply;
    grpc::ClientUnaryReactor reactor;
  };
  // Static storage, never destroyed: nothing of it may be released at exit.
  alignas(Holder) static std::byte storage[sizeof(Holder)];
  static std::once_flag once;
  std::call_once(once, [] {
    auto* h = new (storage) Holder;
    h->channel = grpc::CreateChannel("localhost:0", grpc::InsecureChannelCredentials());
    grpc::GenericStub(h->channel)
        .PrepareUnaryCall(&h->context, "/marlune.Unused/Unused", grpc::StubOptions(), &h->request,
                          &h->reply, &h->reactor);
  });
}

ChannelState fromConnectivity(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_CONNECTING:
      return ChannelState::connecting;
    case GRPC_CHANNEL_READY:
      return ChannelState::ready;
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return ChannelState::transientFailure;
    case GRPC_CHANNEL_SHUTDOWN:
      return ChannelState::shutdown;
    case GRPC_CHANNEL_IDLE:
      break;
  }
  return ChannelState::idle;
}

// The channel settings; NOTES.md beside this file names those gRPC C++ lacks.
grpc::ChannelArguments channelArguments() {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, 300'000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30'000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10'000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1'000);
  // No GRPC_ARG_MIN_RECONNECT_BACKOFF_MS: gRPC takes it as the deadline of a
  // connection attempt (TCP, TLS handshake and the server's first SETTINGS
  // frame), 20 s by default as the standard backoff has it. Set to 1 s, a
  // slow link or a busy machine never finished a handshake in time.
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 120'000);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return args;
}

models::AuthResult placeholderResult(const QString& access, const QString& refresh) {
  models::AuthResult result;
  result.accessToken = access;
  result.refreshToken = refresh;
  return result;
}

// Error texts come from the server or the transport; never let one carry a
// token into the log.
QString withoutTokens(QString text, const std::initializer_list<std::optional<QString>> tokens) {
  for (const auto& token : tokens) {
    if (token && !token->isEmpty()) {
      text.replace(*token, QStringLiteral("<redacted>"));
    }
  }
  return text;
}

}  // namespace

QString refreshOutcomeText(RefreshOutcome outcome) {
  switch (outcome) {
    case RefreshOutcome::refreshed:
      return QStringLiteral("RefreshOutcome.refreshed");
    case RefreshOutcome::authRejected:
      return QStringLiteral("RefreshOutcome.authRejected");
    case RefreshOutcome::transientFailure:
      break;
  }
  return QStringLiteral("RefreshOutcome.transientFailure");
}

GrpcClientConfig GrpcClientConfig::fromEndpoints(const Endpoints& endpoints) {
  GrpcClientConfig config;
  config.host = endpoints.apiHost;
  config.port = endpoints.apiPort;
  if (!endpoints.apiTlsRootsPath.isEmpty()) {
    QFile file(endpoints.apiTlsRootsPath);
    if (file.open(QIODevice::ReadOnly)) {
      config.rootCertificates = file.readAll();
    } else {
      log(QStringLiteral("Cannot read MARLUNE_API_TLS_ROOTS, using the system's roots: ") +
              endpoints.apiTlsRootsPath,
          QStringLiteral("GrpcClient"), {.level = LogLevels::kWarning});
    }
  }
  return config;
}

GrpcClient::GrpcClient() : GrpcClient(GrpcClientConfig::fromEndpoints(Endpoints::current())) {}

GrpcClient::GrpcClient(GrpcClientConfig config) : config_(std::move(config)) {
  connect();
}

GrpcClient::~GrpcClient() {
  stopStateWatcher();
  states_->close();
  calls_->closeAndCancelAll();
  lifetime_.revoke();
}

void GrpcClient::connect() {
  holdCallbackQueue();
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = config_.rootCertificates.toStdString();
  const std::string target = config_.host.toStdString() + ":" + std::to_string(config_.port);
  channel_ = grpc::CreateCustomChannel(target, grpc::SslCredentials(ssl), channelArguments());

  // The push service has no methods; its client is made and dropped.
  (void)::marlune::PushService::NewStub(channel_);

  // gRPC C++ has no state stream: a watcher waits on the channel's state
  // (without making it connect) and hands every change to the UI thread.
  stopStateWatcher();
  watcherStop_ = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Broadcast<ChannelState>> sink = states_;
  // The first state is read here, not in the thread: a call made at once can
  // take the channel to ready before the thread runs, and that change would
  // then never be reported.
  grpc_connectivity_state initial = channel_->GetState(false);
  watcher_ = std::thread([channel = channel_, stop = watcherStop_, sink, last = initial]() mutable {
    while (!stop->load()) {
      const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(50);
      if (channel->WaitForStateChange(last, deadline)) {
        last = channel->GetState(false);
        postToUi([sink, state = fromConnectivity(last)] {
          if (auto target = sink.lock()) {
            target->add(state);
          }
        });
      }
    }
  });
}

void GrpcClient::stopStateWatcher() {
  if (watcherStop_) {
    watcherStop_->store(true);
  }
  if (watcher_.joinable()) {
    watcher_.join();
  }
}

CallOptions GrpcClient::authOptions() const {
  CallOptions options;
  if (accessToken) {
    options.metadata.emplace_back("authorization", "Bearer " + accessToken->toStdString());
  }
  return options;
}

std::shared_ptr<void>& GrpcClient::stubSlot(std::type_index service) {
  return stubs_[service];
}

std::shared_ptr<grpc::ChannelInterface> GrpcClient::channelInterface() const {
  return channel_;
}

QCoro::Task<> GrpcClient::withAutoRefresh(std::function<QCoro::Task<>(CallOptions)> open) {
  const LifetimeToken::Watch alive = lifetime_.watch();
  std::exception_ptr firstError;
  try {
    auto first = open(authOptions());
    co_await first;
    co_return;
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
      co_await second;
      co_return;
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

QCoro::Task<> GrpcClient::refreshingAttempt(detail::UnaryAttempt attempt,
                                            std::optional<std::chrono::milliseconds> timeout) {
  return withAutoRefresh(
      [calls = calls_, attempt = std::move(attempt), timeout](CallOptions options) {
        if (timeout) {
          options.timeout = timeout;
        }
        return runUnary(calls, attempt, std::move(options));
      });
}

void GrpcClient::clearSessionTokens() {
  accessToken.reset();
  refreshToken.reset();
}

QCoro::Task<> GrpcClient::awaitInFlightRefresh() {
  if (!refreshInFlight_) {
    co_return;
  }
  const Completion<RefreshOutcome> flight = *refreshInFlight_;
  auto wait = flight.wait();
  co_await wait;
}

QCoro::Task<RefreshResult> GrpcClient::refreshAccessToken() {
  const LifetimeToken::Watch alive = lifetime_.watch();
  if (refreshInFlight_) {
    qDebug().noquote() << QStringLiteral(
        "[TOKEN-DIAG] refreshAccessToken: joining the refresh in flight");
    const Completion<RefreshOutcome> flight = *refreshInFlight_;
    auto wait = flight.wait();
    const RefreshOutcome outcome = co_await wait;
    if (outcome != RefreshOutcome::refreshed) {
      co_return RefreshResult{outcome, std::nullopt};
    }
    if (alive && accessToken && refreshToken) {
      co_return RefreshResult{RefreshOutcome::refreshed,
                              placeholderResult(*accessToken, *refreshToken)};
    }
    co_return RefreshResult{RefreshOutcome::authRejected, std::nullopt};
  }
  if (!refreshToken) {
    co_return RefreshResult{RefreshOutcome::authRejected, std::nullopt};
  }

  Completion<RefreshOutcome> flight;
  refreshInFlight_ = flight;
  const std::optional<QString> spentToken = refreshToken;

  ::marlune::RefreshRequest request;
  request.set_refresh_token(refreshToken->toStdString());
  CallOptions options;
  options.timeout = std::chrono::seconds(4);
  auto* stub = &this->stub<::marlune::AuthService>();
  ::marlune::AuthResponse reply;
  std::exception_ptr failure;
  try {
    auto call = unaryCall<::marlune::RefreshRequest, ::marlune::AuthResponse>(
        calls_,
        [stub](grpc::ClientContext* c, const ::marlune::RefreshRequest* q,
               ::marlune::AuthResponse* r, std::function<void(grpc::Status)> done) {
          stub->async()->RefreshToken(c, q, r, std::move(done));
        },
        std::move(request), options);
    reply = co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) {
    // The client went while the request ran; nobody reads its tokens any more.
    flight.complete(RefreshOutcome::transientFailure);
    co_return RefreshResult{RefreshOutcome::transientFailure, std::nullopt};
  }

  if (!failure) {
    const QString newAccess = QString::fromStdString(reply.access_token());
    const QString newRefresh = QString::fromStdString(reply.refresh_token());
    accessToken = newAccess;
    refreshToken = newRefresh;
    qDebug().noquote() << QStringLiteral(
        "[TOKEN-DIAG] refreshAccessToken: REFRESHED — server consumed the old refresh token; "
        "rotated pair must persist before next launch");
    models::AuthResult result;
    result.accessToken = newAccess;
    result.refreshToken = newRefresh;
    result.user = convertAuthUser(reply.user());
    refreshInFlight_.reset();
    flight.complete(RefreshOutcome::refreshed);
    if (alive && onTokensRefreshed) {
      auto persist = onTokensRefreshed;
      try {
        auto task = persist(newAccess, newRefresh);
        co_await task;
      } catch (...) {
        // The pair is already in use; the sign-in state reports its own write failure.
        log(QStringLiteral("persisting the refreshed tokens failed"), kRefreshTag,
            {.error = withoutTokens(errorText(std::current_exception()), {newAccess, newRefresh}),
             .level = LogLevels::kError});
      }
    }
    co_return RefreshResult{RefreshOutcome::refreshed, std::move(result)};
  }

  const bool rejected = isAuthRejection(failure);
  const RefreshOutcome outcome =
      rejected ? RefreshOutcome::authRejected : RefreshOutcome::transientFailure;
  QString code = QStringLiteral("n/a");
  QString grpcCode = QStringLiteral("n/a");
  try {
    std::rethrow_exception(failure);
  } catch (const GrpcError& e) {
    code = QString::number(e.code());
    grpcCode = code + QStringLiteral(" (") + e.codeName() + QLatin1Char(')');
  } catch (...) {
  }
  const QString err = withoutTokens(errorText(failure), {spentToken, accessToken});
  log(QStringLiteral("token refresh failed: outcome=") + refreshOutcomeText(outcome) +
          QStringLiteral(" code=") + code + QStringLiteral(" err=") + err,
      kRefreshTag, {.level = LogLevels::kWarning});
  qDebug().noquote() << QStringLiteral("[TOKEN-DIAG] refreshAccessToken FAILED: outcome=") +
                            refreshOutcomeText(outcome) + QStringLiteral(" grpcCode=") + grpcCode +
                            QStringLiteral(" err=") + err;
  if (rejected) {
    clearSessionTokens();
  }
  refreshInFlight_.reset();
  flight.complete(outcome);
  co_return RefreshResult{outcome, std::nullopt};
}

void GrpcClient::logRefreshTransient() const {
  log(QStringLiteral("auth-refresh transient — keeping session, surfacing reconnecting"),
      kRefreshTag, {.level = LogLevels::kInfo});
}

void GrpcClient::logRefreshRejected() const {
  log(QStringLiteral("auth-refresh rejected — ending session"), kRefreshTag,
      {.level = LogLevels::kWarning});
}

void GrpcClient::startAuthFailure() {
  if (onAuthFailure) {
    spawn(onAuthFailure());
  }
}

QCoro::Task<> GrpcClient::dispose() {
  if (disposed_) {
    co_return;
  }
  disposed_ = true;
  stopStateWatcher();
  states_->close();
  calls_->closeAndCancelAll();
  co_return;
}

bool GrpcClient::isAuthRejection(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const GrpcError& e) {
    return e.code() == grpc::StatusCode::UNAUTHENTICATED ||
           e.code() == grpc::StatusCode::PERMISSION_DENIED;
  } catch (...) {
    return false;
  }
}

std::optional<std::int64_t> GrpcClient::timestampToMillis(const ::marlune::Channel& channel) {
  return models::timestampToMillis(channel);
}

QDateTime GrpcClient::timestampToDateTime(const ::marlune::Timestamp& timestamp) {
  return models::timestampToUtc(timestamp);
}

models::User GrpcClient::convertAuthUser(const ::marlune::User& user) {
  return api::convertAuthUser(user);
}

}  // namespace marlune::api
