// The voice views offscreen over a provider container and the fake server:
// the voice controls in their four looks and their error snacks, the
// reconnect banner's flags and automatic rejoins, the ribbon, the audio sheet,
// push-to-talk capture and listening with native key codes, and the debug
// popover, panel and privacy tab, with screenshots in both themes.
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/providers/voice/call_view.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_debug.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/crypto/crypto_service.h"
#include "core/services/voice/audio_ffi.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_key_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/settings/audio_devices.h"
#include "features/voice/presentation/voice_views_qml.h"
#include "features/voice/state/voice_providers.h"
#include "features/voice/state/voice_view_rules.h"
#include "marlune_audio_variants.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "shared/widgets/frame_ui.h"
#include "spin_until.h"
#include "view_scene.h"
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <QtQuickTest/quicktest.h>
#include <QClipboard>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace marlune::voice {

// Puts chosen states in place, as the session, the roster and the statistics
// poll would.
class VoiceViewsTestPeer {
 public:
  // The overload is picked by the notifier's type, and each takes its state by value and moves it
  // on. A caller that passes a named state, as setVoice does, keeps its own copy unchanged.
  static void set(VoiceNotifier& n, VoiceState s) { n.setState(std::move(s)); }
  static void set(VoiceDebugNotifier& n, VoiceDebugState s) { n.setState(std::move(s)); }
  static void set(VoiceSignalingNotifier& n, VoiceSignalingState s) { n.setState(std::move(s)); }
};

namespace {

using marlune::testing::spinUntil;

// The full method path serves both as the key for counting key requests on the fake server and as
// the key for scripting a held answer. Both uses need the very same string.
const std::string kKeys = "/marlune.KeyExchangeService/GetMultiplePublicKeys";

// Signs alice in against the fake server that the whole process shares and gives each test a
// provider container of its own. Scene parts such as engine, root, window, item and shoot are not
// declared here but come from ViewScene. Anything kept on the server outlives a test, so tests
// compare call counts with an earlier reading instead of expecting absolute numbers.
class VoiceViewsTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  // The order matters: the user is on the server before tokens are issued, the container is handed
  // to QML before a scene is built, and beforeSession runs before the first read of the voice
  // state. The fatal assertion at the end skips the test body when the restore does not finish,
  // but TearDown still runs.
  void SetUp() override {
    fake::FakeApiServer& server = marlune::testing::processApiServer();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    beforeSession();
    // One token pair goes both to the gRPC client and to the signed-in auth state, so requests and
    // the views agree on who is signed in.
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
    // Starts each test without a remembered session. The banner test relies on this when it
    // expects no banner text before it calls setActive itself.
    container->read(lastVoiceSessionProvider).clear();
    // The signed-in user's saved settings are restored into the session
    // first; a restore landing mid-test would replace the states set here.
    auto ready = container->read(voiceStateProvider).preferencesReady();
    ASSERT_TRUE(spinUntil([&] { return ready.isReady(); }));
  }
  // Runs before the voice session is made (which takes the engine then).
  virtual void beforeSession() {}
  // Takes things down in the reverse order of use. The runner goes first because the one set by
  // the banner test refers to locals of a test body that has already returned. The scene goes
  // next, while its providers still exist, and QML lets go of the container before the container
  // is destroyed, so its pointer never dangles. The theme is process-wide and is put back to dark
  // for the next test.
  void TearDown() override {
    ReconnectBannerModel::setRunner({});
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    ThemeQml::instance()->setDark(true);
  }
  fake::FakeApiState& server() { return marlune::testing::processApiServer().state(); }

  // Wraps the body in a Window, builds it from memory and waits until it is exposed and active. A
  // second call in one test replaces the scene before it, so item pointers taken earlier must not
  // be used afterwards. A failed assertion in here only returns from this helper; the test body
  // goes on.
  void show(const QByteArray& body, int width = 420, int height = 260) {
    QQmlComponent component(&engine);
    // The URL given with the text is the name under which Qt reports problems in the scene. It
    // ends in .qml, so warnings about the scene itself also pass the filter of QmlWarnings.
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n" + body + "\n}",
                      QUrl(QStringLiteral("qrc:/voice_views_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Focus arrives later on its own; a change of it mid-test would release
    // push-to-talk and move the pointer's target.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(spinUntil([] { return QGuiApplication::focusWindow() != nullptr; }));
  }
  VoiceNotifier& voice() { return container->read(voiceStateProvider); }
  // Edits a copy of the current state, so successive calls add up: a field set once stays until a
  // later call changes it or assigns a whole new state. Events are processed before it returns,
  // which is why most tests can check the views directly after it.
  void setVoice(const std::function<void(VoiceState&)>& change) {
    VoiceState s = voice().state();
    change(s);
    VoiceViewsTestPeer::set(voice(), s);
    QCoreApplication::processEvents();
  }
  // Replaces the whole signaling state rather than adding to it. Each id doubles as the user name,
  // and an empty list means that nobody else is in the call.
  void setRoster(const QStringList& ids) {
    VoiceSignalingState s;
    for (const QString& id : ids) {
      RemoteVoiceState p;
      p.userId = id;
      p.username = id;
      s.participants.push_back(p);
    }
    VoiceViewsTestPeer::set(container->read(voiceSignalingProvider), s);
    QCoreApplication::processEvents();
  }
  // A click that is never taken for the second half of a double click: the
  // pointer moves to the target first, which ends the last press's double-click
  // window when it lies elsewhere. The layout is settled first: a state change
  // just made can still move the target (the media row lifts the chip).
  void tap(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    // Aims at the centre in scene coordinates, so the click goes to whatever accepts it at that
    // point and not necessarily to the item itself. Tapping chipTitle, for example, tries out the
    // chip that the text lies on.
    const QPoint at =
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseMove(window, at);
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
  }
  bool shown(const char* name) const { return item(QString::fromUtf8(name)) != nullptr; }
  // Falls back to a null string when no text is found, which compares equal to an empty one.
  // Expecting a non-empty text therefore also proves that the item is there.
  QString text(const char* name) const { return texts(QString::fromUtf8(name)).value(0); }

  std::unique_ptr<state::ProviderContainer> container;
};

// Leaves mlsEpoch at its default, so the result is connected but not yet secured. Assigning it
// inside setVoice drops everything set before, such as a connecting phase or a mute.
VoiceState connectedIn(const QString& channel, bool stage = false) {
  VoiceState s;
  s.isConnected = true;
  s.currentChannelId = QStringLiteral("c1");
  s.currentChannelName = channel;
  s.isStage = stage;
  return s;
}

// Pins what makes the voice controls redraw. Level, threshold and server choice must leave the
// selection equal, while a change to any one field of the list below must make it differ. A new
// field shown by the panel belongs in both the selection and this list.
TEST(VoiceControlsSelectionRule, OnlyTheSixteenFieldsCount) {
  const VoiceState base;
  VoiceState level = base;
  level.inputLevel = 0.7;
  level.activationThreshold = 0.3;
  level.selectedSfuId = QStringLiteral("sfu9");
  EXPECT_EQ(selectVoiceControls(base), selectVoiceControls(level));
  // Each entry changes a single field away from its default. The first sets the phase to an empty
  // string, so a phase that is present but empty has to count as different from no phase at all.
  const std::vector<std::function<void(VoiceState&)>> changes = {
      [](VoiceState& s) { s.connectingPhase = QString(); },
      [](VoiceState& s) { s.currentChannelId = QStringLiteral("c"); },
      [](VoiceState& s) { s.currentChannelName = QStringLiteral("n"); },
      [](VoiceState& s) { s.error = QStringLiteral("e"); },
      [](VoiceState& s) { s.isConnected = true; },
      [](VoiceState& s) { s.isConnecting = true; },
      [](VoiceState& s) { s.isDeafened = true; },
      [](VoiceState& s) { s.isMuted = true; },
      [](VoiceState& s) { s.isScreenSharing = true; },
      [](VoiceState& s) { s.isSpeaking = true; },
      [](VoiceState& s) { s.isStage = true; },
      [](VoiceState& s) { s.isVideoEnabled = true; },
      [](VoiceState& s) { s.mlsEpoch = 1; },
      [](VoiceState& s) { s.pttActive = true; },
      [](VoiceState& s) { s.pttEnabled = true; },
      [](VoiceState& s) { s.pttKey = 0x200000101; },
  };
  // Starts from the untouched base each time so that changes cannot cover for one another. The
  // index in the failure message is the position in the list above, counted from zero.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    VoiceState changed = base;
    changes[i](changed);
    EXPECT_NE(selectVoiceControls(base), selectVoiceControls(changed)) << "field " << i;
  }
}

TEST_F(VoiceViewsTest, VoiceControlsIdleConnectingConnectedAndStage) {
  show(
      R"(VoiceControls { objectName: "panel"; anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom })");
  // The model is taken from the QML property so that its redraw counter can be read later. The
  // cast gives null when the property holds another type, which the next line catches.
  auto* model = item(QStringLiteral("panel"))->property("model").value<VoiceControlsModel*>();
  ASSERT_NE(model, nullptr);

  // Idle: only the user row; mute still toggles.
  EXPECT_FALSE(shown("voiceStatusChip"));
  EXPECT_FALSE(shown("mediaRow"));
  EXPECT_EQ(text("userName"), QStringLiteral("alice"));
  EXPECT_EQ(text("statusLine"), QStringLiteral("Online"));
  shoot("voice-controls-idle");
  // Mute is pressed with no channel joined, and twice, so that the state is back at Online before
  // the connecting look is set up.
  tap(item(QStringLiteral("muteButton")));
  ASSERT_TRUE(spinUntil([&] { return text("statusLine") == QStringLiteral("Muted"); }));
  tap(item(QStringLiteral("muteButton")));
  ASSERT_TRUE(spinUntil([&] { return text("statusLine") == QStringLiteral("Online"); }));

  // Connecting: spinner, title, phase and only the hang-up.
  setVoice([](VoiceState& s) { s.connectingPhase = QStringLiteral("Contacting server…"); });
  // Only the phase was set: isConnecting and isConnected are untouched, so the phase alone is
  // enough to bring up the connecting look.
  EXPECT_TRUE(shown("connectingSpinner"));
  EXPECT_EQ(text("chipTitle"), QStringLiteral("Connecting…"));
  EXPECT_EQ(text("chipSubtitle"), QStringLiteral("Contacting server…"));
  EXPECT_TRUE(shown("hangUpButton"));
  for (const char* absent : {"securingBadge", "connectionInfoButton", "expandCallButton"}) {
    EXPECT_FALSE(shown(absent)) << absent;
  }
  // Tapping the connecting chip does nothing.
  tap(item(QStringLiteral("chipTitle")));
  EXPECT_FALSE(container->read(callViewProvider).state().isExpanded);
  shoot("voice-controls-connecting");

  // Connected, not yet secured, then secured.
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  // The new state replaced the old one whole, so the phase is gone and the epoch is unset. That
  // combination gives the open lock and its spinner until an epoch arrives.
  EXPECT_EQ(text("chipTitle"), QStringLiteral("Voice Connected"));
  EXPECT_EQ(text("chipSubtitle"), QStringLiteral("Lounge"));
  EXPECT_TRUE(shown("openLock"));
  EXPECT_TRUE(shown("securingSpinner"));
  EXPECT_FALSE(shown("chipQualityBars"));  // quality unknown
  EXPECT_TRUE(shown("mediaRow"));
  EXPECT_TRUE(shown("shareButton"));
  setVoice([](VoiceState& s) {
    s.mlsEpoch = 1;
    s.isSpeaking = true;
  });
  EXPECT_TRUE(shown("securedLock"));
  EXPECT_FALSE(shown("securingSpinner"));
  EXPECT_TRUE(shown("speakingGlow"));
  shoot("voice-controls-connected");

  // Level updates do not redraw the panel.
  const int redraws = model->redraws();
  for (double level : {0.1, 0.2, 0.3}) {
    setVoice([level](VoiceState& s) { s.inputLevel = level; });
  }
  EXPECT_EQ(model->redraws(), redraws);

  // "Expand Call View" expands the call view (with the speaking pulse stopped:
  // while it runs, the window renders every frame and delivers the pointer's
  // moves with its frames).
  setVoice([](VoiceState& s) { s.isSpeaking = false; });
  const auto expanded = [&] { return container->read(callViewProvider).state().isExpanded; };
  tap(item(QStringLiteral("expandCallButton")));
  ASSERT_TRUE(spinUntil(expanded));
  // Collapses the call view again so that the stage part below starts from the same place as the
  // parts above.
  container->read(callViewProvider).reset();

  // A stage: no badge or bars, the two buttons stay.
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Town Hall"), true); });
  EXPECT_FALSE(shown("securingBadge"));
  EXPECT_FALSE(shown("chipQualityBars"));
  EXPECT_TRUE(shown("connectionInfoButton"));
  EXPECT_TRUE(shown("expandCallButton"));
  shoot("voice-controls-stage");
}

// The warnings of QML documents while it lives (a component that cannot be
// made, a binding that fails), passed on to the handler before it.
class QmlWarnings {
 public:
  // Qt's message handler is a plain function without a context pointer, so the collected lines and
  // the handler to restore are kept in statics. They are shared by all instances, so only one may
  // live at a time. Clearing the list here keeps warnings of an earlier test out.
  QmlWarnings() {
    lines().clear();
    previous() = qInstallMessageHandler(&QmlWarnings::handle);
  }
  ~QmlWarnings() { qInstallMessageHandler(previous()); }
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  static QtMessageHandler& previous() {
    static QtMessageHandler kept = nullptr;
    return kept;
  }
  // Keeps a message only when it is more serious than debug or info and mentions a .qml document,
  // which leaves out warnings from elsewhere in the process. Every message is passed on, kept or
  // not, so the normal log stays complete.
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && text.contains(QLatin1String(".qml"))) {
      lines() << text;
    }
    if (previous() != nullptr) previous()(type, context, text);
  }
};

// Opens the audio sheet and the debug panel from the voice controls themselves, as a user would,
// rather than building them alone. The window is larger than the default 420 by 260 so that both
// have room and their position on it can be judged.
TEST_F(VoiceViewsTest, AudioSettingsAndVoiceDebugOpenWithTheirContent) {
  show(
      R"(VoiceControls { objectName: "panel"; anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom })",
      760, 820);
  // Made after the scene, so it collects only what is reported from here on: the connected look,
  // the sheet and the debug panel as they are created on demand.
  QmlWarnings warnings;
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  ASSERT_TRUE(shown("mediaRow"));

  // The sheet holds the audio settings, not an empty dim overlay.
  tap(item(QStringLiteral("audioSettingsButton")));
  ASSERT_TRUE(spinUntil([&] { return shown("thresholdPercent"); }));
  EXPECT_TRUE(shown("pttToggle"));
  // On the window, its top within it (not laid out below its lower edge).
  ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
  QQuickItem* sheet = item(QStringLiteral("audioSettingsPanel"));
  ASSERT_NE(sheet, nullptr);
  const QPointF top = sheet->mapToScene({0, 0});
  EXPECT_GE(top.y(), 0.0);
  // At least 100 pixels of the sheet must lie above the window's lower edge. With a window 820
  // high its top has to be above 720, so a sheet whose top merely touches the window does not
  // pass.
  EXPECT_LT(top.y() + 100, window->height()) << top.y();
  EXPECT_TRUE(QRectF(0, 0, window->width(), window->height())
                  .contains(item(QStringLiteral("closeAudioSheet"))->mapToScene({1, 1})));
  shoot("voice-controls-audio-sheet");
  // The sheet has to be gone before the next tap, since it lies over the controls and would take
  // the click meant for the connection info button.
  tap(item(QStringLiteral("closeAudioSheet")));
  ASSERT_TRUE(spinUntil([&] { return !shown("thresholdPercent"); }));

  // Connection Info, then its "Debug": the debug panel with its figures.
  tap(item(QStringLiteral("connectionInfoButton")));
  ASSERT_TRUE(spinUntil([&] { return shown("debugButton"); }));
  tap(item(QStringLiteral("debugButton")));
  ASSERT_TRUE(spinUntil([&] { return shown("graphValue:Ping"); }));
  // No statistics have been put in place in this test, so the panel shows its placeholder while
  // the graph itself must already exist.
  EXPECT_EQ(text("graphValue:Ping"), QStringLiteral("-- ms"));
  shoot("voice-controls-debug-panel");
  EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(QLatin1Char('\n')).toStdString();
}

// A device chosen in a picker lists the devices again (the pickers read
// the lists through the audio devices provider).
TEST_F(VoiceViewsTest, ChoosingADeviceListsTheDevicesAgain) {
  // Read once up front so that the list has been made and there is something to invalidate. The
  // read at the end of the loop makes it again for the second round.
  container->read(audioDevicesProvider);
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "input" : "output");
    // A new spy for each round keeps the input's invalidation from counting for the output's.
    QSignalSpy invalidated(container.get(), &state::ProviderContainer::invalidated);
    if (input) {
      voice().setInputDevice(QStringLiteral("mic-2"));
    } else {
      voice().setOutputDevice(QStringLiteral("speakers-2"));
    }
    QStringList names;
    // The signal's first argument is the provider's name. Other providers may be invalidated by
    // the same choice, so the test looks for the one name instead of expecting an exact list.
    for (const auto& args : invalidated) names << args.value(0).toString();
    EXPECT_TRUE(names.contains(QStringLiteral("audioDevices"))) << names.join(',').toStdString();
    container->read(audioDevicesProvider);
  }
}

TEST_F(VoiceViewsTest, TappingTheStatusChipExpandsTheCallViewOnceConnected) {
  show(
      R"(VoiceControls { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom })");
  const auto expanded = [&] { return container->read(callViewProvider).state().isExpanded; };
  // Pairs each look of the chip with whether a tap on it may open the call view. Only the
  // connecting look must not; the epoch and the stage flag make no difference to it.
  const struct {
    const char* look;
    std::function<void(VoiceState&)> state;
    bool expands;
  } cases[] = {
      {"connecting",
       [](VoiceState& s) { s.connectingPhase = QStringLiteral("Contacting server…"); }, false},
      {"connected", [](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); }, true},
      {"secured",
       [](VoiceState& s) {
         s = connectedIn(QStringLiteral("Lounge"));
         s.mlsEpoch = 1;
       },
       true},
      {"stage", [](VoiceState& s) { s = connectedIn(QStringLiteral("Town Hall"), true); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.look);
    container->read(callViewProvider).reset();
    // Back to idle first, because the connecting case sets a single field and would otherwise add
    // it to whatever state came before.
    setVoice([](VoiceState& s) { s = VoiceState(); });
    setVoice(c.state);
    ASSERT_TRUE(shown("voiceStatusChip"));
    ASSERT_FALSE(expanded());
    // Away first, so that the last case's tap and this one are no double click.
    QTest::mouseMove(window, QPoint(1, 1));
    tap(item(QStringLiteral("chipTitle")));
    if (c.expands) {
      EXPECT_TRUE(spinUntil(expanded));
    } else {
      // That nothing happens cannot be waited for with spinUntil, so the pending events are
      // processed once and the view is then checked.
      QCoreApplication::processEvents();
      EXPECT_FALSE(expanded());
    }
  }
  container->read(callViewProvider).reset();
}

TEST_F(VoiceViewsTest, HangUpLeavesTheSessionAndResetsTheCallView) {
  show(
      R"(VoiceControls { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom })");
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  // The call view is expanded beforehand; otherwise the wait below could not tell a reset from a
  // view that was never open.
  container->read(callViewProvider).expand();
  tap(item(QStringLiteral("hangUpButton")));
  ASSERT_TRUE(spinUntil([&] {
    return !voice().state().isConnected && !container->read(callViewProvider).state().isExpanded;
  }));
  EXPECT_FALSE(shown("voiceStatusChip"));
}

// Snacks come from the errorRaised signal and not from a text in the state. That is why the same
// text raised twice gives two snacks, and why an unrelated state change between them gives none.
TEST_F(VoiceViewsTest, EachRaisedErrorIsOneSnackAlsoForTheSameTextAgain) {
  show(R"(VoiceControls { anchors.fill: parent })");
  // The snack host is one object for the whole process. The spy counts only from here, so earlier
  // snacks do not matter. Its first argument is the kind and the second the text.
  QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
  emit voice().errorRaised(QStringLiteral("Camera failed"));
  // Another field changes, the text is not raised again: no second snack.
  setVoice([](VoiceState& s) { s.isMuted = true; });
  emit voice().errorRaised(QStringLiteral("Camera failed"));
  ASSERT_EQ(snacks.count(), 2);
  for (const auto& args : snacks) {
    EXPECT_EQ(args.at(0).toInt(), SnackBarHost::Error);
    EXPECT_EQ(args.at(1).toString(), errorSnackText(QStringLiteral("Camera failed"), std::nullopt));
  }
}

TEST_F(VoiceViewsTest, TheBannerIsRecentForThirtyMinutesExactly) {
  std::int64_t now = 1'000'000'000;
  // A notifier of its own, over the container's settings store, whose clock reads the local
  // variable by reference. Assigning to now therefore moves its time without any waiting.
  LastVoiceSessionNotifier last(container->read(settingsStoreProvider), [&] { return now; });
  last.setActive(LastVoiceSessionKind::channel, QStringLiteral("c1"), QStringLiteral("Lounge"));
  const struct {
    std::int64_t after;
    // The limit itself still counts as recent. Thirty minutes are 1,800,000 ms, so a session set
    // at 1,000,000,000 is recent at 1,001,800,000 and no longer at 1,001,800,001.
    bool recent;
  } cases[] = {{0, true}, {30 * 60 * 1000, true}, {30 * 60 * 1000 + 1, false}};
  const std::int64_t start = now;
  for (const auto& c : cases) {
    now = start + c.after;
    EXPECT_EQ(last.recentSession().has_value(), c.recent) << c.after;
  }
  // Removes the session from the store again, since it was written through the store and not only
  // held by this local notifier.
  last.clear();
}

TEST_F(VoiceViewsTest, BannerReconnectsOnceAtATimeAndDismissStopsAutomaticRejoins) {
  int runs = 0;
  // The rejoin runs until the gate is renamed.
  auto gate = std::make_unique<QObject>();
  ReconnectBannerModel::setRunner(
      [&runs, gate = gate.get()](state::ProviderContainer&, QPointer<QObject>) -> QCoro::Task<> {
        // Counts before the first suspension, and the task runs up to there as soon as it is
        // called, so the count has risen by the time request() returns. The closure must outlive
        // the suspended coroutine, because captures stay in the closure; the model keeps the
        // runner until TearDown replaces it.
        ++runs;
        co_await qCoro(gate, &QObject::objectNameChanged);
      });
  show(
      R"(ReconnectVoiceBanner { objectName: "banner"; anchors.left: parent.left; anchors.right: parent.right })",
      560, 120);
  EXPECT_FALSE(shown("bannerText"));
  container->read(lastVoiceSessionProvider)
      .setActive(LastVoiceSessionKind::channel, QStringLiteral("c1"), QStringLiteral("Lounge"));
  ASSERT_TRUE(spinUntil([&] { return shown("bannerText"); }));
  EXPECT_EQ(text("bannerText"), QStringLiteral("Reconnect to Lounge?"));
  auto* model = item(QStringLiteral("banner"))->property("model").value<ReconnectBannerModel*>();
  ASSERT_NE(model, nullptr);
  shoot("reconnect-banner");

  // Two quick rises: one rejoin, the banner away while it runs.
  auto& counter = container->read(voiceAutoReconnectProvider);
  // The first request starts the runner, which then hangs on the gate. The second arrives while it
  // hangs and must neither start another run nor hide or show anything differently.
  counter.request();
  counter.request();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(shown("bannerText"));
  EXPECT_TRUE(model->running());
  model->reconnect();  // a press while one runs is ignored
  EXPECT_EQ(runs, 1);
  // Renaming the object emits the signal the runner waits for, so the rejoin ends without having
  // connected. The banner comes back because the session is still remembered. The count remains 1,
  // which shows that the second request was dropped and not kept for later.
  gate->setObjectName(QStringLiteral("open"));
  ASSERT_TRUE(spinUntil([&] { return shown("bannerText"); }));
  EXPECT_EQ(runs, 1);

  // Connected again by any road: away.
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  EXPECT_FALSE(shown("bannerText"));
  // Puts the state back to not connected without touching the remembered session, so the banner
  // returns with the same offer.
  setVoice([](VoiceState& s) { s = VoiceState(); });
  EXPECT_TRUE(shown("bannerText"));

  // Dismiss forgets the session; a later rise rejoins nothing.
  tap(item(QStringLiteral("dismissBannerButton")));
  ASSERT_TRUE(spinUntil([&] { return !shown("bannerText"); }));
  EXPECT_FALSE(container->read(lastVoiceSessionProvider).state().has_value());
  // Asks for a rejoin after the dismissal, with the runner still installed. A count that stays at
  // 1 shows that it was not called, not that it was unable to run.
  counter.request();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);

  // A call's text.
  container->read(lastVoiceSessionProvider)
      .setActive(LastVoiceSessionKind::call, QStringLiteral("dm1"), QStringLiteral("bob"));
  // The text follows the newly remembered session even though the banner stays hidden, so the text
  // and the visibility are checked on the model and not in the scene.
  EXPECT_EQ(model->text(), QStringLiteral("Rejoin call with bob?"));
  EXPECT_FALSE(model->shown());  // dismissed for this home screen's life
}

TEST_F(VoiceViewsTest, RibbonTextsAndTheCallView) {
  show(R"(ConnectedVoiceRibbon { anchors.left: parent.left; anchors.right: parent.right })", 420,
       100);
  EXPECT_FALSE(shown("ribbonTitle"));
  setVoice([](VoiceState& s) {
    s = connectedIn(QString());
    // connectedIn stores a name that is present but empty. Resetting it makes the name absent,
    // which is the case where the ribbon falls back to its general title.
    s.currentChannelName.reset();
  });
  EXPECT_EQ(text("ribbonTitle"), QStringLiteral("Voice connected"));
  EXPECT_EQ(text("ribbonSubtitle"), QStringLiteral("Voice connected — tap to return"));
  setVoice([](VoiceState& s) { s.currentChannelName = QStringLiteral("Call with bob"); });
  EXPECT_EQ(text("ribbonTitle"), QStringLiteral("Call with bob"));
  shoot("connected-ribbon");
  tap(item(QStringLiteral("ribbonTitle")));
  ASSERT_TRUE(spinUntil([&] { return !shown("ribbonTitle"); }));
  EXPECT_TRUE(container->read(callViewProvider).state().isExpanded);
  // The ribbon and the expanded call view exclude each other: the tap hid the ribbon by expanding
  // the view, and collapsing it must bring the ribbon back without any change to the voice state.
  container->read(callViewProvider).collapse();
  ASSERT_TRUE(spinUntil([&] { return shown("ribbonTitle"); }));
}

// Builds the event by hand because the capture depends on the native key code and symbol, which
// this constructor takes as code and sym; the native modifiers stay 0. sendEvent delivers it at
// once, so the effect can be checked directly after the call.
void sendKey(QQuickWindow* window, QEvent::Type type, int key, quint32 code, quint32 sym,
             bool repeat = false, const QString& text = {}) {
  QKeyEvent event(type, key, Qt::NoModifier, code, sym, 0, text, repeat);
  QCoreApplication::sendEvent(window, &event);
  QCoreApplication::processEvents();
}

TEST_F(VoiceViewsTest, PushToTalkDialogCapturesNativeKeys) {
  // The saved key is received in a double because key ids can exceed 32 bits, as 0x100000805 for
  // F5 does. A QML int could not hold that, while a double holds it exactly.
  show(R"(
    Item {
      anchors.fill: parent
      property double saved: 0
      objectName: "host"
      PttKeyBindDialog { id: d; objectName: "dialog"; currentKey: 32; onSaved: k => parent.saved = k }
      Component.onCompleted: d.open()
    })",
       420, 320);
  ASSERT_TRUE(spinUntil([&] { return shown("pttKeyText"); }));
  EXPECT_EQ(text("pttKeyText"), QStringLiteral("Space"));
  // Nothing has been captured yet, so there is nothing to save. The button becomes available only
  // after a key press has ended the listening.
  EXPECT_FALSE(item(QStringLiteral("pttSaveButton"))->isEnabled());
  shoot("ptt-dialog-current");

  // Both Control keys arrive as the same Qt key and differ only in their native code and symbol.
  // They must end as different ids although the dialog shows "Ctrl" for both; the same goes for
  // Shift. The letter needs its text too, and its id 0x61 equals its symbol.
  const struct {
    int key;
    quint32 code, sym;
    QString text;
    std::int64_t id;
    const char* name;
  } cases[] = {
      {Qt::Key_Control, 105, 0xffe4, {}, kKeyControlRight, "Ctrl"},
      {Qt::Key_Control, 37, 0xffe3, {}, kKeyControlLeft, "Ctrl"},
      {Qt::Key_Shift, 62, 0xffe2, {}, kKeyShiftRight, "Shift"},
      {Qt::Key_Shift, 50, 0xffe1, {}, kKeyShiftLeft, "Shift"},
      {Qt::Key_A, 38, 0x61, QStringLiteral("a"), 0x61, "A"},
      {Qt::Key_F5, 71, 0xffc2, {}, 0x100000805, "F5"},
  };
  auto* box = item(QStringLiteral("pttKeyBox"));
  ASSERT_NE(box, nullptr);
  for (const auto& c : cases) {
    // Not listening: a key-down changes nothing.
    sendKey(window, QEvent::KeyPress, Qt::Key_B, 56, 0x62, false, QStringLiteral("b"));
    EXPECT_NE(box->property("pendingKey").toLongLong(), 0x62);
    tap(box);
    ASSERT_TRUE(spinUntil([&] { return box->property("listening").toBool(); }));
    EXPECT_EQ(text("pttKeyText"), QStringLiteral("..."));
    EXPECT_EQ(text("pttInstruction"), QStringLiteral("Press a key..."));
    // Repeats and key-ups while listening change nothing.
    sendKey(window, QEvent::KeyPress, c.key, c.code, c.sym, true, c.text);
    sendKey(window, QEvent::KeyRelease, c.key, c.code, c.sym, false, c.text);
    EXPECT_TRUE(box->property("listening").toBool()) << c.name;
    // The first press that is not a repeat ends the listening. It carries the same key as the
    // ignored events above, so only the kind of event can have made the difference.
    sendKey(window, QEvent::KeyPress, c.key, c.code, c.sym, false, c.text);
    EXPECT_FALSE(box->property("listening").toBool()) << c.name;
    EXPECT_EQ(box->property("pendingKey").toLongLong(), c.id) << c.name;
    EXPECT_EQ(text("pttKeyText"), QString::fromLatin1(c.name));
    EXPECT_TRUE(item(QStringLiteral("pttSaveButton"))->isEnabled());
  }
  // The loop ended with F5 pending. The right Control is captured once more so that the saved
  // value is one that cannot be told apart by the Qt key alone.
  tap(box);
  ASSERT_TRUE(spinUntil([&] { return box->property("listening").toBool(); }));
  sendKey(window, QEvent::KeyPress, Qt::Key_Control, 105, 0xffe4);
  shoot("ptt-dialog-captured");
  QQuickItem* host = item(QStringLiteral("host"));
  tap(item(QStringLiteral("pttSaveButton")));
  ASSERT_TRUE(spinUntil([&] {
    return static_cast<std::int64_t>(host->property("saved").toDouble()) == kKeyControlRight;
  }));
}

TEST_F(VoiceViewsTest, TheKeyboardListenerHandsTheRightKeyToPushToTalk) {
  // The text input holds the focus on purpose: the listener has to see key events while another
  // item is the one being typed into.
  show(R"(
    Item {
      anchors.fill: parent
      PttKeyboardListener {}
      TextInput { objectName: "composer"; anchors.fill: parent; focus: true }
    })");
  item(QStringLiteral("composer"))->forceActiveFocus();
  setVoice([](VoiceState& s) {
    s = connectedIn(QStringLiteral("Lounge"));
    s.pttEnabled = true;
    s.pttKey = kKeyControlRight;
    // The session starts muted, and holding the key must make push-to-talk active all the same.
    s.isMuted = true;
  });
  // The left Control is another key: it passes on.
  sendKey(window, QEvent::KeyPress, Qt::Key_Control, 37, 0xffe3);
  EXPECT_FALSE(voice().state().pttActive);
  sendKey(window, QEvent::KeyRelease, Qt::Key_Control, 37, 0xffe3);
  // The right one speaks while held; its repeats change nothing.
  sendKey(window, QEvent::KeyPress, Qt::Key_Control, 105, 0xffe4);
  EXPECT_TRUE(voice().state().pttActive);
  sendKey(window, QEvent::KeyPress, Qt::Key_Control, 105, 0xffe4, true);
  EXPECT_TRUE(voice().state().pttActive);
  sendKey(window, QEvent::KeyRelease, Qt::Key_Control, 105, 0xffe4);
  EXPECT_FALSE(voice().state().pttActive);

  // With push-to-talk off the space bar types into the composer.
  setVoice([](VoiceState& s) {
    // The space bar is still the bound key here, so only the switched-off flag may decide that the
    // press belongs to the composer.
    s.pttEnabled = false;
    s.pttKey = 0x20;
  });
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_EQ(item(QStringLiteral("composer"))->property("text").toString(), QStringLiteral(" "));
}

TEST_F(VoiceViewsTest, AudioSheetShowsThresholdLevelAndPushToTalk) {
  show(R"(AudioSettingsPanel { objectName: "sheet"; anchors.fill: parent })", 520, 760);
  auto* model = item(QStringLiteral("sheet"))->property("model").value<AudioSheetModel*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(text("thresholdPercent"), QStringLiteral("2%"));
  EXPECT_EQ(item(QStringLiteral("pttToggle"))->property("description").toString(),
            QStringLiteral("Voice activation is active"));
  EXPECT_FALSE(shown("pttKeyButton"));
  // Small level moves are not drawn.
  QSignalSpy levels(model, &AudioSheetModel::levelChanged);
  model->offerLevel(0.300);
  // Only 0.005 away from the level before, which is too little to announce. The next one lies 0.02
  // away from the last level drawn and is announced, so three offers give two signals.
  model->offerLevel(0.305);
  model->offerLevel(0.320);
  EXPECT_EQ(levels.count(), 2);
  model->offerLevel(0.8);
  setVoice([](VoiceState& s) {
    s.pttEnabled = true;
    s.pttKey = kKeyShiftLeft;
    s.activationThreshold = 0.5;
  });
  // The percentage and the meter use different scales. A threshold of 0.5 reads as 100%, while its
  // marker stands at half of the meter's width, less one pixel.
  EXPECT_EQ(text("thresholdPercent"), QStringLiteral("100%"));
  EXPECT_EQ(item(QStringLiteral("pttToggle"))->property("description").toString(),
            QStringLiteral("Hold Shift to talk"));
  EXPECT_TRUE(shown("pttKeyButton"));
  auto* meter = item(QStringLiteral("levelMeter"));
  EXPECT_NEAR(item(QStringLiteral("thresholdMarker"))->x(), meter->width() / 2 - 1, 0.01);
  shoot("audio-settings-sheet");
}

// The audio sheet over the engine's test build (on no sound server, so
// that nothing plays) and a fake clock.
class AudioSheetMicTest : public VoiceViewsTest {
 protected:
  void beforeSession() override {
    const char* server = std::getenv("PULSE_SERVER");
    // An optional keeps an unset variable apart from one set to an empty string, so that TearDown
    // can restore either exactly.
    savedPulseServer = server != nullptr ? std::optional<std::string>(server) : std::nullopt;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/marlune-no-sound-server", 1);
    // Static, so the engine is made once, on the first test that needs it, and outlives every
    // container that is given its address. The environment variable is set before it so that the
    // engine starts without a sound server.
    static AudioFFI engine(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
    container->read(audioFfiProvider).ffi = &engine;
  }
  void TearDown() override {
    // The base goes first: it destroys the container, and with it the session, before the
    // environment changes back.
    VoiceViewsTest::TearDown();
    if (savedPulseServer) {
      ::setenv("PULSE_SERVER", savedPulseServer->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
  }
  std::optional<std::string> savedPulseServer;
};

// Follows the engine's own call log next to the model's flag, so a test that only looks stopped in
// the interface would not pass.
TEST_F(AudioSheetMicTest, TheMicTestEndsFiveSecondsAfterItsLastStart) {
  marlune::testing::EngineFile log{"MARLUNE_AUDIO_CALL_LOG"};
  FakeScheduler clock;
  // Put in place before the sheet is built, so that the end of the microphone test is scheduled on
  // the fake clock and moves only with advance().
  container->read(schedulerProvider).scheduler = &clock;
  show(R"(AudioSettingsPanel { objectName: "sheet"; anchors.fill: parent })", 520, 760);
  auto* model = item(QStringLiteral("sheet"))->property("model").value<AudioSheetModel*>();
  ASSERT_NE(model, nullptr);
  // Reads the log anew on each call, so the counts below are those of that moment.
  const auto starts = [&] { return log.calls(QStringLiteral("audio_start_mic_test")).size(); };
  const auto stops = [&] { return log.calls(QStringLiteral("audio_stop_mic_test")).size(); };

  tap(item(QStringLiteral("testMicButton")));
  EXPECT_TRUE(model->micTesting());
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(stops(), 0);
  clock.advance(3000);
  EXPECT_TRUE(model->micTesting());

  // A second press restarts the test and its five seconds.
  tap(item(QStringLiteral("testMicButton")));
  EXPECT_EQ(starts(), 2);
  // The restart stops the running test before starting the next, so two starts go with one stop.
  EXPECT_EQ(stops(), 1);
  // The second start was at 3000 ms. One millisecond short of five seconds after it is 7999 ms,
  // well past the first start's end at 5000 ms. That the test still runs shows the first deadline
  // was called off; the last millisecond then ends it.
  clock.advance(AudioSheetModel::kMicTestMs - 1);
  EXPECT_TRUE(model->micTesting());
  EXPECT_EQ(stops(), 1);
  clock.advance(1);
  EXPECT_FALSE(model->micTesting());
  EXPECT_EQ(stops(), 2);
  // Nothing is left to fire.
  clock.advance(AudioSheetModel::kMicTestMs * 2);
  EXPECT_EQ(stops(), 2);
  EXPECT_EQ(starts(), 2);
}

// With no sound server the engine lists no device: the device check says
// that audio is unavailable, not only that no microphone was found.
TEST_F(AudioSheetMicTest, TheDeviceCheckSaysWhenAudioIsUnavailable) {
  // Makes the device list reachable from QML before the dialog is created, since the dialog reads
  // it as it opens.
  state::exposeToQml(audioDevicesProvider);
  show(R"(DeviceTestDialog { Component.onCompleted: open() })", 480, 640);
  ASSERT_TRUE(spinUntil([&] { return shown("microphoneEmpty"); }));
  EXPECT_TRUE(shown("audioUnavailableNotice"));
  EXPECT_TRUE(text("audioUnavailableText").startsWith(QStringLiteral("Audio is unavailable")));
  EXPECT_EQ(text("microphoneEmpty"), QStringLiteral("No microphones found"));
  EXPECT_EQ(text("speakerEmpty"), QStringLiteral("No speakers found"));
  shoot("device-check-no-audio");

  // In the session the status chip says so too.
  show(
      R"(VoiceControls { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom })");
  // The second scene has replaced the dialog, and the same engine without devices now has to show
  // up in the connected look.
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  ASSERT_TRUE(spinUntil([&] { return shown("audioUnavailableLine"); }));
  EXPECT_EQ(text("audioUnavailableLine"),
            QStringLiteral("Audio unavailable — no sound server or device"));
}

// One set of figures for the popover and the panel. The loss of 5.1% can be reached both as 51
// lost of 1000 sent and as carol's own figure, and 2 * 1048576 bytes read as "2.00 MB".
VoiceDebugState reading() {
  VoiceDebugState d;
  d.isVisible = true;
  VoiceDebugStats s;
  s.rttMs = 120;
  s.packetsSent = 1000;
  s.transportLostPackets = 51;
  s.serverHostname = QStringLiteral("sfu-eu-1.local");
  s.localAddress = QStringLiteral("127.0.0.1:50000");
  s.qualityPreset = QStringLiteral("normal");
  s.bytesSent = 2 * 1048576;
  s.noiseEngine = QStringLiteral("rnnoise");
  for (auto [id, mos, loss] : {std::tuple{"user-bob-123", 3.2, 1.0}, std::tuple{"carol", 2.9, 5.1},
                               std::tuple{"dave", -1.0, 0.0}}) {
    InboundUserDebugStats u;
    u.userId = QString::fromLatin1(id);
    // A negative figure stands for no rating here: dave's stays unset. The worst MOS is then
    // carol's 2.9 and not a value below it.
    if (mos > 0) u.mos = mos;
    u.packetLossPercent = loss;
    s.inbound.push_back(u);
  }
  d.currentStats = s;
  // These five add up to 450, which gives the average ping of 90 ms expected by the popover test.
  // The last of them equals the current round trip of 120.
  for (double v : {40.0, 60.0, 140.0, 90.0, 120.0}) d.pingHistory->add(v);
  for (double v : {50.0, 50.0, 48.0, 51.0}) d.packetsSentHistory->add(v);
  for (double v : {4000.0, 4200.0, 3900.0, 4100.0}) d.bytesSentHistory->add(v);
  for (double v : {0.1, 0.4, 0.2, 0.6}) d.audioLevelHistory->add(v);
  ServerSideQuality q;
  q.peakAudioLevelDbov = 30;
  d.serverSide[QStringLiteral("carol")] = q;
  return d;
}

TEST_F(VoiceViewsTest, PopoverFiguresAndTheEncryptionLabelFollowTheEpoch) {
  show(R"(VoiceDebugPopover { anchors.centerIn: parent })", 360, 340);
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  EXPECT_EQ(text("stat:Last Ping"), QStringLiteral("--"));
  EXPECT_EQ(text("stat:Worst MOS"), QStringLiteral("--"));
  VoiceViewsTestPeer::set(container->read(voiceDebugProvider), reading());
  QCoreApplication::processEvents();
  // A full set of statistics is in place, yet the label still says securing: it depends on the
  // epoch in the voice state and not on the readings.
  EXPECT_EQ(text("encryptionLabel"), QStringLiteral("Securing voice connection…"));
  EXPECT_EQ(text("stat:Last Ping"), QStringLiteral("120 ms"));
  EXPECT_EQ(text("stat:Average Ping"), QStringLiteral("90 ms"));
  EXPECT_EQ(text("stat:Packet Loss"), QStringLiteral("5.1%"));
  EXPECT_EQ(item(QStringLiteral("stat:Packet Loss"))->property("color").value<QColor>(),
            QColor(0xF44336));
  EXPECT_EQ(text("stat:Worst MOS"), QStringLiteral("2.90 / 4.5  poor"));
  EXPECT_EQ(item(QStringLiteral("stat:Worst MOS"))->property("color").value<QColor>(),
            QColor(0xFF7043));
  EXPECT_EQ(text("stat:Server"), QStringLiteral("sfu-eu-1.local"));
  EXPECT_TRUE(shown("popoverSparkline"));
  setVoice([](VoiceState& s) { s.mlsEpoch = 2; });
  EXPECT_EQ(text("encryptionLabel"), QStringLiteral("E2E Encrypted"));
  shoot("voice-popover");
  EXPECT_EQ(item(QStringLiteral("encryptionIcon"))->property("name").toString(),
            QStringLiteral("changes-prevent-symbolic"));
  // The epoch is still 2 from the step before, so the stage flag has to win over it: a stage is
  // never labelled as encrypted, whatever epoch is left in the state.
  setVoice([](VoiceState& s) { s.isStage = true; });
  EXPECT_EQ(text("encryptionLabel"), QStringLiteral("Not encrypted"));
  // Beside "Not encrypted" the open lock with a warning mark, never a shape
  // that reads as a lock.
  QQuickItem* icon = item(QStringLiteral("encryptionIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->property("name").toString(), QStringLiteral("channel-insecure-symbolic"));
  EXPECT_EQ(icon->width(), 16.0);
  EXPECT_EQ(icon->height(), 16.0);
  shoot("voice-popover-stage");
}

TEST_F(VoiceViewsTest, DebugPanelTabs) {
  show(R"(VoiceDebugPanel { objectName: "panel"; anchors.centerIn: parent })", 720, 620);
  // Before any reading.
  EXPECT_EQ(text("graphValue:Ping"), QStringLiteral("-- ms"));
  EXPECT_EQ(text("value:Packet Loss"), QStringLiteral("0%"));
  EXPECT_EQ(text("value:Server"), QStringLiteral("--"));
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  // Connected without a media key: the key entry in the error colour.
  EXPECT_EQ(text("value:E2E Key (cache → FFI)"), QStringLiteral("-- → --  v0"));
  EXPECT_EQ(item(QStringLiteral("value:E2E Key (cache → FFI)"))->property("color").value<QColor>(),
            ThemeQml::instance()->colors().error);
  // Only the engine's fingerprint and the epoch are set, and that is enough to take the entry out
  // of the error colour.
  setVoice([](VoiceState& s) {
    s.voiceFfiKeyFp = QStringLiteral("0123456789abcdef");
    s.mlsEpoch = 1;
  });
  EXPECT_NE(item(QStringLiteral("value:E2E Key (cache → FFI)"))->property("color").value<QColor>(),
            ThemeQml::instance()->colors().error);
  VoiceViewsTestPeer::set(container->read(voiceDebugProvider), reading());
  QCoreApplication::processEvents();
  EXPECT_EQ(text("graphValue:Ping"), QStringLiteral("120 ms"));
  EXPECT_EQ(text("value:Packet Loss"), QStringLiteral("5.1%"));
  auto* panel = item(QStringLiteral("panel"));
  const char* tabs[] = {"transport", "outbound", "incoming", "privacy"};
  for (int i = 0; i < 4; ++i) {
    // Tabs are chosen by index, so the order of the names above must match the panel's; those
    // names go only into the screenshot file names.
    panel->setProperty("currentTab", i);
    QCoreApplication::processEvents();
    if (i == 1) {
      EXPECT_EQ(text("value:Sample Rate"), QStringLiteral("48 kHz"));
      EXPECT_EQ(text("value:Bytes Sent"), QStringLiteral("2.00 MB"));
    }
    if (i == 2) {
      EXPECT_FALSE(shown("noIncoming"));
    }
    shoot(QStringLiteral("voice-debug-") + QString::fromLatin1(tabs[i]));
  }
}

TEST_F(VoiceViewsTest, PrivacyTabStageAloneAndAFetchRetriedAfterTheRosterMoved) {
  show(R"(PrivacyTab { objectName: "tab"; anchors.fill: parent })", 560, 480);
  auto* tab = item(QStringLiteral("tab"));
  auto* model = tab->property("model").value<PrivacyTabModel*>();
  ASSERT_NE(model, nullptr);
  // Other tests in the process may have asked for keys already, so the checks below count from
  // this number.
  const int before = server().callCount(kKeys);

  // A stage: the notice only, no key request.
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Town Hall"), true); });
  // Bob joins only after the stage is set. In an ordinary call his arrival would start a key
  // request, and the count below would no longer be the one kept above.
  setRoster({QStringLiteral("bob")});
  EXPECT_TRUE(shown("stageNotice"));
  EXPECT_FALSE(shown("privacyCodeBox"));
  EXPECT_EQ(text("privacyBadgeText"), QStringLiteral("Not end-to-end encrypted"));
  shoot("privacy-tab-stage");
  QCoreApplication::processEvents();
  EXPECT_EQ(server().callCount(kKeys), before);

  // Alone, not yet secured.
  setRoster({});
  setVoice([](VoiceState& s) { s = connectedIn(QStringLiteral("Lounge")); });
  EXPECT_EQ(text("privacyBadgeText"), QStringLiteral("Securing voice connection…"));
  EXPECT_EQ(text("privacyCode"), QStringLiteral("You are the only one in this call."));
  EXPECT_EQ(text("mlsEpoch"), QStringLiteral("not converged"));

  // A roster change during a fetch: fetched again once it ends.
  {
    auto& keys = server().extension<fake::FakeKeyStore>();
    keys.setPublicKey("bob", std::string(1216, 'b'));
    keys.setPublicKey("carol", std::string(1216, 'c'));
  }
  auto gate = std::make_shared<fake::CallGate>();
  // The next key request is held at the gate. It has to be scripted before the roster changes,
  // because that change sends the request.
  server().script(kKeys, fake::Scripted{.hold = gate});
  setRoster({QStringLiteral("bob")});
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  EXPECT_EQ(text("privacyCode"), QStringLiteral("Computing privacy code…"));
  setRoster({QStringLiteral("bob"), QStringLiteral("carol")});
  QCoreApplication::processEvents();
  // Carol's arrival must not start a second request beside the held one; it is only remembered
  // until the first has ended.
  EXPECT_EQ(model->fetches(), 1);
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return model->fetches() == 2 && !model->loading(); }));
  EXPECT_EQ(server().callCount(kKeys), before + 2);
  const auto last = server().calls(kKeys).back();
  // The second request asks for carol alone: bob's key came with the first answer and is not
  // fetched again.
  EXPECT_NE(last.requestBytes.find("carol"), std::string::npos);
  EXPECT_EQ(last.requestBytes.find("bob"), std::string::npos);

  // With the own key, the proof secret and an epoch: the code, copied as 30 digits.
  setVoice([](VoiceState& s) {
    s.mlsEpoch = 4;
    s.mlsRole = QStringLiteral("founder");
    s.mlsProofSecret = Bytes(32, 7);
  });
  // The code also needs the user's own key. Where none exists yet, one is made, and then the
  // roster is moved by one member and back, so that the tab sees a change and works the code out
  // again with that key present.
  if (!container->read(cryptoServiceProvider).publicKey()) {
    auto generate = container->read(cryptoServiceProvider).generateAndPersistIdentity();
    ASSERT_TRUE(spinUntil([&] { return generate.isReady(); }));
    setRoster({QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("x")});
    setRoster({QStringLiteral("bob"), QStringLiteral("carol")});
  }
  ASSERT_TRUE(spinUntil([&] { return !model->code().isEmpty(); }));
  EXPECT_EQ(text("privacyBadgeText"), QStringLiteral("End-to-end encrypted"));
  EXPECT_EQ(text("mlsEpoch"), QStringLiteral("4"));
  shoot("privacy-tab-code");
  tap(item(QStringLiteral("copyCodeButton")));
  ASSERT_TRUE(spinUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  const QString copied = QGuiApplication::clipboard()->text();
  // The clipboard gets the code without the grouping used for display, which compactPrivacyCode
  // removes from the shown text in the same way.
  EXPECT_EQ(copied.size(), 30);
  EXPECT_EQ(copied, compactPrivacyCode(model->code()));
}

}  // namespace
}  // namespace marlune::voice
