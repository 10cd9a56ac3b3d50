#pragma once

// The fixture of the chat's client-wide states: a signed-in client on a fake
// server with a chat store.

#include "core/models/chat/chat_models.h"
#include "fake_api_state.h"
#include "fake_chat_store.h"
#include "fake_entry.h"
#include "net_test_support.h"
#include "signed_in_client_test.h"

#include <gtest/gtest.h>

#include "marlune/chat.pb.h"

#include <QStringList>

#include <memory>
#include <string>
#include <utility>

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

class ChatStateTest : public ::marlune::testing::SignedInClientTest {
 protected:
  void storeMessages(std::initializer_list<::marlune::ChatMessage> messages) {
    state().extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
      d.messages.insert(d.messages.end(), messages.begin(), messages.end());
    });
  }
  // The next call of `method` fails with `code` (after `gate`, when given).
  void refuse(const std::string& method, grpc::StatusCode code, const std::string& message = "no",
              std::shared_ptr<fake::CallGate> gate = nullptr) {
    refuseNext(method, code, message, std::move(gate));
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
};

}  // namespace marlune::chat_testing
