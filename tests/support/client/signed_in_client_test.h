#pragma once

// A fake server over real TLS with a session for user "me" ("alice"), a
// client holding it and a clock the test moves.

#include "core/services/api/grpc_client.h"
#include "core/utils/scheduler.h"
#include "fake_api_state.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <memory>
#include <string>
#include <utility>

namespace marlune::testing {

class SignedInClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    ::marlune::User user;
    user.set_id("me");
    user.set_username("alice");
    state().setUserBytes(user.SerializeAsString());
    client = std::make_unique<api::GrpcClient>(configFor(*server));
    signIn();
  }
  void TearDown() override {
    disposeOwners();
    await(client->dispose());
    client.reset();
    server.reset();
  }
  // Owners of streams go before the client.
  virtual void disposeOwners() {}

  // Gives the client fresh tokens of the session.
  void signIn() {
    auto [access, refresh] = state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
  }
  fake::FakeApiState& state() { return server->state(); }
  // The next call of `method` fails with `code` and `message` (after `gate`,
  // when given).
  void refuseNext(const std::string& method, grpc::StatusCode code, const std::string& message,
                  std::shared_ptr<fake::CallGate> gate = nullptr) {
    fake::Scripted step;
    step.code = code;
    step.message = message;
    step.hold = std::move(gate);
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

}  // namespace marlune::testing
