// The screen wake lock of a video call against a screensaver double on the
// private session bus, alone and through the call notifier's call mode.
#include "call_test_support.h"
#include "core/services/voice/call_device_services.h"
#include "dbus_barrier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace marlune::voice {
namespace {

using marlune::testing::await;
using marlune::testing::spinUntil;

// org.freedesktop.ScreenSaver on its own bus connection: counts Inhibit and
// UnInhibit, hands out cookies from 7 up, and can refuse the release.
class FakeScreenSaver : public QDBusVirtualObject {
 public:
  // Takes a named connection of its own, so calls from the tested service really cross the bus.
  // The object is registered before the service name: once the name can be found, there is already
  // something to answer. registered_ stays false if the name could not be taken.
  FakeScreenSaver()
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)) {
    bus_.registerVirtualObject(ScreenManagementService::kPath, this);
    registered_ = bus_.registerService(ScreenManagementService::kService);
  }
  // Undone in reverse, name first, so that no caller finds the service without its object.
  // Dropping the named connection lets the next test's double connect afresh under the same
  // constant name.
  ~FakeScreenSaver() override {
    bus_.unregisterService(ScreenManagementService::kService);
    bus_.unregisterObject(ScreenManagementService::kPath);
    QDBusConnection::disconnectFromBus(kConnection);
  }
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.ScreenSaver\">"
        "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"UnInhibit\"><arg type=\"u\" direction=\"in\"/></method>"
        "</interface>");
  }
  // Returning true means that the message was dealt with, so each such path sends its own reply.
  // False leaves a foreign interface to Qt.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != ScreenManagementService::kInterface) {
      return false;
    }
    const QVariantList a = message.arguments();
    if (message.member() == QLatin1String("Inhibit") && a.size() == 2) {
      inhibits.push_back(a.at(0).toString() + QLatin1Char('|') + a.at(1).toString());
      // The cookie is a uint, which D-Bus sends as type "u", as the introspection text promises.
      // The first Inhibit gets 7, the second 8.
      connection.send(message.createReply(QVariant(cookie_++)));
      return true;
    }
    if (message.member() == QLatin1String("UnInhibit") && a.size() == 1) {
      // Noted before the answer is chosen, so a refused release is counted too.
      releases.push_back(a.at(0).toUInt());
      connection.send(refuseRelease ? message.createErrorReply(QDBusError::Failed, "refused")
                                    : message.createReply());
      return true;
    }
    // An error reply at once, so a misspelt member or a wrong argument count does not leave the
    // caller waiting for a timeout.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
  }
  bool registered() const { return registered_; }
  // What the double answered before now has reached the client.
  bool settle() { return marlune::testing::busBarrier(bus_); }

  std::vector<QString> inhibits;
  std::vector<uint> releases;
  bool refuseRelease = false;

 private:
  static inline const QString kConnection = QStringLiteral("fake-screensaver");
  QDBusConnection bus_;
  bool registered_ = false;
  uint cookie_ = 7;
};

class WakeLockTest : public ::testing::Test {
 protected:
  // Without the service name the tested calls would not reach this double, so the test stops here.
  void SetUp() override { ASSERT_TRUE(saver.registered()); }
  FakeScreenSaver saver;
  // Declared after the double and so destroyed before it: the screensaver is still on the bus
  // while the service goes away.
  ScreenManagementService screen{QDBusConnection::sessionBus()};
};

TEST_F(WakeLockTest, TakenOnceAndReleasedWithItsCookie) {
  // Two asks while the first is on its way take one lock.
  auto first = screen.enterVideoCall();
  // QCoro tasks start running when called, so this ask begins before the first one has been waited
  // for.
  auto second = screen.enterVideoCall();
  await(std::move(first));
  await(std::move(second));
  EXPECT_TRUE(screen.wakeLockHeld());
  // A third ask, this time with the lock already held, must not reach the bus either.
  await(screen.enterVideoCall());
  ASSERT_TRUE(saver.settle());
  // Application name and reason, joined by the double with a bar.
  EXPECT_EQ(saver.inhibits, std::vector<QString>{QStringLiteral("Marlune|Video call")});

  await(screen.leaveCall());
  EXPECT_FALSE(screen.wakeLockHeld());
  ASSERT_TRUE(saver.settle());
  // 7 is the cookie handed out for the one Inhibit, so the service returned what it was given.
  EXPECT_EQ(saver.releases, std::vector<uint>{7});
  // Nothing held: nothing to release.
  await(screen.leaveCall());
  ASSERT_TRUE(saver.settle());
  EXPECT_EQ(saver.releases.size(), 1u);
}

// The flag must not depend on the reply: if a refused release left it set, the next call would
// believe it had a lock and would not ask for one.
TEST_F(WakeLockTest, AFailedReleaseStillClearsTheFlag) {
  saver.refuseRelease = true;
  await(screen.enterVideoCall());
  await(screen.leaveCall());
  EXPECT_FALSE(screen.wakeLockHeld());
  await(screen.enterVideoCall());
  EXPECT_TRUE(screen.wakeLockHeld());
  ASSERT_TRUE(saver.settle());
  EXPECT_EQ(saver.inhibits.size(), 2u);
  // The refused release is not tried again when the second lock is taken, so cookie 7 appears
  // once.
  EXPECT_EQ(saver.releases, std::vector<uint>{7});
}

TEST_F(WakeLockTest, ACallThatEndsWhileTheLockIsAskedForReleasesIt) {
  auto take = screen.enterVideoCall();
  // The call ends before the result of the ask has been awaited. The cookie must still be given
  // back, or the screen would stay awake after the call.
  await(screen.leaveCall());
  await(std::move(take));
  EXPECT_FALSE(screen.wakeLockHeld());
  ASSERT_TRUE(saver.settle());
  EXPECT_EQ(saver.inhibits.size(), 1u);
  EXPECT_EQ(saver.releases, std::vector<uint>{7});
}

TEST_F(WakeLockTest, WithoutAScreenSaverNothingFails) {
  // A connection name that was never opened gives a disconnected QDBusConnection, so the calls
  // fail without a bus being involved.
  ScreenManagementService away(QDBusConnection(QStringLiteral("not-connected")));
  await(away.enterVideoCall());
  EXPECT_FALSE(away.wakeLockHeld());
  await(away.leaveCall());
}

// Through the call notifier: each accepted video call takes the lock once and
// its end releases it; a voice-only call never asks.
class CallWakeLockTest : public WakeLockTest {
 protected:
  void SetUp() override {
    WakeLockTest::SetUp();
    server = std::make_unique<fake::FakeApiServer>();
    fake::Scripted held;
    // The reply about active calls waits at the gate, so it cannot arrive in the middle of a test
    // and change the state that the published events build up.
    held.hold = gate;
    server->state().script(calls::testing::kGetActive, held);
    party = std::make_unique<calls::testing::Party>(*server, "", clock, &screen);
    ASSERT_TRUE(party->start());
  }
  void TearDown() override {
    // The held reconcile answers and lands before the notifier goes.
    gate->open();
    EXPECT_TRUE(spinUntil([&] { return party->client->calls()->unaryInFlight() == 0; }));
    party.reset();
    server.reset();
  }
  // Shared between the fixture and the scripted reply, so opening it here releases the held call.
  std::shared_ptr<fake::CallGate> gate = std::make_shared<fake::CallGate>();
  void event(const std::string& id, const std::string& state) {
    ::marlune::CallEvent e;
    *e.mutable_call() = calls::testing::wireCall("id: \"" + id + "\" channel_id: \"dm1\" " +
                                                 "caller_id: \"u2\" state: " + state);
    // Counts the log lines written for call events, which serve as the sign that an event was
    // handled.
    const auto handled = [&] {
      return static_cast<int>(logs.text().count(QStringLiteral("Call event: ")));
    };
    // Taken before publishing: with 2 lines so far the wait ends at 3. Counted afterwards, the new
    // line might already be included and the wait would run out.
    const int before = handled();
    server->state().publish(calls::testing::kIncoming, fake::streamsOf(""), e);
    ASSERT_TRUE(spinUntil([&] { return handled() > before; }));
  }

  FakeScheduler clock;
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<calls::testing::Party> party;
  marlune::testing::LogCapture logs;
};

TEST_F(CallWakeLockTest, EachAcceptedVideoCallTakesTheLockAndItsEndReleasesIt) {
  party->voice.videoEnabled = true;
  for (const std::string id : {"v1", "v2"}) {
    event(id, "CALL_STATE_RINGING");
    event(id, "CALL_STATE_ACCEPTED");
    // The event's log line does not mean that the bus has answered, so the lock is waited for
    // separately. It must be held before the end is published, or the wait for its release would
    // pass at once.
    ASSERT_TRUE(spinUntil([&] { return screen.wakeLockHeld(); }));
    event(id, "CALL_STATE_ENDED");
    ASSERT_TRUE(spinUntil([&] { return !screen.wakeLockHeld(); }));
  }
  ASSERT_TRUE(saver.settle());
  EXPECT_EQ(saver.inhibits.size(), 2u);
  // Two calls, two cookies, given back in order: v1 returns 7 and v2 returns 8.
  EXPECT_EQ(saver.releases, (std::vector<uint>{7, 8}));

  // The same events without video. Both counts must stay at 2, so neither the accept nor the end
  // may touch the lock.
  party->voice.videoEnabled = false;
  event("a1", "CALL_STATE_RINGING");
  event("a1", "CALL_STATE_ACCEPTED");
  event("a1", "CALL_STATE_ENDED");
  ASSERT_TRUE(saver.settle());
  EXPECT_EQ(saver.inhibits.size(), 2u);
  EXPECT_EQ(saver.releases.size(), 2u);
}

}  // namespace
}  // namespace marlune::voice
