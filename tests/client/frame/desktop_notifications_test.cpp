/*
 * Drives the desktop notification service over a real session bus and checks what a notification
 * server receives and what comes back from it. The tests start a fake server on its own bus
 * connection, await the service's init, then await its show calls and read the server's record of
 * them; the last test does the same against a real daemon and reads the traffic through
 * dbus-monitor. The server normally has to own its bus name before init runs, because init settles
 * whether the service is on. Servers and services are local to each test, so the name is free
 * again for the next one.
 */
#include "core/services/desktop/native_notification_service.h"
#include "core/services/desktop/notification_payloads.h"
#include "desktop_test_support.h"
#include "fake_notification_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace marlune {
namespace {

using testing::busBarrier;
using testing::FakeNotificationServer;
using testing::finish;
using testing::LogFile;
using testing::spinUntil;

// The protocol sends actions as one flat list of key and label pairs, so these two strings are a
// single action. The key "default" is what the server sends back when the notification itself is
// tapped.
const QStringList kDefaultAction{QStringLiteral("default"), QStringLiteral("Open notification")};

// Depends on nobody owning the notification name when init runs. A server registered on the
// session bus at that moment would let init succeed and fail the first expectation.
TEST(DesktopNotifications, WithoutANotificationServerTheInitLineIsLoggedOnceAndNothingIsSent) {
  LogFile log;
  NativeNotificationService service(QDBusConnection::sessionBus());
  finish(service.init([](const QString&) {}));
  // The second init must neither log again nor switch the service on, which is why the log line is
  // counted below instead of merely searched for.
  finish(service.init([](const QString&) {}));
  EXPECT_FALSE(service.initialized());
  const QString line =
      QStringLiteral("[ERROR] NativeNotificationService: Notification initialization failed: ");
  EXPECT_EQ(log.text().count(line), 1) << log.text().toStdString();

  // A server that turns up later is not used: the service stays off.
  FakeNotificationServer server(QStringLiteral("late-notifications"));
  ASSERT_TRUE(server.registered());
  finish(service.showFriendRequestNotification(QStringLiteral("Bo")));
  finish(service.show(QStringLiteral("k"), QStringLiteral("t"), QStringLiteral("b"),
                      QStringLiteral("p")));
  // An absence can be checked only after the barrier: a show still travelling over the bus would
  // otherwise arrive after the list was found empty.
  ASSERT_TRUE(busBarrier(server.bus()));
  EXPECT_TRUE(server.shown.empty());
}

// Each kind's show, as the notification server receives it.
TEST(DesktopNotifications, EachKindSendsItsTextsTheOneActionNoHintsAndTheServersExpiry) {
  FakeNotificationServer server(QStringLiteral("kind-notifications"));
  ASSERT_TRUE(server.registered());
  NativeNotificationService service(QDBusConnection::sessionBus());
  finish(service.init([](const QString&) {}));
  ASSERT_TRUE(service.initialized());
  // The fake's default capabilities lack "body-markup", so the bodies expected in the table below
  // are the plain texts, without escaping.
  EXPECT_EQ(service.capabilities(),
            (QStringList{QStringLiteral("actions"), QStringLiteral("body")}));

  using Show = std::function<QCoro::Task<>(NativeNotificationService&)>;
  // Each row pairs one call with the texts it must produce. The boolean in the first two rows
  // marks a direct message: with false, the title is "#general" and the sender moves into the body
  // as "Ann: hi"; with true, the title is "Message from Ann" and the body is the message alone.
  const struct {
    Show show;
    QString summary;
    QString body;
  } cases[] = {
      {[](auto& s) {
         return s.showMessageNotification("c1", "general", false, "m1", "hi", "Ann", "s1");
       },
       "#general", "Ann: hi"},
      {[](auto& s) {
         return s.showMessageNotification("d1", "Ann", true, "m2", "psst", "Ann", std::nullopt);
       },
       "Message from Ann", "psst"},
      {[](auto& s) { return s.showMentionNotification("c1", "general", "m3", "@me", "Ann", "s1"); },
       "Ann mentioned you", "in #general: @me"},
      {[](auto& s) { return s.showReplyNotification("c1", "general", "m4", "yes", "Ann", "s1"); },
       "Ann replied to you", "in #general: yes"},
      {[](auto& s) { return s.showCallNotification("k1", "Ann", "u1"); }, "Incoming Call",
       "Ann is calling you"},
      {[](auto& s) { return s.showFriendRequestNotification("Bo"); }, "Friend Request",
       "Bo sent you a friend request"},
      {[](auto& s) { return s.showFriendAcceptedNotification("d2", "Bo"); },
       "Friend Request Accepted", "Bo is now your friend"},
      {[](auto& s) {
         return s.showFriendOnlineNotification(NotificationPayloads::friendOnline("u2"), "Cy");
       },
       "Friend Online", "Cy is now online"},
      {[](auto& s) { return s.showUpdateNotification("2.1.0"); }, "Update Available",
       "Marlune v2.1.0 is ready to install."},
  };
  for (const auto& c : cases) {
    // Comparing with the count before the call proves that a row sends exactly one notification.
    // It must be an ASSERT, because back() on an empty list is undefined.
    const std::size_t before = server.shown.size();
    finish(c.show(service));
    ASSERT_EQ(server.shown.size(), before + 1) << c.summary.toStdString();
    const auto& shown = server.shown.back();
    EXPECT_EQ(shown.appName, QStringLiteral("Marlune"));
    // Zero asks the server for a new notification. It holds here because no two rows share a key;
    // a row added with an earlier row's message id would carry that row's desktop id instead.
    EXPECT_EQ(shown.replacesId, 0U) << c.summary.toStdString();
    EXPECT_EQ(shown.icon, QString());
    EXPECT_EQ(shown.summary, c.summary);
    EXPECT_EQ(shown.body, c.body);
    EXPECT_EQ(shown.actions, kDefaultAction);
    EXPECT_TRUE(shown.hints.isEmpty());
    // In the protocol -1 leaves the display time to the server, whereas 0 would keep the
    // notification up until it is dismissed.
    EXPECT_EQ(shown.expireTimeout, -1);
  }
}

// The service remembers which desktop id the server gave for a key and sends it as the id to
// replace. A close signal from the server must end that memory, or the next show would name a
// notification that is gone.
TEST(DesktopNotifications, OneKeyReplacesUntilTheServerClosesIt) {
  FakeNotificationServer server(QStringLiteral("replacing-notifications"));
  ASSERT_TRUE(server.registered());
  NativeNotificationService service(QDBusConnection::sessionBus());
  finish(service.init([](const QString&) {}));
  ASSERT_TRUE(service.initialized());

  // Two messages with one id, two mentions without ids in one channel.
  finish(service.showMessageNotification("c1", "general", false, "m1", "a", "Ann", "s1"));
  finish(service.showMessageNotification("c1", "general", false, "m1", "b", "Ann", "s1"));
  // With an empty message id the two mentions still share a key, so the second replaces the first.
  // The first mention itself replaces nothing, although it comes from the same channel as the
  // messages before it.
  finish(service.showMentionNotification("c1", "general", "", "x", "Ann", "s1"));
  finish(service.showMentionNotification("c1", "general", "", "y", "Ann", "s1"));
  ASSERT_EQ(server.shown.size(), 4U);
  EXPECT_EQ(server.shown[1].replacesId, server.shown[0].id);
  EXPECT_EQ(server.shown[2].replacesId, 0U);
  EXPECT_EQ(server.shown[3].replacesId, server.shown[2].id);

  // Closed on the desktop: the next one under that key is new.
  server.close(server.shown[0].id);
  // The close signal has to reach the service before the next show. Without this wait the show
  // could still carry the closed id and the expected 0 would fail by chance.
  ASSERT_TRUE(busBarrier(server.bus()));
  finish(service.showMessageNotification("c1", "general", false, "m1", "c", "Ann", "s1"));
  ASSERT_EQ(server.shown.size(), 5U);
  EXPECT_EQ(server.shown[4].replacesId, 0U);
  EXPECT_NE(server.shown[4].id, server.shown[0].id);
}

// Runs the same message against a server with and one without "body-markup". The expected text
// turns the angle brackets and the ampersand into entities and leaves the double quotes as they
// are.
TEST(DesktopNotifications, ABodyIsEscapedOnlyForAServerThatReadsMarkup) {
  const QString body =
      QStringLiteral("<b>x</b> & <a href=\"http://h/\">l</a> <img src=\"http://h/i\"/>");
  const QString escaped = QStringLiteral(
      "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=\"http://h/\"&gt;l&lt;/a&gt; &lt;img "
      "src=\"http://h/i\"/&gt;");
  EXPECT_EQ(NativeNotificationService::escapeMarkup(body), escaped);
  // Service and server are destroyed at the end of each pass, the service first, so the second
  // pass can register the same connection name and bus name again with other capabilities.
  for (const bool markup : {true, false}) {
    QStringList caps{QStringLiteral("actions"), QStringLiteral("body")};
    if (markup) {
      caps << QStringLiteral("body-markup");
    }
    FakeNotificationServer server(QStringLiteral("markup-notifications"), caps);
    ASSERT_TRUE(server.registered());
    NativeNotificationService service(QDBusConnection::sessionBus());
    finish(service.init([](const QString&) {}));
    ASSERT_TRUE(service.initialized());
    // A direct message is used because its body is the content alone, with no sender in front, and
    // can be compared directly with the escaped or the raw string.
    finish(
        service.showMessageNotification("d1", "Ann", true, "m1", body, "<i>Ann</i>", std::nullopt));
    ASSERT_EQ(server.shown.size(), 1U);
    EXPECT_EQ(server.shown[0].body, markup ? escaped : body);
    EXPECT_EQ(server.shown[0].summary, QStringLiteral("Message from <i>Ann</i>"));  // plain text
  }
}

// Sends several activations that must be ignored and then one that must count. The final good one
// shows that the handler was connected all along, so the empty list before it means something.
TEST(DesktopNotifications, OnlyTheServersOwnActivationOfAShownNotificationReachesTheHandler) {
  FakeNotificationServer server(QStringLiteral("tapped-notifications"));
  ASSERT_TRUE(server.registered());
  NativeNotificationService service(QDBusConnection::sessionBus());
  std::vector<QString> taps;
  finish(service.init([&taps](const QString& payload) { taps.push_back(payload); }));
  ASSERT_TRUE(service.initialized());
  finish(service.showMessageNotification("c1", "general", false, "m1", "hi", "Ann", "s1"));
  // It is still shown and gets a desktop id, but tapping it has nothing to open, so its activation
  // must not call the handler.
  finish(service.showFriendAcceptedNotification("", "Bo"));  // no channel: no payload
  ASSERT_EQ(server.shown.size(), 2U);
  const uint withPayload = server.shown[0].id;
  const uint withoutPayload = server.shown[1].id;

  // The same signal from a connection that does not own the name.
  const QString rogueName = QStringLiteral("rogue-notifications");
  {
    QDBusConnection rogue = QDBusConnection::connectToBus(QDBusConnection::SessionBus, rogueName);
    // Path, interface, member and arguments equal those of a genuine activation, and the id is one
    // the service really holds. Only the sending connection differs.
    QDBusMessage forged = QDBusMessage::createSignal(FakeNotificationServer::kPath,
                                                     FakeNotificationServer::kInterface,
                                                     QStringLiteral("ActionInvoked"));
    forged << withPayload << QStringLiteral("default");
    rogue.send(forged);
    // A signal with a destination is routed by that address and not by the receiver's match rules,
    // so a sender filter in the subscription does not keep it out. This covers the check on the
    // receiving side.
    QDBusMessage direct = QDBusMessage::createTargetedSignal(
        QDBusConnection::sessionBus().baseService(), FakeNotificationServer::kPath,
        FakeNotificationServer::kInterface, QStringLiteral("ActionInvoked"));
    direct << withPayload << QStringLiteral("default");  // addressed to this process
    rogue.send(direct);
    ASSERT_TRUE(busBarrier(rogue));
  }
  // The inner block has ended by now, so the local handle no longer keeps the connection alive
  // when its name is dropped.
  QDBusConnection::disconnectFromBus(rogueName);
  EXPECT_TRUE(taps.empty());

  server.activate(withoutPayload);
  server.activate(999);                                   // an id this process was never given
  server.activate(withPayload, QStringLiteral("other"));  // not the default action
  // The three activations above must have been delivered before the list is checked, or they could
  // pass as ignored while still on their way.
  ASSERT_TRUE(busBarrier(server.bus()));
  EXPECT_TRUE(taps.empty());

  server.activate(withPayload);
  ASSERT_TRUE(spinUntil([&taps] { return !taps.empty(); }));
  // Comparing the whole list also proves that the handler ran once. The payload carries the
  // channel id and the server id, joined by colons.
  EXPECT_EQ(taps, std::vector<QString>{QStringLiteral("channel:c1:s1")});
}

// Checks that a key gives the same id when asked twice, for an empty key and a 500 character one
// as well, and that two different short keys do not collide.
TEST(DesktopNotifications, IdsAreStableAndBelowTwoToTheThirtyOne) {
  for (const QString& key : {QString(), QStringLiteral("mention_c1"),
                             QStringLiteral("incoming_call_Ann"), QString(500, QChar(0x1F600))}) {
    const quint32 id = NativeNotificationService::notificationId(key);
    // The highest id allowed is 0x7FFFFFFF, or 2147483647, so an id stays non-negative when it is
    // held in a signed 32-bit integer.
    EXPECT_LT(id, 0x80000000U);
    EXPECT_EQ(id, NativeNotificationService::notificationId(key));
  }
  EXPECT_NE(NativeNotificationService::notificationId(QStringLiteral("a")),
            NativeNotificationService::notificationId(QStringLiteral("b")));
}

// Debian's lxqt-notificationd on the test session's bus, under the offscreen platform.
class RealNotificationServer : public ::testing::Test {
 protected:
  // Starts the daemon first and the monitor second, and waits for both to be ready, so that the
  // first Notify of the test body is already recorded.
  void SetUp() override {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("lxqt-notificationd"));
    if (program.isEmpty()) {
      // A skip in SetUp leaves out the test body but not TearDown, which therefore has to cope
      // with processes that were never started.
      GTEST_SKIP() << "lxqt-notificationd is not installed (scripts/setup installs it)";
    }
    auto* bus = QDBusConnection::sessionBus().interface();
    // If another connection still held the name, the daemon could not take it and the test would
    // talk to the wrong server.
    ASSERT_FALSE(bus->isServiceRegistered(FakeNotificationServer::kService).value());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, {});
    ASSERT_TRUE(process_.waitForStarted(20000));
    // A started process is not yet a ready one. Calls are answered once the daemon owns the name,
    // so that is what is waited for.
    ASSERT_TRUE(spinUntil(
        [bus] { return bus->isServiceRegistered(FakeNotificationServer::kService).value(); }));
    // What crosses the bus, as dbus-monitor prints it.
    monitor_.start(QStringLiteral("dbus-monitor"),
                   {QStringLiteral("--session"),
                    QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
    ASSERT_TRUE(monitor_.waitForStarted(20000));
    // On becoming a monitor, dbus-monitor gives up its own unique name and prints NameLost. From
    // then on it sees the traffic; a Notify sent earlier could be missed.
    ASSERT_TRUE(spinUntil([this] { return monitored().contains(QStringLiteral("NameLost")); }));
  }
  void TearDown() override {
    // Asks each process to end and kills it after 20 seconds, so that none keeps the bus name or
    // is still running when its QProcess is destroyed.
    for (QProcess* p : {&process_, &monitor_}) {
      if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(20000)) {
          p->kill();
          p->waitForFinished(20000);
        }
      }
    }
  }
  // The monitor's output so far, every run of white space as one space.
  QString monitored() {
    // Reading drains the pipe, so the pieces are collected in seen_. A message that arrives in two
    // reads is still found, because the search covers everything so far.
    seen_ += QString::fromUtf8(monitor_.readAllStandardOutput());
    return seen_.simplified();
  }
  QProcess process_;
  QProcess monitor_;
  QString seen_;
};

// Follows one key through show, replace, close and show again, checking both the service's own
// view of the id and the arguments that crossed the bus.
TEST_F(RealNotificationServer, ShowsReplaceUnderOneKeyAndAClosedOneIsNotReplaced) {
  NativeNotificationService service(QDBusConnection::sessionBus());
  finish(service.init([](const QString&) {}));
  ASSERT_TRUE(service.initialized());
  // It reads bodies as markup, so the service escapes them.
  EXPECT_TRUE(service.capabilities().contains(QStringLiteral("body-markup")))
      << service.capabilities().join(',').toStdString();

  finish(service.showMessageNotification("c1", "general", false, "m1", "<b>a</b>", "Ann", "s1"));
  // The summary, the escaped body, the one action, no hints, the server's expiry.
  const QString sent = QStringLiteral(
      "string \"Marlune\" uint32 0 string \"\" string \"#general\" string \"Ann: "
      "&lt;b&gt;a&lt;/b&gt;\" array [ string \"default\" string \"Open notification\" ] "
      "array [ ] int32 -1");
  // The text comes through a separate process and may lag behind the finished show, hence the
  // wait. The expected string uses single spaces because monitored() collapses the line breaks and
  // indentation.
  ASSERT_TRUE(spinUntil([&] { return monitored().contains(sent); })) << seen_.toStdString();
  // The message id is the key here. An answer of 0 means that the key has no notification on the
  // desktop.
  const uint first = service.desktopIdOf(QStringLiteral("m1"));
  ASSERT_NE(first, 0U);
  finish(service.showMessageNotification("c1", "general", false, "m1", "b & c", "Ann", "s1"));
  EXPECT_EQ(service.desktopIdOf(QStringLiteral("m1")), first);  // replaced in place
  // The number after uint32 is the id to replace, so this finds the second show and not the first,
  // which carried 0. The body "b & c" arrives as "b &amp; c".
  const QString replacing =
      QStringLiteral("uint32 ") + QString::number(first) +
      QStringLiteral(" string \"\" string \"#general\" string \"Ann: b &amp; c\"");
  ASSERT_TRUE(spinUntil([&] { return monitored().contains(replacing); })) << seen_.toStdString();
  finish(service.showFriendRequestNotification(QStringLiteral("Bo")));
  const uint other = service.desktopIdOf(QStringLiteral("friend_request_Bo"));
  EXPECT_NE(other, 0U);
  EXPECT_NE(other, first);

  // The server closes it (as a user's dismissal would): the key starts afresh.
  QDBusMessage close = QDBusMessage::createMethodCall(
      FakeNotificationServer::kService, FakeNotificationServer::kPath,
      FakeNotificationServer::kInterface, QStringLiteral("CloseNotification"));
  close << first;
  QDBusConnection::sessionBus().call(close, QDBus::Block, 20000);
  // The blocking call returns when the daemon has answered, but the service learns of the closing
  // from a signal that its event loop must still deliver.
  ASSERT_TRUE(spinUntil([&] { return service.desktopIdOf(QStringLiteral("m1")) == 0; }));
  finish(service.showMessageNotification("c1", "general", false, "m1", "d", "Ann", "s1"));
  const uint fresh = service.desktopIdOf(QStringLiteral("m1"));
  EXPECT_NE(fresh, 0U);
  EXPECT_NE(fresh, first);
}

}  // namespace
}  // namespace marlune
