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
  ~Notifier() override { listeners_->ownerGone = true; }

  const S& state() const { return state_; }

  // Calls `listener(previous, next)` after every change. Ending the
  // subscription, also from inside a notification, means the listener is not
  // called again, not even for the change being delivered.
  Subscription listen(Listener listener) {
    auto entry = std::make_shared<Entry>(std::move(listener));
    listeners_->items.push_back(entry);
    std::weak_ptr<Listeners> weak = listeners_;
    std::weak_ptr<Entry> weakEntry = entry;
    return Subscription([weak, weakEntry] {
      auto entry = weakEntry.lock();
      if (!entry) {
        return;
      }
      entry->alive = false;
      if (auto list = weak.lock()) {
        std::erase(list->items, entry);
      }
    });
  }

 protected:
  void setState(S next) {
    S previous = std::exchange(state_, std::move(next));
    // A snapshot of the entries, each checked before its call: a listener may
    // end its own or another's subscription, or destroy this notifier.
    auto keep = listeners_;
    const auto items = keep->items;
    for (const auto& entry : items) {
      if (keep->ownerGone) {
        return;
      }
      if (entry->alive) {
        entry->listener(previous, state_);
      }
    }
    if (!keep->ownerGone) {
      emit this->changed();
    }
  }

 private:
  struct Entry {
    explicit Entry(Listener l) : listener(std::move(l)) {}
    Listener listener;
    bool alive = true;
  };
  struct Listeners {
    bool ownerGone = false;
    std::vector<std::shared_ptr<Entry>> items;
  };
  S state_;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace marlune::state
