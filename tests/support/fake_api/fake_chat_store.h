#pragma once

// What the fake chat service keeps between calls. Tests reach it through
// `server.state().extension<FakeChatStore>()` to seed or inspect it.

#include "fake_api_state.h"

#include "marlune/account.pb.h"
#include "marlune/chat.pb.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace marlune::fake {

class FakeChatStore {
 public:
  struct Data {
    // Every message, channel and thread messages alike, in the order they were stored.
    std::vector<::marlune::ChatMessage> messages;
    std::vector<::marlune::PinnedMessage> pins;
    std::vector<::marlune::Thread> threads;
    // The users the mention search looks through.
    std::vector<::marlune::User> mentionableUsers;
    // Uploaded files by id.
    std::map<std::string, ::marlune::UploadFileRequest> uploads;
    std::uint64_t lastId = 0;
    // A send's echo into the open message streams: at once unless held here
    // until the test publishes it (an echo after the reply).
    bool holdSendEchoes = false;
    std::vector<::marlune::ChatMessage> heldSendEchoes;
    // When set, a send waits here after its echo went out and before it
    // answers (an echo before the reply).
    std::shared_ptr<CallGate> sendReplyGate;

    std::string nextId(const std::string& prefix) { return prefix + std::to_string(++lastId); }
    ::marlune::Thread* findThread(const std::string& id) {
      if (id.empty()) return nullptr;
      for (auto& t : threads) {
        if (t.id() == id) return &t;
      }
      return nullptr;
    }
    ::marlune::ChatMessage* findMessage(const std::string& id) {
      for (auto& m : messages) {
        if (m.id() == id) {
          return &m;
        }
      }
      return nullptr;
    }
  };

  // Runs `f` on the data under the store's lock; safe from any thread.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(data_);
  }

 private:
  std::mutex mutex_;
  Data data_;
};

}  // namespace marlune::fake
