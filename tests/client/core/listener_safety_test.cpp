/*
 * Checks what happens when listeners, their owners or the source itself vanish while a
 * notification is being delivered. One table of scenarios runs against both kinds of source,
 * Notifier and Broadcast: the first listener performs the scenario's action during its call, and a
 * journal records who was called with which value. The first listener subscribes before the
 * second, and the expected journals rely on delivery in that order. The remaining tests cover a
 * listener that ends itself, a notifier destroyed mid-call and a broadcast closed mid-delivery.
 */
#include "core/services/api/broadcast.h"
#include "core/state/notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marlune::state {

struct TickState {
  Q_GADGET
  Q_PROPERTY(int value MEMBER value CONSTANT)
 public:
  int value = 0;
};

class TickNotifier : public Notifier<TickState> {
  Q_OBJECT
  Q_PROPERTY(marlune::state::TickState state READ state NOTIFY changed)
 public:
  void tick() {
    // Works on a copy and hands it back whole, so listeners can be given both the old and the new
    // state.
    auto next = state();
    ++next.value;
    setState(std::move(next));
  }
};

namespace {

// What a listener's owner looks like: it holds its subscription and data the
// callback uses (a per-channel state, a view model).
struct ListenerOwner {
  // Not owned. It belongs to the test and outlives the owner, so entries survive after the owner
  // is destroyed.
  std::vector<std::string>* journal;
  std::string name;
  Subscription subscription;
  // Reads the owner's name, so a call made after the owner was destroyed would touch freed memory
  // instead of passing unnoticed.
  std::string log(int value) const { return name + " " + std::to_string(value); }
};

// One scenario for both kinds of source: what the first listener does while
// it is called; the second listener is owned by `second`.
struct Scenario {
  const char* name;
  // Runs inside the first listener's call.
  std::function<void(std::unique_ptr<ListenerOwner>& first, std::unique_ptr<ListenerOwner>& second)>
      during;
  // The journal after two deliveries, with the values 1 and 2. A listener that goes during the
  // first must be missing from the rest of that one and from the second.
  std::vector<std::string> expected;
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"nothing happens", [](auto&, auto&) {}, {"first 1", "second 1", "first 2", "second 2"}},
      {"the second's owner is destroyed",
       [](auto&, auto& second) { second.reset(); },
       {"first 1", "first 2"}},
      {"the second unsubscribes",
       [](auto&, auto& second) {
         if (second) {
           second->subscription.reset();
         }
       },
       {"first 1", "first 2"}},
      {"the first destroys its own owner",
       [](auto& first, auto&) { first.reset(); },
       {"first 1", "second 1", "second 2"}},
  };
  return all;
}

TEST(ListenerSafety, NotifierListenersGoneDuringANotificationAreNotCalled) {
  for (const auto& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    TickNotifier notifier;
    std::vector<std::string> journal;
    auto first = std::make_unique<ListenerOwner>(ListenerOwner{&journal, "first", {}});
    auto second = std::make_unique<ListenerOwner>(ListenerOwner{&journal, "second", {}});
    // The owner is captured as a raw pointer because the unique_ptr may be emptied during the
    // call. The journal is reached by reference, not through the owner, for the same reason.
    first->subscription = notifier.listen([&, owner = first.get()](const auto&, const auto& next) {
      // Read the owner before the action: it may be the one destroyed.
      journal.push_back(owner->log(next.value));
      // Comes last, since nothing of the owner may be touched after it.
      scenario.during(first, second);
    });
    second->subscription = notifier.listen([owner = second.get()](const auto&, const auto& next) {
      owner->journal->push_back(owner->log(next.value));
    });
    int changed = 0;
    QObject::connect(&notifier, &NotifierBase::changed, [&] { ++changed; });
    notifier.tick();
    notifier.tick();
    EXPECT_EQ(journal, scenario.expected);
    // The signal is emitted for both ticks, whatever became of the listeners.
    EXPECT_EQ(changed, 2);
  }
}

TEST(ListenerSafety, BroadcastListenersGoneDuringADeliveryAreNotCalled) {
  for (const auto& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    api::Broadcast<int> broadcast;
    std::vector<std::string> journal;
    auto first = std::make_unique<ListenerOwner>(ListenerOwner{&journal, "first", {}});
    auto second = std::make_unique<ListenerOwner>(ListenerOwner{&journal, "second", {}});
    first->subscription = broadcast.listen([&, owner = first.get()](int value) {
      journal.push_back(owner->log(value));
      scenario.during(first, second);
    });
    second->subscription = broadcast.listen(
        [owner = second.get()](int value) { owner->journal->push_back(owner->log(value)); });
    // The broadcast passes the values itself, so 1 and 2 are given here to match the notifier's
    // first two states.
    broadcast.add(1);
    broadcast.add(2);
    EXPECT_EQ(journal, scenario.expected);
  }
}

TEST(ListenerSafety, AListenerEndingItsOwnSubscriptionKeepsItsCapturesToTheEnd) {
  TickNotifier notifier;
  Subscription subscription;
  std::vector<std::string> seen;
  auto text = std::make_shared<std::string>("kept");
  // text is captured by value and so lives in the closure. Ending the subscription must not
  // destroy that closure until the call returns, or the line after the reset would read a dead
  // pointer.
  subscription = notifier.listen([&, text](const auto&, const auto&) {
    subscription.reset();
    seen.push_back(*text);  // the closure is still alive here
  });
  notifier.tick();
  notifier.tick();
  EXPECT_EQ(seen, (std::vector<std::string>{"kept"}));

  api::Broadcast<int> broadcast;
  subscription = broadcast.listen([&, text](int) {
    subscription.reset();
    seen.push_back(*text);
  });
  broadcast.add(1);
  broadcast.add(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"kept", "kept"}));
}

TEST(ListenerSafety, ANotifierDestroyedByItsListenerStopsNotifying) {
  auto notifier = std::make_unique<TickNotifier>();
  int later = 0;
  // Destroys the notifier inside its own tick(), so setState has to notice and stop before it goes
  // on to the second listener.
  auto first = notifier->listen([&](const auto&, const auto&) { notifier.reset(); });
  auto second = notifier->listen([&](const auto&, const auto&) { ++later; });
  notifier->tick();
  EXPECT_FALSE(notifier);
  EXPECT_EQ(later, 0);
  first.reset();  // subscriptions outliving the notifier end quietly
  second.reset();
}

TEST(ListenerSafety, ABroadcastClosedDuringADeliveryEndsEachListenerOnce) {
  api::Broadcast<int> broadcast;
  std::vector<std::string> journal;
  auto first = broadcast.listen(
      [&](int v) {
        journal.push_back("first " + std::to_string(v));
        broadcast.close();
      },
      [&] { journal.push_back("first done"); });
  auto second = broadcast.listen([&](int v) { journal.push_back("second " + std::to_string(v)); },
                                 [&] { journal.push_back("second done"); });
  broadcast.add(1);
  broadcast.add(2);
  broadcast.close();
  // The close during the first delivery ends both listeners at once: the second gets its done call
  // but never the value 1. The later add and close change nothing.
  EXPECT_EQ(journal, (std::vector<std::string>{"first 1", "first done", "second done"}));
}

}  // namespace
}  // namespace marlune::state

#include "listener_safety_test.moc"
