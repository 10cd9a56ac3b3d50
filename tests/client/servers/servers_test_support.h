#pragma once

#include "core/services/api/connection_recovery_service.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_server_store.h"
#include "net_test_support.h"

#include "marlune/servers.pb.h"
#include "marlune/user_events.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <memory>
#include <string>

namespace marlune::servers_testing {

using testing::await;
using testing::spinUntil;

inline const std::string kListServers = "/marlune.ServerService/ListUserServers";
inline const std::string kServerEvents = "/marlune.ServerService/StreamServerEvents";
inline const std::string kMembers = "/marlune.ServerService/GetServerMembers";
inline const std::string kRoles = "/marlune.RoleService/ListRoles";
inline const std::string kUserEvents = "/marlune.UserEventsService/StreamUserEvents";
inline const std::string kOrg = "/marlune.ServerOrganizationService/";

template <typename M>
M parsed(const std::string& text) {
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

inline ::marlune::Server wireServer(const std::string& id, const std::string& name, int members = 1,
                                    const std::string& owner = "owner") {
  ::marlune::Server s;
  s.set_id(id);
  s.set_name(name);
  s.set_owner_id(owner);
  s.set_member_count(members);
  return s;
}

// Lets queued deliveries land, for checks that nothing more happens.
inline void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// A signed-in API client against a fresh fake server over TLS, with a fake
// clock and a recovery service on it.
class ServerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    client = std::make_unique<api::GrpcClient>(testing::configFor(*server));
    auto [access, refresh] = state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
    recovery = std::make_unique<api::ConnectionRecoveryService>(scheduler);
  }
  void TearDown() override {
    disposeOwners();
    recovery.reset();
    await(client->dispose());
    // Cancelled calls end on the UI thread; a call nobody awaits (a heartbeat)
    // would otherwise keep its coroutine past the test.
    EXPECT_TRUE(spinUntil([&] { return client->calls()->unaryInFlight() == 0; }));
    client.reset();
    server.reset();
  }
  // Tests drop what uses the client here, before it goes.
  virtual void disposeOwners() {}

  fake::FakeApiState& state() { return server->state(); }
  fake::FakeServerStore& store() { return state().extension<fake::FakeServerStore>(); }
  void setServers(const std::vector<::marlune::Server>& servers) {
    std::lock_guard lock(store().mutex);
    store().servers = servers;
  }
  void refuse(const std::string& method, int times = 1,
              grpc::StatusCode code = grpc::StatusCode::UNAVAILABLE) {
    state().script(method, {.code = code, .message = "refused"}, times);
  }
  // Waits until `method` was called `count` times in all.
  bool waitForCalls(const std::string& method, int count) {
    return spinUntil([&] { return state().callCount(method) >= count; });
  }

  FakeScheduler scheduler;
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<api::ConnectionRecoveryService> recovery;
};

}  // namespace marlune::servers_testing
