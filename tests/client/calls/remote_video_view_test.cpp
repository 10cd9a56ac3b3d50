// The remote video view: its on-screen, fit and text rules as tables, and the
// view in a window with a scripted frame source and a fake clock: pulls only
// while shown and on screen, a keyframe asked for once on return, the paused
// and waiting panels, the malformed-frame line once per sender, and a frame
// drawn through the scene graph.
#include "features/voice/presentation/remote_video_view.h"
#include "core/services/api/connectivity.h"
#include "core/utils/scheduler.h"
#include "spin_until.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <deque>
#include <stdexcept>

namespace marlune::voice {
namespace {

using marlune::testing::spinUntil;

TEST(RemoteVideoRules, OnScreenFollowsTheBoxTheViewportAndTheWindow) {
  const QSizeF box(100, 50);
  const QSizeF win(800, 600);
  struct Case {
    const char* what;
    VideoViewPlacement placement;
    bool onScreen;
  };
  const Case cases[] = {
      {"not laid out yet", {}, true},
      {"empty box", {.size = QSizeF(0, 50), .inWindow = {0, 0, 0, 50}, .windowSize = win}, false},
      {"inside the window", {.size = box, .inWindow = {10, 10, 100, 50}, .windowSize = win}, true},
      {"right of the window",
       {.size = box, .inWindow = {800, 10, 100, 50}, .windowSize = win},
       false},
      {"touching the top edge from above",
       {.size = box, .inWindow = {10, -50, 100, 50}, .windowSize = win},
       false},
      {"one pixel inside the top edge",
       {.size = box, .inWindow = {10, -49, 100, 50}, .windowSize = win},
       true},
      {"window size unknown", {.size = box, .inWindow = {5000, 5000, 100, 50}}, true},
      {"scrolled below the viewport",
       {.size = box,
        .inViewport = QRectF(0, 300, 100, 50),
        .viewportSize = QSizeF(400, 300),
        .inWindow = {0, 10, 100, 50},
        .windowSize = win},
       false},
      {"partly in the viewport",
       {.size = box,
        .inViewport = QRectF(0, 280, 100, 50),
        .viewportSize = QSizeF(400, 300),
        .inWindow = {0, 10, 100, 50},
        .windowSize = win},
       true},
      {"in the viewport, viewport outside the window",
       {.size = box,
        .inViewport = QRectF(0, 0, 100, 50),
        .viewportSize = QSizeF(400, 300),
        .inWindow = {0, 700, 100, 50},
        .windowSize = win},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(videoViewOnScreen(c.placement), c.onScreen) << c.what;
  }
}

TEST(RemoteVideoRules, FramesAreLetterboxedOrCropped) {
  struct Case {
    VideoFit fit;
    QSizeF box, frame;
    QRectF target, source;
  };
  const Case cases[] = {
      {VideoFit::contain, {320, 320}, {1920, 1080}, {0, 70, 320, 180}, {0, 0, 1920, 1080}},
      {VideoFit::contain, {400, 100}, {160, 90}, {111.11111, 0, 177.77778, 100}, {0, 0, 160, 90}},
      {VideoFit::cover, {320, 320}, {1920, 1080}, {0, 0, 320, 320}, {420, 0, 1080, 1080}},
      {VideoFit::cover, {160, 90}, {160, 90}, {0, 0, 160, 90}, {0, 0, 160, 90}},
      {VideoFit::contain, {0, 0}, {160, 90}, {0, 0, 0, 0}, {0, 0, 160, 90}},
  };
  for (const Case& c : cases) {
    const FramePlacement at = placeFrame(c.fit, c.box, c.frame);
    for (auto [got, want] : {std::pair{at.target, c.target}, std::pair{at.source, c.source}}) {
      EXPECT_NEAR(got.x(), want.x(), 1e-3);
      EXPECT_NEAR(got.y(), want.y(), 1e-3);
      EXPECT_NEAR(got.width(), want.width(), 1e-3);
      EXPECT_NEAR(got.height(), want.height(), 1e-3);
    }
  }
}

TEST(RemoteVideoRules, TextsOfTheWaitingPanelAndTheDroppedFrame) {
  EXPECT_EQ(videoWaitingText("Decode error", "Waiting for keyframe..."), "Decode error");
  EXPECT_EQ(videoWaitingText("", "Waiting for keyframe..."), "Waiting for keyframe...");
  EXPECT_EQ(videoWaitingText("", ""), "Connecting...");
  EXPECT_EQ(malformedFrameLine(640, 360, 921599),
            "RemoteVideoView: dropping malformed frame (640x360, bytes=921599, expected=921600)");
}

// Frames handed out in order; an empty slot is an empty pull.
struct ScriptedFrames {
  std::deque<std::optional<DecodedVideoFrame>> queue;
  std::vector<QString> pulls;
  bool throwNext = false;
  std::optional<DecodedVideoFrame> pull(const QString& userId) {
    pulls.push_back(userId);
    if (throwNext) {
      throwNext = false;
      throw std::runtime_error("engine fault");
    }
    if (queue.empty()) return std::nullopt;
    auto next = std::move(queue.front());
    queue.pop_front();
    return next;
  }
};

// `shortBy` bytes fewer than width × height × 4.
DecodedVideoFrame solid(int w, int h, QColor color, std::size_t shortBy = 0) {
  DecodedVideoFrame f{w, h, {}};
  f.bytes.resize(std::size_t(w) * h * 4 - shortBy);
  for (std::size_t i = 0; i + 3 < f.bytes.size(); i += 4) {
    f.bytes[i] = color.red();
    f.bytes[i + 1] = color.green();
    f.bytes[i + 2] = color.blue();
    f.bytes[i + 3] = 255;
  }
  return f;
}

class RemoteVideoViewTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  void SetUp() override {
    RemoteVideoView::setDefaultSources(
        {.pull = [this](const QString& id, std::vector<std::uint8_t>*) { return frames.pull(id); },
         .scheduler = &clock,
         .console = [this](const QString& line) { lines << line; }});
  }
  void TearDown() override {
    root.reset();
    // Delegates go by deferred deletion; they must go before the fake clock.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    RemoteVideoView::setDefaultSources({});
  }
  // A list whose first row is the view; the rows below let it scroll away.
  void show(const QByteArray& viewProps) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 360; height: 300; visible: true; "
        "color: 'black'\n"
        "Flickable { objectName: 'list'; anchors.fill: parent; contentHeight: 1200\n"
        "  RemoteVideoView { objectName: 'video'; x: 20; y: 20; width: 320; height: 180; "
        "  userId: 'u1'; " +
            viewProps + " } } }",
        QUrl(QStringLiteral("qrc:/remote_video_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    view = root->findChild<RemoteVideoView*>("video");
    ASSERT_NE(view, nullptr);
    keyframes = std::make_unique<QSignalSpy>(view, &RemoteVideoView::keyframeNeeded);
  }
  void tickOnce() {
    clock.advance(RemoteVideoView::kPollMs);
    QCoreApplication::processEvents();
  }
  // Ticks until the last accepted frame is on the scene graph.
  void drawn() {
    ASSERT_TRUE(spinUntil([&] { return !view->framePending(); }));
  }
  QString shownText() const {
    QQuickItem* status = item("remoteVideoStatus");
    return status != nullptr ? status->property("text").toString() : QString();
  }

  FakeScheduler clock;
  ScriptedFrames frames;
  QStringList lines;
  RemoteVideoView* view = nullptr;
  std::unique_ptr<QSignalSpy> keyframes;
};

TEST_F(RemoteVideoViewTest, TheWaitingPanelShowsThePlaceholderThenTheStatusAndKeepsTheLastImage) {
  show("placeholderText: 'Loading stream'");
  EXPECT_EQ(shownText(), "Loading stream");
  EXPECT_TRUE(frames.pulls.empty());

  tickOnce();
  EXPECT_EQ(frames.pulls, std::vector<QString>{"u1"});
  EXPECT_EQ(shownText(), "Waiting for keyframe...");
  EXPECT_EQ(keyframes->count(), 1);

  frames.queue = {solid(160, 90, Qt::red)};
  tickOnce();
  drawn();
  EXPECT_TRUE(view->hasImage());
  EXPECT_EQ(item("remoteVideoWaiting"), nullptr);
  const QImage shot = window->grabWindow();
  EXPECT_EQ(shot.pixelColor(180, 110), QColor(Qt::red));
  // Contain: letterboxed inside the 320×180 box at 16:9, nothing drawn outside it.
  EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::black));
  marlune::testing::saveArtifact(window, "remote-video-frame");

  // Empty pulls keep the image and still ask for keyframes.
  tickOnce();
  tickOnce();
  EXPECT_TRUE(view->hasImage());
  EXPECT_EQ(keyframes->count(), 3);
  EXPECT_EQ(item("remoteVideoWaiting"), nullptr);

  // A failing pull shows "Decode error" only while there is no image.
  view->setUserId("u2");
  EXPECT_FALSE(view->hasImage());
  EXPECT_EQ(shownText(), "Loading stream");
  frames.throwNext = true;
  tickOnce();
  EXPECT_EQ(shownText(), "Decode error");
  EXPECT_EQ(frames.pulls.back(), "u2");
}

TEST_F(RemoteVideoViewTest, WithoutAPlaceholderItSaysConnecting) {
  show("");
  EXPECT_EQ(shownText(), "Connecting...");
  marlune::testing::saveArtifact(window, "remote-video-connecting");
}

TEST_F(RemoteVideoViewTest, ScrolledOutOfItsListItStopsPullingAndAsksOnceForAKeyframeOnReturn) {
  show("");
  tickOnce();
  const std::size_t pulled = frames.pulls.size();
  const int asked = keyframes->count();

  auto* list = root->findChild<QQuickItem*>("list");
  // Scrolled so that the view's bottom edge touches the viewport's top: out.
  list->setProperty("contentY", 200);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->isOnScreen());
  for (int i = 0; i < 5; ++i) tickOnce();
  EXPECT_EQ(frames.pulls.size(), pulled);
  EXPECT_EQ(keyframes->count(), asked);

  list->setProperty("contentY", 0);
  QCoreApplication::processEvents();
  frames.queue = {solid(160, 90, Qt::green)};
  tickOnce();
  // One keyframe request for the return, then the pull found a frame.
  EXPECT_EQ(keyframes->count(), asked + 1);
  EXPECT_EQ(frames.pulls.size(), pulled + 1);
  drawn();
  tickOnce();
  // An empty pull asks again (the signaling limits the requests).
  EXPECT_EQ(keyframes->count(), asked + 2);
}

TEST_F(RemoteVideoViewTest, AHiddenWindowPausesItAndAFocusedDialogDoesNot) {
  show("");
  api::AppVisibleNotifier visible(api::AppLifecycleState::resumed);
  visible.followWindow(window);
  view->followAppVisibility(&visible);
  ASSERT_TRUE(view->appActive());

  // Another window takes the focus: the tiles keep pulling.
  QQuickWindow dialog;
  dialog.resize(200, 120);
  dialog.show();
  dialog.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->appActive());
  tickOnce();
  EXPECT_EQ(frames.pulls.size(), 1u);
  dialog.close();

  // Minimised: the paused panel and no pulls.
  window->showMinimized();
  ASSERT_TRUE(spinUntil([&] { return !view->appActive(); }));
  EXPECT_NE(root->findChild<QQuickItem*>("remoteVideoPaused"), nullptr);
  EXPECT_TRUE(root->findChild<QQuickItem*>("remoteVideoPaused")->isVisible());
  const int asked = keyframes->count();
  for (int i = 0; i < 4; ++i) tickOnce();
  EXPECT_EQ(frames.pulls.size(), 1u);

  // Shown again: one keyframe request, then pulls.
  window->showNormal();
  ASSERT_TRUE(spinUntil([&] { return view->appActive(); }));
  frames.queue = {solid(32, 18, Qt::blue)};
  tickOnce();
  EXPECT_EQ(keyframes->count(), asked + 1);
  EXPECT_EQ(frames.pulls.size(), 2u);

  // The lifecycle's hidden state pauses it too.
  drawn();
  visible.onLifecycleStateChanged(api::AppLifecycleState::hidden);
  EXPECT_FALSE(view->appActive());
  EXPECT_TRUE(item("remoteVideoPaused") != nullptr);
  EXPECT_EQ(texts("remoteVideoPausedTitle"), QStringList{"Stream still running"});
  EXPECT_EQ(texts("remoteVideoPausedHint"), QStringList{"Preview paused to save resources."});
  marlune::testing::saveArtifact(window, "remote-video-paused");
}

TEST_F(RemoteVideoViewTest, AMalformedFrameIsDroppedAndLoggedOncePerSender) {
  show("");
  const DecodedVideoFrame bad = solid(640, 360, Qt::red, 1);
  ASSERT_EQ(bad.bytes.size(), 921599u);
  frames.queue = {bad, bad};
  tickOnce();
  tickOnce();
  EXPECT_EQ(lines, QStringList{"RemoteVideoView: dropping malformed frame (640x360, bytes=921599, "
                               "expected=921600)"});
  EXPECT_FALSE(view->hasImage());
  EXPECT_EQ(keyframes->count(), 0);
  EXPECT_EQ(shownText(), "Connecting...");

  view->setUserId("u2");
  frames.queue = {bad};
  tickOnce();
  EXPECT_EQ(lines.size(), 2);
}

}  // namespace
}  // namespace marlune::voice
