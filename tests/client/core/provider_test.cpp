/*
 * Checks a container that creates objects from providers on first read, records which provider
 * read which, and disposes them along those links. The providers are shared definitions, while the
 * objects belong to a container, so a test makes its own container and looks at what its reads,
 * holds and invalidations do. Factories and destructors write to one journal, which makes the
 * order of creation and disposal visible. Notifiers may be deleted later than they are
 * invalidated, so some tests flush deferred deletes. The last part covers providers fed by
 * coroutines and streams.
 */
#include "core/state/provider.h"
#include "core/utils/scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QEventLoop>
#include <QMetaProperty>
#include <QTimer>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace marlune::state {

// A state value as features write them: a gadget, replaced whole.
struct CounterState {
  // Makes the fields readable by name through the meta-object, which one test below does the way
  // QML would.
  Q_GADGET
  Q_PROPERTY(int count MEMBER count CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
 public:
  int count = 0;
  QString label;
};

class CounterNotifier : public Notifier<CounterState> {
  Q_OBJECT
  Q_PROPERTY(marlune::state::CounterState state READ state NOTIFY changed)
 public:
  explicit CounterNotifier(std::vector<std::string>* journal = nullptr, std::string name = {})
      : journal_(journal), name_(std::move(name)) {}
  // Writes the moment of real deletion, which for a notifier can be later than its invalidation.
  // Without a journal it stays silent.
  ~CounterNotifier() override {
    if (journal_ != nullptr) {
      journal_->push_back("destroy " + name_);
    }
  }
  Q_INVOKABLE void increment() {
    auto next = state();
    ++next.count;
    setState(std::move(next));
  }

 private:
  std::vector<std::string>* journal_;
  std::string name_;
};

namespace {

// A plain object that records when it is made and disposed.
struct Service {
  Service(std::vector<std::string>& journal, std::string name)
      : journal(journal), name(std::move(name)) {
    // The parameter of the same name has already been moved from, so the member has to be named
    // explicitly.
    journal.push_back("create " + this->name);
  }
  ~Service() { journal.push_back("destroy " + name); }
  std::vector<std::string>& journal;
  std::string name;
};

// Global because the factories below are built once for the program and have no test to refer to;
// SetUp clears it.
std::vector<std::string> journal;
int factoryCalls = 0;

const Provider<Service> rootProvider("root", [](Ref& ref) {
  ++factoryCalls;
  // Runs before the object itself is destroyed, so "dispose root" comes ahead of "destroy root" in
  // the journal.
  ref.onDispose([] { journal.push_back("dispose root"); });
  return std::make_unique<Service>(journal, "root");
});

const Provider<Service> middleProvider("middle", [](Ref& ref) {
  // The result isn't used. Reading is what records the dependency, so this object goes whenever
  // the root does.
  ref.read(rootProvider);
  ref.onDispose([] { journal.push_back("dispose middle"); });
  return std::make_unique<Service>(journal, "middle");
});

const Provider<Service> leafProvider("leaf", [](Ref& ref) {
  ref.read(middleProvider);
  return std::make_unique<Service>(journal, "leaf");
});

// Depends on nothing, so it shows that invalidating the root leaves others alone.
const Provider<Service> unrelatedProvider("unrelated", [](Ref&) {
  return std::make_unique<Service>(journal, "unrelated");
});

// The key selects the member and is handed to the factory, so equal keys share one object within a
// container.
const Family<Service, QString> channelFamily("channel", [](Ref&, const QString& id) {
  return std::make_unique<Service>(journal, "channel " + id.toStdString());
});

const Family<Service, int> numberFamily("number", [](Ref&, const int& n) {
  return std::make_unique<Service>(journal, "number " + std::to_string(n));
});

// Goes once nothing holds it; kept alive `keepAliveMs` from its creation on the test's clock.
FakeScheduler* keepAliveClock = nullptr;
int keepAliveMs = 0;
const Family<Service, QString> fleetingFamily(
    "fleeting",
    [](Ref& ref, const QString& id) {
      ++factoryCalls;
      if (keepAliveClock != nullptr) {
        ref.keepAliveFor(*keepAliveClock, keepAliveMs);
      }
      return std::make_unique<Service>(journal, "fleeting " + id.toStdString());
    },
    Lifetime::autoDispose);

// Reads an auto-dispose member, so holds it while it lives.
const Provider<Service> fleetingReaderProvider("fleetingReader", [](Ref& ref) {
  ref.read(fleetingFamily("read"));
  return std::make_unique<Service>(journal, "reader");
});

const Provider<CounterNotifier> counterProvider("counter", [](Ref&) {
  return std::make_unique<CounterNotifier>(&journal, "counter");
});

// Rebuilt whenever the counter changes.
const Provider<Service> counterLabelProvider("counterLabel", [](Ref& ref) {
  // Unlike read, watch also ties this object to the counter's state, so a change drops it and not
  // just an invalidation.
  auto& counter = ref.watch(counterProvider);
  return std::make_unique<Service>(journal, "label " + std::to_string(counter.state().count));
});

// Reads a notifier, so invalidating the root disposes it with a deferred delete.
const Provider<CounterNotifier> dependentCounterProvider("dependentCounter", [](Ref& ref) {
  ref.read(rootProvider);
  return std::make_unique<CounterNotifier>(&journal, "dependentCounter");
});

// Reads a service that outlives its own invalidation.
const Provider<CounterNotifier> serviceReaderCounterProvider("serviceReaderCounter", [](Ref& ref) {
  ref.read(unrelatedProvider);
  return std::make_unique<CounterNotifier>(&journal, "serviceReader");
});

// Declared ahead so that cycleA's factory can name cycleB, which is defined after it.
extern const Provider<Service> cycleA;
extern const Provider<Service> cycleB;
const Provider<Service> cycleA("cycleA", [](Ref& ref) {
  ref.read(cycleB);
  return std::make_unique<Service>(journal, "a");
});
const Provider<Service> cycleB("cycleB", [](Ref& ref) {
  ref.read(cycleA);
  return std::make_unique<Service>(journal, "b");
});

// The return type is spelled out because the body only throws and leaves nothing to deduce it
// from.
const Provider<Service> failingProvider("failing", [](Ref& ref) -> std::unique_ptr<Service> {
  ref.read(rootProvider);
  // Registered before the throw, to show that cleanup runs even when no object was made.
  ref.onDispose([] { journal.push_back("dispose failing"); });
  throw std::runtime_error("factory failed");
});

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal.clear();
    factoryCalls = 0;
  }
  void flushDeferredDeletes() {
    // Does at once what the event loop would do later. Null means the deferred deletes of every
    // receiver.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST_F(ProviderTest, CreatedOnFirstReadAndKept) {
  ProviderContainer container;
  EXPECT_FALSE(container.exists(rootProvider));
  // Making the container runs no factory; the first read does.
  EXPECT_EQ(factoryCalls, 0);
  Service& first = container.read(rootProvider);
  Service& second = container.read(rootProvider);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_TRUE(container.exists(rootProvider));
}

TEST_F(ProviderTest, ContainersDoNotShare) {
  ProviderContainer a;
  ProviderContainer b;
  EXPECT_NE(&a.read(rootProvider), &b.read(rootProvider));
  EXPECT_EQ(factoryCalls, 2);
}

TEST_F(ProviderTest, DisposalRunsInReverseCreationOrder) {
  {
    ProviderContainer container;
    container.read(unrelatedProvider);
    container.read(leafProvider);  // creates root, then middle, then leaf
    // Drops the creation entries, so that what remains is written by the container's destructor at
    // the end of this block.
    journal.clear();
  }
  const std::vector<std::string> expected = {"destroy leaf", "dispose middle", "destroy middle",
                                             "dispose root", "destroy root",   "destroy unrelated"};
  EXPECT_EQ(journal, expected);
}

TEST_F(ProviderTest, InvalidateDisposesDependentsAndTheNextReadIsFresh) {
  ProviderContainer container;
  // Reading the leaf creates the root and the middle too, so the second read here finds an
  // existing root.
  Service* oldRoot = &container.read(leafProvider) ? &container.read(rootProvider) : nullptr;
  container.read(unrelatedProvider);
  journal.clear();
  container.invalidate(rootProvider);
  const std::vector<std::string> expected = {"destroy leaf", "dispose middle", "destroy middle",
                                             "dispose root", "destroy root"};
  EXPECT_EQ(journal, expected);
  EXPECT_FALSE(container.exists(leafProvider));
  EXPECT_TRUE(container.exists(unrelatedProvider));
  Service* newRoot = &container.read(rootProvider);
  // Fresh objects are told by the number of factory runs, since a new one may be placed at the old
  // address.
  EXPECT_EQ(factoryCalls, 2);
  (void)oldRoot;
  (void)newRoot;
  // A fresh leaf depends on the fresh root again.
  container.read(leafProvider);
  journal.clear();
  container.invalidate(middleProvider);
  EXPECT_EQ(journal,
            (std::vector<std::string>{"destroy leaf", "dispose middle", "destroy middle"}));
  // Invalidation travels to the objects that read this one, not to those it read itself.
  EXPECT_TRUE(container.exists(rootProvider));
}

TEST_F(ProviderTest, InvalidatingAnAbsentProviderDoesNothing) {
  ProviderContainer container;
  container.invalidate(rootProvider);
  // Nothing was disposed, and nothing was created just to be invalidated.
  EXPECT_TRUE(journal.empty());
}

TEST_F(ProviderTest, FamilyMembersAreKeyedByValue) {
  ProviderContainer container;
  Service& a1 = container.read(channelFamily("a"));
  // A separate string with the same text, so the match has to come from the value and not from
  // shared storage.
  Service& a2 = container.read(channelFamily(QStringLiteral("a")));
  Service& b = container.read(channelFamily("b"));
  Service& n1 = container.read(numberFamily(1));
  EXPECT_EQ(&a1, &a2);
  EXPECT_NE(&a1, &b);
  EXPECT_EQ(a1.name, "channel a");
  EXPECT_EQ(n1.name, "number 1");
  journal.clear();
  container.invalidate(channelFamily("a"));
  EXPECT_EQ(journal, std::vector<std::string>{"destroy channel a"});
  EXPECT_TRUE(container.exists(channelFamily("b")));
  EXPECT_FALSE(container.exists(channelFamily("a")));
}

TEST_F(ProviderTest, AutoDisposeMemberGoesWithItsLastHolder) {
  // Without a clock the factory asks for no extra time, so the holders alone decide how long a
  // member lives.
  keepAliveClock = nullptr;
  ProviderContainer container;
  Subscription first = container.hold(fleetingFamily("a"));
  Subscription second = container.hold(fleetingFamily("a"));
  Subscription other = container.hold(fleetingFamily("b"));
  // Three holds but two keys, so the factory ran twice.
  EXPECT_EQ(factoryCalls, 2);
  first.reset();
  EXPECT_TRUE(container.exists(fleetingFamily("a")));
  second.reset();
  EXPECT_FALSE(container.exists(fleetingFamily("a")));
  EXPECT_TRUE(container.exists(fleetingFamily("b")));
  EXPECT_EQ(journal, (std::vector<std::string>{"create fleeting a", "create fleeting b",
                                               "destroy fleeting a"}));
  // A watch carries over to the member made after an invalidation.
  container.invalidate(fleetingFamily("b"));
  container.read(fleetingFamily("b"));
  // This subscription was taken on the earlier member. It still counts for the new one, so letting
  // it go ends that member.
  other.reset();
  EXPECT_FALSE(container.exists(fleetingFamily("b")));
  // A provider that read a member holds it until that provider goes.
  container.read(fleetingReaderProvider);
  EXPECT_TRUE(container.exists(fleetingFamily("read")));
  container.invalidate(fleetingReaderProvider);
  EXPECT_FALSE(container.exists(fleetingFamily("read")));
  // A family without auto-dispose keeps its members unheld.
  { Subscription held = container.hold(channelFamily("kept")); }
  EXPECT_TRUE(container.exists(channelFamily("kept")));
}

TEST_F(ProviderTest, KeepAliveHoldsAMemberForItsTimeThenUntilUnwatched) {
  // Declared before the container, so it is still there when the container is destroyed and gives
  // up any timers.
  FakeScheduler clock;
  keepAliveClock = &clock;
  keepAliveMs = 300;
  ProviderContainer container;
  { Subscription view = container.hold(fleetingFamily("p")); }
  // Unwatched within its time: still there, not made again.
  clock.advance(200);
  // At 200 of 300 ms the member has had no holder since time 0, yet it is the same object, as the
  // single factory run shows.
  Subscription again = container.hold(fleetingFamily("p"));
  EXPECT_EQ(factoryCalls, 1);
  // Its time ends while watched: it stays until the watcher goes.
  clock.advance(100);
  EXPECT_TRUE(container.exists(fleetingFamily("p")));
  again.reset();
  EXPECT_FALSE(container.exists(fleetingFamily("p")));
  // Read without a watcher, it goes when its time ends.
  container.read(fleetingFamily("q"));
  // "q" was made at 300 and is due at 600. This step reaches 599, and the next one ends it.
  clock.advance(299);
  EXPECT_TRUE(container.exists(fleetingFamily("q")));
  clock.advance(1);
  EXPECT_FALSE(container.exists(fleetingFamily("q")));
  // A member invalidated within its time is made again with a time of its own;
  // the first one's timer neither fires nor lets the new one go.
  container.read(fleetingFamily("r"));
  container.invalidate(fleetingFamily("r"));
  // Invalidation cancels the timer as well; left pending, it could release the next member under
  // this key too early.
  EXPECT_EQ(clock.pendingCount(), 0u);
  Subscription watch = container.hold(fleetingFamily("r"));
  clock.advance(300);
  EXPECT_TRUE(container.exists(fleetingFamily("r")));
  watch.reset();
  EXPECT_FALSE(container.exists(fleetingFamily("r")));
  // "p" and "q" were made once each and "r" twice.
  EXPECT_EQ(factoryCalls, 4);
  // The clock is local to this test, and a later factory run must not find a pointer to it.
  keepAliveClock = nullptr;
}

TEST_F(ProviderTest, FamilyKeysOfDifferentFamiliesDoNotCollide) {
  ProviderContainer container;
  Service& text = container.read(channelFamily("1"));
  Service& number = container.read(numberFamily(1));
  // The text "1" and the number 1 would clash if members were looked up by the key's text alone.
  EXPECT_NE(&text, &number);
}

TEST_F(ProviderTest, ListenGetsPreviousAndNext) {
  ProviderContainer container;
  std::vector<std::pair<int, int>> seen;
  Subscription sub =
      container.listen(counterProvider, [&](const CounterState& prev, const CounterState& next) {
        seen.emplace_back(prev.count, next.count);
      });
  auto& counter = container.read(counterProvider);
  counter.increment();
  counter.increment();
  // The listener gets both states with each change, so the first increment shows as 0 and 1.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
  // Ends the listening but not the notifier, which takes the third increment without anyone being
  // told.
  sub.reset();
  counter.increment();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ProviderTest, ListenFollowsInvalidation) {
  ProviderContainer container;
  std::vector<std::pair<int, int>> seen;
  Subscription sub =
      container.listen(counterProvider, [&](const CounterState& prev, const CounterState& next) {
        seen.emplace_back(prev.count, next.count);
      });
  container.read(counterProvider).increment();
  container.read(counterProvider).increment();
  // An active listener makes the container rebuild the provider during this call, instead of
  // waiting for the next read.
  container.invalidate(counterProvider);
  // Rebuilt at once: the listener sees 2 -> 0, then the new notifier's changes.
  EXPECT_TRUE(container.exists(counterProvider));
  container.read(counterProvider).increment();
  // The pair 2, 0 is the switch itself: the old notifier's last state against the new one's first.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 0}, {0, 1}}));
  // The replaced notifier is still waiting for its deferred delete, which runs here.
  flushDeferredDeletes();
}

TEST_F(ProviderTest, ListenFireImmediately) {
  ProviderContainer container;
  int calls = 0;
  Subscription sub = container.listen(
      counterProvider, [&](const CounterState&, const CounterState&) { ++calls; }, true);
  // With the last argument true the listener is called from within listen, before anything has
  // changed.
  EXPECT_EQ(calls, 1);
}

TEST_F(ProviderTest, WatchRebuildsOnChange) {
  ProviderContainer container;
  EXPECT_EQ(container.read(counterLabelProvider).name, "label 0");
  container.read(counterProvider).increment();
  // Nobody listens to the label, so the change only drops it. It is made again, with the new
  // count, at the next read.
  EXPECT_FALSE(container.exists(counterLabelProvider));
  EXPECT_EQ(container.read(counterLabelProvider).name, "label 1");
}

TEST_F(ProviderTest, InvalidatedNotifiersAreDeletedLaterAndSignalled) {
  ProviderContainer container;
  QStringList invalidated;
  QObject::connect(&container, &ProviderContainer::invalidated,
                   [&](const QString& name) { invalidated << name; });
  // A QPointer turns null when its object is deleted, so it tells an object that is merely
  // invalidated from one that is gone.
  QPointer<CounterNotifier> old(&container.read(dependentCounterProvider));
  container.invalidate(rootProvider);
  EXPECT_FALSE(container.exists(dependentCounterProvider));
  EXPECT_FALSE(old.isNull());  // still alive until the event loop runs
  EXPECT_TRUE(invalidated.contains("dependentCounter"));
  EXPECT_TRUE(invalidated.contains("root"));
  flushDeferredDeletes();
  EXPECT_TRUE(old.isNull());
  EXPECT_NE(&container.read(dependentCounterProvider), nullptr);
}

TEST_F(ProviderTest, PendingDeferredDeletesGoWithTheContainer) {
  QPointer<CounterNotifier> old;
  {
    ProviderContainer container;
    old = &container.read(dependentCounterProvider);
    // No event loop runs before the block ends, so the deferred delete is still outstanding and
    // the container's destructor has to carry it out.
    container.invalidate(rootProvider);
  }
  EXPECT_TRUE(old.isNull());
}

// A notifier whose deferred delete is still pending when the container goes
// is deleted before what it read: its destructor may still use it.
TEST_F(ProviderTest, PendingDeferredDeletesGoBeforeWhatTheyRead) {
  {
    ProviderContainer container;
    container.read(serviceReaderCounterProvider);
    container.invalidate(serviceReaderCounterProvider);
    // What the notifier read isn't invalidated with it, so at this point one object is waiting for
    // deletion and the other is in normal use.
    EXPECT_TRUE(container.exists(unrelatedProvider));
    journal.clear();
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"destroy serviceReader", "destroy unrelated"}));
}

TEST_F(ProviderTest, NotifierStateIsReadableThroughTheMetaObject) {
  ProviderContainer container;
  auto& counter = container.read(counterProvider);
  counter.increment();
  const QMetaObject* meta = counter.metaObject();
  const int index = meta->indexOfProperty("state");
  ASSERT_GE(index, 0);
  const QMetaProperty property = meta->property(index);
  // QML bindings refresh on a property's notify signal, so without one they would keep showing the
  // first value.
  EXPECT_TRUE(property.hasNotifySignal());
  EXPECT_EQ(property.notifySignal().name(), "changed");
  const QVariant state = property.read(&counter);
  ASSERT_TRUE(state.isValid());
  EXPECT_EQ(state.value<CounterState>().count, 1);
  // Gadget fields are readable by name, as QML reads them.
  const QMetaObject& gadget = CounterState::staticMetaObject;
  const CounterState value = state.value<CounterState>();
  // A gadget is no QObject, so the property is read from the address of a plain value.
  EXPECT_EQ(gadget.property(gadget.indexOfProperty("count")).readOnGadget(&value).toInt(), 1);
}

TEST_F(ProviderTest, ReadByNameForQml) {
  exposeToQml(counterProvider);
  ProviderContainer container;
  QObject* object = container.readByName("counter");
  // The lookup by name shares the container's object and doesn't make a second one.
  EXPECT_EQ(object, &container.read(counterProvider));
  // An unknown name gives null rather than an exception.
  EXPECT_EQ(container.readByName("no such provider"), nullptr);
}

TEST_F(ProviderTest, SelfDependencyThrows) {
  ProviderContainer container;
  // Reading A needs B, which needs A while it is still being made. The container has to notice
  // this, or the factories would call each other until the stack ran out.
  EXPECT_THROW(container.read(cycleA), std::logic_error);
}

TEST_F(ProviderTest, FailingFactoryLeavesNoObjectAndCanRetry) {
  ProviderContainer container;
  EXPECT_THROW(container.read(failingProvider), std::runtime_error);
  EXPECT_FALSE(container.exists(failingProvider));
  EXPECT_EQ(journal.back(), "dispose failing");
  // The root it read stays; invalidating it does not touch the failed entry.
  journal.clear();
  container.invalidate(rootProvider);
  // A failed entry still linked to the root would add its own lines here.
  EXPECT_EQ(journal, (std::vector<std::string>{"dispose root", "destroy root"}));
  // The failure isn't remembered: the factory runs again, makes a new root and throws once more.
  EXPECT_THROW(container.read(failingProvider), std::runtime_error);
}

// ----- future and stream providers -----

int futureRuns = 0;
const auto answerProvider = futureProvider<int>("answer", [](Ref&) -> QCoro::Task<int> {
  ++futureRuns;
  // The pause keeps the task unfinished when read returns, so a test can see the loading state.
  co_await QCoro::sleepFor(5ms);
  co_return 42;
});

const auto failingFutureProvider =
    futureProvider<int>("failingFuture", [](Ref&) -> QCoro::Task<int> {
      co_await QCoro::sleepFor(5ms);
      throw std::runtime_error("no answer");
    });

// Gives the test a handle on the stream's sink. It is empty until the provider has been read, and
// again after it is disposed.
std::function<void(int)> pushNumber;
const auto numbersProvider = streamProvider<int>("numbers", [](Ref& ref, StreamSink<int> sink) {
  pushNumber = [sink](int n) {
    // A negative number stands for an error, so one function can push both kinds of event.
    if (n < 0) {
      sink.addError(std::make_exception_ptr(std::runtime_error("negative")));
    } else {
      sink.add(n);
    }
  };
  ref.onDispose([] { pushNumber = nullptr; });
});

template <typename Pred>
bool spinUntil(Pred pred) {
  // At most 200 rounds, so a condition that never holds fails the test instead of hanging it.
  for (int i = 0; i < 200 && !pred(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTimer timer;
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The nested loop runs until this 2 ms timer quits it, so real time passes and sleeping
    // coroutines can wake.
    timer.start(2);
    loop.exec();
  }
  // Asked once more, because the last round may have made it true.
  return pred();
}

TEST_F(ProviderTest, FutureProviderGoesFromLoadingToData) {
  futureRuns = 0;
  ProviderContainer container;
  auto& answer = container.read(answerProvider);
  EXPECT_TRUE(answer.state().isLoading());
  EXPECT_TRUE(answer.loading());
  ASSERT_TRUE(spinUntil([&] { return !answer.state().isLoading(); }));
  EXPECT_EQ(answer.state().value(), 42);
  EXPECT_EQ(answer.variantValue().toInt(), 42);
  // Reading the state several times doesn't start the computation again.
  EXPECT_EQ(futureRuns, 1);
}

TEST_F(ProviderTest, FutureProviderCarriesTheError) {
  ProviderContainer container;
  auto& failing = container.read(failingFutureProvider);
  ASSERT_TRUE(spinUntil([&] { return !failing.state().isLoading(); }));
  EXPECT_TRUE(failing.state().hasError());
  EXPECT_EQ(failing.errorText(), "no answer");
  // Asking a failed result for its value throws a logic_error and not the stored runtime_error, so
  // callers check for the error first.
  EXPECT_THROW(failing.state().value(), std::logic_error);
}

TEST_F(ProviderTest, FutureOutlivingItsProviderIsHarmless) {
  {
    ProviderContainer container;
    container.read(answerProvider);
  }
  // The computation finishes after its notifier is gone.
  int spins = 0;
  // The condition turns true on the 11th call, after ten rounds of about 2 ms, which outlast the 5
  // ms sleep. The coroutine therefore finishes while its notifier is already gone, and the test
  // passes if that does no damage.
  spinUntil([&] { return ++spins > 10; });
  SUCCEED();
}

TEST_F(ProviderTest, StreamProviderDeliversItemsAndErrors) {
  ProviderContainer container;
  auto& numbers = container.read(numbersProvider);
  EXPECT_TRUE(numbers.state().isLoading());
  pushNumber(1);
  // Items arrive during the push itself, so no event loop is needed before the state is checked.
  EXPECT_EQ(numbers.state().value(), 1);
  pushNumber(-1);
  EXPECT_TRUE(numbers.state().hasError());
  pushNumber(2);
  EXPECT_EQ(numbers.state().value(), 2);
  // An error doesn't end the stream: the next item replaces it.
  EXPECT_FALSE(numbers.state().hasError());
  container.invalidate(numbersProvider);
  // The dispose callback runs during the invalidation, even though the notifier itself may be
  // deleted later.
  EXPECT_FALSE(pushNumber);
  flushDeferredDeletes();
}

}  // namespace
}  // namespace marlune::state

#include "provider_test.moc"
