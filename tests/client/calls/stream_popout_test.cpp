// Stream pop-out windows: the built client started as window processes on the
// test X server (title, frame, the desktop's close, a death, a new process for
// a new open, leaving voice closing them all, a stranger on the channel), and
// the window's own view offscreen with a fake clock (the chrome bar's hide,
// closing itself), with a screenshot.
#include "features/voice/state/stream_popout.h"
#include "core/services/desktop/extra_windows.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "features/voice/presentation/remote_video_view.h"
#include "features/voice/presentation/stream_popout_qml.h"
#include "features/voice/state/voice_providers.h"
#include "net_test_support.h"
#include "spin_until.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLocalSocket>
#include <QQmlComponent>
#include <QSignalSpy>

#include <signal.h>
#include <sys/types.h>

#include <optional>

// Xlib's macros after every other header.
#include "test_paths.h"
#include "x_test_display.h"

namespace marlune::voice {
namespace {

using marlune::testing::spinUntil;
using marlune::testing::TestDisplay;
using marlune::testing::XWindowSeen;

// Signal 0 delivers nothing and just asks whether the process can be signalled. Zero and negative
// pids count as gone before kill is reached, since kill(0) would address this process's own group
// and kill(-1) every process it may signal. A child that has exited but has not been reaped still
// answers 0, so callers poll this instead of asking once.
bool processGone(qint64 pid) {
  return pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0;
}

// Starts real window processes, so its tests need an X server. A fresh provider container per test
// gives a fresh notifier and host, which is why the first window of a test can be expected to have
// id 1.
class StreamPopoutProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    displayName = qEnvironmentVariable("MARLUNE_TEST_X_DISPLAY");
    if (displayName.isEmpty()) {
      GTEST_SKIP() << "no test X server (MARLUNE_TEST_X_DISPLAY): run under scripts/test-session";
    }
    // Made after the skip above. A skipped test still runs TearDown, and there a null display
    // means that the environment was left alone.
    display = std::make_unique<TestDisplay>(displayName);
    ASSERT_TRUE(display->ok());
    // The window processes draw on the test X server.
    savedPlatform = qgetenv("QT_QPA_PLATFORM");
    // Both old values are read before either variable is overwritten, because TearDown writes them
    // back for the tests that follow in this process.
    savedDisplay = qgetenv("DISPLAY");
    // Child processes inherit these variables, so they must be set before a test opens its first
    // window.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", displayName.toLocal8Bit());
    container = std::make_unique<state::ProviderContainer>();
    // ExtraWindowHost takes its program path at construction, as the test without a fixture below
    // shows, so the path is put in place before a test first reaches for host() or popouts().
    container->read(extraWindowsProvider).program =
        QString::fromUtf8(::marlune::testing::builtFile(MARLUNE_APP_PATH));
  }
  void TearDown() override {
    // The container goes first, while the X connection and the changed environment are still in
    // place.
    container.reset();
    // After a skip the saved values are empty, and writing them back would blank both variables.
    if (display) {
      qputenv("QT_QPA_PLATFORM", savedPlatform);
      qputenv("DISPLAY", savedDisplay);
    }
  }
  StreamPopoutNotifier& popouts() { return container->read(streamPopoutProvider); }
  ExtraWindowHost& host() { return container->read(extraWindowsProvider).host(); }
  // Waits for the open to finish and returns the window id. An empty result is reported with
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. The 0
  // returned then matches no window, as the ids seen here begin at 1.
  qint64 open(const QString& userId, const QString& name) {
    const auto id = testing::await(popouts().openPopout(userId, name, false));
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  // The window of pop-out `id` once the desktop shows it.
  std::optional<XWindowSeen> shown(qint64 id, const QString& title) {
    std::optional<XWindowSeen> seen;
    const qint64 pid = host().processId(id);
    // The title belongs to the condition: a window that appears before its title is set keeps the
    // wait going. The pid is looked up once before the loop, so the id must belong to a running
    // window at the time of the call.
    const bool ok = spinUntil([&] {
      seen = display->windowOf(pid);
      return seen && seen->title == title;
    });
    // On a timeout `seen` may hold a window with another title, so it is dropped instead of
    // returned.
    return ok ? seen : std::nullopt;
  }

  QString displayName;
  QByteArray savedPlatform;
  QByteArray savedDisplay;
  std::unique_ptr<TestDisplay> display;
  std::unique_ptr<state::ProviderContainer> container;
};

// Follows one participant through open, reopen, close, open again and sudden death. The ids go 1,
// 1, 2: reopening keeps the id, and a window opened after a close gets a new one.
TEST_F(StreamPopoutProcessTest, OpensTitledAtItsFrameAndTheDesktopsCloseForgetsIt) {
  const qint64 first = open(QStringLiteral("u-ada"), QStringLiteral("Ada"));
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(popouts().isOpen(QStringLiteral("u-ada")));
  const auto window = shown(first, QStringLiteral("Stream: Ada"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->frame, QRect(120, 120, 960, 600));
  // Read while the window is open, because after the close its id has left the host and the test
  // still has to check that this very process ended.
  const qint64 pid = host().processId(first);

  // Opening the same participant again brings the same window forward.
  EXPECT_EQ(open(QStringLiteral("u-ada"), QStringLiteral("Ada")), first);
  // A single id in the host shows that the second open started no further window.
  EXPECT_EQ(host().windowIds(), QList<qint64>{first});

  // The desktop's close button: the window says "popout_closed" and goes.
  display->requestClose(window->id);
  // The notifier's entry and the process end separately, so they get separate waits: first the
  // participant is forgotten, then the host drops the id and the process exits.
  ASSERT_TRUE(spinUntil([&] { return !popouts().isOpen(QStringLiteral("u-ada")); }));
  ASSERT_TRUE(spinUntil([&] { return host().windowIds().isEmpty() && processGone(pid); }));

  // A new open starts a new process.
  const qint64 second = open(QStringLiteral("u-ada"), QStringLiteral("Ada"));
  EXPECT_EQ(second, 2);
  ASSERT_TRUE(shown(second, QStringLiteral("Stream: Ada")));
  EXPECT_NE(host().processId(second), pid);

  // One that dies counts as closed too.
  const qint64 secondPid = host().processId(second);
  ::kill(static_cast<pid_t>(secondPid), SIGKILL);
  // SIGKILL cannot be caught, so this window has no chance to send its own "popout_closed". The
  // entry can go only because the end of the process is noticed on this side.
  ASSERT_TRUE(spinUntil([&] { return popouts().state().windowIds.isEmpty(); }));
}

TEST_F(StreamPopoutProcessTest, LeavingVoiceClosesEveryPopout) {
  const qint64 ada = open(QStringLiteral("u-ada"), QStringLiteral("Ada"));
  const qint64 bob = open(QStringLiteral("u-bob"), QStringLiteral("Bob"));
  ASSERT_TRUE(shown(ada, QStringLiteral("Stream: Ada")));
  ASSERT_TRUE(shown(bob, QStringLiteral("Stream: Bob")));
  // Both pids are kept before leaving, since the host forgets them together with the windows.
  const qint64 adaPid = host().processId(ada);
  const qint64 bobPid = host().processId(bob);
  EXPECT_EQ(popouts().state().userIds(), (QStringList{"u-ada", "u-bob"}));

  // When this wait ends, just the first window is certain to be forgotten. The second entry, the
  // processes and the host's list may lag behind, so they are polled below.
  testing::await(container->read(voiceStateProvider).leaveChannel(true));
  // Closed one after the other: the first entry goes at once.
  EXPECT_FALSE(popouts().isOpen(QStringLiteral("u-ada")));
  ASSERT_TRUE(spinUntil([&] { return popouts().state().windowIds.isEmpty(); }));
  ASSERT_TRUE(spinUntil([&] { return processGone(adaPid) && processGone(bobPid); }));
  ASSERT_TRUE(spinUntil([&] { return host().windowIds().isEmpty(); }));
}

TEST_F(StreamPopoutProcessTest, AStrangerOnTheChannelIsRefused) {
  const qint64 ada = open(QStringLiteral("u-ada"), QStringLiteral("Ada"));
  ASSERT_TRUE(shown(ada, QStringLiteral("Stream: Ada")));
  // This process was not started as window `ada` and has no token.
  for (const QByteArray& token : {QByteArray("guess"), QByteArray()}) {
    // A new socket per token, because the other end is expected to drop the connection after a
    // refused hello.
    QLocalSocket stranger;
    // The channel's path is derived from the pid of the process that owns the host, which here is
    // the test itself.
    stranger.connectToServer(extra_windows::channelPath(QCoreApplication::applicationPid()));
    ASSERT_TRUE(stranger.waitForConnected(20000));
    // The id is that of a window that is really open, so the token is the one thing wrong with
    // this hello. JSON numbers are doubles, hence the cast.
    const QJsonObject hello{{QStringLiteral("t"), QStringLiteral("hello")},
                            {QStringLiteral("id"), static_cast<double>(ada)},
                            {QStringLiteral("token"), QString::fromLatin1(token)}};
    stranger.write(QJsonDocument(hello).toJson(QJsonDocument::Compact) + '\n');
    // Sent right behind the hello without waiting for an answer. If lines already buffered were
    // still carried out after the refusal, this call would remove Ada's entry and the check after
    // the loop would fail. Messages are separated by a newline.
    stranger.write(R"({"t":"call","seq":1,"name":"popout_closed","args":{"userId":"u-ada"}})"
                   "\n");
    stranger.flush();
    // The test does not close the socket itself, so reaching this state means that the host hung
    // up.
    ASSERT_TRUE(spinUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
  }
  EXPECT_TRUE(popouts().isOpen(QStringLiteral("u-ada")));
  // The real window must keep its connection too: refusing a stranger that uses its id may not
  // disturb it.
  EXPECT_TRUE(host().isConnected(ada));
  testing::await(popouts().closeAll());
}

// Needs no X server, since neither program can be started.
TEST(StreamPopoutOpen, AWindowThatCannotStartIsLoggedPassedOnAndNotRecorded) {
  const struct {
    const char* name;
    QString program;
  } cases[] = {
      {"no program", QString()},
      {"a program that does not exist", QStringLiteral("/nonexistent/marlune_app")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the notifier that is built on it, so it is destroyed after it.
    ExtraWindowHost host(c.program);
    QStringList lines;
    StreamPopoutNotifier popouts(host, [&](const QString& text, int level, const QString& error) {
      // Level and text are joined into one string, so a failure logged at level 1000 reads "1000
      // openPopout failed for u-ada". Comparing the whole list also proves that it was logged
      // once.
      lines << QString::number(level) + QStringLiteral(" ") + text;
      EXPECT_FALSE(error.isEmpty());
    });
    // The failure has to reach the caller as an exception as well as the log.
    EXPECT_THROW(
        testing::await(popouts.openPopout(QStringLiteral("u-ada"), QStringLiteral("Ada"), false)),
        WindowChannelError);
    EXPECT_EQ(lines, QStringList{"1000 openPopout failed for u-ada"});
    EXPECT_FALSE(popouts.isOpen(QStringLiteral("u-ada")));
    // Closing a participant without a window does nothing.
    testing::await(popouts.closePopout(QStringLiteral("u-ada")));
    EXPECT_TRUE(host.windowIds().isEmpty());
  }
  // The start text keeps its keys in this order.
  EXPECT_EQ(
      StreamPopoutNotifier::startText(QStringLiteral("u-1"), QStringLiteral("Ada \"A\""), true),
      QStringLiteral(R"({"userId":"u-1","username":"Ada \"A\"","isScreenShare":true})"));
}

// ----- the window's own view, offscreen -----

class StreamPopoutViewTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  // The default sources must be set before show(), because the video view is created inside the
  // QML and gets no sources from the test directly. The pull function captures this fixture, so
  // TearDown has to take it out again.
  void SetUp() override {
    RemoteVideoView::setDefaultSources({.pull =
                                            [this](const QString& id, std::vector<std::uint8_t>*) {
                                              pulled << id;
                                              // Hands out the waiting frame once and leaves
                                              // nothing behind, so later pulls come back empty
                                              // until a test sets `frame` again.
                                              return std::exchange(frame, std::nullopt);
                                            },
                                        .scheduler = &clock,
                                        .console = [](const QString&) {}});
  }
  void show(const QVariantMap& start) {
    // The null first argument stands for a window without a main window to report to. A start map
    // without "userId" yields an empty id.
    controller =
        std::make_unique<StreamPopoutController>(nullptr, start.value("userId").toString(), clock);
    QQmlComponent component(
        &engine, QUrl(QStringLiteral(
                     "qrc:/qt/qml/Marlune/features/voice/presentation/StreamPopoutApp.qml")));
    // The start values double as the QML root's initial properties, with the controller added
    // under its own key.
    QVariantMap properties = start;
    properties.insert(QStringLiteral("windowController"), QVariant::fromValue(controller.get()));
    root.reset(component.createWithInitialProperties(properties));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // A borrowed pointer into the object that `root` owns; it must not be used after root.reset().
    window = qobject_cast<QQuickWindow*>(root.get());
    window->setGeometry(120, 120, 960, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void TearDown() override {
    // The QML tree goes before the controller it points to, and the default sources are cleared
    // last, once no view is left to pull from them.
    root.reset();
    // processEvents does not carry out deferred deletions, so they are asked for by type.
    // Otherwise objects released with deleteLater could outlive the controller.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    controller.reset();
    RemoteVideoView::setDefaultSources({});
  }
  // A 16:9 picture: a blue field with a light band in its middle third.
  static DecodedVideoFrame picture() {
    DecodedVideoFrame f;
    f.width = 320;
    f.height = 180;
    // Four bytes per pixel: 320 * 180 * 4 = 230400.
    f.bytes.resize(static_cast<std::size_t>(f.width * f.height * 4));
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        // Rows lie one after the other without padding: pixel x = 1, y = 1 starts at (320 + 1) * 4
        // = 1284.
        const std::size_t i = static_cast<std::size_t>((y * f.width + x) * 4);
        // Both comparisons are strict, so with a height of 180 the band covers rows 61 to 119.
        const bool band = y > f.height / 3 && y < 2 * f.height / 3;
        f.bytes[i] = band ? 230 : 40;
        f.bytes[i + 1] = band ? 230 : 90;
        f.bytes[i + 2] = band ? 230 : 200;
        f.bytes[i + 3] = 255;
      }
    }
    return f;
  }
  std::optional<DecodedVideoFrame> frame;
  QStringList pulled;
  // The bar's position in the window: 0 when fully shown, -64 when it has slid out at the top.
  qreal barTop() const { return item(QStringLiteral("chromeBar"))->y(); }

  // Declared before the controller that uses it, so it outlives it.
  FakeScheduler clock;
  std::unique_ptr<StreamPopoutController> controller;
};

TEST_F(StreamPopoutViewTest, TheBarHidesThreeSecondsAfterThePointerStops) {
  show({{"userId", "u-ada"}, {"username", "Ada Lovelace"}, {"isScreenShare", true}});
  EXPECT_EQ(texts(QStringLiteral("chromeBarName")), QStringList{"Ada Lovelace"});
  EXPECT_EQ(item(QStringLiteral("chromeBarIcon"))->property("kind").toString(), "screen");
  EXPECT_EQ(barTop(), 0);
  EXPECT_EQ(texts(QStringLiteral("remoteVideoStatus")), QStringList{"Waiting for keyframe..."});
  marlune::testing::saveArtifact(window, QStringLiteral("stream-popout-waiting"));
  // One millisecond short of the limit and then the last one, which pins the hide to the exact
  // moment.
  clock.advance(StreamPopoutController::kChromeHideMs - 1);
  EXPECT_TRUE(controller->chromeVisible());
  clock.advance(1);
  EXPECT_FALSE(controller->chromeVisible());
  // The controller's flag follows the fake clock, but the bar's slide does not, so its end
  // position is waited for in real time.
  ASSERT_TRUE(spinUntil([&] { return barTop() == -64; }));

  // One movement brings it back for another 3 s.
  QTest::mouseMove(window, QPoint(400, 300));
  ASSERT_TRUE(spinUntil([&] { return controller->chromeVisible(); }));
  // The full time has to pass again, counted from the movement and not from what was left before.
  clock.advance(StreamPopoutController::kChromeHideMs - 1);
  EXPECT_TRUE(controller->chromeVisible());
  clock.advance(1);
  EXPECT_FALSE(controller->chromeVisible());

  // The participant's frames, letterboxed, once one arrives.
  QTest::mouseMove(window, QPoint(420, 310));
  ASSERT_TRUE(spinUntil([&] { return controller->chromeVisible() && barTop() == 0; }));
  auto* video = qobject_cast<RemoteVideoView*>(item(QStringLiteral("popoutVideo")));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->fit(), RemoteVideoView::Contain);
  frame = picture();
  ASSERT_TRUE(spinUntil([&] {
    // The view polls on the fake clock. Without this step inside the loop no pull would happen,
    // however long the test waits.
    clock.advance(RemoteVideoView::kPollMs);
    return video->hasImage();
  }));
  // How many polls the loop took is not fixed, so the id is looked for in the list instead of
  // comparing the whole list.
  EXPECT_TRUE(pulled.contains(QStringLiteral("u-ada")));
  marlune::testing::saveArtifact(window, QStringLiteral("stream-popout-window"));
}

// With an empty map the QML falls back to its defaults: an empty name, and the camera icon because
// isScreenShare is not set.
TEST_F(StreamPopoutViewTest, AStartTextWithoutFieldsAndClosingWithoutAMainWindow) {
  show({});
  EXPECT_EQ(texts(QStringLiteral("chromeBarName")), QStringList{""});
  EXPECT_EQ(item(QStringLiteral("chromeBarIcon"))->property("kind").toString(), "camera");
  // Connected before the click so that the signal cannot be missed.
  QSignalSpy closed(controller.get(), &StreamPopoutController::windowClosed);
  click(item(QStringLiteral("chromeBarClose")));
  ASSERT_TRUE(spinUntil([&] { return closed.count() == 1; }));
  // The desktop's close goes the same way, once.
  window->close();
  QCoreApplication::processEvents();
  // Still 1: a close request after the button was used must not announce the closing a second
  // time.
  EXPECT_EQ(closed.count(), 1);
  // The close event was turned down, so the window stays up.
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace marlune::voice
