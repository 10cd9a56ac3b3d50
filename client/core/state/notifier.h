#pragma once

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace marlune::state {

// An unsubscribe handle; dropping it ends the subscription.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) {
      cancel();
    }
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// The QObject side of every notifier: QML watches `changed`.
class NotifierBase : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  void changed();
};

// A notifier owns one immutable state value and replaces it whole:
//   auto next = state(); next.loading = false; setState(std::move(next));
// Subclasses add Q_OBJECT, `Q_PROPERTY(XState state READ state NOTIFY changed)`
// and their Q_INVOKABLE operations.
template <typename S, typename Base = NotifierBase>
class Notifier : public Base {
 public:
  using State = S;
  using Listener = std::function<void(const S& previous, const S& next)>;

  explicit Notifier(S initial = S{}, QObject* parent = nullptr)
      : Base(parent), state_(std::move(initial)), listeners_(std::make_shared<Listeners>()) {}

  const S& state() const { return state_; }

  // Calls `listener(previous, next)` after every change.
  Subscription listen(Listener listener) {
    const auto id = listeners_->nextId++;
    listeners_->items.emplace_back(id, std::move(listener));
    std::weak_ptr<Listeners> weak = listeners_;
    return Subscription([weak, id] {
      if (auto list = weak.lock()) {
        std::erase_if(list->items, [id](const auto& item) { return item.first == id; });
      }
    });
  }

 protected:
  void setState(S next) {
    S previous = std::exchange(state_, std::move(next));
    // Listeners may unsubscribe while being called: iterate over a copy.
    auto items = listeners_->items;
    auto keep = listeners_;
    for (auto& [id, listener] : items) {
      listener(previous, state_);
    }
    emit this->changed();
  }

 private:
  struct Listeners {
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, Listener>> items;
  };
  S state_;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace marlune::state
