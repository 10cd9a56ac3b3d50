#pragma once

#include "net_test_support.h"
#include "wire_test_support.h"

#include "core/services/api/grpc_client.h"
#include "fake_api_server.h"

#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <QCoroTask>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marlune::api::test {

// Set once before main, so no local-time read can come first whatever the test order.
inline const bool kFixedLocalZone = (::marlune::testing::useFixedLocalZone(), true);

// A message from its text form.
template <typename M>
std::shared_ptr<google::protobuf::Message> wire(const std::string& text) {
  auto message = std::make_shared<M>();
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get())) << text;
  return message;
}

template <typename M>
M parsed(const std::string& text) {
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

using ::marlune::testing::withVarint;

// One operation and the exact request it must send.
struct RequestCase {
  std::string name;
  std::function<QCoro::Task<>(GrpcClient&)> run;
  std::string method;
  std::shared_ptr<google::protobuf::Message> expected;
};

// A signed-in client against a fresh fake server.
class ApiOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    client = std::make_unique<GrpcClient>(testing::configFor(*server));
    auto [access, refresh] = state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
  }
  void TearDown() override {
    testing::await(client->dispose());
    client.reset();
    server.reset();
  }
  fake::FakeApiState& state() { return server->state(); }

  // Runs the operation; its own outcome does not matter here.
  void runIgnoringFailure(const RequestCase& c) {
    try {
      testing::await(c.run(*client));
    } catch (const std::exception&) {
    }
  }

  // The last request of `method`, decoded as the type of `like`.
  std::unique_ptr<google::protobuf::Message> lastRequest(const std::string& method,
                                                         const google::protobuf::Message& like) {
    const auto calls = state().calls(method);
    std::unique_ptr<google::protobuf::Message> out(like.New());
    if (calls.empty()) {
      ADD_FAILURE() << method << " was not called";
      return out;
    }
    EXPECT_TRUE(out->ParseFromString(calls.back().requestBytes));
    return out;
  }

  // Every case sends exactly its expected request: the same fields set, to
  // the same values, nothing more.
  void expectRequests(const std::vector<RequestCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      runIgnoringFailure(c);
      auto sent = lastRequest(c.method, *c.expected);
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*sent, *c.expected))
          << "sent:     " << sent->ShortDebugString()
          << "\nexpected: " << c.expected->ShortDebugString();
    }
  }

  // Every case is of the refreshing class: a first UNAUTHENTICATED answer
  // makes one token refresh and one retry with the new token.
  void expectRefreshAndRetry(const std::vector<RequestCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      state().clearCalls();
      state().script(c.method, {.code = grpc::StatusCode::UNAUTHENTICATED, .message = "expired"});
      runIgnoringFailure(c);
      const auto calls = state().calls(c.method);
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(state().callCount("/marlune.AuthService/RefreshToken"), 1);
      EXPECT_NE(calls[0].header("authorization"), calls[1].header("authorization"));
      EXPECT_EQ(calls[1].header("authorization"), "Bearer " + client->accessToken->toStdString());
    }
  }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<GrpcClient> client;
};

// Collects a stream's items and its end.
template <typename Item>
struct StreamLog {
  std::vector<Item> items;
  bool done = false;
  std::optional<GrpcError> error;

  std::function<void(const Item&)> onItem() {
    return [this](const Item& item) { items.push_back(item); };
  }
  std::function<void(const std::optional<GrpcError>&)> onDone() {
    return [this](const std::optional<GrpcError>& e) {
      done = true;
      error = e;
    };
  }
};

}  // namespace marlune::api::test
