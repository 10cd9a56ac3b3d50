/*
 * Runs the real GrpcClient against an in-process fake API server and checks token refresh,
 * deadlines, streams and shutdown. The fixture starts the server, points a client at it and
 * records what the client's hooks and log report; tests script the server's answers per method and
 * then count the calls and headers it saw. Gates hold an answer back until a test has brought
 * about the overlap it needs, so ordering does not rest on timing. Tasks and callbacks finish on
 * the main thread, so a test has to await or spin the event loop before it can see a result.
 */
#include "net_test_support.h"

#include "core/services/api/ops/ops_support.h"

#include "marlune/auth.grpc.pb.h"
#include "marlune/servers.grpc.pb.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QRegularExpression>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

namespace marlune::api {
namespace {

using testing::await;
using testing::configFor;
using testing::LogCapture;
using testing::spinUntil;

// Full method paths are the keys under which the fake server scripts, counts and records calls, so
// they have to match the names in the proto files exactly.
const std::string kList = "/marlune.ServerService/ListUserServers";
const std::string kRefresh = "/marlune.AuthService/RefreshToken";
const std::string kEvents = "/marlune.ServerService/StreamServerEvents";
// What the client logs when a caller waits on the refresh already in flight.
const QString kJoined = QStringLiteral("refreshAccessToken: joining the refresh in flight");

// A unary call of the auto-refresh class, as the operations make them.
QCoro::Task<::marlune::UserServerList> listServers(GrpcClient& client) {
  auto* stub = &client.stub<::marlune::ServerService>();
  // The stub pointer and the registry are copied into the lambda because this function returns
  // while the call is still running, and the lambda is run again for the retry.
  auto calls = client.calls();
  // withAutoRefresh passes options for each attempt, so the retry carries the new bearer token and
  // not the one that was refused.
  return client.withAutoRefresh<::marlune::UserServerList>([stub, calls](CallOptions options) {
    return unaryCall<::marlune::ListUserServersRequest, ::marlune::UserServerList>(
        calls,
        [stub](grpc::ClientContext* c, const ::marlune::ListUserServersRequest* q,
               ::marlune::UserServerList* r, std::function<void(grpc::Status)> done) {
          stub->async()->ListUserServers(c, q, r, std::move(done));
        },
        {}, std::move(options));
  });
}

// Awaits a task and returns the code of its GrpcError (0 on success).
template <typename T>
int codeOf(QCoro::Task<T>& task) {
  // Errors other than GrpcError are passed on and fail the test. The task is taken by reference so
  // that a test can start several and then collect their codes one by one.
  try {
    testing::await(task);
    return 0;
  } catch (const GrpcError& e) {
    return e.code();
  }
}

bool holdsNoToken(const QString& log) {
  // The fake's tokens look like access-2 or refresh-2. The digit is needed in the pattern, since
  // ordinary log lines contain words such as "auth-refresh rejected".
  static const QRegularExpression token(QStringLiteral("(access|refresh)-\\d"));
  return !token.match(log).hasMatch();
}

class GrpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to exist first, because the client's configuration is built from it.
    server = std::make_unique<fake::FakeApiServer>();
    client = std::make_unique<GrpcClient>(configFor(*server));
    // Both hooks are in place before any call is made. They only record, so a test can tell how
    // often a session was reported as ended and which token pairs were handed out for storing.
    client->onAuthFailure = [this]() -> QCoro::Task<> {
      ++authFailures;
      co_return;
    };
    client->onTokensRefreshed = [this](QString access, QString refresh) -> QCoro::Task<> {
      persisted.emplace_back(access, refresh);
      co_return;
    };
  }
  void TearDown() override {
    // Dispose is awaited while the server still runs, and then the client goes before the server.
    // One test has already disposed the client by the time it gets here, so dispose() has to bear
    // being called twice.
    testing::await(client->dispose());
    client.reset();
    server.reset();
  }
  // A session whose access token the server no longer accepts.
  void expiredSession() {
    auto [access, refresh] = state().issueTokens();
    // Revoking comes after issuing so that the new access token is the one that goes stale. The
    // refresh token stays usable, so the next call gets 16 and its refresh can succeed.
    state().revokeAccessTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
  }
  fake::FakeApiState& state() { return server->state(); }

  // Declared first and so destroyed last, the capture also covers what the client and server log
  // while they go down.
  LogCapture log;
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<GrpcClient> client;
  int authFailures = 0;
  // Token pairs in the order in which onTokensRefreshed received them, access token first.
  std::vector<std::pair<QString, QString>> persisted;
};

TEST_F(GrpcClientTest, BearerTokenIsSentOnlyWhenPresent) {
  auto anonymous = listServers(*client);
  EXPECT_EQ(codeOf(anonymous), 16);  // no refresh token: no refresh either
  auto [access, refresh] = state().issueTokens();
  // Just the access token is set. The server accepts it, so there is no reason to refresh.
  client->accessToken = QString::fromStdString(access);
  auto signedIn = listServers(*client);
  EXPECT_EQ(codeOf(signedIn), 0);

  // The first call was awaited before the second began, so index 0 is the anonymous one.
  const auto calls = state().calls(kList);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].header("authorization").has_value());
  EXPECT_EQ(calls[1].header("authorization"), "Bearer " + access);
  EXPECT_EQ(state().callCount(kRefresh), 0);
}

TEST_F(GrpcClientTest, ConcurrentUnauthenticatedCallsShareOneRefreshAndRetryOnce) {
  expiredSession();
  // The refresh is held until the second caller has joined it.
  const auto gate = std::make_shared<fake::CallGate>();
  state().script(kRefresh, {.hold = gate});
  // QCoro tasks start running when they are created, so both calls are under way before either is
  // awaited.
  auto first = listServers(*client);
  auto second = listServers(*client);
  // Opening the gate earlier could let the refresh finish before the second call was refused, and
  // then nothing would have been shared.
  ASSERT_TRUE(spinUntil([&] { return log.text().contains(kJoined); }));
  gate->open();
  EXPECT_EQ(codeOf(first), 0);
  EXPECT_EQ(codeOf(second), 0);

  EXPECT_EQ(state().callCount(kRefresh), 1);
  const auto calls = state().calls(kList);
  // Two refused attempts with the stale token come first, then one retry for each caller. Indexes
  // 2 and 3 are the retries, whichever caller they belong to.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].header("authorization"), "Bearer access-2");
  EXPECT_EQ(calls[3].header("authorization"), "Bearer access-2");
  // The rotated pair is handed to the hook once per refresh, not once per waiting caller.
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0].first, "access-2");
  EXPECT_EQ(persisted[0].second, "refresh-2");
  EXPECT_EQ(client->accessToken, "access-2");
  EXPECT_EQ(client->refreshToken, "refresh-2");
  // The refresh call goes out without the stale bearer token.
  EXPECT_EQ(state().calls(kRefresh)[0].header("authorization"), std::nullopt);

  const QString text = log.text();
  EXPECT_TRUE(text.contains(
      "[TOKEN-DIAG] refreshAccessToken: REFRESHED — server consumed the old refresh token; "
      "rotated pair must persist before next launch"));
  EXPECT_TRUE(holdsNoToken(text)) << text.toStdString();
}

TEST_F(GrpcClientTest, RetriedCallFailingAgainIsNotRefreshedTwice) {
  expiredSession();
  // The step is scripted twice, for the first attempt and for the retry after the refresh. The
  // second 16 has to reach the caller; refreshing again at that point could go on without end.
  state().script(kList, {.code = grpc::StatusCode::UNAUTHENTICATED, .message = "still no"}, 2);
  auto call = listServers(*client);
  EXPECT_EQ(codeOf(call), 16);
  EXPECT_EQ(state().callCount(kRefresh), 1);
  EXPECT_EQ(state().callCount(kList), 2);
  // The refresh itself worked, so the session stands although the call failed.
  EXPECT_EQ(authFailures, 0);
}

TEST_F(GrpcClientTest, RefreshingCallGivesEveryAttemptItsOwnDeadline) {
  expiredSession();
  // The first attempt is refused for its stale token; the retry is too slow.
  state().script(kList, {});
  state().script(kList, {.hold = std::make_shared<fake::CallGate>()});  // never let through
  // The limit is a duration, so each attempt can count its 300 ms from its own start. The retry is
  // held by a gate nobody opens and ends with 4, DEADLINE_EXCEEDED, after the server has seen two
  // list calls and one refresh.
  auto call = client->refreshingCall<::marlune::ServerService>(
      &AsyncApi<::marlune::ServerService>::ListUserServers, {}, std::chrono::milliseconds(300));
  EXPECT_EQ(codeOf(call), 4);
  EXPECT_EQ(state().callCount(kRefresh), 1);
  EXPECT_EQ(state().callCount(kList), 2);
}

TEST_F(GrpcClientTest, SingleCallMakesOneAttemptWithTheOptionsGiven) {
  expiredSession();
  const std::string stale = client->accessToken->toStdString();
  // A refresh token is at hand here, yet a single call has to report its 16 straight away. The
  // second call passes empty options, which leaves out the bearer header even though the client
  // holds a token.
  auto bearer = client->singleCall<::marlune::ServerService>(
      &AsyncApi<::marlune::ServerService>::ListUserServers, {}, client->authOptions());
  EXPECT_EQ(codeOf(bearer), 16);
  auto anonymous = client->singleCall<::marlune::ServerService>(
      &AsyncApi<::marlune::ServerService>::ListUserServers, {}, CallOptions{});
  EXPECT_EQ(codeOf(anonymous), 16);

  EXPECT_EQ(state().callCount(kRefresh), 0);
  const auto calls = state().calls(kList);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer " + stale);
  EXPECT_FALSE(calls[1].header("authorization").has_value());
}

TEST_F(GrpcClientTest, RejectedRefreshEndsTheSession) {
  const struct {
    grpc::StatusCode code;
    const char* grpcCode;
  } cases[] = {{grpc::StatusCode::PERMISSION_DENIED, "7 (PERMISSION_DENIED)"},
               {grpc::StatusCode::UNAUTHENTICATED, "16 (UNAUTHENTICATED)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grpcCode);
    // Each case needs its own capture: the joining line logged by the first case would otherwise
    // satisfy the wait below at once in the second.
    LogCapture caseLog;
    authFailures = 0;
    // The previous case ended with both tokens cleared, so every case needs a new session.
    expiredSession();
    // Held until the second caller's 16 has made it join the refresh.
    const auto gate = std::make_shared<fake::CallGate>();
    state().script(kRefresh, {.code = c.code, .message = "no such session", .hold = gate});
    // Two callers: both wait on the one rejected refresh.
    auto first = listServers(*client);
    auto second = listServers(*client);
    ASSERT_TRUE(spinUntil([&] { return caseLog.text().contains(kJoined); }));
    gate->open();
    EXPECT_EQ(codeOf(first), 16);  // the call's own first error
    EXPECT_EQ(codeOf(second), 16);
    // The refresh token is dropped along with the access token, so a later call has nothing left
    // to refresh with.
    EXPECT_FALSE(client->accessToken.has_value());
    EXPECT_FALSE(client->refreshToken.has_value());
    // The hook may run after the callers have their errors, hence the spin. It runs once for each
    // of the two callers, although they shared a single refresh.
    EXPECT_TRUE(spinUntil([&] { return authFailures == 2; }));

    const QString text = caseLog.text();
    const QString code = QString::number(static_cast<int>(c.code));
    EXPECT_TRUE(text.contains("GrpcClient.refresh: auth-refresh rejected — ending session"));
    EXPECT_TRUE(
        text.contains("GrpcClient.refresh: token refresh failed: outcome="
                      "RefreshOutcome.authRejected code=" +
                      code + " err=gRPC Error (code: " + code));
    EXPECT_TRUE(text.contains(
        QStringLiteral("[TOKEN-DIAG] refreshAccessToken FAILED: outcome=RefreshOutcome.authRejected"
                       " grpcCode=") +
        QString::fromLatin1(c.grpcCode) + " err=gRPC Error"));
    EXPECT_TRUE(holdsNoToken(text)) << text.toStdString();
  }
  // Two cases with one refresh each.
  EXPECT_EQ(state().callCount(kRefresh), 2);
}

TEST_F(GrpcClientTest, TransientRefreshFailureKeepsTheSession) {
  const struct {
    const char* name;
    fake::Scripted step;
    // The code the refresh fails with, as it appears in the log. The caller does not see it: it
    // gets the 16 of its own call.
    int code;
  } cases[] = {
      {"unavailable", {.code = grpc::StatusCode::UNAVAILABLE, .message = "down"}, 14},
      {"deadline", {.hold = std::make_shared<fake::CallGate>()}, 4},  // held past its deadline
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture caseLog;
    expiredSession();
    // Copied before the call so that the check below shows both tokens unchanged, and not merely
    // present.
    const auto tokens = std::make_pair(client->accessToken, client->refreshToken);
    state().script(kRefresh, c.step);
    auto call = listServers(*client);
    EXPECT_EQ(codeOf(call), 16);
    EXPECT_EQ(client->accessToken, tokens.first);
    EXPECT_EQ(client->refreshToken, tokens.second);
    // An unreachable or slow server says nothing about the credentials, so the session must not be
    // reported as ended.
    EXPECT_EQ(authFailures, 0);
    const QString text = caseLog.text();
    EXPECT_TRUE(text.contains(
        "GrpcClient.refresh: auth-refresh transient — keeping session, surfacing reconnecting"));
    EXPECT_TRUE(text.contains(
        "outcome=RefreshOutcome.transientFailure code=" + QString::number(c.code) + " err="));
    EXPECT_TRUE(holdsNoToken(text)) << text.toStdString();
  }
}

// A missing refresh token is answered locally as a rejection, with no auth result and no request
// to the server.
TEST_F(GrpcClientTest, RefreshWithoutRefreshTokenSendsNothing) {
  const RefreshResult result = testing::await(client->refreshAccessToken());
  EXPECT_EQ(result.outcome, RefreshOutcome::authRejected);
  EXPECT_FALSE(result.authResult.has_value());
  EXPECT_EQ(state().callCount(kRefresh), 0);
}

TEST_F(GrpcClientTest, CallerJoiningARefreshGetsThePlaceholderUser) {
  ::marlune::User user;
  user.set_id("u1");
  user.set_username("alice");
  user.set_status(::marlune::USER_STATUS_AWAY);
  // This is the user the server sends back in its refresh reply, which is how the owner of the
  // refresh comes to see alice.
  state().setUserBytes(user.SerializeAsString());
  auto [access, refresh] = state().issueTokens();
  client->refreshToken = QString::fromStdString(refresh);
  const auto gate = std::make_shared<fake::CallGate>();
  state().script(kRefresh, {.hold = gate});

  // The first call starts the refresh and owns it; the next two find it in flight and wait for it.
  auto owner = client->refreshAccessToken();
  auto joiner = client->refreshAccessToken();
  auto waited = client->awaitInFlightRefresh();
  // One held call means the request has reached the server and, with the gate closed, cannot have
  // been answered yet.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  gate->open();  // all three wait on the one refresh before it answers
  const RefreshResult own = testing::await(owner);
  const RefreshResult joined = testing::await(joiner);
  testing::await(waited);

  EXPECT_EQ(state().callCount(kRefresh), 1);
  ASSERT_EQ(own.outcome, RefreshOutcome::refreshed);
  ASSERT_EQ(joined.outcome, RefreshOutcome::refreshed);
  EXPECT_EQ(own.authResult->user.username, "alice");
  EXPECT_EQ(own.authResult->user.status, models::UserStatus::away);
  EXPECT_EQ(own.authResult->accessToken, "access-2");
  EXPECT_EQ(joined.authResult->user.username, "");
  EXPECT_EQ(joined.authResult->user.status, models::UserStatus::online);
  EXPECT_EQ(joined.authResult->accessToken, "access-2");
  EXPECT_EQ(joined.authResult->refreshToken, "refresh-2");
}

// Counts what a stream delivers, and on which thread.
struct StreamProbe {
  std::vector<std::string> items;
  int dones = 0;
  // Empty both before the end and after a clean end, so `dones` has to be checked first to tell
  // the two apart.
  std::optional<GrpcError> error;
  // Set with |=, so a single callback on the wrong thread stays visible to the end.
  bool offThread = false;
};

// The returned pointer owns the stream, and dropping it cancels the call. The callbacks share
// ownership of the probe, so it stays valid for as long as they exist.
std::unique_ptr<ServerStream<::marlune::ServerEvent>> openEvents(
    GrpcClient& client, const std::shared_ptr<StreamProbe>& probe) {
  auto* stub = &client.stub<::marlune::ServerService>();
  return ServerStream<::marlune::ServerEvent>::open<::marlune::StreamServerEventsRequest>(
      client.calls(),
      [stub](grpc::ClientContext* c, const ::marlune::StreamServerEventsRequest* q,
             grpc::ClientReadReactor<::marlune::ServerEvent>* reactor) {
        stub->async()->StreamServerEvents(c, q, reactor);
      },
      {}, client.authOptions(),
      [probe](const ::marlune::ServerEvent& event) {
        // gRPC reads on its own threads, so this checks that items have been moved over to the
        // application's thread before the owner sees them.
        probe->offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        probe->items.push_back(event.server_id());
      },
      [probe](const std::optional<GrpcError>& error) {
        probe->offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        ++probe->dones;
        probe->error = error;
      });
}

std::string event(const std::string& serverId) {
  ::marlune::ServerEvent e;
  // The fake's stream takes serialized messages, so the event is returned as bytes.
  e.set_server_id(serverId);
  return e.SerializeAsString();
}

TEST_F(GrpcClientTest, StreamDeliversItemsInOrderThenItsEnd) {
  const struct {
    const char* name;
    grpc::Status end;
    std::optional<int> code;
  } cases[] = {{"ends", grpc::Status::OK, std::nullopt},
               {"fails", grpc::Status(grpc::StatusCode::INTERNAL, "boom"), 13}};
  auto [access, refresh] = state().issueTokens();
  client->accessToken = QString::fromStdString(access);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = std::make_shared<StreamProbe>();
    auto& scripted = state().stream(kEvents);
    // The items are pushed before the client opens the stream, so the fake has to keep them until
    // then. Their numbers make a lost or swapped item show up below.
    for (int i = 0; i < 20; ++i) {
      scripted.push(event("s" + std::to_string(i)));
    }
    auto stream = openEvents(*client, probe);
    ASSERT_TRUE(spinUntil([&] { return probe->items.size() == 20; }));
    // The end is sent after all 20 items have arrived; the status decides whether the done
    // callback gets an error.
    scripted.finish(c.end);
    ASSERT_TRUE(spinUntil([&] { return probe->dones == 1; }));
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(probe->items[static_cast<size_t>(i)], "s" + std::to_string(i));
    }
    // The object still exists here, so it is the end of the call that has closed it and not its
    // destruction.
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(probe->error.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(probe->error->code(), *c.code);
      EXPECT_EQ(std::string(probe->error->what()),
                "gRPC Error (code: 13, codeName: INTERNAL, message: boom)");
    }
    EXPECT_FALSE(probe->offThread);
  }
  EXPECT_EQ(client->calls()->openCount(), 0u);
}

TEST_F(GrpcClientTest, DestroyingTheStreamCancelsItAndSilencesIt) {
  auto [access, refresh] = state().issueTokens();
  client->accessToken = QString::fromStdString(access);
  auto probe = std::make_shared<StreamProbe>();
  auto& scripted = state().stream(kEvents);
  auto stream = openEvents(*client, probe);
  // The server has to have the stream open first, or the cancellation checked below would have
  // nothing to act on.
  ASSERT_TRUE(scripted.waitUntilOpen(::marlune::testing::kStreamOpenBound));
  scripted.push(event("first"));
  ASSERT_TRUE(spinUntil([&] { return probe->items.size() == 1; }));

  // Items already on their way when the owner goes must not reach it.
  scripted.push(event("late"));
  stream.reset();
  // The registry has to be empty as soon as the owner lets go, without waiting for the server to
  // notice.
  EXPECT_EQ(client->calls()->openCount(), 0u);
  ASSERT_TRUE(spinUntil([&] { return scripted.wasCancelled(); }));
  // The condition cannot come true, so this just runs the event loop for 100 ms and gives an
  // unwanted item or end the chance to show up.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(probe->items.size(), 1u);
  // The owner ended the stream itself, so it is not told about the end either.
  EXPECT_EQ(probe->dones, 0);
}

// A stream whose owner drops it from inside its callbacks: the item callback
// when `inItem`, the done callback always; `seen` records what arrived after.
void openSelfDestroying(GrpcClient& client,
                        std::unique_ptr<ServerStream<::marlune::ServerEvent>>& stream,
                        const std::shared_ptr<std::vector<std::string>>& seen, bool inItem) {
  auto* stub = &client.stub<::marlune::ServerService>();
  stream = ServerStream<::marlune::ServerEvent>::open<::marlune::StreamServerEventsRequest>(
      client.calls(),
      [stub](grpc::ClientContext* c, const ::marlune::StreamServerEventsRequest* q,
             grpc::ClientReadReactor<::marlune::ServerEvent>* reactor) {
        stub->async()->StreamServerEvents(c, q, reactor);
      },
      {}, client.authOptions(),
      [&stream, seen, inItem](const ::marlune::ServerEvent& e) {
        if (inItem) {
          stream.reset();  // the owner goes while its callback runs
        }
        seen->push_back(e.server_id());  // the callback's captures are still there
      },
      [&stream, seen](const std::optional<GrpcError>&) {
        stream.reset();
        seen->push_back("done");
      });
}

TEST_F(GrpcClientTest, AStreamMayBeDestroyedInsideItsOwnItemCallback) {
  auto [access, refresh] = state().issueTokens();
  client->accessToken = QString::fromStdString(access);
  auto& scripted = state().stream(kEvents);
  std::unique_ptr<ServerStream<::marlune::ServerEvent>> stream;
  auto seen = std::make_shared<std::vector<std::string>>();
  openSelfDestroying(*client, stream, seen, true);
  ASSERT_TRUE(scripted.waitUntilOpen(::marlune::testing::kStreamOpenBound));
  scripted.push(event("first"));
  // This one is sent before the owner goes but must not be delivered, because the first item's
  // callback drops the stream.
  scripted.push(event("second"));
  ASSERT_TRUE(spinUntil([&] { return scripted.wasCancelled(); }));
  spinUntil([] { return false; }, 100);
  // Neither the second item nor "done" may follow, since the owner left during the first.
  EXPECT_EQ(*seen, (std::vector<std::string>{"first"}));
  EXPECT_FALSE(stream);
  EXPECT_EQ(client->calls()->openCount(), 0u);
}

TEST_F(GrpcClientTest, AStreamMayBeDestroyedInsideItsOwnDoneCallback) {
  auto [access, refresh] = state().issueTokens();
  client->accessToken = QString::fromStdString(access);
  auto& scripted = state().stream(kEvents);
  std::unique_ptr<ServerStream<::marlune::ServerEvent>> stream;
  auto seen = std::make_shared<std::vector<std::string>>();
  openSelfDestroying(*client, stream, seen, false);
  ASSERT_TRUE(scripted.waitUntilOpen(::marlune::testing::kStreamOpenBound));
  scripted.push(event("first"));
  ASSERT_TRUE(spinUntil([&] { return seen->size() == 1; }));
  scripted.finish(grpc::Status::OK);
  // The second entry is written after the reset inside the done callback, so reaching it shows
  // that the callable survived its own stream.
  ASSERT_TRUE(spinUntil([&] { return seen->size() == 2; }));
  EXPECT_EQ(*seen, (std::vector<std::string>{"first", "done"}));
  EXPECT_FALSE(stream);
  EXPECT_EQ(client->calls()->openCount(), 0u);
}

TEST_F(GrpcClientTest, DisposeCancelsCallsAndClosesTheStateStream) {
  auto [access, refresh] = state().issueTokens();
  client->accessToken = QString::fromStdString(access);
  std::vector<ChannelState> states;
  bool done = false;
  // Listening starts before the first call so that the change to ready cannot be missed.
  auto subscription = client->connectionStateChanges().listen(
      [&](ChannelState s) { states.push_back(s); }, [&] { done = true; });
  auto first = listServers(*client);
  EXPECT_EQ(codeOf(first), 0);
  ASSERT_TRUE(spinUntil([&] {
    return std::find(states.begin(), states.end(), ChannelState::ready) != states.end();
  }));
  // The watcher reports the state it finds after each change, so a short
  // "connecting" may be folded into "ready"; nothing comes before the call.
  EXPECT_TRUE(states.front() == ChannelState::connecting || states.front() == ChannelState::ready);

  auto probe = std::make_shared<StreamProbe>();
  auto stream = openEvents(*client, probe);
  ASSERT_TRUE(state().stream(kEvents).waitUntilOpen(::marlune::testing::kStreamOpenBound));
  // The gate is not kept anywhere the test could open it, so this call can end just through the
  // cancellation.
  state().script(kList, {.hold = std::make_shared<fake::CallGate>()});  // until cancelled
  auto slow = listServers(*client);

  testing::await(client->dispose());
  // Checked without spinning: the state stream has to be closed by the time dispose() completes.
  EXPECT_TRUE(done);
  EXPECT_EQ(codeOf(slow), 1);  // cancelled
  // The event stream's end may still be on its way to this thread, unlike the state stream's, so
  // it has to be waited for. It arrives as an error with code 1, CANCELLED, because the owner did
  // not drop the stream itself.
  ASSERT_TRUE(spinUntil([&] { return probe->dones == 1; }));
  EXPECT_EQ(probe->error->code(), 1);
  auto after = listServers(*client);
  // A call made after dispose fails with 14, UNAVAILABLE, instead of hanging or opening the
  // channel again.
  EXPECT_EQ(codeOf(after), 14);
  const auto seen = states.size();
  // The loop runs on for 100 ms to catch a state reported after the stream was closed.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(states.size(), seen);
}

// gRPC runs a completion on its own thread and destroys the completion's
// callable only after it returns; by then the UI thread may have ended the
// call. The callable must hold nothing of the call by then: the context may
// hold the channel's last reference, which must not die on a gRPC thread.
TEST(UnaryCompletion, LeavesNothingOfTheCallOnTheCompletingThread) {
  auto registry = std::make_shared<CallRegistry>();
  // Takes the place of the context and messages a real call would keep alive. The pointer is moved
  // into the attempt below, so the weak one is the test's sole view of it.
  auto exchange = std::make_shared<int>(0);
  std::weak_ptr<void> exchangeAlive = exchange;
  std::function<void(grpc::Status)> completion;
  detail::UnaryAttempt attempt{std::move(exchange),
                               [&](grpc::ClientContext*, std::function<void(grpc::Status)> done) {
                                 completion = std::move(done);
                               }};
  auto call = runUnary(registry, std::move(attempt), {});
  // runUnary has to have started the attempt before it returned; there is no completion to run
  // otherwise.
  ASSERT_TRUE(completion);
  // The join makes sure the completion has returned on the other thread before this one goes on to
  // finish the call.
  std::thread([&] { completion(grpc::Status::OK); }).join();
  testing::await(call);
  EXPECT_EQ(registry->openCount(), 0U);
  // The call has ended on the UI thread while its completion still exists.
  EXPECT_TRUE(exchangeAlive.expired());
  completion = nullptr;
}

}  // namespace
}  // namespace marlune::api
