// The signed-in user kMe (alice) and bob sharing the direct message dm1,
// against a fake server whose call service and channel join offer the
// voice-server double, with a real voice session and call notifier over them.
// A test that links this also links the audio and crypto libraries' variants.
#pragma once

#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/voice/audio_ffi.h"
#include "core/storage/settings_store.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "fake_voice_store.h"
#include "features/calls/state/call_notifier.h"
#include "marlune_audio_variants.h"
#include "marlune_crypto_variants.h"
#include "net_test_support.h"
#include "sfu_double.h"
#include "spin_until.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace marlune::testing {

class DmCallWorld : public ::testing::Test {
 public:
  // The media keys need user ids that are UUIDs.
  static inline const QString kMe = QStringLiteral("0b6f5a4e-1c2d-4e3f-8a4b-00000000000a");
  // SetUp hands this key to the double and offerVoice() mints tokens with it, so both sides have
  // to keep using the same one.
  static inline const std::vector<std::uint8_t> kTokenKey = std::vector<std::uint8_t>(32, 0x5a);

  // Built on the first call and kept for the whole process, so the tests of one program share a
  // single engine and the pointers handed to the notifiers stay valid past each fixture.
  static voice::AudioFFI& audioEngine() {
    static voice::AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
    return ffi;
  }
  static const CryptoFFI& crypto() {
    static CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
    return ffi;
  }

 protected:
  // The order matters: the double has to be started before offerVoice() reads its address and
  // fingerprint, the server has to exist before the client is configured for it, and each notifier
  // takes pointers to the objects built before it.
  void SetUp() override {
    sfu_double::Options options;
    options.tokenKey = kTokenKey;
    sfu = std::make_unique<sfu_double::SfuDouble>(options);
    std::string error;
    ASSERT_TRUE(sfu->start(&error)) << error;

    server = std::make_unique<fake::FakeApiServer>();
    ::marlune::User me;
    me.set_id(kMe.toStdString());
    me.set_username("alice");
    server->state().setUserBytes(me.SerializeAsString());
    // The server picks bob's id, so the account has to be added before the channel can list him as
    // a member.
    bobId = server->state().extension<fake::FakeAuthAccounts>().addAccount("bob@example.org", "pw",
                                                                           "bob");
    server->state().extension<fake::FakeChannelStore>().with([&](auto& d) {
      ::marlune::Channel dm;
      dm.set_id("dm1");
      dm.set_type(::marlune::CHANNEL_TYPE_DM);
      dm.add_members(kMe.toStdString());
      dm.add_members(bobId);
      d.channels.push_back(dm);
      return 0;
    });
    offerVoice(true);

    client = std::make_unique<api::GrpcClient>(configFor(*server));
    // Tokens issued by the server go straight into the client, so no test has to run a sign-in
    // first.
    auto [access, refresh] = server->state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);

    voice::VoiceSignalingNotifier::Services roster;
    roster.client = client.get();
    // The roster, the voice session and the call notifier all get this one scheduler, so they
    // share a single notion of time.
    roster.scheduler = &clock;
    roster.audio = [] { return &audioEngine(); };
    roster.localUserId = [] { return std::optional<QString>(kMe); };
    // A fixed seed, so that random choices do not vary from one run to the next.
    roster.randomSeed = 3;
    signaling = std::make_unique<voice::VoiceSignalingNotifier>(std::move(roster));

    voice::VoiceNotifier::Services v;
    v.client = client.get();
    v.scheduler = &clock;
    v.audio = &audioEngine();
    v.signaling = signaling.get();
    v.crypto = &crypto();
    v.ensureMicrophone = [] { return true; };
    voiceSession = std::make_unique<voice::VoiceNotifier>(std::move(v));

    // The call notifier leaves and reads this voice session, as the provider wires it.
    calls::CallNotifier::Services c;
    c.client = client.get();
    c.scheduler = &clock;
    c.userId = kMe;
    voice::VoiceNotifier* session = voiceSession.get();
    // The coroutine reads `session` from the lambda object and not from a copy in its own frame,
    // so the stored callable has to be alive whenever the body uses it. The pointer owns nothing:
    // the call notifier has to go before the voice session.
    c.voice.leave = [session](bool userInitiated) -> QCoro::Task<> {
      co_await session->leaveChannel(userInitiated);
    };
    // A channel counts from the moment of connecting. Once neither flag is set the answer is
    // empty, even if the state still holds a channel id.
    c.voice.channelId = [session]() -> std::optional<QString> {
      const auto& s = session->state();
      return s.isConnected || s.isConnecting ? s.currentChannelId : std::nullopt;
    };
    c.voice.videoEnabled = [] { return false; };
    c.voice.updateChannelName = [session](const QString& name) {
      session->updateChannelName(name);
    };
    c.randomSeed = 3;
    calls = std::make_unique<calls::CallNotifier>(std::move(c));

    last = std::make_unique<voice::LastVoiceSessionNotifier>(settings);
  }
  // Also runs when an assertion in SetUp has failed, hence the null checks: some of the objects
  // may never have been made.
  void TearDown() override {
    if (voiceSession && voiceSession->state().isConnected) {
      await(voiceSession->leaveChannel(true));
    }
    // Users go before what they point to: the call notifier before the voice session, that before
    // the signaling, and all of them before the client.
    calls.reset();
    last.reset();
    voiceSession.reset();
    signaling.reset();
    if (client) {
      // An unawaited EndCall is answered before the client goes.
      EXPECT_TRUE(spinUntil([&] { return client->calls()->unaryInFlight() == 0; }));
      // Awaited while the fake server is still up, so that the client closes against a live peer.
      await(client->dispose());
    }
    client.reset();
    server.reset();
    sfu.reset();
  }

  // The double as the voice server of calls and channel joins; without
  // `address`, an offer naming neither its address nor its fingerprint.
  void offerVoice(bool address) {
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    // Held to the end of the function, so whoever takes the same mutex sees the endpoints and the
    // mint functions change together.
    std::lock_guard lock(store.mutex);
    ::marlune::SfuEndpoint endpoint;
    endpoint.set_id(sfu->serverId());
    endpoint.set_region("eu");
    // With false, the endpoint still carries its id, the region "eu" and the health address; only
    // the public address and the fingerprint stay empty.
    if (address) {
      endpoint.set_public_addr(sfu->endpoint());
      const auto fp = sfu->fingerprint();
      // Built from a range because the raw bytes may include zeros, which would cut a C string
      // short.
      endpoint.set_cert_fingerprint(std::string(fp.begin(), fp.end()));
    }
    endpoint.set_health_addr(sfu->healthAddress());
    // Assignment replaces the earlier lists, so a test may call this again to change the offer and
    // there is still one endpoint in each.
    store.voiceServers = {endpoint};
    store.callEndpoints = {endpoint};
    store.mintToken = [](const std::string& serverId, const std::string& channel,
                         const std::string& user) {
      return sfu_double::mintVoiceToken(kTokenKey, serverId, channel, user);
    };
    store.mintCallToken = store.mintToken;
  }

  // Declared first and so destroyed last, since the notifiers hold its address.
  FakeScheduler clock;
  std::unique_ptr<sfu_double::SfuDouble> sfu;
  std::unique_ptr<fake::FakeApiServer> server;
  std::string bobId;
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<voice::VoiceSignalingNotifier> signaling;
  std::unique_ptr<voice::VoiceNotifier> voiceSession;
  std::unique_ptr<calls::CallNotifier> calls;
  QTemporaryDir dir;
  // Its initialiser reads `dir`, so it has to stay declared after it; `last` is built on these
  // settings and follows for the same reason.
  SettingsStore settings{dir.filePath(QStringLiteral("settings.ini"))};
  std::unique_ptr<voice::LastVoiceSessionNotifier> last;
};

}  // namespace marlune::testing
