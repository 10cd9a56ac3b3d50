#pragma once

// A fake server over real TLS with a session for user "me", a client on it
// and a clock the test moves, for the chat's client-wide states.

#include "core/models/chat/chat_models.h"
#include "core/utils/scheduler.h"
#include "fake_api_state.h"
#include "fake_chat_store.h"
#include "fake_entry.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/chat.pb.h"

#include <QStringList>

#include <memory>
#include <string>

namespace marlune::chat_testing {

using ::marlune::testing::await;
using ::marlune::testing::LogCapture;
using ::marlune::testing::spinUntil;

inline std::string chatRpc(const char* method) {
  return std::string("/marlune.ChatService/") + method;
}

// The open streams of one method's channel.
inline fake::StreamMatch channelStreams(const std::string& channelId) {
  return fake::streamsWith("channel_id", channelId);
}

inline ::marlune::ChatMessage wireMessage(const std::string& id, const std::string& channelId,
                                          const std::string& content = "hello",
                                          const std::string& author = "Bob") {
  ::marlune::ChatMessage m;
  m.set_id(id);
  m.set_channel_id(channelId);
  m.set_author_id("u-" + author);
  m.set_author_name(author);
  m.set_content(content);
  m.set_timestamp(1'700'000'000'000);
  return m;
}

class ChatStateTest : public ::testing::Test {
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
    disposeOwners();
    await(client->dispose());
    client.reset();
    server.reset();
  }
  // Owners of streams go before the client.
  virtual void disposeOwners() {}

  fake::FakeApiState& state() { return server->state(); }
  void storeMessages(std::initializer_list<::marlune::ChatMessage> messages) {
    state().extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
      d.messages.insert(d.messages.end(), messages.begin(), messages.end());
    });
  }
  // The next call of `method` fails with `code` (after `gate`, when given).
  void refuse(const std::string& method, grpc::StatusCode code, const std::string& message = "no",
              std::shared_ptr<fake::CallGate> gate = nullptr) {
    fake::Scripted step;
    step.code = code;
    step.message = message;
    step.hold = std::move(gate);
    state().script(method, step);
  }
  std::shared_ptr<fake::CallGate> holdNext(const std::string& method) {
    auto gate = std::make_shared<fake::CallGate>();
    fake::Scripted step;
    step.hold = gate;
    state().script(method, step);
    return gate;
  }
  bool waitForCalls(const std::string& method, int n) {
    return spinUntil([&] { return state().callCount(method) >= n; });
  }
  // Both run the event loop while they wait: what opens or closes a stream
  // may still be an answer on its way to the client.
  bool streamOpen(const std::string& method, const std::string& channelId, int count = 1) {
    return spinUntil(
        [&] { return state().stream(method).openMatching(channelStreams(channelId)) >= count; });
  }
  bool streamClosed(const std::string& method, const std::string& channelId) {
    return spinUntil(
        [&] { return state().stream(method).openMatching(channelStreams(channelId)) == 0; });
  }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> client;
  FakeScheduler clock;
};

}  // namespace marlune::chat_testing
