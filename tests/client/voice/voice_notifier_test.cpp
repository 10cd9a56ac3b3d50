// The voice session against the voice-server double, the fake server and the
// engines' recording builds, with a fake clock for its timers.
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/audio_prefs.h"
#include "core/providers/voice/voice_kicks.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/broadcast.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "core/storage/settings_store.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_voice_store.h"
#include "features/voice/settings/voice_settings_rules.h"
#include "features/voice/state/voice_join.h"
#include "marlune_audio_variants.h"
#include "marlune_crypto_variants.h"
#include "marlune_video_variants.h"
#include "net_test_support.h"
#include "sfu_double.h"
#include "voice_test_support.h"

#include "marlune/friends.pb.h"
#include "marlune/voice.pb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace marlune::voice {
namespace {

using testing::spinUntil;

// The fake server counts calls under these full gRPC method paths. It is created anew for each
// test in SetUp, so a count such as 1 covers that test's traffic alone.
const std::string kUpdate = "/marlune.VoiceSignalingService/UpdateVoiceState";
const std::string kSubmitKeyPackage = "/marlune.MlsService/SubmitKeyPackage";
const std::string kNotifyLeaveRpc = "/marlune.MlsService/NotifyLeave";
const QString kUser = QStringLiteral("0b6f5a4e-1c2d-4e3f-8a4b-00000000000a");

// The function-local static is built at the first call and lives until the process ends, so all
// tests in this binary share one engine wrapper. A test therefore clears the call log before the
// part it measures instead of counting on a fresh engine.
AudioFFI& audioEngine() {
  static AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
  return ffi;
}
VideoFFI& videoEngine() {
  static VideoFFI ffi(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS});
  return ffi;
}
const CryptoFFI& notifierCrypto() {
  static CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
  return ffi;
}
// Stands in for notifierCrypto() through Options::crypto, to show what a join does when the loaded
// library has no MLS functions.
const CryptoFFI& cryptoWithoutMls() {
  static CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_VARIANT_NO_MLS_GROUP});
  return ffi;
}

// Both engines' recording builds write to one file, so their calls keep one order.
class SharedCallLog {
 public:
  // Both variables get the same path and the last argument replaces a value left by the
  // environment. The log covers what happens while this object lives, so a test that checks calls
  // made at creation has to construct it before make().
  SharedCallLog() : path_(dir_.filePath(QStringLiteral("calls"))) {
    ::setenv("MARLUNE_AUDIO_CALL_LOG", path_.toLocal8Bit().constData(), 1);
    ::setenv("MARLUNE_VIDEO_CALL_LOG", path_.toLocal8Bit().constData(), 1);
  }
  ~SharedCallLog() {
    ::unsetenv("MARLUNE_AUDIO_CALL_LOG");
    ::unsetenv("MARLUNE_VIDEO_CALL_LOG");
  }
  // Deletes the file instead of truncating it. Until an engine records its next call there is no
  // file at all, which names() reports as an empty list.
  void clear() { QFile(path_).remove(); }
  // The recorded function names, in order.
  QStringList names() const {
    QFile file(path_);
    QStringList out;
    if (file.open(QIODevice::ReadOnly)) {
      for (const QString& line :
           QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // A line holds the function name and then its arguments, separated by spaces, as in
        // "video_set_codec 2". Callers that need the bare name cut it at the first space.
        out << line;
      }
    }
    return out;
  }

 private:
  // Must stay declared before path_: members are initialised in declaration order, and path_ is
  // computed from the directory in the constructor.
  QTemporaryDir dir_;
  QString path_;
};

// SetUp builds the voice-server double, the fake server, a signed-in client and the signaling
// notifier, but not the voice session. The test calls make() itself, because the session's
// services differ from test to test.
class VoiceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sfu_double::Options options;
    // The double checks join tokens with this key, and token() mints with the same 32 bytes of
    // 0x5a. Change both together, also in the join road's mintToken, or joins are refused.
    options.tokenKey.assign(32, 0x5a);
    sfu = std::make_unique<sfu_double::SfuDouble>(options);
    std::string error;
    ASSERT_TRUE(sfu->start(&error)) << error;
    const auto fp = sfu->fingerprint();
    fingerprint.assign(fp.begin(), fp.end());

    server = std::make_unique<fake::FakeApiServer>();
    client = std::make_unique<api::GrpcClient>(testing::configFor(*server));
    // The fake server issues the tokens itself and they go straight into the client, so no sign-in
    // call is needed and none appears in the call counts.
    auto [access, refresh] = server->state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
    VoiceSignalingNotifier::Services roster;
    roster.client = client.get();
    roster.scheduler = &clock;
    roster.audio = [] { return &audioEngine(); };
    roster.localUserId = [] { return std::optional<QString>(kUser); };
    // A fixed seed gives the notifier the same random sequence in each run, so its timing against
    // the fake clock can be repeated.
    roster.randomSeed = 3;
    signaling = std::make_unique<VoiceSignalingNotifier>(std::move(roster));
  }
  void TearDown() override {
    // A session that is still connected is left while the client, the signaling notifier and the
    // double all exist, since leaving calls into them. The resets below then go from user to used:
    // voice holds raw pointers to signaling and client, so it goes first.
    if (voice && voice->state().isConnected) {
      testing::await(voice->leaveChannel(true));
    }
    voice.reset();
    signaling.reset();
    // The leave's and the last pushes' calls are answered before the client
    // goes: a call still in flight at exit leaves its coroutine behind.
    EXPECT_TRUE(spinUntil([&] { return client->calls()->unaryInFlight() == 0; }));
    // The client is disposed before the fake server is destroyed, so its connection closes against
    // a server that still runs.
    testing::await(client->dispose());
    client.reset();
    server.reset();
    sfu.reset();
  }

  // The defaults describe a session that can join: both engines present, a crypto library with MLS
  // and the microphone granted. Tests name just the fields that differ, as in make({.microphone =
  // false}).
  struct Options {
    bool audio = true;
    bool video = true;
    const CryptoFFI* crypto = &voice::notifierCrypto();
    bool microphone = true;
    std::function<void(VideoFFI&)> applySavedVideoPrefs;
    VideoFFI* videoEngine = nullptr;  // the scripted-texts build when null
    std::function<QString()> savedCameraId;
  };
  // Turns the options into the notifier's services. The callbacks write to counters and lists of
  // the fixture, so a test sees what the session asked for without a real permission dialog,
  // settings store or reconnect road.
  void make(Options o) {
    VoiceNotifier::Services s;
    s.client = client.get();
    s.scheduler = &clock;
    // A null audio engine is the case in which a join ends with "Audio not initialized".
    s.audio = o.audio ? &audioEngine() : nullptr;
    if (o.video) {
      VideoFFI* engine = o.videoEngine ? o.videoEngine : &videoEngine();
      // The pointer is captured by value, so the callback stays valid after the options are gone;
      // both engines a test can name here are function-local statics.
      s.video = [engine] { return engine; };
    }
    s.ensureCamera = [this] {
      ++cameraAsked;
      return true;
    };
    s.savedCameraId = o.savedCameraId;
    s.signaling = signaling.get();
    s.crypto = o.crypto;
    s.networkChanges = &network;
    // The answer is fixed when the session is made, while the counter is read live.
    // JoinChecksInOrder uses the counter to see that the permission is not asked for before the
    // other checks have passed.
    s.ensureMicrophone = [this, granted = o.microphone] {
      ++microphoneAsked;
      return granted;
    };
    s.forgetLastSession = [this] { ++forgotten; };
    s.applySavedVideoPrefs = o.applySavedVideoPrefs;
    // The request is counted and nothing is rejoined. After an escalation the session therefore
    // stays down, and the tests can compare the number of requests exactly.
    s.requestAutoReconnect = [this] { ++rejoinsRequested; };
    // Flattens a console entry to "tag level text", for example "VoiceControls 900 Voice media:
    // …". The expected strings in the network and escalation tests have this form, so changing it
    // breaks them.
    s.console = [this](const QString& tag, const QString& text, int level) {
      consoleLines << tag + QStringLiteral(" ") + QString::number(level) + QStringLiteral(" ") +
                          text;
    };
    // The new notifier is complete before the assignment destroys the old one. A test that makes
    // several sessions calls voice.reset() first if the two must not overlap.
    voice = std::make_unique<VoiceNotifier>(std::move(s));
  }
  void make() { make(Options{}); }

  // The token is bound to the double's server id, the channel and the user. Passing another user
  // than the one who joins gives a token the double refuses, which is how the refused connect is
  // provoked.
  QString token(const QString& channel, const QString& user = kUser) {
    return QString::fromStdString(sfu_double::mintVoiceToken(std::vector<std::uint8_t>(32, 0x5a),
                                                             sfu->serverId(), channel.toStdString(),
                                                             user.toStdString()));
  }
  QString endpoint() const { return QString::fromStdString(sfu->endpoint()); }
  // A true result means the voice connection stands. The MLS keys follow after the call has
  // returned, so tests that need them wait for mlsEpoch.
  bool join(const QString& channel = QStringLiteral("c1")) {
    return testing::await(voice->joinChannel(channel, QStringLiteral("General"), endpoint(), kUser,
                                             token(channel), fingerprint));
  }
  // Matches a part of the flattened line, so a search text may span the level and the message or
  // pick out just the "(1/4)" part.
  QStringList consoleWith(const QString& part) const { return consoleLines.filter(part); }

  // Declared ahead of the notifiers that point to them, the clock and the broadcast are destroyed
  // after them, as members go in reverse order.
  FakeScheduler clock;
  api::Broadcast<QStringList> network;
  std::unique_ptr<sfu_double::SfuDouble> sfu;
  Bytes fingerprint;
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<VoiceSignalingNotifier> signaling;
  std::unique_ptr<VoiceNotifier> voice;
  int microphoneAsked = 0;
  int cameraAsked = 0;
  int forgotten = 0;
  int rejoinsRequested = 0;
  QStringList consoleLines;
};

// The rows pin which missing input is reported when several are missing. The first lacks audio,
// endpoint, token, user and certificate and must name audio; the second lacks endpoint and token
// and must name the endpoint. Fingerprints of 47 and 49 bytes fail where 48 pass, so the length is
// exact. The microphone is asked for in the last row alone, where the rest is in order.
TEST_F(VoiceSessionTest, JoinChecksInOrder) {
  const Bytes fp48(48, 1);
  const struct {
    bool audio;
    QString endpoint;
    QString token;
    QString user;
    Bytes fingerprint;
    bool microphone;
    QString error;
    int microphoneAsked;
  } cases[] = {
      {false, "", "", "", {}, true, "Audio not initialized", 0},
      {true, "", "", "u", fp48, true, "No voice endpoint provided", 0},
      {true, "h:1", "", "u", fp48, true, "No voice token provided", 0},
      {true, "h:1", "t", "", fp48, true, "User not authenticated", 0},
      {true, "h:1", "t", "u", Bytes(47, 1), true, "Voice server certificate not available", 0},
      {true, "h:1", "t", "u", Bytes(49, 1), true, "Voice server certificate not available", 0},
      {true, "h:1", "t", "u", fp48, false,
       "Microphone permission denied. Grant it in Settings → Apps → Marlune → Permissions.", 1},
  };
  SharedCallLog calls;
  for (const auto& c : cases) {
    // Destroys the previous row's session first, so nothing it still does can reach the counter
    // that is zeroed next.
    voice.reset();
    microphoneAsked = 0;
    make({.audio = c.audio, .microphone = c.microphone});
    // Cleared after creation, so the search for audio_connect below covers the join and nothing
    // else.
    calls.clear();
    QStringList raised;
    QObject::connect(voice.get(), &VoiceNotifier::errorRaised,
                     [&](const QString& text) { raised << text; });
    int changes = 0;
    auto sub = voice->listen([&](const auto&, const auto&) { ++changes; });
    EXPECT_FALSE(testing::await(voice->joinChannel(QStringLiteral("c1"), QStringLiteral("n"),
                                                   c.endpoint, c.user, c.token, c.fingerprint)));
    EXPECT_EQ(voice->state().error, c.error);
    EXPECT_EQ(raised.size(), 1);
    // The refusal is published as one state change that already carries the error. A passing
    // "connecting" state before it would make this 2.
    EXPECT_EQ(changes, 1) << c.error.toStdString();
    // A join refused by these checks leaves no channel behind, unlike one refused by the voice
    // server, which keeps the channel in the next test.
    EXPECT_FALSE(voice->state().currentChannelId);
    EXPECT_FALSE(voice->state().isConnecting);
    EXPECT_EQ(microphoneAsked, c.microphoneAsked) << c.error.toStdString();
    EXPECT_TRUE(calls.names().filter(QStringLiteral("audio_connect")).isEmpty());
  }
}

TEST_F(VoiceSessionTest, RefusedConnectKeepsTheChannelAndHumanisesTheError) {
  make();
  std::vector<QString> phases;
  auto sub = voice->listen([&](const auto&, const VoiceState& next) {
    // A state without a phase is stored as "-", so the check on the first entry fails if the
    // session publishes anything before it shows its phase.
    phases.push_back(next.connectingPhase.value_or(QStringLiteral("-")));
  });
  // The token names this user while kUser joins, so all local checks pass and the refusal comes
  // from the double.
  const QString otherUser = QStringLiteral("0b6f5a4e-1c2d-4e3f-8a4b-00000000000b");
  EXPECT_FALSE(
      testing::await(voice->joinChannel(QStringLiteral("c1"), QStringLiteral("General"), endpoint(),
                                        kUser, token("c1", otherUser), fingerprint)));
  const VoiceState& s = voice->state();
  EXPECT_FALSE(s.isConnected);
  EXPECT_FALSE(s.isConnecting);
  EXPECT_FALSE(s.connectingPhase);
  EXPECT_EQ(s.currentChannelId, QStringLiteral("c1"));
  EXPECT_EQ(s.currentChannelName, QStringLiteral("General"));
  ASSERT_TRUE(s.error);
  EXPECT_FALSE(s.error->isEmpty());
  // Humanising the stored text again must not change it. A raw server code left in the state would
  // be translated by this call and the two sides would differ.
  EXPECT_EQ(*s.error, humanizeVoiceError(s.error)) << s.error->toStdString();
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), QStringLiteral("Establishing voice connection…"));
  // The voice-state update belongs to a successful connect; after a refused one the peers must not
  // hear of this user.
  EXPECT_EQ(server->state().callCount(kUpdate), 0);
}

// Creation initialises the video engine and then gives it the remembered
// preset and codec.
TEST_F(VoiceSessionTest, CreationGivesTheSavedVideoPreferencesToTheEngine) {
  // Constructed before make(), because the calls under test happen while the session is created.
  SharedCallLog calls;
  QTemporaryDir dir;
  SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
  // The stored numbers reach the engine unchanged: 0 and 2 here become the lines
  // "video_set_video_quality 0" and "video_set_codec 2".
  store.setInt(QLatin1String(kVideoQualityKey), 0);
  store.setInt(QLatin1String(kVideoCodecKey), 2);
  Options o;
  o.applySavedVideoPrefs = [&store](VideoFFI& video) { applySavedVideoPrefs(video, store); };
  make(o);
  const QStringList video = calls.names().filter(QRegularExpression(QStringLiteral("^video_")));
  const auto at = [&](const char* call) { return video.indexOf(QString::fromLatin1(call)); };
  // indexOf gives -1 for a missing line, so presence is checked before positions are compared.
  // Audio lines were filtered out above, which lets the codec be expected at exactly one place
  // after the quality.
  ASSERT_GE(at("video_set_video_quality 0"), 0) << video.join('\n').toStdString();
  EXPECT_GT(at("video_set_video_quality 0"), video.indexOf(QRegularExpression("^video_init")));
  EXPECT_EQ(at("video_set_codec 2"), at("video_set_video_quality 0") + 1);
}

TEST_F(VoiceSessionTest, JoinKeysTheMediaAndLeaveTakesItDownInOrder) {
  make();
  SharedCallLog calls;
  ASSERT_TRUE(join());
  EXPECT_TRUE(voice->state().isConnected);
  EXPECT_FALSE(voice->state().connectingPhase);
  // The roster notifier learns the channel as part of the join, and the leave below must clear it
  // again.
  EXPECT_EQ(signaling->channelId(), QStringLiteral("c1"));
  // The founder of a fresh channel reaches its first epoch at once.
  ASSERT_TRUE(spinUntil([&] { return voice->state().mlsEpoch.has_value(); }));
  EXPECT_EQ(voice->state().mlsRole, QStringLiteral("founder"));
  ASSERT_TRUE(voice->state().mlsProofSecret);
  EXPECT_EQ(voice->state().mlsProofSecret->size(), 32u);
  // The state holds a fingerprint of the key given to the engine. It appears with the first epoch
  // and has to be gone after the leave, together with the epoch and the proof secret.
  EXPECT_TRUE(voice->state().voiceFfiKeyFp);
  EXPECT_FALSE(calls.names().filter(QStringLiteral("audio_set_channel_key")).isEmpty());
  // The update is sent without holding up the join, so its arrival has to be waited for before the
  // request is parsed.
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kUpdate) == 1; }));
  ::marlune::VoiceStateUpdate update;
  ASSERT_TRUE(update.ParseFromString(server->state().calls(kUpdate).front().requestBytes));
  EXPECT_EQ(update.channel_id(), "c1");
  EXPECT_FALSE(update.is_muted());
  EXPECT_FALSE(update.has_game_activity());
  EXPECT_EQ(consoleWith(QStringLiteral("[VoiceMls][c1] role(VoiceMlsRole.founder)")).size(), 2);

  calls.clear();
  testing::await(voice->leaveChannel(true));
  EXPECT_EQ(forgotten, 1);
  // Lists the calls whose order matters, by bare name. Other engine calls may fall in between and
  // are ignored, but a listed call with a wrong argument or a repeat is still collected and fails
  // the comparison.
  const QStringList wanted{"audio_set_mls_per_sender", "audio_set_channel_key",
                           "video_set_channel_key",    "audio_set_stage_mode",
                           "video_set_stage_mode",     "audio_stop_input_monitor",
                           "video_disconnect",         "audio_disconnect"};
  QStringList order;
  for (const QString& line : calls.names()) {
    const QString name = line.section(QLatin1Char(' '), 0, 0);
    if (wanted.contains(name)) {
      order << line;
    }
  }
  // Per-sender keys are switched off first, then both engines lose their channel key and stage
  // mode. The input monitor stops before the transports close, and video disconnects before audio.
  EXPECT_EQ(order, (QStringList{"audio_set_mls_per_sender false", "audio_set_channel_key null",
                                "video_set_channel_key null", "audio_set_stage_mode false",
                                "video_set_stage_mode false", "audio_stop_input_monitor",
                                "video_disconnect", "audio_disconnect"}))
      << calls.names().join('\n').toStdString();
  const VoiceState& s = voice->state();
  EXPECT_FALSE(s.isConnected);
  EXPECT_FALSE(s.currentChannelId);
  EXPECT_FALSE(s.voiceFfiKeyFp);
  EXPECT_FALSE(s.mlsEpoch);
  EXPECT_FALSE(s.mlsProofSecret);
  EXPECT_FALSE(signaling->channelId());
  // The MLS leave goes out in the background, so it may reach the server after leaveChannel has
  // returned.
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kNotifyLeaveRpc) == 1; }));
}

// Stage mode is set before the join and cleared by the leave, so the second join is an ordinary
// one. Its counts of exactly 1 also cover the stage session: a key package or update sent late by
// the first join would make them 2.
TEST_F(VoiceSessionTest, StageJoinSendsNoStateAndStartsNoKeysUntilTheNextLeave) {
  make();
  voice->setStageMode(true);
  EXPECT_TRUE(voice->state().isStage);
  ASSERT_TRUE(join());
  // False marks a leave the user did not ask for. The remembered session is kept then, so
  // forgotten stays 0; with true it is dropped.
  testing::await(voice->leaveChannel(false));
  EXPECT_EQ(forgotten, 0);
  EXPECT_FALSE(voice->state().isStage);
  EXPECT_EQ(server->state().callCount(kUpdate), 0);
  EXPECT_EQ(server->state().callCount(kSubmitKeyPackage), 0);

  ASSERT_TRUE(join(QStringLiteral("c2")));
  ASSERT_TRUE(spinUntil([&] { return voice->state().mlsEpoch.has_value(); }));
  EXPECT_EQ(server->state().callCount(kSubmitKeyPackage), 1);
  EXPECT_EQ(server->state().callCount(kUpdate), 1);
}

TEST_F(VoiceSessionTest, CryptoWithoutMlsEndsTheJoinWithTheUpdateText) {
  make({.crypto = &cryptoWithoutMls()});
  QStringList raised;
  QObject::connect(voice.get(), &VoiceNotifier::errorRaised,
                   [&](const QString& text) { raised << text; });
  // The join itself reports success, because the connection is up before the MLS set-up finds its
  // functions missing. The session ends a moment later, which is why the test waits for
  // isConnected to fall.
  EXPECT_TRUE(join());
  ASSERT_TRUE(spinUntil([&] { return !voice->state().isConnected; }));
  ASSERT_EQ(raised.size(), 1);
  EXPECT_EQ(raised.front(), "Voice client out of date. Please update.");
  EXPECT_EQ(consoleWith(QStringLiteral("DLL lacks MLS symbols")).size(), 1);
  EXPECT_EQ(forgotten, 0);
  EXPECT_EQ(server->state().callCount(kSubmitKeyPackage), 0);
}

TEST_F(VoiceSessionTest, AnAccountIdThatIsNoUuidEndsTheJoinWithAPlainText) {
  make();
  QStringList raised;
  QObject::connect(voice.get(), &VoiceNotifier::errorRaised,
                   [&](const QString& text) { raised << text; });
  // The token is minted for the same odd id, so the voice server accepts the join and the id is
  // turned down later, when the MLS identity is needed.
  const QString id = QStringLiteral("u-demo");
  EXPECT_TRUE(
      testing::await(voice->joinChannel(QStringLiteral("c1"), QStringLiteral("General"), endpoint(),
                                        id, token(QStringLiteral("c1"), id), fingerprint)));
  ASSERT_TRUE(spinUntil([&] { return !voice->state().isConnected; }));
  // Once, in words a user understands; the technical reason goes to the log.
  ASSERT_EQ(raised.size(), 1);
  EXPECT_EQ(raised.front(), VoiceNotifier::kUnusableIdText);
  EXPECT_FALSE(raised.front().contains(QLatin1String("UUID")));
  EXPECT_EQ(consoleWith(QStringLiteral("user_id is not a UUID: u-demo")).size(), 1);
  // No rejoin is asked for: it would run into the same account id again.
  EXPECT_EQ(rejoinsRequested, 0);
  EXPECT_EQ(server->state().callCount(kSubmitKeyPackage), 0);
}

TEST_F(VoiceSessionTest, PushToTalkKeys) {
  make();
  using K = PttKeyEvent::Kind;
  const std::int64_t space = kSpaceKeyId;
  const std::int64_t other = 'A';
  // Switching push-to-talk on closes the microphone at once, even before a channel is joined.
  voice->setPttEnabled(true);
  EXPECT_TRUE(voice->state().isMuted);
  // Not connected: nothing is consumed.
  EXPECT_FALSE(voice->handleKeyEvent({K::down, space}));
  ASSERT_TRUE(join());
  // The steps run in order on one session. A key-up without a key-down does nothing; the first
  // key-down of space opens the microphone, and its repeats are consumed while it is held. A
  // second key-down is let through without changing anything, key-up closes, and a repeat after
  // that must not open again. Other keys pass through untouched.
  const struct {
    PttKeyEvent event;
    bool consumed;
    bool active;
    bool muted;
  } steps[] = {
      {{K::down, other}, false, false, true}, {{K::up, space}, false, false, true},
      {{K::down, space}, true, true, false},  {{K::repeat, space}, true, true, false},
      {{K::down, space}, false, true, false}, {{K::repeat, other}, false, true, false},
      {{K::up, space}, true, false, true},    {{K::repeat, space}, false, false, true},
  };
  int i = 0;
  for (const auto& step : steps) {
    // The return value tells the window whether to swallow the key. It is checked apart from the
    // state, since a held space with a second key-down is active but not consumed.
    EXPECT_EQ(voice->handleKeyEvent(step.event), step.consumed) << "step " << i;
    EXPECT_EQ(voice->state().pttActive, step.active) << "step " << i;
    EXPECT_EQ(voice->state().isMuted, step.muted) << "step " << i;
    ++i;
  }
  // A key-up the window never sees: losing focus closes the microphone.
  EXPECT_TRUE(voice->handleKeyEvent({K::down, space}));
  voice->windowFocusLost();
  EXPECT_FALSE(voice->state().pttActive);
  EXPECT_TRUE(voice->state().isMuted);
  // Off unmutes, also after a mute by hand before it was on.
  voice->setPttEnabled(false);
  EXPECT_FALSE(voice->state().isMuted);
  // Only the join told the server: push-to-talk sends no voice-state update.
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kUpdate) >= 1; }));
  // A mute by hand does send an update, so it serves as the end mark. The wait accepts 2 or more,
  // and the exact check after it then catches an update that push-to-talk should not have sent.
  voice->toggleMute();
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kUpdate) >= 2; }));
  EXPECT_EQ(server->state().callCount(kUpdate), 2);
}

// Four updates are expected: join (open), mute (muted), deafen (muted and deafened), undeafen
// (still muted, as the mute came first). That gives 1 deafened and 3 muted. Adding up flags
// instead of reading them by position keeps the test independent of arrival order.
TEST_F(VoiceSessionTest, MuteDeafenAndTheStateUpdates) {
  make();
  ASSERT_TRUE(join());
  voice->toggleMute();
  voice->toggleDeafen();
  EXPECT_TRUE(voice->state().isDeafened);
  voice->toggleDeafen();
  EXPECT_TRUE(voice->state().isMuted);
  // The join's, the mute's and both deafen changes' updates (in any order of arrival).
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kUpdate) == 4; }));
  int deafened = 0;
  int muted = 0;
  for (const auto& call : server->state().calls(kUpdate)) {
    ::marlune::VoiceStateUpdate update;
    ASSERT_TRUE(update.ParseFromString(call.requestBytes));
    deafened += update.is_deafened() ? 1 : 0;
    muted += update.is_muted() ? 1 : 0;
  }
  EXPECT_EQ(deafened, 1);
  EXPECT_EQ(muted, 3);
}

TEST_F(VoiceSessionTest, LevelPollPublishesOnChangeOnly) {
  make();
  ASSERT_TRUE(join());
  // Counts the publishes that changed the level or the speaking flag, so the bound further down
  // can allow for them.
  int levelChanges = 0;
  auto sub = voice->listen([&](const VoiceState& prev, const VoiceState& next) {
    if (prev.inputLevel != next.inputLevel || prev.isSpeaking != next.isSpeaking) {
      ++levelChanges;
    }
  });
  int published = 0;
  auto all = voice->listen([&](const auto&, const auto&) { ++published; });
  clock.advance(VoiceNotifier::kLevelPollMs);
  // The first tick of a session always publishes (also an unchanged 0.0).
  EXPECT_EQ(published, 1);
  const int after = published;
  voice->toggleMute();
  // Five polls go by. If each published without a change, published would rise by 6 with the mute,
  // above the limit of 1 plus the real level changes.
  clock.advance(VoiceNotifier::kLevelPollMs * 5);
  // Muted silence: nothing moves by 0.01, so only the mute itself published.
  EXPECT_LE(published - after, 1 + levelChanges);
  EXPECT_FALSE(voice->state().isSpeaking);
}

// Each round sends two changes: the first starts a rebind, the second falls into its verification
// and is ignored. Advancing by kRebindVerifyMs with the session still connected counts as held and
// resets the attempt counter, so all three lines say "attempt 1"; without the reset they would
// count up to 3.
TEST_F(VoiceSessionTest, NetworkChangesRebindAndAHeldRebindResetsTheCount) {
  make();
  ASSERT_TRUE(join());
  for (int i = 0; i < 3; ++i) {
    network.add(QStringList{QStringLiteral("wifi")});
    // A change while the rebind is being verified is skipped without counting.
    network.add(QStringList{QStringLiteral("wifi")});
    clock.advance(VoiceNotifier::kRebindVerifyMs);
    ASSERT_TRUE(voice->state().isConnected);
  }
  const QStringList lines = consoleWith(QStringLiteral("Voice media:"));
  EXPECT_EQ(lines, QStringList(3, QStringLiteral("VoiceControls 0 Voice media: network change — "
                                                 "migrating audio+video transports (attempt 1)")));
  EXPECT_EQ(rejoinsRequested, 0);
  // Not connected: a change is skipped.
  testing::await(voice->leaveChannel(true));
  network.add(QStringList{QStringLiteral("wifi")});
  // Still the 3 lines from before, so the change after the leave started no rebind.
  EXPECT_EQ(consoleWith(QStringLiteral("Voice media:")).size(), 3);
}

TEST_F(VoiceSessionTest, EscalationsAreCappedPerFiveMinutes) {
  make();
  // The fake clock stands still here, so all five escalations fall into the same five minutes.
  // Four ask for a rejoin, the fifth just logs that the cap is reached.
  for (int i = 0; i < 5; ++i) {
    testing::await(voice->escalateToFullRejoin());
  }
  EXPECT_EQ(rejoinsRequested, 4);
  const QStringList lines = consoleWith(QStringLiteral("Voice media:"));
  ASSERT_EQ(lines.size(), 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i], QStringLiteral("VoiceControls 900 Voice media: recovery escalated — auto "
                                       "full rejoin (Strategy B) (%1/4)")
                            .arg(i + 1));
  }
  EXPECT_EQ(lines[4], QStringLiteral("VoiceControls 900 Voice media: auto-rejoin cap reached — "
                                     "leaving manual reconnect banner"));
  // One millisecond past five minutes: the four earlier escalations no longer count, and the next
  // is numbered 1/4 again. The total of requests becomes 5.
  clock.advance(300'001);
  testing::await(voice->escalateToFullRejoin());
  EXPECT_EQ(rejoinsRequested, 5);
  EXPECT_TRUE(consoleLines.back().endsWith(QStringLiteral("(1/4)")));
  // A user-initiated leave starts the count anew.
  testing::await(voice->escalateToFullRejoin());
  // The escalation before this was 2/4. Without the reset by a user's leave the following one
  // would read 3/4 instead of 1/4.
  testing::await(voice->leaveChannel(true));
  testing::await(voice->escalateToFullRejoin());
  EXPECT_TRUE(consoleLines.back().endsWith(QStringLiteral("(1/4)")));
  // The single forget comes from the user's leave; the escalations keep the remembered session,
  // which the rejoin needs.
  EXPECT_EQ(forgotten, 1);
}

// A reason the client does not know falls back to the general title with an empty body, so a newer
// server can add reasons without showing its raw codes to the user.
TEST(VoiceKickTexts, PerReason) {
  const struct {
    const char* reason;
    const char* title;
    const char* body;
  } cases[] = {
      {"replaced_by_other_session", "Connected from another device",
       "You joined this call from another device."},
      {"kicked_by_admin", "Disconnected from voice",
       "A moderator removed you from the voice channel."},
      {"channel_deleted", "Channel ended", "The voice channel was deleted."},
      {"server_shutting_down", "Voice server restarting", "Try reconnecting in a moment."},
      {"something_new", "Disconnected from voice", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kickTitle(QString::fromLatin1(c.reason)), QString::fromUtf8(c.title)) << c.reason;
    EXPECT_EQ(kickBody(QString::fromLatin1(c.reason)), QString::fromUtf8(c.body)) << c.reason;
  }
}

const std::string kKicks = "/marlune.VoiceSignalingService/StreamVoiceKicks";

// Adds the kick listener to the voice session. The listener follows one server stream while signed
// in, compares an event's channel with the session's and leaves with a notice if they match.
class VoiceKickTest : public VoiceSessionTest {
 protected:
  // Call after make(): the listener gets the raw pointer to the voice session that exists at this
  // moment.
  void makeListener() {
    VoiceKickListenerNotifier::Services k;
    k.client = client.get();
    k.voice = voice.get();
    k.scheduler = &clock;
    // Joins icon, title and body with bars so a notice can be compared as one string. An empty
    // body shows as a trailing bar.
    k.notice = [this](const QString& icon, const QString& title, const QString& body) {
      notices << icon + QStringLiteral("|") + title + QStringLiteral("|") + body;
    };
    k.randomSeed = 5;
    kicks = std::make_unique<VoiceKickListenerNotifier>(std::move(k));
  }
  void TearDown() override {
    // The listener points to voice and client, so it has to go before the base class destroys
    // them.
    kicks.reset();
    VoiceSessionTest::TearDown();
  }
  void kick(const std::string& channel, const std::string& reason) {
    ::marlune::VoiceKickedEvent e;
    e.set_channel_id(channel);
    e.set_reason(reason);
    server->state().stream(kKicks).push(e.SerializeAsString());
  }
  // A reopened stream is a new call to the same method, so the count tells how often the listener
  // has opened it.
  bool opened(int count) {
    return spinUntil([&] { return server->state().callCount(kKicks) >= count; });
  }
  std::unique_ptr<VoiceKickListenerNotifier> kicks;
  QStringList notices;
};

TEST_F(VoiceKickTest, KicksForTheCurrentChannelLeaveWithANotice) {
  testing::LogCapture logs;
  make();
  makeListener();
  kicks->setSignedIn(true);
  ASSERT_TRUE(opened(1));
  // The call being counted is not enough: the event is pushed into the open stream, so the test
  // waits for that too.
  ASSERT_TRUE(server->state().stream(kKicks).waitUntilOpen(std::chrono::seconds(20)));
  kick("c1", "kicked_by_admin");
  // An ignored kick changes no state, so its log line is the sign that it was handled. Without
  // this wait the join could come first and the kick for c1 would end the new session.
  ASSERT_TRUE(spinUntil([&] {
    return logs.text().contains(
        QStringLiteral("Received voice kick but not in a call; ignoring "
                       "(reason=kicked_by_admin, channelId=c1)"));
  }));
  ASSERT_TRUE(join());
  kick("c2", "kicked_by_admin");
  ASSERT_TRUE(spinUntil([&] {
    return logs.text().contains(
        QStringLiteral("Voice kick for channel c2 but currently in c1; ignoring"));
  }));
  EXPECT_TRUE(voice->state().isConnected);
  kick("c1", "channel_deleted");
  // The notice comes after the leave. Once it is there, the session must already be disconnected,
  // which the next line checks without waiting.
  ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }));
  EXPECT_FALSE(voice->state().isConnected);
  EXPECT_EQ(notices, QStringList{"call_end|Channel ended|The voice channel was deleted."});
  EXPECT_TRUE(logs.text().contains(
      QStringLiteral("Voice kick received (reason=channel_deleted); leaving call")));
  // Not user-initiated: the last session stays for the reconnect offer.
  EXPECT_EQ(forgotten, 0);

  // A kick without a channel leaves whatever channel the session is in.
  ASSERT_TRUE(join(QStringLiteral("c3")));
  kick("", "odd");
  ASSERT_TRUE(spinUntil([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices.last(), "call_end|Disconnected from voice|");
}

// The listener reopens a closed stream through a timer on the fake clock, so nothing happens until
// the test advances it. Signing out must drop both the stream and the timers, and signing in again
// opens at once without the clock being moved.
TEST_F(VoiceKickTest, StreamEndsAreReopenedAndSignOutCloses) {
  testing::LogCapture logs;
  make();
  makeListener();
  kicks->setSignedIn(true);
  ASSERT_TRUE(opened(1));
  ASSERT_TRUE(server->state().stream(kKicks).waitUntilOpen(std::chrono::seconds(20)));
  server->state().stream(kKicks).finish();
  ASSERT_TRUE(spinUntil([&] {
    return logs.text().contains(QStringLiteral("Voice-kick stream closed, reconnecting"));
  }));
  // The close has been noticed but the backoff has not run out, so there is still just the first
  // call.
  EXPECT_EQ(server->state().callCount(kKicks), 1);
  // The backoff's first delay is 1 s with up to 25 % jitter.
  clock.advance(1250);
  ASSERT_TRUE(opened(2));
  kicks->setSignedIn(false);
  EXPECT_FALSE(kicks->listening());
  // Voice is not connected in this test, so a timer still pending here would be the listener's
  // own.
  EXPECT_EQ(clock.pendingCount(), 0u);
  kicks->setSignedIn(true);
  ASSERT_TRUE(opened(3));
  EXPECT_TRUE(kicks->listening());
}

TEST_F(VoiceSessionTest, ALostTransportLeavesAndAsksForARejoin) {
  make();
  ASSERT_TRUE(join());
  sfu->dropClient(kUser.toStdString());
  // The level poll's liveness check sees the loss once the engine reports it,
  // after the transport's idle time-out of 15 s; the bound is far above it.
  ASSERT_TRUE(spinUntil(
      [&] {
        // Two clocks run here. The engine finds the loss in real time, while the session's poll
        // runs on the fake clock, so each pass of the wait moves that clock by one poll to let the
        // session look again.
        clock.advance(VoiceNotifier::kLevelPollMs);
        return rejoinsRequested == 1;
      },
      60000));
  EXPECT_FALSE(voice->state().isConnected);
  EXPECT_EQ(consoleWith(QStringLiteral("auto full rejoin (Strategy B) (1/4)")).size(), 1);
  // A lost transport is no leave by the user, so the remembered session must stay for the rejoin.
  EXPECT_EQ(forgotten, 0);
}

// A minimal source for the signed-in user. A new state reaches the listeners, which is how the
// preferences notifier learns that it has to switch to another user's settings.
class Users : public state::Notifier<std::optional<models::User>> {
 public:
  void signIn(const QString& id) {
    models::User user;
    user.id = id;
    setState(user);
  }
  void signOut() { setState(std::nullopt); }
};

TEST_F(VoiceSessionTest, EachUsersPreferencesAreRestoredAndSignOutResetsTheDevices) {
  // The engine's device list holds mic-1 and out-1 alone. The saved microphone is therefore
  // missing and the saved output present, so one test covers both ways a stored device can turn
  // out.
  testing::EngineFile devices("MARLUNE_AUDIO_DEVICES_FILE");
  devices.write(R"({"input_devices":[{"id":"mic-1","name":"Mic","is_default":true}],)"
                R"("output_devices":[{"id":"out-1","name":"Out","is_default":true}]})");
  QTemporaryDir dir;
  SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
  // Writes the settings for u1 straight into the store before any session exists, so what the
  // state shows later must come from restoring them. Echo cancelling is left out on purpose of
  // comparison: it keeps its default, true.
  const AudioPrefs one(QStringLiteral("u1"), store);
  one.setInputDevice(QStringLiteral("mic-unplugged"));
  one.setOutputDevice(QStringLiteral("out-1"));
  one.setNoiseEngine(0);
  one.setAgcEnabled(false);
  one.setActivationThreshold(0.3);
  one.setPttEnabled(true);
  one.setPttKeyId('T');
  Users users;
  users.signIn(QStringLiteral("u1"));
  AudioPrefsNotifier prefs(users, store);

  // Built by hand, since make() passes no preferences. The log starts before the session does, so
  // the device calls made while restoring are in it.
  VoiceNotifier::Services s;
  s.client = client.get();
  s.scheduler = &clock;
  s.audio = &audioEngine();
  s.prefs = &prefs;
  s.console = [](const QString&, const QString&, int) {};
  SharedCallLog calls;
  voice = std::make_unique<VoiceNotifier>(std::move(s));
  // Restoring finishes some time after construction; the state is not read before this has
  // completed.
  testing::await(voice->preferencesReady());
  const VoiceState& st = voice->state();
  EXPECT_FALSE(st.selectedInputDevice);
  EXPECT_EQ(st.selectedOutputDevice, QStringLiteral("out-1"));
  EXPECT_EQ(st.noiseEngine, 0);
  EXPECT_FALSE(st.agcEnabled);
  EXPECT_TRUE(st.aecEnabled);
  EXPECT_EQ(st.activationThreshold, 0.3);
  EXPECT_TRUE(st.pttEnabled);
  EXPECT_EQ(st.pttKey, 'T');
  // Follows from push-to-talk being restored as on: the microphone stays closed until the key is
  // held.
  EXPECT_TRUE(st.isMuted);
  EXPECT_FALSE(st.pttActive);
  // The unplugged microphone was not applied, and its preference stays.
  EXPECT_TRUE(calls.names().filter(QStringLiteral("mic-unplugged")).isEmpty());
  EXPECT_EQ(one.getInputDevice(), QStringLiteral("mic-unplugged"));

  // Another user: that user's (default) settings.
  users.signIn(QStringLiteral("u2"));
  testing::await(voice->preferencesReady());
  EXPECT_FALSE(voice->state().pttEnabled);
  EXPECT_EQ(voice->state().pttKey, kSpaceKeyId);
  EXPECT_FALSE(voice->state().selectedOutputDevice);

  voice->setOutputDevice(QStringLiteral("out-1"));
  // Reads through a second AudioPrefs object on the same store, which shows that the choice was
  // saved, and saved under u2 and not under u1.
  EXPECT_EQ(AudioPrefs(QStringLiteral("u2"), store).getOutputDevice(), QStringLiteral("out-1"));
  // Drops the calls made while restoring and choosing, so the one audio_set_output_device counted
  // below is the reset at sign-out.
  calls.clear();
  users.signOut();
  EXPECT_FALSE(voice->state().selectedOutputDevice);
  EXPECT_EQ(calls.names().filter(QStringLiteral("audio_set_output_device")).size(), 1);
}

const std::string kJoin = "/marlune.ChannelService/JoinChannel";
const std::string kLeave = "/marlune.ChannelService/LeaveChannel";

// The join road: the fake channel service offers the double as the voice server.
class VoiceJoinRoadTest : public VoiceSessionTest {
 protected:
  // Prepares the server for a whole join: two channels to join, one voice server to offer and a
  // way to mint tokens for it. The session is made here too, so the tests in this class do not
  // call make() themselves.
  void SetUp() override {
    VoiceSessionTest::SetUp();
    server->state().extension<fake::FakeChannelStore>().with([](auto& d) {
      for (const char* id : {"v1", "s1"}) {
        ::marlune::Channel c;
        c.set_id(id);
        c.set_name(id);
        c.set_server_id("srv");
        d.channels.push_back(c);
      }
      return 0;
    });
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    ::marlune::SfuEndpoint endpoint;
    endpoint.set_id(sfu->serverId());
    endpoint.set_region("eu");
    endpoint.set_public_addr(sfu->endpoint());
    // The endpoint carries the double's real certificate fingerprint as raw bytes. The client pins
    // it, and a wrong value would end the join at the certificate check.
    endpoint.set_cert_fingerprint(std::string(fingerprint.begin(), fingerprint.end()));
    endpoint.set_health_addr(sfu->healthAddress());
    // With a single entry the client has nothing to choose between, which is what the test without
    // probing relies on.
    store.voiceServers = {endpoint};
    // Replaces the store's own minting with tokens the double accepts. The third argument is
    // ignored and the token is made out to kUser, the user all these joins run as.
    store.mintToken = [](const std::string& serverId, const std::string& channel,
                         const std::string&) {
      return sfu_double::mintVoiceToken(std::vector<std::uint8_t>(32, 0x5a), serverId, channel,
                                        kUser.toStdString());
    };
    make();
    last = std::make_unique<LastVoiceSessionNotifier>(settings);
  }
  void TearDown() override {
    last.reset();
    VoiceSessionTest::TearDown();
  }
  // Bundles raw pointers to the fixture's objects, so it is asked for anew at each join and must
  // not outlive the test.
  VoiceJoinServices services() {
    VoiceJoinServices s;
    s.client = client.get();
    s.voice = voice.get();
    s.signaling = signaling.get();
    s.last = last.get();
    s.localUserId = [] { return std::optional<QString>(kUser); };
    s.preferredRegion = [] { return std::optional<QString>(QStringLiteral("eu")); };
    return s;
  }

  // The order counts: settings takes its path from dir, and last works on settings.
  QTemporaryDir dir;
  SettingsStore settings{dir.filePath(QStringLiteral("settings.ini"))};
  std::unique_ptr<LastVoiceSessionNotifier> last;
};

TEST_F(VoiceJoinRoadTest, OneServerJoinsWithoutProbingAndRecordsTheSession) {
  std::vector<QString> phases;
  bool selecting = false;
  auto sub = voice->listen([&](const auto&, const VoiceState& next) {
    // The state is published more than once within a phase, so a phase is noted when it differs
    // from the last one. The list then shows the sequence the user sees.
    if (next.connectingPhase && (phases.empty() || phases.back() != *next.connectingPhase)) {
      phases.push_back(*next.connectingPhase);
    }
    // Keeps any true it has seen: selecting a server even for one state change would fail the
    // check after the join.
    selecting = selecting || next.isSelectingServer;
  });
  EXPECT_TRUE(testing::await(joinServerVoiceChannel(services(), "v1", "Lounge", false)));
  EXPECT_EQ(phases, (std::vector<QString>{"Contacting server…", "Establishing voice connection…"}));
  EXPECT_FALSE(selecting);
  EXPECT_EQ(voice->state().selectedSfuId, QString::fromStdString(sfu->serverId()));
  EXPECT_EQ(voice->state().selectedSfuRegion, "eu");
  EXPECT_FALSE(voice->state().connectingPhase);
  ASSERT_TRUE(last->state());
  EXPECT_EQ(last->state()->channelId, "v1");
  ::marlune::JoinChannelRequest request;
  ASSERT_TRUE(request.ParseFromString(server->state().calls(kJoin).front().requestBytes));
  EXPECT_EQ(request.preferred_region(), "eu");
  EXPECT_EQ(server->state().callCount(kLeave), 0);
}

// The double turns down a given number of joins. With 1, the client asks the channel service for a
// server again and the second try succeeds, 2 calls in all. With 2, the retry is refused as well
// and the join fails, 4 calls in all; a third try would have succeeded and made it 5.
TEST_F(VoiceJoinRoadTest, AWrongServerIsRetriedExactlyOnce) {
  sfu->refuseJoins("ERR:WRONG_SFU:other", 1);
  EXPECT_TRUE(testing::await(joinServerVoiceChannel(services(), "v1", "Lounge", false)));
  EXPECT_EQ(server->state().callCount(kJoin), 2);
  testing::await(voice->leaveChannel(true));

  sfu->refuseJoins("ERR:WRONG_SFU:other", 2);
  EXPECT_FALSE(testing::await(joinServerVoiceChannel(services(), "v1", "Lounge", true)));
  EXPECT_EQ(server->state().callCount(kJoin), 4);
  // A failed join: the channel leave, no roster, no stage, no progress left.
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kLeave) == 1; }));
  EXPECT_FALSE(signaling->channelId());
  EXPECT_FALSE(voice->state().isStage);
  EXPECT_FALSE(voice->state().connectingPhase);
  EXPECT_FALSE(voice->state().isSelectingServer);
}

TEST_F(VoiceJoinRoadTest, AThrownJoinIsPassedOnAfterTheLeave) {
  // Here the channel service itself refuses, before any voice server is involved. The error
  // reaches the caller as an exception instead of a false result.
  server->state().script(kJoin, {.code = grpc::StatusCode::PERMISSION_DENIED, .message = "no"});
  bool threw = false;
  try {
    testing::await(joinServerVoiceChannel(services(), "v1", "Lounge", true));
  } catch (const std::exception&) {
    threw = true;
  }
  EXPECT_TRUE(threw);
  // Read without waiting: the leave has reached the server by the time the exception arrives at
  // the caller, so the clean-up comes before the error is passed on.
  EXPECT_EQ(server->state().callCount(kLeave), 1);
  EXPECT_FALSE(voice->state().connectingPhase);
  EXPECT_FALSE(voice->state().isSelectingServer);
  EXPECT_FALSE(signaling->channelId());
}

// The first reconnect is refused once by the double. It must show the text for that refusal and
// drop the remembered session, so the same failing offer is not made again. The second finds the
// refusal used up, connects and adds no text.
TEST_F(VoiceJoinRoadTest, ReconnectShowsTheJoinsOwnTextAndForgetsTheSession) {
  last->setActive(LastVoiceSessionKind::channel, "v1", "Lounge");
  sfu->refuseJoins("ERR:NOT_MEMBER", 1);
  QStringList shown;
  testing::await(reconnectServerVoice(services(), *last->state(),
                                      [&](const QString& text) { shown << text; }));
  EXPECT_EQ(shown, QStringList{"You are not a member of this channel."});
  EXPECT_FALSE(last->state());

  last->setActive(LastVoiceSessionKind::channel, "v1", "Lounge");
  testing::await(reconnectServerVoice(services(), *last->state(),
                                      [&](const QString& text) { shown << text; }));
  EXPECT_EQ(shown.size(), 1);
  EXPECT_TRUE(voice->state().isConnected);
}

// Four notifiers are created in turn on one store. Without a guess nothing is stored; the guess
// "us" is stored; after that the stored value wins over the new guess "eu".
TEST(VoicePreferredRegion, StoredThenGuessed) {
  QTemporaryDir dir;
  SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
  EXPECT_FALSE(VoicePreferredRegionNotifier(store, [] { return std::nullopt; }).state());
  EXPECT_FALSE(store.contains("voice_preferred_region"));
  EXPECT_EQ(VoicePreferredRegionNotifier(store, [] { return QStringLiteral("us"); }).state(), "us");
  EXPECT_EQ(store.getString("voice_preferred_region"), "us");
  EXPECT_EQ(VoicePreferredRegionNotifier(store, [] { return QStringLiteral("eu"); }).state(), "us");
}

// ----- camera and screen sharing -----

// The scripted-texts build with its camera and screen starts answered by the
// test: whether each start succeeds and the capture error the engine holds.
struct CaptureEngine {
  bool cameraStarts = true;
  bool cameraByIdStarts = true;
  bool screenStarts = true;
  std::string captureError;
  // What a failing start leaves as the capture error.
  std::string failureText;
  QStringList calls;
};
// Global because the replacement functions below are plain C functions with no place for a context
// pointer. It outlives a test, so CaptureTest resets it in SetUp.
CaptureEngine capture;

// Models an engine that leaves its reason behind when a start fails. With an empty failureText the
// start fails without a reason, and the session has to fall back to its general message.
bool started(bool ok) {
  if (!ok) {
    capture.captureError = capture.failureText;
  }
  return ok;
}

bool fakeStartVideo() {
  capture.calls << QStringLiteral("start_video");
  return started(capture.cameraStarts);
}
bool fakeStartCameraById(const char* id) {
  capture.calls << QStringLiteral("start_camera_by_id ") + QString::fromUtf8(id);
  return started(capture.cameraByIdStarts);
}
void fakeStopVideo() {
  capture.calls << QStringLiteral("stop_video");
}
bool fakeStartScreen(std::uint8_t kind, std::int64_t target) {
  capture.calls << QStringLiteral("start_screen %1 %2").arg(kind).arg(target);
  return started(capture.screenStarts);
}
void fakeStopScreen() {
  capture.calls << QStringLiteral("stop_screen_share");
}
void fakeStopPreview() {
  capture.calls << QStringLiteral("stop_preview");
}
// Reading takes the error: the text is returned as a heap copy and cleared, so the next read gives
// null until something sets it again. A test can thus tell from captureError whether the session
// has read it.
char* fakeCaptureError() {
  if (capture.captureError.empty()) {
    return nullptr;
  }
  char* text = strdup(capture.captureError.c_str());
  capture.captureError.clear();
  return text;
}

// Builds the engine from a symbol lookup instead of a path. Names in the table resolve to the
// functions above, the others to the real scripted library, so the rest of the engine behaves as
// usual. The library is opened once, at the first lookup, and stays loaded.
VideoFFI& captureEngine() {
  static VideoFFI ffi([](const char* name) -> void* {
    static void* handle = dlopen(MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS, RTLD_NOW | RTLD_LOCAL);
    static const std::map<std::string, void*> replaced{
        {"video_start_video", reinterpret_cast<void*>(&fakeStartVideo)},
        {"video_start_camera_by_id", reinterpret_cast<void*>(&fakeStartCameraById)},
        {"video_stop_video", reinterpret_cast<void*>(&fakeStopVideo)},
        {"video_start_screen_by_target", reinterpret_cast<void*>(&fakeStartScreen)},
        {"video_stop_screen_share", reinterpret_cast<void*>(&fakeStopScreen)},
        {"video_stop_preview", reinterpret_cast<void*>(&fakeStopPreview)},
        {"video_get_last_capture_error", reinterpret_cast<void*>(&fakeCaptureError)},
    };
    if (auto it = replaced.find(name); it != replaced.end()) {
      return it->second;
    }
    // A library that could not be opened gives null for its symbols, the same answer as for a name
    // it does not have.
    return handle != nullptr ? dlsym(handle, name) : nullptr;
  });
  return ffi;
}

const std::string kSetGame = "/marlune.PresenceService/SetGameActivity";

::marlune::GameActivity game(const std::string& id) {
  ::marlune::GameActivity a;
  // The id also builds the name, and the start time is fixed. Tests look for that time again in
  // the message that ends a game, to show that the session sends the activity it was given with
  // just the streaming flag changed.
  a.set_game_id(id);
  a.set_game_name(id + " name");
  a.set_is_streaming(true);
  a.set_started_at_unix_ms(1700000000123);
  return a;
}

class CaptureTest : public VoiceSessionTest {
 protected:
  void SetUp() override {
    VoiceSessionTest::SetUp();
    capture = CaptureEngine{};
  }
  // Waits for the join's own update before it returns. seenUpdates starts at 1 to skip exactly
  // that one, so takeSent() begins with what the test does next.
  void makeConnected(std::function<QString()> savedCameraId = {}) {
    Options o;
    o.videoEngine = &captureEngine();
    o.savedCameraId = std::move(savedCameraId);
    make(o);
    QObject::connect(voice.get(), &VoiceNotifier::errorRaised,
                     [this](const QString& text) { errors << text; });
    ASSERT_TRUE(join());
    ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kUpdate) == 1; }));
  }

  // Voice-state updates and presence messages sent since the last call, once
  // at least the wanted numbers are in; a marker of each (a mute, a presence
  // "marker"), sent last and waited for, catches what should not be there.
  struct Sent {
    std::vector<::marlune::VoiceStateUpdate> updates;
    std::vector<::marlune::GameActivity> presence;
  };
  Sent takeSent(std::size_t wantUpdates = 0, std::size_t wantPresence = 0) {
    // The marker is a real mute toggle, so its update differs from the session's others in the
    // mute flag. In the first call mutedMarker is false and the marker arrives with is_muted true;
    // in the second it is true and the marker arrives with false.
    voice->toggleMute();
    // The client is a parameter and not a capture: the lambda object is gone after this statement,
    // while the coroutine may still run and keeps its parameters in its own frame.
    spawn([](api::GrpcClient* c) -> QCoro::Task<> {
      co_await c->setGameActivity(game("marker"));
    }(client.get()));
    Sent out;
    bool markers = false;
    auto collect = [&] {
      // Each pass starts over from the server's full list, since more calls may have come in since
      // the last one; adding to the old result would count messages twice.
      out = {};
      markers = false;
      int found = 0;
      const auto u = server->state().calls(kUpdate);
      for (std::size_t i = seenUpdates; i < u.size(); ++i) {
        ::marlune::VoiceStateUpdate m;
        m.ParseFromString(u[i].requestBytes);
        if (m.is_muted() == mutedMarker) {
          out.updates.push_back(m);
        } else {
          ++found;
        }
      }
      const auto p = server->state().calls(kSetGame);
      for (std::size_t i = seenPresence; i < p.size(); ++i) {
        ::marlune::SetGameActivityRequest m;
        m.ParseFromString(p[i].requestBytes);
        if (m.game_activity().game_id() != "marker") {
          out.presence.push_back(m.game_activity());
        } else {
          ++found;
        }
      }
      markers = found == 2;
      // The calls may arrive in another order than they were sent, so seeing both markers is not
      // enough. The wanted numbers must be there too.
      return markers && out.updates.size() >= wantUpdates && out.presence.size() >= wantPresence;
    };
    EXPECT_TRUE(spinUntil(collect));
    // The extra 1 is the marker. With one wanted update the index moves on by 2, and the next call
    // starts behind both.
    seenUpdates += out.updates.size() + 1;
    seenPresence += out.presence.size() + 1;
    // The toggle above has really changed the session's mute state, so its following updates carry
    // the other value.
    mutedMarker = !mutedMarker;
    return out;
  }

  QStringList errors;
  std::size_t seenUpdates = 1;
  std::size_t seenPresence = 0;
  bool mutedMarker = false;  // the mute state of the session's own updates
};

// Brings the session into a first state, switches, and compares state, error, updates and
// presence. A switch sends one update with the final result, also when the new source fails,
// because the old one has been stopped by then. A failed start with nothing running before it
// sends none. Going from one game to another sends the new game's presence alone.
TEST_F(CaptureTest, SwitchingSourcesAlwaysTellsPeersAndEndsAGamesPresence) {
  enum class Op { none, camera, window, gameA, gameB, stop };
  struct Update {
    bool video;
    bool share;
    std::string game;  // "" without an activity
  };
  struct Presence {
    std::string game;
    bool streaming;
  };
  const struct {
    const char* name;
    Op before;
    Op op;
    bool starts;
    std::string captureError;
    bool video;
    bool share;
    std::optional<QString> error;
    std::vector<Update> updates;
    std::vector<Presence> presence;
  } cases[] = {
      {"camera on", Op::none, Op::camera, true, "", true, false, {}, {{true, false, ""}}, {}},
      {"camera off", Op::camera, Op::camera, true, "", false, false, {}, {{false, false, ""}}, {}},
      {"camera to a window",
       Op::camera,
       Op::window,
       true,
       "",
       false,
       true,
       {},
       {{false, true, ""}},
       {}},
      {"camera to a failing window",
       Op::camera,
       Op::window,
       false,
       "no window with handle 7",
       false,
       false,
       "Screen share failed: no window with handle 7",
       {{false, false, ""}},
       {}},
      {"camera to a failing window without text",
       Op::camera,
       Op::window,
       false,
       "",
       false,
       false,
       "Failed to start screen share",
       {{false, false, ""}},
       {}},
      {"nothing to a failing camera",
       Op::none,
       Op::camera,
       false,
       "",
       false,
       false,
       "Failed to start camera",
       {},
       {}},
      {"window to a failing camera",
       Op::window,
       Op::camera,
       false,
       "camera busy",
       false,
       false,
       "camera busy",
       {{false, false, ""}},
       {}},
      {"game to the camera",
       Op::gameA,
       Op::camera,
       true,
       "",
       true,
       false,
       {},
       {{true, false, ""}},
       {{"a", false}}},
      {"game to a failing camera",
       Op::gameA,
       Op::camera,
       false,
       "",
       false,
       false,
       "Failed to start camera",
       {{false, false, ""}},
       {{"a", false}}},
      {"game to a failing window",
       Op::gameA,
       Op::window,
       false,
       "",
       false,
       false,
       "Failed to start screen share",
       {{false, false, ""}},
       {{"a", false}}},
      {"game to a window",
       Op::gameA,
       Op::window,
       true,
       "",
       false,
       true,
       {},
       {{false, true, ""}},
       {{"a", false}}},
      {"game to another game",
       Op::gameA,
       Op::gameB,
       true,
       "",
       false,
       true,
       {},
       {{false, true, "b"}},
       {{"b", true}}},
      {"nothing to a game",
       Op::none,
       Op::gameA,
       true,
       "",
       false,
       true,
       {},
       {{false, true, "a"}},
       {{"a", true}}},
      {"game stopped",
       Op::gameA,
       Op::stop,
       true,
       "",
       false,
       false,
       {},
       {{false, false, ""}},
       {{"a", false}}},
      {"window stopped",
       Op::window,
       Op::stop,
       true,
       "",
       false,
       false,
       {},
       {{false, false, ""}},
       {}},
  };
  makeConnected();
  bool gameShared = false;
  // The activities live until run() returns, so the pointers passed here are good for the call
  // itself.
  auto run = [&](Op op) {
    const auto a = game("a");
    const auto b = game("b");
    switch (op) {
      case Op::none:
        break;
      case Op::camera:
        voice->toggleVideo();
        break;
      case Op::window:
        voice->startScreenShareByTarget(ScreenTargetKind::window, 7);
        break;
      case Op::gameA:
        voice->startScreenShareByTarget(ScreenTargetKind::window, 8, &a);
        break;
      case Op::gameB:
        voice->startScreenShareByTarget(ScreenTargetKind::window, 9, &b);
        break;
      case Op::stop:
        voice->stopScreenShare();
        break;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to nothing running.
    capture = CaptureEngine{};
    // Noted before anything is switched off. It tells how many updates the clean-up will send,
    // which the next takeSent() has to wait for so they do not spill into the case.
    const bool wasOn = voice->state().isVideoEnabled || voice->state().isScreenSharing;
    if (voice->state().isVideoEnabled) {
      voice->toggleVideo();
    }
    if (voice->state().isScreenSharing) {
      voice->stopScreenShare();
    }
    takeSent(wasOn ? 1 : 0, gameShared ? 1 : 0);
    run(c.before);
    // Takes in the messages of the first step; sharing a game also sends one presence message.
    takeSent(c.before == Op::none ? 0 : 1, c.before == Op::gameA ? 1 : 0);
    errors.clear();
    // The outcome is set after the first step, which must succeed for the case to have a source to
    // switch from.
    capture.cameraStarts = c.starts;
    capture.cameraByIdStarts = c.starts;
    capture.screenStarts = c.starts;
    capture.failureText = c.captureError;
    capture.calls.clear();
    run(c.op);

    EXPECT_EQ(voice->state().isVideoEnabled, c.video);
    EXPECT_EQ(voice->state().isScreenSharing, c.share);
    // Camera and screen share exclude each other, whatever the case before and after the switch.
    EXPECT_EQ(voice->state().isVideoEnabled && voice->state().isScreenSharing, false);
    if (c.error) {
      EXPECT_EQ(errors, QStringList{*c.error});
    } else {
      EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    }
    const Sent sent = takeSent(c.updates.size(), c.presence.size());
    // Fatal on purpose, as the loop below indexes both lists by the same position.
    ASSERT_EQ(sent.updates.size(), c.updates.size());
    for (std::size_t i = 0; i < c.updates.size(); ++i) {
      EXPECT_EQ(sent.updates[i].is_video_enabled(), c.updates[i].video);
      EXPECT_EQ(sent.updates[i].is_screen_sharing(), c.updates[i].share);
      EXPECT_EQ(sent.updates[i].game_activity().game_id(), c.updates[i].game);
    }
    ASSERT_EQ(sent.presence.size(), c.presence.size());
    for (std::size_t i = 0; i < c.presence.size(); ++i) {
      EXPECT_EQ(sent.presence[i].game_id(), c.presence[i].game);
      EXPECT_EQ(sent.presence[i].is_streaming(), c.presence[i].streaming);
      EXPECT_EQ(sent.presence[i].started_at_unix_ms(), 1700000000123);
    }
    // Tells the next round's clean-up whether stopping the share will send a presence message.
    // After "game to a window" a share still runs, but the game's presence has already ended, so
    // this is false.
    gameShared = c.share && (c.op == Op::gameA || c.op == Op::gameB);
  }
}

TEST_F(CaptureTest, TheCaptureWatchReportsEngineErrorsEverySecond) {
  makeConnected([] { return QStringLiteral("/dev/video7"); });
  // The remembered camera fails to open. The session tries it first, logs the failure and then
  // starts the default camera, so video still comes on and no error is raised.
  capture.cameraByIdStarts = false;
  voice->toggleVideo();
  ASSERT_TRUE(voice->state().isVideoEnabled);
  EXPECT_EQ(capture.calls.filter(QStringLiteral("start_")),
            (QStringList{"start_camera_by_id /dev/video7", "start_video"}));
  EXPECT_EQ(consoleWith(QStringLiteral("startCameraById(/dev/video7) failed; falling back to "
                                       "startVideo()"))
                .size(),
            1);
  takeSent(1);

  clock.advance(VoiceNotifier::kCaptureWatchMs);
  EXPECT_TRUE(errors.isEmpty());
  capture.captureError = "camera /dev/video7 was unplugged";
  // The watch reads the engine's error once per period. A camera error is shown but leaves the
  // camera on, while the same kind of error during a screen share, further down, ends the share
  // and tells peers and presence.
  clock.advance(VoiceNotifier::kCaptureWatchMs);
  EXPECT_EQ(errors, QStringList{"Camera error: camera /dev/video7 was unplugged"});
  EXPECT_TRUE(voice->state().isVideoEnabled);

  errors.clear();
  const auto a = game("a");
  voice->startScreenShareByTarget(ScreenTargetKind::monitor, 0, &a);
  ASSERT_TRUE(voice->state().isScreenSharing);
  takeSent(1, 1);
  capture.captureError = "the shared window was closed";
  clock.advance(VoiceNotifier::kCaptureWatchMs);
  EXPECT_EQ(errors, QStringList{"Screen share failed: the shared window was closed"});
  EXPECT_FALSE(voice->state().isScreenSharing);
  const Sent sent = takeSent(1, 1);
  ASSERT_EQ(sent.updates.size(), 1u);
  EXPECT_FALSE(sent.updates[0].is_screen_sharing());
  ASSERT_EQ(sent.presence.size(), 1u);
  EXPECT_FALSE(sent.presence[0].is_streaming());
  // Nothing on: the watch has ended and takes no error.
  errors.clear();
  capture.captureError = "late";
  clock.advance(3 * VoiceNotifier::kCaptureWatchMs);
  EXPECT_TRUE(errors.isEmpty());
  // The text is still there, and reading would have cleared it, so the engine was not asked during
  // these three periods.
  EXPECT_EQ(capture.captureError, "late");

  // Turning the camera off asks for no permission.
  voice->toggleVideo();
  ASSERT_TRUE(voice->state().isVideoEnabled);
  // Taken after the camera is on, so the permission request for switching it on is not part of the
  // comparison.
  const int asked = cameraAsked;
  voice->toggleVideo();
  EXPECT_EQ(cameraAsked, asked);
}

// The session is made but never joined. Both starts must be turned down before they reach the
// engine, so the recorded calls stay empty and each attempt raises its own error.
TEST_F(CaptureTest, RefusalsBeforeAnyEngineCall) {
  make(Options{.videoEngine = &captureEngine()});
  QObject::connect(voice.get(), &VoiceNotifier::errorRaised,
                   [this](const QString& text) { errors << text; });
  voice->toggleVideo();
  voice->startScreenShareByTarget(ScreenTargetKind::monitor, 1);
  EXPECT_EQ(errors, (QStringList{"Must be connected to a voice channel first",
                                 "Must be connected to a voice channel first"}));
  EXPECT_TRUE(capture.calls.isEmpty());
}

}  // namespace
}  // namespace marlune::voice
