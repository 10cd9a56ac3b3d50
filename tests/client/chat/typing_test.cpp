// Typing: the line, expiry, the throttle of the own signal and the stream's reopening.
#include "features/chat/state/typing_state.h"
#include "servers_test_support.h"

#include "marlune/chat.pb.h"

namespace marlune::chat_testing {
namespace {

using namespace servers_testing;

// Full gRPC method paths. The test server's streams and call counts are looked up by them.
const std::string kStreamTyping = "/marlune.ChatService/StreamTyping";
const std::string kSendTyping = "/marlune.ChatService/SendTypingIndicator";

TEST(TypingLine, SentenceByNumberOfTypists) {
  const QStringList all{"Ann", "Bob", "Cid", "Dan", "Eve"};
  // Up to three names are written out. From four on, the first two stay and the rest become a
  // number: five typists give 5 - 2 = 3 others.
  const std::pair<int, QString> cases[] = {
      {0, QString()},
      {1, QStringLiteral("Ann is typing")},
      {2, QStringLiteral("Ann and Bob are typing")},
      {3, QStringLiteral("Ann, Bob, and Cid are typing")},
      {4, QStringLiteral("Ann, Bob, and 2 others are typing")},
      {5, QStringLiteral("Ann, Bob, and 3 others are typing")},
  };
  for (const auto& [n, line] : cases) {
    EXPECT_EQ(typingLine(all.mid(0, n)), line) << n;
  }
}

TEST(TypingLine, TheSignedInUserIsLeftOut) {
  TypingState s;
  s.typists = {{QStringLiteral("me"), QStringLiteral("alice")},
               {QStringLiteral("u2"), QStringLiteral("Bob")}};
  // The filter compares user ids, not names: "me" is dropped although the name shown for it would
  // be "alice".
  EXPECT_EQ(visibleTypistNames(s, QStringLiteral("me")), QStringList{"Bob"});
  s.typists.removeLast();
  EXPECT_TRUE(visibleTypistNames(s, QStringLiteral("me")).isEmpty());
  EXPECT_EQ(typingLine(visibleTypistNames(s, QStringLiteral("me"))), QString());
}

// Runs a notifier for channel c1 against the test server while time moves only through the
// scheduler. Network events still arrive asynchronously, so tests wait for those with spinUntil
// and step the timers by hand.
class TypingTest : public ServerLinkTest {
 protected:
  // The subscription goes before the notifier it listens to. The notifier in turn goes before the
  // client and the scheduler, which it holds only as raw pointers.
  void disposeOwners() override {
    sub.reset();
    notifier.reset();
  }
  TypingNotifier& make() {
    TypingNotifier::Services s;
    s.client = client.get();
    s.scheduler = &scheduler;
    // The fixed seed makes the random part of the reconnect delay the same on every run.
    s.reconnector = std::make_unique<ReconnectionHelper>(scheduler, std::mt19937(7));
    s.ownUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
    notifier = std::make_unique<TypingNotifier>(QStringLiteral("c1"), std::move(s));
    sub = notifier->listen([this](const TypingState&, const TypingState&) { ++publishes; });
    // Messages can be pushed only once the stream is open. This is an EXPECT because ASSERT macros
    // need a function returning void, and this one returns a reference.
    EXPECT_TRUE(state().stream(kStreamTyping).waitUntilOpen(std::chrono::seconds(20)));
    return *notifier;
  }
  void signal(const std::string& userId, const std::string& name) {
    ::marlune::TypingIndicator t;
    t.set_user_id(userId);
    t.set_username(name);
    t.set_channel_id("c1");
    state().stream(kStreamTyping).push(t.SerializeAsString());
    // The wait proves arrival only for a user who is not yet in the state. For a known user it
    // would be met at once, so the rename test pushes its message itself and waits for a publish.
    ASSERT_TRUE(
        spinUntil([&] { return notifier->state().contains(QString::fromStdString(userId)); }));
  }

  std::unique_ptr<TypingNotifier> notifier;
  state::Subscription sub;
  int publishes = 0;
};

TEST_F(TypingTest, ATypistStaysWhileSignallingAndLeavesSixSecondsAfterTheLast) {
  TypingNotifier& n = make();
  signal("u2", "Bob");
  signal("me", "alice");
  // The own signal is kept in the state like any other and is left out only when the line is
  // built.
  EXPECT_EQ(n.line(), QStringLiteral("Bob is typing"));
  const models::TypingIndicator again{QStringLiteral("u2"), QStringLiteral("Bob")};
  // Signals come at 2, 4, 6 and 8 s, each restarting Bob's six seconds. The last one moves his
  // expiry to 14 s, so he is still there at 13.999 s and gone one millisecond later.
  for (int i = 0; i < 4; ++i) {
    scheduler.advance(2000);
    n.onTypingEvent(again);
  }
  EXPECT_TRUE(n.state().contains(QStringLiteral("u2")));
  // The own entry had no new signal: gone 6 s after its first.
  EXPECT_FALSE(n.state().contains(QStringLiteral("me")));
  scheduler.advance(5999);
  EXPECT_TRUE(n.state().contains(QStringLiteral("u2")));
  scheduler.advance(1);
  EXPECT_EQ(n.state().count(), 0);
  EXPECT_EQ(n.line(), QString());
}

TEST_F(TypingTest, ARepeatedSignalPublishesOnlyAChangedName) {
  TypingNotifier& n = make();
  signal("u2", "Bob");
  signal("u3", "Cid");
  const int before = publishes;
  n.onTypingEvent({QStringLiteral("u2"), QStringLiteral("Bob")});
  // A repeat with the same name restarts the expiry but leaves the state unchanged, so listeners
  // are not called.
  EXPECT_EQ(publishes, before);
  ::marlune::TypingIndicator renamed;
  renamed.set_user_id("u2");
  renamed.set_username("Bobby");
  state().stream(kStreamTyping).push(renamed.SerializeAsString());
  ASSERT_TRUE(spinUntil([&] { return publishes == before + 1; }));
  ASSERT_EQ(n.state().count(), 2);
  // A rename changes the entry in place. Bobby stays ahead of Cid, and the names in the line do
  // not swap.
  EXPECT_EQ(n.state().typists[0].username, QStringLiteral("Bobby"));
  EXPECT_EQ(n.line(), QStringLiteral("Bobby and Cid are typing"));

  n.removeUser(QStringLiteral("u2"));
  EXPECT_EQ(n.line(), QStringLiteral("Cid is typing"));
  // The removed user's expiry timer went with them.
  scheduler.advance(5999);
  // One millisecond short of six seconds, so that Cid's own timer has not fired yet and the count
  // shows Cid alone.
  EXPECT_EQ(n.state().count(), 1);
}

TEST_F(TypingTest, TheOwnSignalLeavesAtMostOnceEveryThreeSeconds) {
  TypingNotifier& n = make();
  // 71 attempts, from 0 to 7000 ms. Those at 0, 3000 and 6000 go out, and the next would be due at
  // 9000, after the loop has ended.
  for (int t = 0; t <= 7000; t += 100) {
    n.sendTyping();
    scheduler.advance(100);
  }
  ASSERT_TRUE(waitForCalls(kSendTyping, 3));
  // The wait above ends as soon as three calls are in. Settling gives a surplus fourth call time
  // to show up before the exact count is checked.
  settle();
  EXPECT_EQ(state().callCount(kSendTyping), 3);
}

TEST_F(TypingTest, AFailingStreamReopensThroughTheBackoff) {
  TypingNotifier& n = make();
  signal("u2", "Bob");
  state().stream(kStreamTyping).finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  ASSERT_TRUE(spinUntil([&] { return n.reconnector().isPending(); }));
  const auto delay = scheduler.nextDelay();
  // The first delay is spread around 1000 ms, a quarter either way. It is shorter than Bob's
  // six-second expiry, so advancing by it reopens the stream and leaves him in place.
  EXPECT_GE(delay, 750);
  EXPECT_LE(delay, 1250);
  // The typist stays across the reconnect.
  EXPECT_TRUE(n.state().contains(QStringLiteral("u2")));
  scheduler.advance(delay);
  // The count includes the first opening, so two calls mean exactly one reopening.
  ASSERT_TRUE(waitForCalls(kStreamTyping, 2));
  ASSERT_TRUE(state().stream(kStreamTyping).waitUntilOpen(std::chrono::seconds(20)));
  n.dispose();
  EXPECT_FALSE(n.reconnector().isPending());
}

}  // namespace
}  // namespace marlune::chat_testing
