#pragma once

#include "net_test_support.h"
#include "signed_in_client_test.h"
#include "wire_test_support.h"

#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlune::api::test {

// Set once before main, so no local-time read can come first whatever the test order.
inline const bool kFixedLocalZone = (::marlune::testing::useFixedLocalZone(), true);

using ::marlune::testing::withVarint;

// A message of type M filled by `fill`.
template <typename M>
std::shared_ptr<const google::protobuf::Message> msg(const std::function<void(M&)>& fill) {
  auto m = std::make_shared<M>();
  fill(*m);
  return m;
}

// Empty when `bytes` decode to exactly `expected` (field presence included), else the
// differences.
inline std::string requestDifference(const google::protobuf::Message& expected,
                                     const std::string& bytes) {
  std::unique_ptr<google::protobuf::Message> actual(expected.New());
  if (!actual->ParseFromString(bytes)) {
    return "request does not decode";
  }
  std::string report;
  google::protobuf::util::MessageDifferencer differ;
  differ.ReportDifferencesToString(&report);
  if (differ.Compare(expected, *actual)) {
    return {};
  }
  return report.empty() ? "differs" : report;
}

// One unary operation and the request it must send.
struct RequestCase {
  const char* name;
  std::string method;
  std::function<QCoro::Task<>(GrpcClient&)> call;
  std::shared_ptr<const google::protobuf::Message> expected;
};

// Collects what a stream delivers.
struct Probe {
  std::vector<std::string> items;
  int dones = 0;
  std::optional<GrpcError> error;
};

inline opsupport::StreamDone doneInto(const std::shared_ptr<Probe>& probe) {
  return [probe](const std::optional<GrpcError>& error) {
    ++probe->dones;
    probe->error = error;
  };
}

// One stream operation: the request it sends, one wire item and its converted text form
// (as the case's listener writes it into the probe).
struct StreamCase {
  const char* name;
  std::string method;
  std::function<std::shared_ptr<void>(GrpcClient&, std::shared_ptr<Probe>)> open;
  std::shared_ptr<const google::protobuf::Message> expectedRequest;
  std::string item;  // serialised wire item
  std::string converted;
};

// A fake server and a client holding a valid session.
class ApiFixture : public testing::SignedInClientTest {
 protected:
  // A session whose access token the server no longer accepts.
  void expireSession() {
    signIn();
    state().revokeAccessTokens();
  }
  // Puts the server's stores in the state every case starts from.
  virtual void prepare() {}

  // Each operation succeeds and sends exactly its request.
  void expectRequests(const std::vector<RequestCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      prepare();
      state().clearCalls();
      ASSERT_NO_THROW(testing::await(c.call(*client)));
      const auto calls = state().calls(c.method);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(requestDifference(*c.expected, calls[0].requestBytes), "");
      EXPECT_EQ(calls[0].header("authorization"),
                "Bearer " + client->accessToken.value_or(QString()).toStdString());
    }
  }

  // Each operation, met with UNAUTHENTICATED, refreshes once and succeeds on its one retry
  // with the new token.
  void expectRefreshAndRetry(const std::vector<RequestCase>& cases) {
    const std::string refresh = "/marlune.AuthService/RefreshToken";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      prepare();
      expireSession();
      const std::string stale = client->accessToken->toStdString();
      state().clearCalls();
      ASSERT_NO_THROW(testing::await(c.call(*client)));
      EXPECT_EQ(state().callCount(refresh), 1);
      const auto calls = state().calls(c.method);
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].header("authorization"), "Bearer " + stale);
      EXPECT_NE(client->accessToken->toStdString(), stale);
      EXPECT_EQ(calls[1].header("authorization"), "Bearer " + client->accessToken->toStdString());
      EXPECT_EQ(calls[1].requestBytes, calls[0].requestBytes);
    }
  }

  // Each stream sends its request with the bearer token, delivers its items converted and in
  // order, then its end.
  void expectStreams(const std::vector<StreamCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + std::string(" ") + c.expectedRequest->ShortDebugString());
      state().clearCalls();
      auto probe = std::make_shared<Probe>();
      auto& scripted = state().stream(c.method);
      std::shared_ptr<void> stream = c.open(*client, probe);
      ASSERT_TRUE(scripted.waitUntilOpen(::marlune::testing::kStreamOpenBound));
      scripted.push(c.item);
      scripted.push(c.item);
      ASSERT_TRUE(testing::spinUntil([&] { return probe->items.size() == 2; }));
      EXPECT_EQ(probe->items[0], c.converted);
      EXPECT_EQ(probe->items[1], c.converted);
      scripted.finish();
      ASSERT_TRUE(testing::spinUntil([&] { return probe->dones == 1; }));
      EXPECT_FALSE(probe->error.has_value());

      const auto calls = state().calls(c.method);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(requestDifference(*c.expectedRequest, calls[0].requestBytes), "");
      EXPECT_EQ(calls[0].header("authorization"),
                "Bearer " + client->accessToken.value_or(QString()).toStdString());
    }
  }
};

// Awaits a task and returns the code of its GrpcError (0 on success).
template <typename T>
int codeOf(QCoro::Task<T>&& task) {
  try {
    testing::await(task);
    return 0;
  } catch (const GrpcError& e) {
    return e.code();
  }
}

}  // namespace marlune::api::test
