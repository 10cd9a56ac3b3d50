// A headless party A (a voice party process) calls this test's own client B
// through the fake call service and the voice-server double, with the private
// sound server: B's incoming-call dialog shows beside its content, with the
// home shells' accepted-call join; B accepts, both agree one epoch and B's
// speakers play A's tone; B hangs up, A hears of it and leaves voice, the
// server records one EndCall, and both histories list the call with its length.
// On the test X server, A shares a window of known colours in a voice channel:
// B's call view shows them in A's tile, and B's pop-out window process shows
// them too, goes with the desktop's close, and with B's leave.
#include "core/providers/api/api_providers.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/services/desktop/extra_windows.h"
#include "core/services/voice/audio_ffi.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "fake_entry.h"
#include "fake_voice_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_providers.h"
#include "features/voice/presentation/remote_video_view.h"
#include "features/voice/state/stream_popout.h"
#include "features/voice/state/voice_join.h"
#include "features/voice/state/voice_providers.h"
#include "marlune_audio_variants.h"
#include "marlune_crypto_variants.h"
#include "monitor.hpp"
#include "net_test_support.h"
#include "process_api_server.h"
#include "sfu_double.h"
#include "signal.hpp"
#include "view_scene.h"
#include "voice_party/party_process.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/types.h>

#include <cmath>
#include <filesystem>

// Xlib's macros after every other header.
#include "test_paths.h"
#include "x_test_display.h"

namespace marlune::calls {
namespace {

using audio::test::Monitor;
using marlune::testing::epochOf;
using marlune::testing::PartyProcess;
using marlune::testing::spinUntil;

const std::string kEnd = "/marlune.CallService/EndCall";
const std::vector<std::uint8_t> kTokenKey(32, 0x5a);
// The media keys need user ids that are UUIDs.
const std::string kA = "0b6f5a4e-1c2d-4e3f-8a4b-000000000001";
const std::string kB = "0b6f5a4e-1c2d-4e3f-8a4b-000000000002";

class CallPartiesTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  void SetUp() override {
    if (!audio::test::have_sound_server()) {
      GTEST_SKIP() << "needs scripts/test-session's sound server";
    }
    sfu_double::Options options;
    options.tokenKey = kTokenKey;
    sfu = std::make_unique<sfu_double::SfuDouble>(options);
    std::string error;
    ASSERT_TRUE(sfu->start(&error)) << error;

    // B is the server's default user, A a signed-up account.
    ::marlune::User b;
    b.set_id(kB);
    b.set_username("bea");
    server().setUserBytes(b.SerializeAsString());
    auto& accounts = server().extension<fake::FakeAuthAccounts>();
    accounts.addAccount("ann@example.org", "pw", "ann");
    accounts.withAccount("ann@example.org", [](fake::FakeAccount& a) { a.user.set_id(kA); });
    server().extension<fake::FakeChannelStore>().with([](auto& d) {
      ::marlune::Channel dm;
      dm.set_id("dm-ab");
      dm.set_type(::marlune::CHANNEL_TYPE_DM);
      dm.add_members(kA);
      dm.add_members(kB);
      d.channels.push_back(dm);
      return 0;
    });
    {
      auto& voice = server().extension<fake::FakeVoiceStore>();
      std::lock_guard lock(voice.mutex);
      ::marlune::SfuEndpoint endpoint;
      endpoint.set_id(sfu->serverId());
      endpoint.set_region("local");
      endpoint.set_public_addr(sfu->endpoint());
      const auto fp = sfu->fingerprint();
      endpoint.set_cert_fingerprint(std::string(fp.begin(), fp.end()));
      endpoint.set_health_addr(sfu->healthAddress());
      voice.voiceServers = {endpoint};
      voice.callEndpoints = {endpoint};
      voice.mintToken = [](const std::string& serverId, const std::string& channel,
                           const std::string& user) {
        return sfu_double::mintVoiceToken(kTokenKey, serverId, channel, user);
      };
      voice.mintCallToken = voice.mintToken;
      voice.activeCalls.clear();
      voice.history.clear();
    }

    // B: the container's real states, its voice on the sound server's devices.
    exposeCallProvidersToQml();
    container = std::make_unique<state::ProviderContainer>();
    // Pop-out windows are processes of the built client (the voice session
    // makes the window host as it is made).
    container->read(voice::extraWindowsProvider).program =
        QString::fromUtf8(::marlune::testing::builtFile(MARLUNE_APP_PATH));
    state::ProvidersQml::setContainer(container.get());
    auto [access, refresh] = server().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QString::fromStdString(kB);
    user.username = QStringLiteral("bea");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
    voice::VoiceNotifier& v = voiceOfB();
    ASSERT_NE(v.audio(), nullptr);
    ASSERT_TRUE(v.audio()->isLoaded());
    v.setInputDevice(QStringLiteral("quiet"));
    v.setOutputDevice(QStringLiteral("party_b"));
  }
  void TearDown() override {
    if (container && voiceOfB().state().isConnected) {
      marlune::testing::await(voiceOfB().leaveChannel(true));
    }
    a.reset();
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    sfu.reset();
  }
  fake::FakeApiState& server() { return marlune::testing::processApiServer().state(); }
  voice::VoiceNotifier& voiceOfB() { return container->read(voice::voiceStateProvider); }
  CallNotifier& callsOfB() {
    return container->read(callStateProviderFamily(QString::fromStdString(kB)));
  }

  void show(const QByteArray& body, int width = 560, int height = 420) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n" + body + "\n}",
                      QUrl(QStringLiteral("qrc:/call_parties_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // A as a party process of its own, signed in with its account.
  void startA(const std::vector<std::string>& more = {}) {
    auto [access, refresh] = server().issueTokens(kA);
    const std::string profile = dir.filePath(QStringLiteral("a")).toStdString();
    std::filesystem::create_directories(profile);
    const auto& api = marlune::testing::processApiServer();
    std::vector<std::string> args{"--api",
                                  api.host() + ":" + std::to_string(api.port()),
                                  "--ca",
                                  api.rootCertificatePath(),
                                  "--access",
                                  access,
                                  "--refresh",
                                  refresh,
                                  "--user",
                                  kA,
                                  "--profile",
                                  profile,
                                  "--input",
                                  "tone_a",
                                  "--output",
                                  "party_a",
                                  "--audio-library",
                                  MARLUNE_AUDIO_LIBRARY,
                                  "--crypto-library",
                                  MARLUNE_CRYPTO_LIBRARY};
    for (const auto& arg : more) args.push_back(arg);
    a = std::make_unique<PartyProcess>(args);
    ASSERT_EQ(lineOfA("ready"), "ready");
  }
  // A's next line starting with `prefix`, B's events handled while waiting.
  std::string lineOfA(const std::string& prefix, int boundMs = 60'000) {
    const QDeadlineTimer deadline(boundMs);
    while (!deadline.hasExpired()) {
      const std::string line = a->until(prefix, 20);
      if (!line.empty()) return line;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return {};
  }
  // Whether B's speakers play A's 440 Hz tone in one of a few seconds.
  bool bHearsTheTone(Monitor& speakers) {
    speakers.read_ms(500);
    for (int i = 0; i < 12; ++i) {
      const auto w = speakers.read_ms(1000);
      QCoreApplication::processEvents();
      if (audio::test::rms_of(w) > 0.02 && std::abs(audio::test::frequency_of(w) - 440) <= 3) {
        return true;
      }
    }
    return false;
  }

  QTemporaryDir dir;
  std::unique_ptr<sfu_double::SfuDouble> sfu;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<PartyProcess> a;
};

TEST_F(CallPartiesTest, ACallFromAPartyIsAnsweredInTheDialogCarriesAudioAndEnds) {
  // B's content with the home shells' listener and accepted-call join.
  show(R"(
    IncomingCallListener {
        anchors.fill: parent
        userId: ")" +
       QByteArray::fromStdString(kB) + R"("
        onCallAccepted: if (callJoinRef.road !== null) callJoinRef.road.joinAcceptedCall(userId)
    }
    CallJoinRef { id: callJoinRef })");
  const auto mine = fake::streamsOf("");
  ASSERT_TRUE(server()
                  .stream("/marlune.CallService/StreamIncomingCalls")
                  .waitUntilOpen(mine, 1, std::chrono::seconds(20)));
  startA();
  Monitor speakersB("party_b");

  a->send("call dm-ab " + kB);
  ASSERT_EQ(lineOfA("call "), "call ringing") << a->seen();
  ASSERT_TRUE(spinUntil([&] { return item("acceptCallButton") != nullptr; }));
  EXPECT_EQ(texts("incomingCallCaller"), QStringList{"ann"});
  ASSERT_EQ(lineOfA("calling"), "calling true Calling " + kB + "...") << a->seen();

  click(item("acceptCallButton"));
  ASSERT_TRUE(spinUntil([&] { return item("incomingCallTitle") == nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return voiceOfB().state().isConnected; }, 30'000));
  EXPECT_EQ(voiceOfB().state().currentChannelId, "dm-ab");
  EXPECT_EQ(voiceOfB().state().currentChannelName, "Call with ann");
  EXPECT_TRUE(callsOfB().state().isAccepted());
  ASSERT_EQ(lineOfA("call "), "call accepted") << a->seen();

  // One epoch for both, and A's tone at B's speakers.
  ASSERT_TRUE(spinUntil([&] { return voiceOfB().state().voiceFfiKeyFp.has_value(); }, 30'000));
  std::pair<std::uint64_t, std::string> epochA;
  do {
    epochA = epochOf(lineOfA("epoch"));
  } while (!epochA.second.empty() &&
           QString::fromStdString(epochA.second) != voiceOfB().state().voiceFfiKeyFp);
  EXPECT_EQ(epochA.first, voiceOfB().state().mlsEpoch.value_or(0));
  EXPECT_EQ(QString::fromStdString(epochA.second), voiceOfB().state().voiceFfiKeyFp.value_or(""));
  EXPECT_TRUE(bHearsTheTone(speakersB)) << "B does not hear A";

  // B hangs up: A hears of it and leaves voice; one EndCall.
  marlune::testing::await(callsOfB().endCall(true));
  EXPECT_FALSE(callsOfB().state().hasCall());
  EXPECT_FALSE(voiceOfB().state().isConnected);
  ASSERT_EQ(lineOfA("call "), "call none") << a->seen();
  ASSERT_EQ(lineOfA("disconnected"), "disconnected") << a->seen();
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kEnd) >= 1; }));

  // Both histories list the ended call with its length.
  a->send("history");
  const std::string historyA = lineOfA("history");
  EXPECT_EQ(historyA.rfind("history 1 ", 0), 0u) << historyA;
  show(R"(CallHistoryPanel { anchors.fill: parent })");
  ASSERT_TRUE(spinUntil([&] { return all("callHistoryName").size() == 1; }));
  EXPECT_EQ(texts("callHistoryName"), QStringList{"ann"});
  const QString outcome = texts("callHistoryOutcome").value(0);
  EXPECT_EQ(outcome.toStdString(), historyA.substr(std::string("history 1 ").size()));
  EXPECT_TRUE(outcome.endsWith(QLatin1Char('s'))) << outcome.toStdString();
  EXPECT_EQ(server().callCount(kEnd), 1);
}

// ----- a shared window, in the call view and in a pop-out window -----

bool processGone(qint64 pid) {
  return pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0;
}

// Whether `area` of `image` holds the shared window's picture: each quadrant's
// centre in its colour, within `tolerance` per channel (the video coding's loss).
bool showsQuadrants(const QImage& image, const QRectF& area, int tolerance, std::string* why) {
  for (int q = 0; q < 4; ++q) {
    const QPoint at((area.x() + (q % 2) * area.width() / 2 + area.width() / 4),
                    (area.y() + (q / 2) * area.height() / 2 + area.height() / 4));
    if (!image.rect().contains(at)) {
      *why = "quadrant " + std::to_string(q) + " is outside the image";
      return false;
    }
    const QColor got = image.pixelColor(at);
    const QColor want = marlune::testing::TestDisplay::kQuadrants[static_cast<std::size_t>(q)];
    if (std::abs(got.red() - want.red()) > tolerance ||
        std::abs(got.green() - want.green()) > tolerance ||
        std::abs(got.blue() - want.blue()) > tolerance) {
      *why = "quadrant " + std::to_string(q) + " is " + got.name().toStdString() + ", wanted " +
             want.name().toStdString();
      return false;
    }
  }
  return true;
}

// Where a picture of `size` is drawn letterboxed into `box`.
QRectF contained(const QSizeF& size, const QRectF& box) {
  const QSizeF drawn = size.scaled(box.size(), Qt::KeepAspectRatio);
  return {box.x() + (box.width() - drawn.width()) / 2,
          box.y() + (box.height() - drawn.height()) / 2, drawn.width(), drawn.height()};
}

class CallVideoPartiesTest : public CallPartiesTest {
 protected:
  static constexpr const char* kChannel = "v1";
  // The shared window: 4:3, beside where the pop-out window opens (120, 120,
  // 960 x 600) on the 1280 x 720 screen, so that nothing covers it.
  static inline const QRect kSharedFrame{1084, 20, 192, 144};
  static constexpr int kTolerance = 48;

  void SetUp() override {
    displayName = qEnvironmentVariable("MARLUNE_TEST_X_DISPLAY");
    if (displayName.isEmpty()) {
      GTEST_SKIP() << "no test X server (MARLUNE_TEST_X_DISPLAY): run under scripts/test-session";
    }
    CallPartiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    display = std::make_unique<marlune::testing::TestDisplay>(displayName);
    ASSERT_TRUE(display->ok());
    // A's capture and the pop-out window processes use the test X server.
    savedPlatform = qgetenv("QT_QPA_PLATFORM");
    savedDisplay = qgetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", displayName.toLocal8Bit());
    shared = display->paintQuadrants(QStringLiteral("Shared test window"), kSharedFrame);

    server().extension<fake::FakeChannelStore>().with([](auto& d) {
      ::marlune::Channel c;
      c.set_id(kChannel);
      c.set_name("Lounge");
      c.set_server_id("srv");
      d.channels.push_back(c);
      return 0;
    });
    {
      // The server passes subscriptions and keyframe requests to the double.
      auto& voice = server().extension<fake::FakeVoiceStore>();
      std::lock_guard lock(voice.mutex);
      sfu_double::SfuDouble* double_ = sfu.get();
      voice.mediaSubscribe = [double_](const std::string& channel, const std::string& user,
                                       const std::vector<std::string>& senders) {
        double_->setSubscriptions(channel, user, senders);
      };
      voice.mediaKeyframe = [double_](const std::string& channel, const std::string& from,
                                      const std::string& target) {
        return double_->requestKeyframe(channel, from, target);
      };
    }
    voice::exposeVoiceProvidersToQml();
  }
  void TearDown() override {
    if (container) {
      marlune::testing::await(popouts().closeAll());
    }
    CallPartiesTest::TearDown();
    {
      auto& voice = server().extension<fake::FakeVoiceStore>();
      std::lock_guard lock(voice.mutex);
      voice.mediaSubscribe = {};
      voice.mediaKeyframe = {};
    }
    if (display) {
      display.reset();
      qputenv("QT_QPA_PLATFORM", savedPlatform);
      qputenv("DISPLAY", savedDisplay);
    }
  }
  voice::StreamPopoutNotifier& popouts() { return container->read(voice::streamPopoutProvider); }
  ExtraWindowHost& host() { return container->read(voice::extraWindowsProvider).host(); }
  const voice::RemoteVoiceState* aInRoster() {
    return container->read(voice::voiceSignalingProvider)
        .state()
        .participant(QString::fromStdString(kA));
  }
  // A's tile in B's call view.
  QQuickItem* tileOfA() {
    for (QQuickItem* t : all("callVideoTile")) {
      if (t->property("userId").toString() == QString::fromStdString(kA)) return t;
    }
    return nullptr;
  }
  voice::RemoteVideoView* videoOfA() {
    QQuickItem* tile = tileOfA();
    if (tile == nullptr) return nullptr;
    for (auto* v : tile->findChildren<voice::RemoteVideoView*>()) {
      if (v->isVisible()) return v;
    }
    return nullptr;
  }
  // The window of pop-out `id` once the desktop shows it with `title`.
  std::optional<marlune::testing::XWindowSeen> shown(qint64 id, const QString& title) {
    std::optional<marlune::testing::XWindowSeen> seen;
    const qint64 pid = host().processId(id);
    const bool ok = spinUntil([&] {
      seen = display->windowOf(pid);
      return seen && seen->title == title;
    });
    return ok ? seen : std::nullopt;
  }
  // Opens the stream menu on A's tile and picks `entry`.
  void pickFromMenu(const QString& entry) {
    QQuickItem* tile = tileOfA();
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(window, Qt::RightButton, {}, tile->mapToScene(QPointF(40, 40)).toPoint());
    QQuickItem* chosen = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      for (QQuickItem* e : all("streamMenuEntry")) {
        if (e->property("text").toString() == entry) chosen = e;
      }
      return chosen != nullptr;
    }));
    click(chosen);
  }

  QString displayName;
  QByteArray savedPlatform;
  QByteArray savedDisplay;
  std::unique_ptr<marlune::testing::TestDisplay> display;
  Window shared = 0;
};

TEST_F(CallVideoPartiesTest, ASharedWindowShowsInTheTileAndInAPopoutProcess) {
  startA({"--video-library", ::marlune::testing::builtFile(MARLUNE_VIDEO_LIBRARY)});
  a->send(std::string("join ") + kChannel);
  ASSERT_EQ(lineOfA("joined"), "joined true") << a->seen();

  // B joins the channel with its video engine, the call view open.
  ASSERT_NE(voiceOfB().video(), nullptr);
  container->read(voice::voiceJoinProvider)
      .joinServerChannel(QString::fromLatin1(kChannel), QStringLiteral("Lounge"), false);
  ASSERT_TRUE(spinUntil([&] { return voiceOfB().state().isConnected; }, 30'000));
  show(R"(CallView { objectName: 'view'; anchors.fill: parent; channelName: 'Lounge' })", 1000,
       640);
  ASSERT_TRUE(spinUntil([&] { return aInRoster() != nullptr && tileOfA() != nullptr; }, 30'000));

  // A shares the window: B's roster has it, B watches it, and A's tile shows
  // the window's colours.
  a->send("share window " + std::to_string(shared));
  ASSERT_EQ(lineOfA("sharing"), "sharing true") << a->seen();
  ASSERT_TRUE(spinUntil([&] { return aInRoster() && aInRoster()->isScreenSharing; }, 30'000));
  EXPECT_EQ(aInRoster()->username, "ann");
  // A participant who starts sending is watched at once (up to the roster's limit).
  ASSERT_TRUE(spinUntil([&] {
    return container->read(voice::voiceSignalingProvider)
        .state()
        .isSubscribedTo(QString::fromStdString(kA));
  }));
  std::string why;
  ASSERT_TRUE(spinUntil(
      [&] {
        voice::RemoteVideoView* video = videoOfA();
        if (video == nullptr || !video->hasImage()) {
          why = "no picture in A's tile";
          return false;
        }
        const QRectF box = video->mapRectToScene(QRectF(0, 0, video->width(), video->height()));
        return showsQuadrants(window->grabWindow(), contained(kSharedFrame.size(), box), kTolerance,
                              &why);
      },
      60'000))
      << why;
  marlune::testing::saveArtifact(window, QStringLiteral("call-video-parties-tile"));

  // B pops the stream out from its menu: a window process titled with A's
  // name, at its place and size, showing the same colours.
  pickFromMenu(QStringLiteral("Open in separate window"));
  ASSERT_TRUE(spinUntil([&] { return popouts().isOpen(QString::fromStdString(kA)); }));
  const qint64 first = popouts().state().windowIds.value(QString::fromStdString(kA));
  const auto popout = shown(first, QStringLiteral("Stream: ann"));
  ASSERT_TRUE(popout);
  EXPECT_EQ(popout->frame, QRect(120, 120, 960, 600));
  const qint64 pid = host().processId(first);
  ASSERT_TRUE(spinUntil([&] { return item("poppedOutText") != nullptr; }));
  EXPECT_EQ(texts("poppedOutText"), QStringList{"ann's stream is in a separate window"});
  QImage seen;
  ASSERT_TRUE(spinUntil(
      [&] {
        seen = display->grab(popout->id);
        if (seen.isNull()) {
          why = "the pop-out window cannot be read";
          return false;
        }
        return showsQuadrants(seen, contained(kSharedFrame.size(), QRectF(seen.rect())), kTolerance,
                              &why);
      },
      60'000))
      << why;
  marlune::testing::saveArtifact(seen, QStringLiteral("call-video-parties-popout"));

  // The desktop's close button: the window goes and B's map forgets it.
  display->requestClose(popout->id);
  ASSERT_TRUE(spinUntil([&] { return popouts().state().windowIds.isEmpty(); }));
  ASSERT_TRUE(spinUntil([&] { return host().windowIds().isEmpty() && processGone(pid); }));

  // Opening it again starts a new process; leaving voice closes it.
  pickFromMenu(QStringLiteral("Open in separate window"));
  ASSERT_TRUE(spinUntil([&] { return popouts().isOpen(QString::fromStdString(kA)); }));
  const qint64 second = popouts().state().windowIds.value(QString::fromStdString(kA));
  EXPECT_NE(second, first);
  ASSERT_TRUE(shown(second, QStringLiteral("Stream: ann")));
  const qint64 secondPid = host().processId(second);
  EXPECT_NE(secondPid, pid);
  marlune::testing::await(voiceOfB().leaveChannel(true));
  ASSERT_TRUE(spinUntil([&] { return popouts().state().windowIds.isEmpty(); }));
  ASSERT_TRUE(spinUntil([&] { return host().windowIds().isEmpty() && processGone(secondPid); }));
}

}  // namespace
}  // namespace marlune::calls
