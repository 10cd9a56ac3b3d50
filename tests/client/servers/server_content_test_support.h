#pragma once

// A fake server over real TLS, a client holding a session on it and a clock
// the test moves, for the notifiers of the servers' content.

#include "core/utils/scheduler.h"
#include "fake_api_state.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QCoroTask>

#include <memory>
#include <string>

namespace marlune::test {

using ::marlune::testing::await;
using ::marlune::testing::spinUntil;

inline std::string rpc(const char* service, const char* method) {
  return std::string("/marlune.") + service + "/" + method;
}

// One fake server for the whole process, which the container's API client
// reaches (the endpoint is read once per process).
inline fake::FakeApiServer& processServer() {
  static auto* s = [] {
    auto* created = new fake::FakeApiServer();
    qputenv("MARLUNE_API_HOST", "127.0.0.1");
    qputenv("MARLUNE_API_PORT", QByteArray::number(created->port()));
    qputenv("MARLUNE_API_TLS_ROOTS", QByteArray::fromStdString(created->rootCertificatePath()));
    return created;
  }();
  return *s;
}

class ServerContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    ::marlune::User user;
    user.set_id("me");
    user.set_username("alice");
    state().setUserBytes(user.SerializeAsString());
    client = std::make_unique<api::GrpcClient>(::marlune::testing::configFor(*server));
    auto [access, refresh] = state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
  }
  void TearDown() override {
    await(client->dispose());
    client.reset();
    server.reset();
  }
  fake::FakeApiState& state() { return server->state(); }
  // The next call of `method` is refused with `code` and `message`.
  void refuse(const std::string& method, const std::string& message,
              grpc::StatusCode code = grpc::StatusCode::FAILED_PRECONDITION) {
    fake::Scripted step;
    step.code = code;
    step.message = message;
    state().script(method, step);
  }
  // The next call of `method` waits at the returned gate until the test opens it.
  std::shared_ptr<fake::CallGate> holdNext(const std::string& method) {
    auto gate = std::make_shared<fake::CallGate>();
    fake::Scripted step;
    step.hold = gate;
    state().script(method, step);
    return gate;
  }
  // Runs the event loop until `n` calls of `method` were received.
  bool waitForCalls(const std::string& method, int n) {
    return spinUntil([&] { return state().callCount(method) >= n; });
  }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> client;
  FakeScheduler clock;
};

}  // namespace marlune::test
