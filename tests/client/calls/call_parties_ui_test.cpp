// A headless party A (a voice party process) calls this test's own client B
// through the fake call service and the voice-server double, with the private
// sound server: B's incoming-call dialog shows beside its content, with the
// home shells' accepted-call join; B accepts, both agree one epoch and B's
// speakers play A's tone; B hangs up, A hears of it and leaves voice, the
// server records one EndCall, and both histories list the call with its length.
#include "core/providers/api/api_providers.h"
#include "core/providers/voice/voice_notifier.h"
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

#include <cmath>
#include <filesystem>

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

  void show(const QByteArray& body) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 560; height: 420; "
        "visible: true; color: Theme.colors.surface\n" +
            body + "\n}",
        QUrl(QStringLiteral("qrc:/call_parties_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // A as a party process of its own, signed in with its account.
  void startA() {
    auto [access, refresh] = server().issueTokens(kA);
    const std::string profile = dir.filePath(QStringLiteral("a")).toStdString();
    std::filesystem::create_directories(profile);
    const auto& api = marlune::testing::processApiServer();
    a = std::make_unique<PartyProcess>(
        std::vector<std::string>{"--api",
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
                                 MARLUNE_CRYPTO_LIBRARY});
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

}  // namespace
}  // namespace marlune::calls
