#pragma once

#include "core/state/notifier.h"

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
    std::function<void(const T&)> onEvent;
    std::function<void()> onDone;
    bool alive = true;
  };
  struct State {
    bool closed = false;
    std::vector<std::shared_ptr<Listener>> listeners;
  };

 public:
  Broadcast() : state_(std::make_shared<State>()) {}

  // Ending the subscription, also from inside a delivery, means neither
  // callback runs again, not even for the event being delivered.
  state::Subscription listen(std::function<void(const T&)> onEvent,
                             std::function<void()> onDone = {}) {
    if (state_->closed) {
      if (onDone) {
        onDone();
      }
      return {};
    }
    auto listener = std::make_shared<Listener>(Listener{std::move(onEvent), std::move(onDone)});
    state_->listeners.push_back(listener);
    std::weak_ptr<State> weak = state_;
    std::weak_ptr<Listener> weakListener = listener;
    return state::Subscription([weak, weakListener] {
      auto listener = weakListener.lock();
      if (!listener) {
        return;
      }
      listener->alive = false;
      if (auto s = weak.lock()) {
        std::erase(s->listeners, listener);
      }
    });
  }

  void add(const T& event) {
    if (state_->closed) {
      return;
    }
    // A snapshot, each entry checked before its call: a listener may end its
    // own or another's subscription (or destroy its owner) meanwhile.
    auto keep = state_;
    const auto listeners = keep->listeners;
    for (const auto& l : listeners) {
      if (l->alive && !keep->closed) {
        l->onEvent(event);
      }
    }
  }

  void close() {
    if (state_->closed) {
      return;
    }
    state_->closed = true;
    auto keep = state_;
    const auto listeners = std::exchange(keep->listeners, {});
    for (const auto& l : listeners) {
      if (l->alive) {
        l->alive = false;
        if (l->onDone) {
          l->onDone();
        }
      }
    }
  }

  bool isClosed() const { return state_->closed; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace marlune::api
