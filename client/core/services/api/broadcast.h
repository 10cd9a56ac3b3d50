#pragma once

#include "core/state/notifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace marlune::api {

// A broadcast stream on the UI thread: every listener sees each event sent
// after it subscribed (nothing is replayed); close() sends the done event
// once and ends every subscription.
template <typename T>
class Broadcast {
  struct Listener {
    std::uint64_t id;
    std::function<void(const T&)> onEvent;
    std::function<void()> onDone;
  };
  struct State {
    std::uint64_t nextId = 1;
    bool closed = false;
    std::vector<Listener> listeners;
  };

 public:
  Broadcast() : state_(std::make_shared<State>()) {}

  state::Subscription listen(std::function<void(const T&)> onEvent,
                             std::function<void()> onDone = {}) {
    if (state_->closed) {
      if (onDone) {
        onDone();
      }
      return {};
    }
    const auto id = state_->nextId++;
    state_->listeners.push_back({id, std::move(onEvent), std::move(onDone)});
    std::weak_ptr<State> weak = state_;
    return state::Subscription([weak, id] {
      if (auto s = weak.lock()) {
        std::erase_if(s->listeners, [id](const Listener& l) { return l.id == id; });
      }
    });
  }

  void add(const T& event) {
    if (state_->closed) {
      return;
    }
    auto keep = state_;
    const auto listeners = state_->listeners;
    for (const auto& l : listeners) {
      l.onEvent(event);
    }
  }

  void close() {
    if (state_->closed) {
      return;
    }
    state_->closed = true;
    auto keep = state_;
    auto listeners = std::exchange(state_->listeners, {});
    for (const auto& l : listeners) {
      if (l.onDone) {
        l.onDone();
      }
    }
  }

  bool isClosed() const { return state_->closed; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace marlune::api
