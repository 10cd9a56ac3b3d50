// The incoming-call dialog and the call history on screen over the
// container's call states and the fake server: the dialog's show, loading,
// error and close rules, the accepted call reported once, and the history's
// list, empty state and error card, with screenshots in both themes.
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_entry.h"
#include "fake_voice_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_providers.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/calls.pb.h"

#include <google/protobuf/text_format.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace marlune::calls {
namespace {

using marlune::testing::spinUntil;

// Full RPC method paths. They are the keys under which the fake server finds its open streams,
// scripted answers and recorded calls, so they must match the paths the client really calls.
const std::string kIncoming = "/marlune.CallService/StreamIncomingCalls";
const std::string kAnswer = "/marlune.CallService/AnswerCall";
const std::string kHistory = "/marlune.CallService/ListCallHistory";

// Fixture for both views: a signed-in container wired to QML on one side and to the process-wide
// fake server on the other. A test arranges server state, calls show() with a QML body, then waits
// with spinUntil, because answers and events arrive asynchronously. ViewScene supplies the engine,
// window and item lookups.
class CallViewsTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  void SetUp() override {
    fake::FakeApiServer& server = marlune::testing::processApiServer();
    // The server outlives a single test, so recorded calls are dropped here; checks such as a
    // history call count of exactly 1 depend on it.
    server.state().clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    {
      // The voice store is shared in the same way. Its mutex is held while the lists are reset,
      // and the scope ends before any client work starts.
      auto& store = server.state().extension<fake::FakeVoiceStore>();
      std::lock_guard lock(store.mutex);
      store.activeCalls.clear();
      store.history.clear();
      ::marlune::SfuEndpoint e;
      e.set_id("sfu1");
      e.set_public_addr("127.0.0.1:4433");
      e.set_cert_fingerprint(std::string(48, 'f'));
      store.callEndpoints = {e};
    }
    // Registration and setContainer come before show(), since the QML items look up their
    // providers through this container.
    exposeCallProvidersToQml();
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    // The same token pair goes into the gRPC client and the auth state, so both agree that "me" is
    // signed in without running a login.
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
  }
  void TearDown() override {
    // The order matters: the QML tree goes first while its providers still exist, pending events
    // are delivered, then QML lets go of the raw container pointer, and only then is the container
    // destroyed.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme is a process-wide singleton, so it is put back to dark for whichever test runs
    // next.
    ThemeQml::instance()->setDark(true);
  }
  fake::FakeApiState& server() { return marlune::testing::processApiServer().state(); }

  // Wraps the body in a 560 by 420 window and builds it from memory. A QML error fails the
  // assertion with the component's own message. The root replaces any earlier one, and window
  // points into it, so window is valid only as long as root lives.
  void show(const QByteArray& body) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 560; height: 420; "
        "visible: true; color: Theme.colors.surface\n" +
            body + "\n}",
        QUrl(QStringLiteral("qrc:/call_views_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    // Clicks and screenshots need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Publishes an event for a call from Bob to "me" on the incoming stream. The state is the enum's
  // name, such as CALL_STATE_RINGING, pasted unquoted as text format requires. This changes only
  // what the client hears, not what the server's store holds.
  void ring(const std::string& state, const std::string& id = "c1") {
    ::marlune::CallEvent e;
    google::protobuf::TextFormat::ParseFromString(
        "call { id: \"" + id + "\" channel_id: \"dm1\" caller_id: \"u2\" caller_name: \"Bob\" " +
            "callee_id: \"me\" callee_name: \"alice\" state: " + state + " }",
        &e);
    server().publish(kIncoming, fake::streamsOf(""), e);
  }
  // The provider family is keyed by user id; "me" matches the listener's userId, so the test reads
  // the very state that drives the dialog.
  CallNotifier& calls() { return container->read(callStateProviderFamily(QStringLiteral("me"))); }
  // The answer the fake server gives for the ringing call c1.
  void serverHoldsRingingCall() {
    // Needed by a test that answers the call: ring() alone leaves the store without c1.
    auto& store = server().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    ::marlune::Call c;
    google::protobuf::TextFormat::ParseFromString(
        R"(id: "c1" channel_id: "dm1" caller_id: "u2" caller_name: "Bob" callee_id: "me"
           callee_name: "alice" state: CALL_STATE_RINGING)",
        &c);
    store.activeCalls = {c};
  }

  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(CallViewsTest, TheDialogShowsForAnIncomingCallAndClosesWhenItStopsRinging) {
  show(R"(IncomingCallListener { objectName: "listener"; anchors.fill: parent; userId: "me" })");
  // The listener opens its stream asynchronously, so the test waits for it before publishing
  // anything to it.
  ASSERT_TRUE(
      server().stream(kIncoming).waitUntilOpen(fake::streamsOf(""), 1, std::chrono::seconds(20)));
  ring("CALL_STATE_RINGING");
  ASSERT_TRUE(spinUntil([&] { return item("incomingCallTitle") != nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return item("acceptCallButton") != nullptr; }));
  EXPECT_EQ(texts("incomingCallTitle"), QStringList{"Incoming Call"});
  EXPECT_EQ(texts("incomingCallCaller"), QStringList{"Bob"});
  EXPECT_EQ(item("incomingCallProgress"), nullptr);
  shoot("incoming-call-ringing");

  // A tap outside leaves it open.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(4, 4));
  // Lets the click take effect, so a dialog that wrongly closed would be noticed by the next
  // check.
  QCoreApplication::processEvents();
  EXPECT_NE(item("incomingCallTitle"), nullptr);

  // The caller hangs up: it closes by itself.
  ring("CALL_STATE_MISSED");
  ASSERT_TRUE(spinUntil([&] { return item("incomingCallTitle") == nullptr; }));
  // The end of ringing clears the call itself, not just the dialog.
  EXPECT_FALSE(calls().state().hasCall());

  // An outgoing ringing call shows none.
  ::marlune::CallEvent out;
  // Built by hand because ring() fixes "me" as the callee; here "me" is the caller, which makes
  // the call outgoing.
  google::protobuf::TextFormat::ParseFromString(
      R"(call { id: "c5" channel_id: "dm1" caller_id: "me" callee_id: "u2" state: CALL_STATE_RINGING })",
      &out);
  server().publish(kIncoming, fake::streamsOf(""), out);
  // Waiting until the call has reached the state gives the next check meaning: without it, the
  // dialog could be absent merely because the event had not arrived.
  ASSERT_TRUE(spinUntil([&] { return calls().state().hasCall(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(item("incomingCallTitle"), nullptr);
}

TEST_F(CallViewsTest, AnAnswerShowsProgressThenItsErrorAndAnAcceptIsReportedOnce) {
  show(R"(IncomingCallListener { objectName: "listener"; anchors.fill: parent; userId: "me" })");
  ASSERT_TRUE(
      server().stream(kIncoming).waitUntilOpen(fake::streamsOf(""), 1, std::chrono::seconds(20)));
  QObject* listener = root->findChild<QObject*>("listener");
  // The spy is attached before any answer, so no emission can be missed. The listener is known
  // here only as a QObject, hence the string form of the signal.
  QSignalSpy accepted(listener, SIGNAL(callAccepted()));
  serverHoldsRingingCall();
  ring("CALL_STATE_RINGING");
  ASSERT_TRUE(spinUntil([&] { return item("acceptCallButton") != nullptr; }));

  // Loading: both answers disabled and a progress indicator.
  auto gate = std::make_shared<fake::CallGate>();
  // The answer is first held at the gate, which freezes the loading state for inspection, and then
  // fails with UNAVAILABLE once the gate opens.
  fake::Scripted refuse;
  refuse.hold = gate;
  refuse.code = grpc::StatusCode::UNAVAILABLE;
  refuse.message = "the call service is down";
  // The script covers one call only: the second accept further down gets the server's normal
  // answer without scripting anything new.
  server().script(kAnswer, refuse);
  click(item("acceptCallButton"));
  ASSERT_TRUE(spinUntil([&] { return item("incomingCallProgress") != nullptr; }));
  EXPECT_FALSE(item("acceptCallButton")->isEnabled());
  EXPECT_FALSE(item("declineCallButton")->isEnabled());
  shoot("incoming-call-loading");

  // The failure shows under the title, and the answers come back.
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return item("incomingCallError") != nullptr; }));
  EXPECT_EQ(texts("incomingCallError"), QStringList{"the call service is down"});
  EXPECT_TRUE(item("acceptCallButton")->isEnabled());
  EXPECT_EQ(item("incomingCallProgress"), nullptr);
  shoot("incoming-call-error");

  // A second accept works: the dialog closes and the call is reported once.
  click(item("acceptCallButton"));
  ASSERT_TRUE(spinUntil([&] { return item("incomingCallTitle") == nullptr; }));
  // The signal has its own wait, as closing the dialog and reporting the call need not be seen in
  // the same pass.
  ASSERT_TRUE(spinUntil([&] { return accepted.count() == 1; }));
  EXPECT_TRUE(calls().state().isAccepted());
  EXPECT_TRUE(calls().state().hasVoiceCredentials());
  ring("CALL_STATE_ACCEPTED");  // the server's echo keeps the call accepted
  ASSERT_TRUE(spinUntil([&] { return calls().callModeId().has_value(); }));
  // Still 1: moving from accepted to accepted is no new acceptance.
  EXPECT_EQ(accepted.count(), 1);
}

::marlune::CallRecord record(const std::string& other, ::marlune::CallState state,
                             std::int64_t secondsAgo, std::int64_t duration, bool outgoing) {
  ::marlune::CallRecord r;
  // "me" takes the caller's or the callee's side depending on outgoing, and other takes the
  // opposite one. The list should therefore show other's name in both directions.
  r.set_caller_id(outgoing ? "me" : "u-" + other);
  r.set_caller_name(outgoing ? "alice" : other);
  r.set_callee_id(outgoing ? "u-" + other : "me");
  r.set_callee_name(outgoing ? other : "alice");
  r.set_final_state(state);
  // Start times are relative to now, so the expected age labels hold whenever the test runs.
  r.mutable_started_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - secondsAgo);
  r.set_duration_secs(duration);
  return r;
}

TEST_F(CallViewsTest, TheHistoryListsCallsWithTheirTimesAndOutcomes) {
  {
    auto& store = server().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    // The ages each hit a different label: 30 seconds is "Just now", 2 hours "2h ago", 30 hours
    // "Yesterday", 3 days "3d ago" and 40 days "1mo ago".
    store.history = {
        record("Bob", ::marlune::CALL_STATE_ENDED, 30, 3725, true),
        record("Carol", ::marlune::CALL_STATE_MISSED, 2 * 3600, 0, false),
        record("Dan", ::marlune::CALL_STATE_DECLINED, 30 * 3600, 0, true),
        record("Erin", ::marlune::CALL_STATE_BUSY, 3 * 86400, 0, true),
        record("Frank", ::marlune::CALL_STATE_ENDED, 40 * 86400, 59, false),
    };
  }
  show(R"(CallHistoryPanel { anchors.fill: parent })");
  ASSERT_TRUE(spinUntil([&] { return all("callHistoryName").size() == 5; }));
  EXPECT_EQ(texts("callHistoryName"), (QStringList{"Bob", "Carol", "Dan", "Erin", "Frank"}));
  EXPECT_EQ(texts("callHistoryTime"),
            (QStringList{"Just now", "2h ago", "Yesterday", "3d ago", "1mo ago"}));
  // Ended calls show their duration and minutes do not roll over into hours: 3725 = 62 * 60 + 5
  // gives "62m 5s". Five calls yield four texts, because Erin's busy call adds none.
  EXPECT_EQ(texts("callHistoryOutcome"), (QStringList{"62m 5s", "Missed", "Declined", "59s"}));
  // The last page came with no token: no progress row at the end.
  EXPECT_EQ(item("callHistoryMore"), nullptr);
  shoot("call-history-list");
}

// A first page that comes with a token keeps the progress row; the next page
// is asked for only when the list is scrolled to its end, and the last one
// removes the row.
TEST_F(CallViewsTest, TheHistoryPagesOnlyWhenScrolledToItsEnd) {
  {
    auto& store = server().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    store.history.clear();
    for (int i = 0; i < 60; ++i) {
      // Each record is one second older than the one before, so the list runs from newest to
      // oldest, with directions alternating.
      store.history.push_back(record("Caller " + std::to_string(i), ::marlune::CALL_STATE_ENDED,
                                     3600 + i, i, i % 2 == 0));
    }
  }
  show(R"(CallHistoryPanel { objectName: "history"; anchors.fill: parent })");
  QObject* panel = root->findChild<QObject*>("history");
  ASSERT_NE(panel, nullptr);
  // The panel's count is used rather than the visible names, since a list view creates rows only
  // around the visible area. 50 of the 60 records make up the first page.
  ASSERT_TRUE(spinUntil([&] { return panel->property("count").toInt() == 50; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel->property("hasMore").toBool());
  EXPECT_NE(item("callHistoryMore"), nullptr);
  EXPECT_EQ(server().callCount(kHistory), 1);
  ASSERT_TRUE(spinUntil([&] { return !texts("callHistoryName").isEmpty(); }));
  EXPECT_EQ(texts("callHistoryName").value(0), "Caller 0");

  auto* list = root->findChild<QQuickItem*>("callHistoryList");
  ASSERT_NE(list, nullptr);
  auto gate = std::make_shared<fake::CallGate>();
  fake::Scripted held;
  held.hold = gate;
  // Scripted before scrolling, so the second page's request is caught at the gate and the progress
  // row stays up long enough to inspect.
  server().script(kHistory, held);
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  // The progress row at the end while the next page is on its way.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  // The row may exist below the visible area; its top edge must lie above the window's bottom for
  // the screenshot to show it.
  ASSERT_TRUE(spinUntil([&] {
    QQuickItem* more = item("callHistoryMore");
    return more != nullptr && more->mapToScene({0, 0}).y() < window->height();
  }));
  shoot("call-history-loading-more");
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return panel->property("count").toInt() == 60; }));
  EXPECT_EQ(server().callCount(kHistory), 2);
  ::marlune::ListCallHistoryRequest second;
  // The request is decoded from the recorded bytes, which proves what was sent: the token "50"
  // from the first page and the same page size.
  ASSERT_TRUE(second.ParseFromString(server().calls(kHistory).back().requestBytes));
  EXPECT_EQ(second.page_token(), "50");
  EXPECT_EQ(second.limit(), 50u);
  ASSERT_TRUE(spinUntil([&] { return !panel->property("hasMore").toBool(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(item("callHistoryMore"), nullptr);
}

TEST_F(CallViewsTest, TheHistoryShowsItsEmptyStateAndItsErrorCard) {
  show(R"(CallHistoryPanel { anchors.fill: parent })");
  ASSERT_TRUE(spinUntil([&] { return item("callHistoryEmpty") != nullptr; }));
  EXPECT_EQ(texts("emptyStateTitle"), QStringList{"No calls yet"});
  shoot("call-history-empty");
  // Removes the first panel before the refusal is scripted, so the request that meets it comes
  // from the new panel.
  root.reset();

  fake::Scripted refuse;
  refuse.code = grpc::StatusCode::INTERNAL;
  refuse.message = "history store failed";
  // Must precede show(), because the panel loads as soon as it is created.
  server().script(kHistory, refuse);
  show(R"(CallHistoryPanel { anchors.fill: parent })");
  ASSERT_TRUE(spinUntil([&] { return item("callHistoryError") != nullptr; }));
  EXPECT_EQ(item("callHistoryError")->property("title").toString(), "Failed to load call history");
  shoot("call-history-error");
  // Retry loads again.
  const int before = server().callCount(kHistory);
  // Invokes the card's retry by name. The refusal is already used up, so this load reaches the
  // empty history.
  QMetaObject::invokeMethod(item("callHistoryError"), "retry");
  ASSERT_TRUE(spinUntil([&] { return item("callHistoryEmpty") != nullptr; }));
  EXPECT_EQ(server().callCount(kHistory), before + 1);
}

}  // namespace
}  // namespace marlune::calls
