// The call view on screen over the container's voice session, roster and call
// view state, with scripted frames and a fake clock: the waiting view, the
// grid of four, the speaker, screen-share and direct-call layouts, the header,
// the controls' hiding and Control+H, and the stream menu with its volume row;
// screenshots of each.
#include "core/providers/api/api_providers.h"
#include "core/providers/voice/call_view.h"
#include "core/services/desktop/extra_windows.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/presentation/call_view_qml.h"
#include "features/calls/state/call_providers.h"
#include "features/voice/presentation/remote_video_view.h"
#include "features/voice/state/stream_popout.h"
#include "features/voice/state/voice_providers.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "shared/widgets/frame_ui.h"
#include "spin_until.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace marlune::calls {
namespace {

using marlune::testing::spinUntil;

// The notifiers' own state, set as their events would.
template <typename N, typename S>
struct StateOf : N {
  // Naming the inherited setState through this derived type passes the protected access check, and
  // the resulting member pointer belongs to N, so it applies to a plain notifier. No StateOf
  // object is ever created.
  static void set(N& notifier, S next) { (notifier.*(&StateOf::setState))(std::move(next)); }
};
void setVoice(voice::VoiceNotifier& n, voice::VoiceState s) {
  StateOf<voice::VoiceNotifier, voice::VoiceState>::set(n, std::move(s));
}
void setRoster(voice::VoiceSignalingNotifier& n, voice::VoiceSignalingState s) {
  StateOf<voice::VoiceSignalingNotifier, voice::VoiceSignalingState>::set(n, std::move(s));
}

// Id and name differ, so an expectation can tell which one is drawn: tile labels come from the id
// ("u2"), placeholder and notice texts from the name ("Bob").
voice::RemoteVoiceState person(const QString& id, const QString& name, bool video,
                               bool screen = false) {
  voice::RemoteVoiceState p;
  p.userId = id;
  p.username = name;
  p.isVideoEnabled = video;
  p.isScreenSharing = screen;
  return p;
}

// A frame of one colour per sender, so tiles tell senders apart.
voice::DecodedVideoFrame frameFor(const QString& userId) {
  static const QHash<QString, QColor> colours = {{"u2", QColor(0x3d, 0x7e, 0xc9)},
                                                 {"u3", QColor(0x5c, 0xa8, 0x6b)},
                                                 {"me", QColor(0xc9, 0x8a, 0x3d)}};
  const QColor c = colours.value(userId, Qt::gray);
  voice::DecodedVideoFrame f{64, 36, std::vector<std::uint8_t>(64 * 36 * 4)};
  // Four bytes a pixel: red, green, blue and full opacity. The shade rises from 0.6 at the left
  // edge to 1.0 at x = 63, so u2's blue of 201 runs from 120 to 201 and no channel can exceed its
  // byte.
  for (std::size_t i = 0; i < f.bytes.size(); i += 4) {
    const int x = int(i / 4) % 64;
    const double shade = 0.6 + 0.4 * x / 63.0;
    f.bytes[i] = std::uint8_t(c.red() * shade);
    f.bytes[i + 1] = std::uint8_t(c.green() * shade);
    f.bytes[i + 2] = std::uint8_t(c.blue() * shade);
    f.bytes[i + 3] = 255;
  }
  return f;
}

// Tests write states into the notifiers and read the result from the scene, which finds the same
// container through ProvidersQml. States may be set before or after show(); time moves when a test
// advances the clock, while drawing and server answers still take real time and need spinUntil.
class CallViewUiTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  void SetUp() override {
    fake::FakeApiServer& server = marlune::testing::processApiServer();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    // The server's user gets the same id and name as the signed-in user below, so both sides agree
    // on who "me" is.
    server.state().setUserBytes(me.SerializeAsString());
    // Both sets of providers have to be exposed before show() compiles QML that uses them.
    exposeCallProvidersToQml();
    voice::exposeVoiceProvidersToQml();
    // The source ignores the buffer it is given and has a frame for any id at every poll, so
    // whether a tile shows video depends on the view alone.
    voice::RemoteVideoView::setDefaultSources(
        {.pull = [](const QString& id, std::vector<std::uint8_t>*) { return frameFor(id); },
         .scheduler = &clock,
         .console = [](const QString&) {}});
    // QML creates these objects itself and cannot pass them a clock, so the defaults have to be in
    // place before show().
    ControlsAutoHide::setDefaultScheduler(&clock);
    // Wall time is a fixed base plus the fake clock, so one advance() moves both the header's tick
    // and the time it reads.
    CallDurationClock::setDefaultSources(&clock, [this] {
      return QDateTime::fromMSecsSinceEpoch(1'800'000'000'000 + clock.nowMs());
    });
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    // Goes straight to the signed-in state without a login request; the client was given the same
    // tokens above.
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
  }
  void TearDown() override {
    // The scene goes first, while the container and the clock it reads from still exist.
    root.reset();
    // Delegates go by deferred deletion; they must go before the fake clock.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // QML's pointer is cleared before the container it points to is destroyed.
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // These defaults outlive the fixture but refer to its clock, and one callback captures this,
    // so they are cleared before both go away. The theme is shared by the process too and returns
    // to dark for the next test.
    voice::RemoteVideoView::setDefaultSources({});
    ControlsAutoHide::setDefaultScheduler(nullptr);
    CallDurationClock::setDefaultSources(nullptr, {});
    ThemeQml::instance()->setDark(true);
  }

  voice::VoiceNotifier& voiceSession() { return container->read(voice::voiceStateProvider); }
  voice::VoiceSignalingNotifier& roster() { return container->read(voice::voiceSignalingProvider); }
  voice::CallViewNotifier& callView() { return container->read(voice::callViewProvider); }

  // Changes the voice state alone and contacts no server. It starts from the current state and so
  // keeps the other fields, but the three flags are overwritten on each call: a plain connect()
  // after connect(true) turns the camera off again.
  void connect(bool video = false, bool screen = false, bool speaking = false) {
    voice::VoiceState s = voiceSession().state();
    s.isConnected = true;
    s.currentChannelId = QStringLiteral("vc1");
    s.currentChannelName = QStringLiteral("Lounge");
    s.isVideoEnabled = video;
    s.isScreenSharing = screen;
    s.isSpeaking = speaking;
    setVoice(voiceSession(), s);
  }
  // Replaces the whole roster, so somebody left out of the list has left, and an id missing from
  // subscribed loses its subscription.
  void setPeople(std::vector<voice::RemoteVoiceState> people, QStringList subscribed,
                 std::optional<QString> speaker = std::nullopt) {
    setRoster(roster(), {std::move(people), std::move(subscribed), std::move(speaker)});
  }
  void show(int width = 1000, int height = 640) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n"
                          "CallView { objectName: 'view'; anchors.fill: parent; "
                          "channelName: 'Lounge' } }",
                      QUrl(QStringLiteral("qrc:/call_view_scene.qml")));
    // The root owns the window and everything in it; window, view and model are plain pointers
    // that become invalid once root is reset.
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    view = root->findChild<QQuickItem*>("view");
    model = view->property("model").value<CallViewModel*>();
    ASSERT_NE(model, nullptr);
  }
  // Frames drawn in every shown video tile.
  void frames() {
    // Advancing the clock makes the views poll, but drawing happens in real time, so each round
    // then waits until no visible tile has a frame pending.
    for (int i = 0; i < 3; ++i) {
      clock.advance(voice::RemoteVideoView::kPollMs);
      QCoreApplication::processEvents();
      ASSERT_TRUE(spinUntil([&] {
        for (auto* v : root->findChildren<voice::RemoteVideoView*>()) {
          if (v->isVisible() && v->framePending()) return false;
        }
        return true;
      }));
    }
  }
  QStringList tileLabels() { return texts("tileLabelText"); }

  FakeScheduler clock;
  std::unique_ptr<state::ProviderContainer> container;
  QQuickItem* view = nullptr;
  CallViewModel* model = nullptr;
};

TEST_F(CallViewUiTest, AloneTheWaitingViewThenTheSelfPreview) {
  show();
  // Not connected: no participants, no chip, the waiting view.
  EXPECT_EQ(model->participantCount(), 0);
  // item() yields null for a name that is not in the scene, which is how absence is checked here
  // and below.
  EXPECT_EQ(item("callParticipantChip"), nullptr);
  EXPECT_EQ(model->layout(), CallViewModel::Waiting);
  connect();
  // The local user alone without a camera still counts as waiting; the participant count has gone
  // from 0 to 1.
  EXPECT_EQ(model->layout(), CallViewModel::Waiting);
  EXPECT_EQ(texts("waitingTitle"), QStringList{"Waiting for others…"});
  EXPECT_EQ(texts("waitingHint"), QStringList{"Invite someone to join the call"});
  EXPECT_EQ(texts("callTitle"), QStringList{"Lounge"});
  EXPECT_EQ(texts("callParticipantCount"), QStringList{"1"});
  // Connecting by itself starts no timer, so without a start time the header shows zero.
  EXPECT_EQ(texts("callDuration"), QStringList{"00:00"});
  shoot("call-waiting");

  connect(true);
  // The camera is the one thing that changed: a lone local user with video moves from waiting to
  // the preview.
  EXPECT_EQ(model->layout(), CallViewModel::SelfPreview);
  frames();
  EXPECT_EQ(all("tileVideo").size(), 1);
  shoot("call-self-preview");
}

TEST_F(CallViewUiTest, AGridOfFourShowsVideoTheLoadOfferAndTheInitial) {
  connect();
  // The three people cover one tile content each: u2 has video and is subscribed, u3 has video
  // without a subscription, and the third has no video at all.
  setPeople({person("u2", "Bob", true), person("u3", "Carol", true),
             person("dave-the-long-id", "Dave", false)},
            {"u2"}, QStringLiteral("u2"));
  show(1000, 640);
  // Four participants with nobody sharing and speaker view off give the grid. Its columns follow
  // from 984 / 308 = 3.19, rounded up to 4.
  EXPECT_EQ(model->layout(), CallViewModel::Grid);
  EXPECT_EQ(model->participantCount(), 4);
  frames();
  // The grid's inner width of 984 makes 4 columns; the local tile first.
  EXPECT_EQ(tileLabels(), (QStringList{"me", "u2", "dave...g-id"}));
  // Four tiles, but three labels: Carol's tile shows the load offer in place of an id label. Video
  // plays for u2 alone, and the two initials belong to the local user and Dave.
  EXPECT_EQ(all("tileVideo").size(), 1);
  EXPECT_EQ(texts("streamPlaceholderText"), QStringList{"Carol has video on"});
  EXPECT_EQ(texts("streamPlaceholderHint"), QStringList{"Click to load"});
  EXPECT_EQ(all("tileInitial").size(), 2);
  EXPECT_EQ(all("tileSpeakerBadge").size(), 1);
  shoot("call-grid-four");

  // A click on the offer subscribes; the roster's answer brings the video.
  click(item("streamPlaceholderTile"));
  // The subscription travels through the notifier and may take a while to arrive, so the roster is
  // polled before frames are drawn.
  ASSERT_TRUE(spinUntil([&] { return roster().state().isSubscribedTo("u3"); }));
  frames();
  EXPECT_EQ(all("tileVideo").size(), 2);
}

TEST_F(CallViewUiTest, SpeakerScreenShareAndDirectCallLayouts) {
  connect();
  setPeople({person("u2", "Bob", true), person("u3", "Carol", true)}, {"u2", "u3"},
            QStringLiteral("u3"));
  // Speaker view can be chosen before the scene exists; the view picks the state up when it is
  // created.
  callView().toggleSpeakerView();
  show();
  ASSERT_EQ(model->layout(), CallViewModel::Speaker);
  frames();
  EXPECT_EQ(tileLabels(), (QStringList{"u3", "me", "u2"}));
  // The tip names what a click would switch to, not the layout on screen.
  EXPECT_EQ(item("callLayoutButton")->property("tip").toString(), "Grid View");
  shoot("call-speaker");

  // One sharer wins over speaker view: 70 % for the share, the others beside it.
  setPeople({person("u2", "Bob", false, true), person("u3", "Carol", true)}, {"u2", "u3"},
            QStringLiteral("u3"));
  ASSERT_EQ(model->layout(), CallViewModel::ScreenShare);
  frames();
  QQuickItem* strip = item("callStrip");
  ASSERT_NE(strip, nullptr);
  // The strip begins where the share's part ends: 1000 * 0.7 = 700, with one pixel allowed for
  // rounding.
  EXPECT_NEAR(strip->x(), view->width() * 0.7, 1);
  shoot("call-screen-share");

  // Two participants: the other fills the area, the local tile sits small on top.
  callView().toggleSpeakerView();
  // Removing u3 leaves two participants, which is what selects the direct call; switching speaker
  // view off does not do it by itself.
  setPeople({person("u2", "Bob", true)}, {"u2"});
  ASSERT_EQ(model->layout(), CallViewModel::DirectCall);
  frames();
  // The small local tile draws no label, so u2's is the only one although two tiles are shown.
  EXPECT_EQ(tileLabels(), QStringList{"u2"});
  const QList<QQuickItem*> tiles = all("callVideoTile");
  ASSERT_EQ(tiles.size(), 2);
  // Tiles come in the order of the layout rules, the main one first, so index 1 is the local tile.
  EXPECT_EQ(tiles[1]->width(), 160);
  EXPECT_EQ(tiles[1]->height(), 120);
  shoot("call-direct");
}

TEST_F(CallViewUiTest, TheControlsHideThreeSecondsAfterThePointerLeavesAndControlHToggles) {
  connect();
  show();
  auto* hide = root->findChild<ControlsAutoHide*>();
  ASSERT_NE(hide, nullptr);
  EXPECT_TRUE(hide->shown());
  // The countdown runs from the moment the view appears; no pointer movement is needed to start
  // it.
  clock.advance(ControlsAutoHide::kHideMs);
  EXPECT_FALSE(hide->shown());

  // A movement over the view shows them; resting on the bar keeps them.
  QQuickItem* bar = item("callControlsBar");
  ASSERT_NE(bar, nullptr);
  // Mouse events take window coordinates, so the centre of the bar is mapped out of the bar's own
  // system.
  const QPoint onBar = bar->mapToScene(QPointF(bar->width() / 2, bar->height() / 2)).toPoint();
  QTest::mouseMove(window, QPoint(200, 200));
  ASSERT_TRUE(spinUntil([&] { return hide->shown(); }));
  QTest::mouseMove(window, onBar);
  QCoreApplication::processEvents();
  // Three times the delay passes with the pointer at rest, so the bar is holding the controls open
  // and not just postponing the countdown once.
  clock.advance(ControlsAutoHide::kHideMs * 3);
  EXPECT_TRUE(hide->shown());
  QTest::mouseMove(window, QPoint(200, 100));
  QCoreApplication::processEvents();
  // Leaving the bar starts a full new delay: one millisecond short of it the controls are still
  // there, and the next one hides them.
  clock.advance(ControlsAutoHide::kHideMs - 1);
  EXPECT_TRUE(hide->shown());
  clock.advance(1);
  EXPECT_FALSE(hide->shown());

  // Control+H shows them (hiding again after 3 s) and hides them until the pointer moves.
  view->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(hide->shown());
  QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier);
  EXPECT_FALSE(hide->shown());
  // Hidden by the key, the controls do not come back as time passes, and the countdown begun by
  // the first key press has no further effect.
  clock.advance(ControlsAutoHide::kHideMs * 2);
  EXPECT_FALSE(hide->shown());
}

TEST_F(CallViewUiTest, TheHeaderCountsTheCallsDuration) {
  connect();
  show();
  callView().startTimer();
  // The view's notifier takes the real time; the header's clock is fake.
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
  // The start is set 3599 seconds before the fake clock's base, replacing the real time that
  // startTimer() stored.
  StateOf<voice::CallViewNotifier, voice::CallViewState>::set(
      callView(), callView().state().copyWith({}, {}, {}, start.addSecs(-3599)));
  // A new start time does not redraw the text by itself. It already lies 59:59 back, yet the
  // header keeps its old value until the tick is due.
  EXPECT_EQ(texts("callDuration"), QStringList{"00:00"});
  clock.advance(CallDurationClock::kTickMs - 1);
  EXPECT_EQ(texts("callDuration"), QStringList{"00:00"});
  clock.advance(1);
  // 3600 s after the start at the first tick (start was an hour less one second ago, plus one).
  EXPECT_EQ(texts("callDuration"), QStringList{"1:00:00"});
}

TEST_F(CallViewUiTest, TheStreamMenuOffersTheStreamsChoicesAndTheStoredVolume) {
  connect();
  setPeople({person("u2", "Bob", true), person("u3", "Carol", true)}, {"u2"});
  // Stored before the menu opens, under the key that userVolumeKey gives for u2, so the volume row
  // has to read it from the store: 0.5 becomes 50%.
  container->read(settingsStoreProvider).setDouble("user_volume_u2", 0.5);
  show();
  frames();
  QQuickItem* tile = nullptr;
  // The tile is found by its user id, so the test does not depend on where the grid places u2.
  for (QQuickItem* t : all("callVideoTile")) {
    if (t->property("userId").toString() == "u2") tile = t;
  }
  ASSERT_NE(tile, nullptr);
  // A point inside the tile in window coordinates. It is used again for the second right click,
  // which works because the same three participants keep the same grid.
  const QPoint at = tile->mapToScene(QPointF(40, 40)).toPoint();
  QTest::mouseClick(window, Qt::RightButton, {}, at);
  ASSERT_TRUE(spinUntil([&] { return item("userVolumePercent") != nullptr; }));
  EXPECT_EQ(texts("userVolumePercent"), QStringList{"50%"});
  QStringList labels;
  for (QQuickItem* e : all("streamMenuEntry")) labels << e->property("text").toString();
  EXPECT_EQ(labels, (QStringList{"Open in separate window", "Stop watching"}));
  shoot("call-stream-menu");

  // "Stop watching" unsubscribes and asks the pop-out windows to close it.
  QSignalSpy closes(StreamMenusQml::instance(), &StreamMenusQml::popoutCloseRequested);
  // Index 1 is "Stop watching", as the labels just checked show. QList's value() gives null
  // instead of failing hard if the entry is not there.
  click(all("streamMenuEntry").value(1));
  ASSERT_TRUE(spinUntil([&] { return !roster().state().isSubscribedTo("u2"); }));
  EXPECT_EQ(closes.count(), 1);

  // Not subscribed: load, or load and pop out (the window's name from the roster).
  QSignalSpy popouts(StreamMenusQml::instance(), &StreamMenusQml::popoutRequested);
  QTest::mouseClick(window, Qt::RightButton, {}, at);
  ASSERT_TRUE(spinUntil([&] { return all("streamMenuEntry").size() == 2; }));
  labels.clear();
  for (QQuickItem* e : all("streamMenuEntry")) labels << e->property("text").toString();
  EXPECT_EQ(labels, (QStringList{"Load stream", "Load and pop out"}));
  // This one choice has two effects, and both are checked: the subscription comes back and a
  // window is requested.
  click(all("streamMenuEntry").value(1));
  ASSERT_TRUE(spinUntil([&] { return roster().state().isSubscribedTo("u2"); }));
  ASSERT_EQ(popouts.count(), 1);
  EXPECT_EQ(popouts.at(0), (QVariantList{"u2", "Bob", false}));

  // A popped-out stream: its tile shows the notice and the menu brings it back.
  StreamMenusQml::instance()->setPoppedOut("u3", true);
  // u3 is now subscribed with video on, so without the popped-out mark this tile would play the
  // video; the notice has to win over it.
  setPeople({person("u2", "Bob", true), person("u3", "Carol", true)}, {"u3"});
  ASSERT_TRUE(spinUntil([&] { return item("poppedOutText") != nullptr; }));
  EXPECT_EQ(texts("poppedOutText"), QStringList{"Carol's stream is in a separate window"});
  // The menus object is shared by the process, so the mark is removed here; otherwise a later test
  // with a u3 would show the notice as well.
  StreamMenusQml::instance()->setPoppedOut("u3", false);
}

// A pop-out window whose process cannot start: the menu's choice ends in an
// error snack naming the operation, and the stream stays in its tile.
TEST_F(CallViewUiTest, APopoutThatCannotStartShowsAnErrorSnack) {
  // A path that does not exist makes the process fail at its start, before any window could
  // appear.
  container->read(voice::extraWindowsProvider).program = QStringLiteral("/nonexistent/marlune_app");
  auto& popouts = container->read(voice::streamPopoutProvider);
  QString expected;
  try {
    // The same failure is provoked directly for another user first, so the expected text is built
    // from the real error message and not written out here.
    marlune::testing::await(
        popouts.openPopout(QStringLiteral("u9"), QStringLiteral("Nobody"), false));
  } catch (const WindowChannelError& e) {
    expected = errorSnackText(QString::fromUtf8(e.what()),
                              QStringLiteral("open the stream in a separate window"));
  }
  // If nothing was thrown, the text is still empty and the test stops here instead of comparing
  // against nothing.
  ASSERT_FALSE(expected.isEmpty());

  connect();
  setPeople({person("u2", "Bob", true), person("u3", "Carol", true)}, {"u2"});
  show();
  frames();
  QQuickItem* tile = nullptr;
  for (QQuickItem* t : all("callVideoTile")) {
    if (t->property("userId").toString() == "u2") tile = t;
  }
  ASSERT_NE(tile, nullptr);
  // The spy begins after the direct attempt, so it counts only what the menu's choice causes.
  QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
  QTest::mouseClick(window, Qt::RightButton, {}, tile->mapToScene(QPointF(40, 40)).toPoint());
  ASSERT_TRUE(spinUntil([&] { return all("streamMenuEntry").size() == 2; }));
  ASSERT_EQ(all("streamMenuEntry").value(0)->property("text").toString(),
            "Open in separate window");
  click(all("streamMenuEntry").value(0));
  ASSERT_TRUE(spinUntil([&] { return snacks.count() == 1; }));
  EXPECT_EQ(snacks.at(0).at(0).toInt(), int(SnackBarHost::Error));
  EXPECT_EQ(snacks.at(0).at(1).toString(), expected);
  // The failed window must not leave a mark behind, neither in the pop-out notifier nor in the
  // menus' own record; with either left set, the stream could be taken for popped out and its tile
  // would lose the video.
  EXPECT_FALSE(popouts.isOpen("u2"));
  EXPECT_FALSE(StreamMenusQml::instance()->isPoppedOut("u2"));
  EXPECT_EQ(item("poppedOutText"), nullptr);
}

TEST_F(CallViewUiTest, EndCallLeavesVoiceAndClosesTheCallView) {
  connect();
  // Expanded beforehand, so that the closing can be observed at all.
  callView().expand();
  show();
  click(item("callEndButton"));
  ASSERT_TRUE(spinUntil([&] { return !voiceSession().state().isConnected; }));
  // Leaving voice and closing the view are waited for separately, since the two may not finish in
  // the same moment. No HomeVoiceWatcher is created here, so the reset does not depend on one in
  // the test.
  ASSERT_TRUE(spinUntil([&] { return !callView().state().isExpanded; }));
  EXPECT_FALSE(callView().state().callStartTime.has_value());
}

TEST_F(CallViewUiTest, TheChatButtonOpensA360PixelSidebarEvenWithoutAChannel) {
  connect();
  show();
  QQuickItem* chat = item("callChatButton");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->property("tip").toString(), "Show Chat");
  click(chat);
  EXPECT_TRUE(callView().state().showChatSidebar);
  EXPECT_EQ(chat->property("tip").toString(), "Hide Chat");
  QQuickItem* sidebar = root->findChild<QQuickItem*>("callChatSidebar");
  // The sidebar need not have its full width right after the click, so the width is polled until
  // it reaches 360.
  ASSERT_TRUE(spinUntil([&] { return sidebar->width() == 360; }));
  shoot("call-chat-sidebar-empty");
  // No channel: an empty column, neither the chat panel nor the forum.
  EXPECT_EQ(root->findChild<QQuickItem*>("callChatPanelHost")->property("item").value<QObject*>(),
            nullptr);
  EXPECT_EQ(root->findChild<QQuickItem*>("callForumHost")->property("item").value<QObject*>(),
            nullptr);
  click(chat);
  // Closing is polled for the same reason as opening: the sidebar may stay visible for a while
  // after the click.
  ASSERT_TRUE(spinUntil([&] { return !sidebar->isVisible(); }));
}

TEST_F(CallViewUiTest, TheHeadersClockPausesWhileTheWindowIsHidden) {
  connect();
  show();
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
  // The start equals the fake clock's base, so the elapsed seconds are simply the ticks advanced
  // so far.
  StateOf<voice::CallViewNotifier, voice::CallViewState>::set(
      callView(), callView().state().copyWith({}, {}, {}, start));
  auto* headerClock = root->findChild<CallDurationClock*>();
  ASSERT_NE(headerClock, nullptr);
  clock.advance(CallDurationClock::kTickMs);
  EXPECT_EQ(headerClock->text(), "00:01");

  auto& visible = container->read(appVisibleProvider);
  visible.onLifecycleStateChanged(api::AppLifecycleState::hidden);
  EXPECT_FALSE(headerClock->running());
  // Ten ticks pass while hidden. The text must not move, but the time is not lost either: on
  // return the header jumps to 1 + 10 = 11 seconds, because it is computed from the start time and
  // not counted up.
  clock.advance(CallDurationClock::kTickMs * 10);
  EXPECT_EQ(headerClock->text(), "00:01");
  // Back: the time is brought up to date at once and the tick restarts.
  visible.onLifecycleStateChanged(api::AppLifecycleState::resumed);
  EXPECT_TRUE(headerClock->running());
  EXPECT_EQ(headerClock->text(), "00:11");
  clock.advance(CallDurationClock::kTickMs);
  EXPECT_EQ(headerClock->text(), "00:12");
}

TEST_F(CallViewUiTest, TheHomeScreensVoiceRulesDriveTheCallView) {
  // Created before connecting, so it sees the change from disconnected to connected that the rules
  // depend on.
  HomeVoiceWatcher watcher;
  EXPECT_FALSE(watcher.voiceConnected());
  connect();
  EXPECT_TRUE(watcher.voiceConnected());
  ASSERT_TRUE(callView().state().callStartTime.has_value());
  // Connecting starts the timer but does not expand the view, because the camera is off and no
  // direct call is ringing.
  EXPECT_FALSE(callView().state().isExpanded);
  // Kept to show below that turning the camera on does not start the timer a second time.
  const QDateTime started = *callView().state().callStartTime;

  // The camera expands the view; the timer keeps its start.
  connect(true);
  EXPECT_TRUE(callView().state().isExpanded);
  EXPECT_TRUE(watcher.callViewExpanded());
  EXPECT_EQ(callView().state().callStartTime, started);

  // Leaving resets it.
  voice::VoiceState gone = voiceSession().state();
  // Only the connection flag changes; the copied state still has the camera on, and the view is
  // reset all the same.
  gone.isConnected = false;
  setVoice(voiceSession(), gone);
  EXPECT_FALSE(watcher.voiceConnected());
  EXPECT_FALSE(callView().state().isExpanded);
  EXPECT_FALSE(callView().state().callStartTime.has_value());
}

TEST_F(CallViewUiTest, ThePhoneCallScreenShowsEachNewVoiceErrorOnceAndClearsIt) {
  QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
  connect();
  // The scene is built here and not by show(), because it holds the phone screen in a narrow
  // window; view and model therefore stay null in this test.
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Marlune\nWindow { width: 420; height: 760; "
      "visible: true\nMobileCallScreen { anchors.fill: parent; "
      "channelName: 'Lounge' } }",
      QUrl(QStringLiteral("qrc:/mobile_call_scene.qml")));
  root.reset(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Narrow: no chat button, no participant chip.
  EXPECT_EQ(item("callChatButton"), nullptr);
  EXPECT_EQ(item("callParticipantChip"), nullptr);
  shoot("call-mobile");
  // Narrow: the controls never hide.
  clock.advance(ControlsAutoHide::kHideMs * 2);
  // The call view sits inside the phone screen and is found by its object name. Twice the hiding
  // delay has passed and its controls are still shown.
  EXPECT_TRUE(root->findChild<QQuickItem*>("callView")->property("controlsShown").toBool());

  voice::VoiceState failed = voiceSession().state();
  failed.error = QStringLiteral("Camera is not available");
  setVoice(voiceSession(), failed);
  // The count is checked without waiting, so the screen has to react within the state change
  // itself.
  ASSERT_EQ(snacks.count(), 1);
  EXPECT_EQ(snacks.at(0).at(0).toInt(), int(SnackBarHost::Error));
  // The screen takes the error out of the voice state once it is shown; left there, a later state
  // change would still carry it.
  EXPECT_FALSE(voiceSession().state().error.has_value());
}

}  // namespace
}  // namespace marlune::calls
