// The thread panel, the threads popover and the thread indicator on screen,
// over the real thread states and the fake server: creating a thread from the
// panel, Enter sending once, no send into a channel that may be a direct
// message, the popover's placement and content cases, the indicator's links
// and rebuilds, and screenshots in both themes.
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_chat_store.h"
#include "fake_entry.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/state/thread_state.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"
#include "wire_test_support.h"

#include "process_api_server.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/chat.pb.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

namespace marlune {
namespace {

using testing::saveArtifact;
using testing::spinUntil;

// Full gRPC paths, used to look up calls in the server's log and to script the next reply of a
// method.
const std::string kCreate = "/marlune.ChatService/CreateThread";
const std::string kSend = "/marlune.ChatService/SendMessage";
const std::string kList = "/marlune.ChatService/ListThreads";
const std::string kMessages = "/marlune.ChatService/StreamThreadMessages";

// One fake server for the process: the container's API client reads the
// endpoint once.
fake::FakeApiServer& processServer() {
  return testing::processApiServer();
}

::marlune::Thread wireThread(const std::string& id, const std::string& parent,
                             const std::string& name, qint64 at, int count) {
  ::marlune::Thread t;
  t.set_id(id);
  t.set_channel_id("c1");
  t.set_parent_message_id(parent);
  t.set_name(name);
  t.set_created_at(at);
  // Creation and last message share one time, even for a thread with no messages, so the expected
  // order follows from this single value.
  t.set_last_message_at(at);
  t.set_message_count(count);
  return t;
}

::marlune::ChatMessage threadMessage(const std::string& id, const std::string& thread,
                                     const std::string& author, const std::string& content,
                                     qint64 at) {
  ::marlune::ChatMessage m;
  m.set_id(id);
  m.set_channel_id("c1");
  m.set_thread_id(thread);
  m.set_author_id("u-" + author);
  m.set_author_name(author);
  m.set_content(content);
  m.set_timestamp(at);
  return m;
}

models::ChannelInfo channel(const QString& id, const QString& type) {
  models::ChannelInfo c;
  c.id = id;
  c.name = id;
  c.type = type;
  // Only a direct message has no server and lists its members instead. The panel must tell this
  // kind apart from a text channel before it sends anything.
  if (type != QLatin1String("dm"))
    c.serverId = QStringLiteral("s1");
  else
    c.members = {QStringLiteral("me"), QStringLiteral("u-bob")};
  return c;
}

// Every test runs the real QML against a fresh provider container, while the server behind it is
// shared by the whole process. SetUp therefore resets the server's log and store before it builds
// the container, and signs in and adds the channels before a scene is shown.
class ThreadViewsTest : public ::testing::Test, protected testing::ViewScene {
 protected:
  void SetUp() override {
    // Message times are rendered in local time, so the zone is pinned to keep the expected text
    // the same on every machine.
    testing::useFixedLocalZone();
    fake::FakeApiServer& server = processServer();
    server.state().clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    server.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      // Assigning, not appending, discards what an earlier test left in the shared store. By time
      // the order is t2, t1, t3, and t2 has no name so that the fallback label can be checked.
      d.threads = {wireThread("t1", "m1", "Release plan", 1'700'000'100'000, 3),
                   wireThread("t2", "m1", "", 1'700'000'200'000, 1),
                   wireThread("t3", "m2", "Design review", 1'700'000'050'000, 0)};
      d.messages = {threadMessage("r1", "t1", "Bob", "Shall we ship on Friday?", 1'700'000'000'000),
                    threadMessage("r2", "t1", "Carol", "Only after the last review round.",
                                  1'700'000'360'000)};
    });
    container = std::make_unique<state::ProviderContainer>();
    // QML reaches the providers through this global pointer, so it is set before any scene is
    // created.
    state::ProvidersQml::setContainer(container.get());
    // The tokens come from the fake server itself, and the same pair goes to the API client and to
    // the signed-in state below.
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
    // Channels enter through the same event handler that live updates use. The panel refuses to
    // send into a channel it does not know, so c1 has to be here for the sending tests to work.
    for (const auto& c : {channel("c1", "text"), channel("dm1", "dm")}) {
      container->read(channelsStateProvider)
          .handleChannelEvent({models::ChannelEventType::created, c, c.id, std::nullopt});
    }
  }
  void TearDown() override {
    // The scene goes first because its items use the container. Pending events then run while the
    // container still exists, and the global pointer is cleared before the object behind it is
    // destroyed.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme object is shared across tests, so a theme switched during one of them must not
    // reach the next.
    ThemeQml::instance()->setDark(true);
  }
  fake::FakeApiState& server() { return processServer().state(); }
  ActiveThreadNotifier& active(const QString& channelId = QStringLiteral("c1")) {
    // Read from the container on each call and not cached, so after a provider has been rebuilt
    // this returns the new notifier.
    return container->read(activeThreadProvider(channelId));
  }
  ChannelThreadsNotifier& threads() { return container->read(channelThreadsProvider("c1")); }

  void show(const QByteArray& body, int width = 420, int height = 560) {
    QQmlComponent component(&engine);
    // The body is placed inside a Window that is visible from the start. Width and height matter
    // to the placement test, which computes its positions from them.
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n" + body + "\n}",
                      QUrl(QStringLiteral("qrc:/thread_views_scene.qml")));
    // The created object belongs to the caller and outlives the local component. Storing it in
    // root also destroys any scene shown before.
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    // Key and mouse events go to this window, so tests must not start sending them until it is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Decodes the logged SendMessage requests in the order of the calls.
  std::vector<::marlune::SendMessageRequest> sends() {
    std::vector<::marlune::SendMessageRequest> out;
    for (const auto& call : server().calls(kSend)) {
      ::marlune::SendMessageRequest r;
      r.ParseFromString(call.requestBytes);
      out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<state::ProviderContainer> container;
};

QByteArray panelScene(const char* channelId) {
  // The channel id is spliced between two raw strings, just inside the QML quotes. The snack bar
  // view is part of the scene because the panel reports its failures there.
  return QByteArray(R"(
Item {
    anchors.fill: parent
    ThreadPanel { objectName: "panel"; channelId: ")") +
         channelId +
         R"("; anchors.top: parent.top; anchors.bottom: parent.bottom; anchors.right: parent.right; width: 380 }
    SnackBarView { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
}
)";
}

TEST_F(ThreadViewsTest, CreatingFromThePanelSendsTheFirstMessageIntoTheNewThread) {
  show(panelScene("c1"));
  EXPECT_FALSE(item("threadPanelTitle"));  // closed: nothing shown
  active().startCreating("m9", "Can someone look at the login crash on the release build?");
  ASSERT_TRUE(spinUntil([&] { return item("threadPanelTitle") != nullptr; }));
  EXPECT_EQ(texts("threadPanelTitle"), QStringList{"New Thread"});
  EXPECT_EQ(item("threadMessageField")->property("placeholderText").toString(),
            "Type a message to start the thread…");
  EXPECT_EQ(item("threadNameField")->property("maximumLength").toInt(), 100);
  type("threadNameField", "Login crash");
  type("threadMessageField", "I can reproduce it");
  shoot("thread-panel-create");

  // One Enter has to do two calls in turn: create the thread, then send the text into the id that
  // came back. Waiting for the send is therefore enough to know that the create has been logged
  // too.
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kSend) == 1; }));
  ::marlune::CreateThreadRequest created;
  created.ParseFromString(server().calls(kCreate).front().requestBytes);
  EXPECT_EQ(created.parent_message_id(), "m9");
  EXPECT_EQ(created.name(), "Login crash");
  const auto sent = sends().front();
  EXPECT_EQ(sent.channel_id(), "c1");
  EXPECT_EQ(sent.content(), "I can reproduce it");
  // The id was assigned by the server during the create, so equality here shows that the send used
  // the reply. The next check rules out that both are merely empty.
  EXPECT_EQ(sent.thread_id(), active().state().threadId().toStdString());
  EXPECT_FALSE(sent.thread_id().empty());
  // The client request id has to be a random (version 4) UUID; a string that does not parse would
  // give a null UUID and fail the comparison.
  EXPECT_EQ(QUuid::fromString(QString::fromStdString(sent.client_request_id())).version(),
            QUuid::Random);
  // The message comes back through the thread's stream; the field is emptied.
  ASSERT_TRUE(spinUntil(
      [&] { return texts("threadMessageContent") == QStringList{"I can reproduce it"}; }));
  EXPECT_EQ(item("threadMessageField")->property("text").toString(), "");
  EXPECT_EQ(texts("threadPanelTitle"), QStringList{"Login crash"});
  // The same field serves both modes, so its placeholder changes once the thread exists.
  EXPECT_EQ(item("threadMessageField")->property("placeholderText").toString(), "Message thread");
}

TEST_F(ThreadViewsTest, ASecondEnterDuringASendSendsOnceAndShiftEnterBreaksTheLine) {
  show(panelScene("c1"));
  // The values after the name are creation time, message count and last message time. The panel's
  // messages come from the store, which holds r1 and r2 for t1.
  testing::await(active().open(models::ThreadInfo{"t1", "m1", "Release plan", 1, 3, 1}));
  ASSERT_TRUE(spinUntil([&] { return all("threadMessage").size() == 2; }));
  EXPECT_EQ(texts("threadMessageAuthor"), (QStringList{"Bob", "Carol"}));
  EXPECT_EQ(texts("threadMessageTime").value(1), "03:49");  // 22:19 UTC at +05:30
  shoot("thread-panel-open");

  auto gate = std::make_shared<fake::CallGate>();
  // Holding the send keeps the panel in its sending state for as long as the checks need it.
  server().script(kSend, {.hold = gate});
  type("threadMessageField", "one");
  QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
  type("threadMessageField", "two");
  QTest::keyClick(window, Qt::Key_Return);
  // The second Enter only tests anything if the first send is already in flight, hence the wait
  // for the held call.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  EXPECT_FALSE(item("threadSendButton")->isEnabled());
  QTest::keyClick(window, Qt::Key_Return);  // while sending: a line break, no send
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return item("threadSendButton")->isEnabled(); }));
  // Counted only after the button is enabled again, when the first send is over and a second one
  // from the extra Enter would have been logged.
  ASSERT_EQ(server().callCount(kSend), 1);
  EXPECT_EQ(sends().front().content(), "one\ntwo");
  EXPECT_EQ(sends().front().thread_id(), "t1");

  // Only spaces: nothing is sent.
  item("threadMessageField")->setProperty("text", QStringLiteral("   "));
  // The button is used here instead of Enter, so the check for blank text is covered on that path
  // as well.
  click(item("threadSendButton"));
  QCoreApplication::processEvents();
  EXPECT_EQ(server().callCount(kSend), 1);
}

TEST_F(ThreadViewsTest, ADirectMessageOrAnUnknownChannelSendsNothingAndKeepsTheText) {
  // dm1 is known to be a direct message, while c-unknown was never added. An unknown channel might
  // be a direct message, so it is treated the same way.
  for (const char* channelId : {"dm1", "c-unknown"}) {
    SCOPED_TRACE(channelId);
    show(panelScene(channelId));
    active(QString::fromLatin1(channelId)).startCreating("m1", "parent");
    ASSERT_TRUE(spinUntil([&] { return item("threadMessageField") != nullptr; }));
    type("threadMessageField", "secret");
    // Enter and the button are both tried, since either could reach the send on its own.
    QTest::keyClick(window, Qt::Key_Return);
    click(item("threadSendButton"));
    QCoreApplication::processEvents();
    // The refusal has to come before the thread is created; stopping only the send would leave an
    // empty thread behind.
    EXPECT_EQ(server().callCount(kCreate), 0);
    EXPECT_EQ(server().callCount(kSend), 0);
    EXPECT_EQ(item("threadMessageField")->property("text").toString(), "secret");
    root.reset();
  }
}

TEST_F(ThreadViewsTest, FailuresShowTheirSnackAndKeepTheTexts) {
  struct Case {
    const char* name;
    std::string method;
    grpc::StatusCode code;
    std::string message;
    QString snack;
  };
  const std::vector<Case> cases = {
      {"create, with a message", kCreate, grpc::StatusCode::INVALID_ARGUMENT, "Name taken",
       "Name taken"},
      {"create, without one", kCreate, grpc::StatusCode::INTERNAL, "", "Failed to create thread"},
      {"send, with a message", kSend, grpc::StatusCode::PERMISSION_DENIED, "Slow down",
       "Slow down"},
      {"send, without one", kSend, grpc::StatusCode::INTERNAL, "", "Failed to send message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(panelScene("c1"));
    // The container lives through all the cases, so the previous one's state is still there:
    // create mode after a refused create, an open thread after a refused send.
    active().close();
    active().startCreating("m1", "parent");
    ASSERT_TRUE(spinUntil([&] { return item("threadNameField") != nullptr; }));
    type("threadNameField", "Name");
    type("threadMessageField", "Text");
    server().script(c.method, {.code = c.code, .message = c.message});
    // The spy is connected before the click, so a snack shown right away is counted too.
    QSignalSpy shown(SnackBarHost::instance(), &SnackBarHost::shown);
    click(item("threadSendButton"));
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 1; }));
    // The second argument of the signal carries the text.
    EXPECT_EQ(shown.first().at(1).toString(), c.snack);
    EXPECT_EQ(item("threadMessageField")->property("text").toString(), "Text");
    // A refused create leaves the panel in create mode with the name still typed in. After a
    // refused send the thread already exists, so there is no name left to keep and only the
    // message text is checked.
    if (c.method == kCreate) {
      EXPECT_TRUE(active().state().isCreating());
      EXPECT_EQ(item("threadNameField")->property("text").toString(), "Name");
    }
    // The attempt has to be finished before the scene is destroyed and the next case scripts its
    // own failure.
    ASSERT_TRUE(spinUntil([&] { return item("threadSendButton")->isEnabled(); }));
    root.reset();
  }
}

const QByteArray kPopoverScene = R"(
Item {
    anchors.fill: parent
    ChannelThreadsPopover { objectName: "popover"; x: 20; y: 20; channelId: "c1" }
}
)";

TEST_F(ThreadViewsTest, ThePopoverListsThreadsByRecencyFiltersByNameAndOpensOne) {
  show(kPopoverScene, 400, 520);
  ASSERT_TRUE(spinUntil([&] { return all("threadRow").size() == 3; }));
  // t2 comes first as the newest and is listed as "Thread" because its name is empty.
  EXPECT_EQ(texts("threadRowName"), (QStringList{"Thread", "Release plan", "Design review"}));
  // Only a count of one takes the singular; zero is written with the plural.
  EXPECT_EQ(texts("threadRowCount"), (QStringList{"1 message", "3 messages", "0 messages"}));
  shoot("threads-popover");

  // Upper case on purpose: the filter ignores case.
  type("threadsSearchField", "PLAN");
  ASSERT_TRUE(spinUntil([&] { return texts("threadRowName") == QStringList{"Release plan"}; }));
  // A lone space is a real filter and is not trimmed away. It keeps the two names that contain a
  // space and drops the unnamed thread.
  item("threadsSearchField")->setProperty("text", QStringLiteral(" "));
  ASSERT_TRUE(spinUntil([&] {
    return texts("threadRowName") == (QStringList{"Release plan", "Design review"});
  }));
  item("threadsSearchField")->setProperty("text", QStringLiteral("zzz"));
  ASSERT_TRUE(spinUntil([&] { return item("threadsEmptyText") != nullptr; }));
  EXPECT_EQ(texts("threadsEmptyText"), QStringList{"No threads match \"zzz\"."});
  item("threadsSearchField")->setProperty("text", QString());

  QObject* popover = root->findChild<QObject*>("popover");
  // The popover is a QML type, so its signal is connected by name through the string-based form.
  QSignalSpy closed(popover, SIGNAL(closeRequested()));
  ASSERT_TRUE(spinUntil([&] { return all("threadRow").size() == 3; }));
  // Row 1 in recency order is t1. The click must both ask for the popover to close and open that
  // thread in the channel's active state.
  click(all("threadRow").value(1));
  EXPECT_EQ(closed.count(), 1);
  ASSERT_TRUE(spinUntil([&] { return active().state().threadId() == "t1"; }));
}

TEST_F(ThreadViewsTest, ThePopoverShowsLoadingTheErrorCardOrItsEmptyText) {
  auto gate = std::make_shared<fake::CallGate>();
  // The list is requested when the popover first reads the provider, so every scripted reply in
  // this test is set before its scene is shown.
  server().script(kList, {.hold = gate});
  show(kPopoverScene, 400, 520);
  ASSERT_TRUE(spinUntil([&] { return item("threadsLoading") != nullptr; }));
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return all("threadRow").size() == 3; }));
  root.reset();
  // The container keeps the loaded state when the scene goes. Invalidating it makes the next scene
  // load again and meet the reply scripted for it.
  container->invalidate(channelThreadsProvider("c1"));

  server().script(kList, {.code = grpc::StatusCode::UNAVAILABLE, .message = "down"});
  show(kPopoverScene, 400, 520);
  ASSERT_TRUE(spinUntil([&] { return item("threadsErrorCard") != nullptr; }));
  EXPECT_EQ(item("threadsErrorCard")->property("title").toString(), "Could not load threads");
  EXPECT_EQ(item("threadsErrorCard")->property("message").toString(),
            "gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)");
  shoot("threads-popover-error");
  root.reset();
  container->invalidate(channelThreadsProvider("c1"));

  server().extension<fake::FakeChatStore>().with(
      [](fake::FakeChatStore::Data& d) { d.threads.clear(); });
  show(kPopoverScene, 400, 520);
  ASSERT_TRUE(spinUntil([&] { return item("threadsEmptyText") != nullptr; }));
  EXPECT_EQ(texts("threadsEmptyText"),
            QStringList{"No threads yet. Right-click a message to start one."});
  shoot("threads-popover-empty");
}

TEST_F(ThreadViewsTest, ThePopoverOpensUnderItsAnchorAndStaysInsideTheWindow) {
  struct Case {
    const char* name;
    QSize window;
    QRect anchor;
    QPoint at;
  };
  // The expected points fit a popover of 360 by 480 whose right edge meets the anchor's, 4 below
  // it and at least 8 from the window's edges. In the first case that is 500 + 32 - 360 = 172 and
  // 40 + 32 + 4 = 76. At the right edge 640 is pulled back to 1000 - 360 - 8 = 632, and at the
  // bottom 796 becomes 800 - 480 - 8 = 312. When the popover does not fit at all, the left and top
  // margins win, giving 8, 8.
  const std::vector<Case> cases = {
      {"under the anchor's right edge", {1000, 800}, {500, 40, 32, 32}, {172, 76}},
      {"at the left edge", {1000, 800}, {10, 40, 32, 32}, {8, 76}},
      {"at the right edge", {1000, 800}, {968, 40, 32, 32}, {632, 76}},
      {"at the bottom edge", {1000, 800}, {500, 760, 32, 32}, {172, 312}},
      {"on a screen smaller than the popover", {300, 400}, {250, 10, 32, 32}, {8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray body =
        "Item { anchors.fill: parent\n"
        "  ThreadsPopoverOpener { id: opener; objectName: \"opener\" }\n"
        "  Rectangle { objectName: \"anchor\"; x: " +
        QByteArray::number(c.anchor.x()) + "; y: " + QByteArray::number(c.anchor.y()) +
        "; width: 32; height: 32; color: \"red\" }\n}";
    show(body, c.window.width(), c.window.height());
    QObject* opener = root->findChild<QObject*>("opener");
    QQuickItem* anchor = item("anchor");
    ASSERT_NE(anchor, nullptr);
    bool opened = false;
    // The opener is a QML object with no C++ type here, so open is invoked by name and its result
    // is written into opened.
    QMetaObject::invokeMethod(opener, "open", Q_RETURN_ARG(bool, opened),
                              Q_ARG(QQuickItem*, anchor), Q_ARG(QString, QStringLiteral("c1")));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(spinUntil([&] { return item("channelThreadsPopover") != nullptr; }));
    // Mapped to scene coordinates, so the check does not depend on which item the popover is
    // parented to.
    EXPECT_EQ(item("channelThreadsPopover")->mapToScene({0, 0}).toPoint(), c.at);
    if (c.window.width() == 1000 && c.anchor.y() == 40 && c.anchor.x() == 500) {
      ASSERT_TRUE(spinUntil([&] { return all("threadRow").size() == 3; }));
      shoot("threads-popover-anchored");
    }
    // A tap outside closes it.
    QSignalSpy closed(opener, SIGNAL(closed()));
    // The bottom left corner at x = 2 lies outside the popover in every case, because the popover
    // never starts left of x = 8.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(2, c.window.height() - 2));
    ASSERT_TRUE(spinUntil([&] { return closed.count() == 1; }));
    root.reset();
  }
}

// m1 has two threads in the store and m7 has none, so one indicator has links to show and the
// other has nothing.
const QByteArray kIndicatorScene = R"(
Column {
    x: 16; y: 16; spacing: 12; width: 388
    ThreadIndicatorButton { objectName: "ind1"; channelId: "c1"; parentMessageId: "m1"; width: parent.width }
    ThreadIndicatorButton { objectName: "ind2"; channelId: "c1"; parentMessageId: "m7"; width: parent.width }
}
)";

TEST_F(ThreadViewsTest, TheIndicatorShowsAParentsThreadsInRecencyOrderAndRebuildsOnlyOnChange) {
  show(kIndicatorScene);
  ASSERT_TRUE(spinUntil([&] { return all("threadLink").size() == 2; }));
  EXPECT_EQ(texts("threadLinkName"), (QStringList{"Thread", "Release plan"}));
  EXPECT_EQ(texts("threadLinkCount"), (QStringList{"1 message", "3 messages"}));
  // An indicator without threads hides itself instead of showing an empty row.
  EXPECT_FALSE(root->findChild<QQuickItem*>("ind2")->isVisible());
  QObject* model = root->findChild<QQuickItem*>("ind1")->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  // Taken as a baseline, since the number of rebuilds during the first load is not what this test
  // is about.
  const int rebuilds = model->property("rebuilds").toInt();

  // Another parent's thread changes: no rebuild here.
  threads().apply({models::ThreadEventKind::updated,
                   models::ThreadInfo{"t3", "m2", "Design review v2", 1, 5, 1'700'000'050'000},
                   {}});
  // Gives a queued rebuild the chance to run, so that the unchanged counter below means something.
  QCoreApplication::processEvents();
  EXPECT_EQ(model->property("rebuilds").toInt(), rebuilds);
  // Its own thread's count changes: rebuilt.
  threads().apply({models::ThreadEventKind::updated,
                   models::ThreadInfo{"t1", "m1", "Release plan", 1, 4, 1'700'000'100'000},
                   {}});
  // Only t1's count goes from 3 to 4 while its time stays the same, so the order holds and the
  // counter may rise by exactly one.
  ASSERT_TRUE(spinUntil([&] { return model->property("rebuilds").toInt() == rebuilds + 1; }));
  EXPECT_EQ(texts("threadLinkCount"), (QStringList{"1 message", "4 messages"}));
  shoot("thread-indicator");

  click(all("threadLink").value(1));
  ASSERT_TRUE(spinUntil([&] { return active().state().threadId() == "t1"; }));
}

TEST_F(ThreadViewsTest, AnAccountSwitchRebuildsEveryChannelsThreadStates) {
  // Both handles stay in scope to the end of the test, so the states are replaced even though
  // something is still holding them.
  auto heldThreads = container->hold(channelThreadsProvider("c1"));
  auto heldActive = container->hold(activeThreadProvider("c1"));
  // The old states are first moved away from their initial values, one loaded and the other in
  // create mode. Finding them loading and closed afterwards then shows that they are new.
  ASSERT_TRUE(spinUntil([&] { return threads().state().count() == 3; }));
  active().startCreating("m1", "parent");
  // Kept only to compare addresses; the objects may be gone after the reset, so these pointers
  // must not be dereferenced.
  const QObject* oldThreads = &threads();
  const QObject* oldActive = &active();
  AccountScope::resetAccountScopedState(*container);
  EXPECT_NE(&threads(), oldThreads);
  EXPECT_NE(&active(), oldActive);
  EXPECT_TRUE(active().state().isClosed());
  EXPECT_TRUE(threads().state().isLoading);
}

}  // namespace
}  // namespace marlune
