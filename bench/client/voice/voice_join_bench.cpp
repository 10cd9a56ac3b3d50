// From joinServerVoiceChannel to the session's first media-key epoch, and to
// the first frame of ours that the peer decoded and decrypted, on loopback:
// the fake API server, the voice-server double and one headless peer party
// (the founder) in a process of its own. Run under scripts/test-session (the
// engines open the private sound server's devices):
//   scripts/test-session build/bench/client/voice/bench_voice_join [joins]
#include "child_process.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/voice/audio_ffi.h"
#include "core/storage/settings_store.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_voice_store.h"
#include "features/voice/state/voice_join.h"
#include "net_test_support.h"
#include "sfu_double.h"

#include "marlune/voice.pb.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace marlune;
using Clock = std::chrono::steady_clock;

namespace {

// The peer party runs under this id and the session measured here under the next one. They have to
// differ, because the server issues a token pair for each and the peer counts decoded frames by
// user id.
const std::string kPeer = "0b6f5a4e-1c2d-4e3f-8a4b-000000000001";
const QString kMe = QStringLiteral("0b6f5a4e-1c2d-4e3f-8a4b-000000000002");

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Works on its own copy, so the caller's samples keep their order. An even count gives the upper
// of the two middle values: {1, 2, 3, 4} yields index 2, which is 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Skips the child's other output until a line starts with the prefix. The markers for an ended or
// silent child are returned as well, so callers have to look at the result rather than take a
// return as success. After 200 lines without a match the result is an empty string.
std::string untilPrefix(testing::ChildProcess& child, const std::string& prefix) {
  for (int i = 0; i < 200; ++i) {
    const std::string line = child.line(60'000);
    // rfind with position 0 can match only at the start of the line, so this is a starts-with
    // test.
    if (line.rfind(prefix, 0) == 0 || line == "<ended>" || line == "<no answer>") {
      return line;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // atoi gives 0 for text that is no number, and max lifts that and negative counts to 1, so at
  // least one join is measured.
  const int joins = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
    std::fprintf(stderr, "run under scripts/test-session\n");
    return 2;
  }
  sfu_double::Options options;
  // mintToken below spells out the same 32 bytes. Change both together, or the tokens are minted
  // with a key other than the one the double was given.
  options.tokenKey.assign(32, 0x5a);
  sfu_double::SfuDouble sfu(options);
  std::string error;
  if (!sfu.start(&error)) {
    std::fprintf(stderr, "double: %s\n", error.c_str());
    return 1;
  }
  fake::FakeApiServer server;
  QTemporaryDir dir;
  const std::string caPath = dir.filePath(QStringLiteral("ca.pem")).toStdString();
  {
    // The inner scope destroys the QFile, which flushes and closes it before the peer process is
    // handed the path.
    QFile ca(QString::fromStdString(caPath));
    ca.open(QIODevice::WriteOnly);
    ca.write(QByteArray::fromStdString(server.rootCertificate()));
  }
  // Both sides join this channel: the peer by its command "join v1", our session by the same id in
  // the loop.
  server.state().extension<fake::FakeChannelStore>().with([](auto& d) {
    ::marlune::Channel c;
    c.set_id("v1");
    c.set_name("Lounge");
    d.channels.push_back(c);
    return 0;
  });
  {
    auto& voice = server.state().extension<fake::FakeVoiceStore>();
    // The lock lasts to the end of the block and so covers both the server list and the token
    // function.
    std::lock_guard lock(voice.mutex);
    ::marlune::SfuEndpoint endpoint;
    // The id, address and fingerprint are read from the double after start() has succeeded, and it
    // becomes the only voice server in the store.
    endpoint.set_id(sfu.serverId());
    endpoint.set_public_addr(sfu.endpoint());
    const auto fp = sfu.fingerprint();
    endpoint.set_cert_fingerprint(std::string(fp.begin(), fp.end()));
    voice.voiceServers = {endpoint};
    voice.mintToken = [](const std::string& serverId, const std::string& channel,
                         const std::string& user) {
      return sfu_double::mintVoiceToken(std::vector<std::uint8_t>(32, 0x5a), serverId, channel,
                                        user);
    };
  }

  // The peer founds the channel's group first.
  auto [peerAccess, peerRefresh] = server.state().issueTokens(kPeer);
  const std::string peerProfile = dir.filePath(QStringLiteral("peer")).toStdString();
  std::filesystem::create_directories(peerProfile);
  testing::ChildProcess peer(VOICE_PARTY_PATH,
                             {"--api",
                              server.host() + ":" + std::to_string(server.port()),
                              "--ca",
                              caPath,
                              "--access",
                              peerAccess,
                              "--refresh",
                              peerRefresh,
                              "--user",
                              kPeer,
                              "--profile",
                              peerProfile,
                              "--input",
                              "quiet",
                              "--output",
                              "party_b",
                              "--audio-library",
                              MARLUNE_AUDIO_LIBRARY,
                              "--crypto-library",
                              MARLUNE_CRYPTO_LIBRARY},
                             "quit");
  // The result is dropped here: a child that ended early fails the "joined true" comparison below.
  untilPrefix(peer, "ready");
  peer.send("join v1");
  if (untilPrefix(peer, "joined") != "joined true") {
    std::fprintf(stderr, "the peer did not join\n");
    return 1;
  }

  api::GrpcClient client(testing::configFor(server));
  auto [access, refresh] = server.state().issueTokens(kMe.toStdString());
  client.accessToken = QString::fromStdString(access);
  client.refreshToken = QString::fromStdString(refresh);
  // The engines, like the client and the settings, are declared before the notifiers that are
  // given their addresses or references. Locals are destroyed in reverse order, so they outlive
  // their users.
  voice::AudioFFI audio(std::vector<std::string>{MARLUNE_AUDIO_LIBRARY});
  CryptoFFI crypto(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
  SettingsStore settings(dir.filePath(QStringLiteral("settings.ini")));
  voice::LastVoiceSessionNotifier last(settings);
  voice::VoiceSignalingNotifier::Services roster;
  roster.client = &client;
  roster.audio = [&audio] { return &audio; };
  roster.localUserId = [] { return std::optional<QString>(kMe); };
  voice::VoiceSignalingNotifier signaling(std::move(roster));
  voice::VoiceNotifier::Services s;
  s.client = &client;
  s.audio = &audio;
  s.signaling = &signaling;
  s.crypto = &crypto;
  s.console = [](const QString&, const QString&, int) {};
  voice::VoiceNotifier session(std::move(s));
  // The peer was started with "quiet" and "party_b", so the two engines share no device name.
  session.setInputDevice(QStringLiteral("tone_a"));
  session.setOutputDevice(QStringLiteral("party_a"));

  // The join gets the same client, session and signaling objects that were wired together above,
  // so the state polled in the loop is the state it changes.
  voice::VoiceJoinServices road;
  road.client = &client;
  road.voice = &session;
  road.signaling = &signaling;
  road.last = &last;
  road.localUserId = [] { return std::optional<QString>(kMe); };

  std::vector<double> toEpoch;
  std::vector<double> toFrame;
  // The peer's count of our decoded frames, which may carry over from our last session.
  const auto decodedAtPeer = [&]() -> long long {
    peer.send("decoded " + kMe.toStdString());
    const std::string line = untilPrefix(peer, "decoded ");
    const auto space = line.rfind(' ');
    return space == std::string::npos ? 0 : std::atoll(line.c_str() + space + 1);
  };
  for (int i = 0; i < joins; ++i) {
    const long long before = decodedAtPeer();
    // Started before the call, so work the join does before it first yields is counted too.
    const auto start = Clock::now();
    auto join =
        voice::joinServerVoiceChannel(road, QStringLiteral("v1"), QStringLiteral("v1"), false);
    // The join is polled here, not awaited, because the epoch is wanted as soon as it appears.
    // From the second join on, this relies on the leave having emptied mlsEpoch: a leftover value
    // would end the wait at once.
    if (!testing::spinUntil([&] { return session.state().mlsEpoch.has_value(); }, 60'000)) {
      std::fprintf(stderr, "no epoch\n");
      return 1;
    }
    toEpoch.push_back(ms(Clock::now() - start));
    bool decoded = false;
    // Each pass is a round trip to the peer, so the figure includes the polling delay. With 40
    // frames counted before the join, the loop ends at 41 or more. The 60 second bound runs from
    // the start of the join, not from the epoch, and processEvents keeps our own Qt work going
    // between questions.
    while (!decoded && Clock::now() - start < std::chrono::seconds(60)) {
      decoded = decodedAtPeer() > before;
      QCoreApplication::processEvents();
    }
    toFrame.push_back(ms(Clock::now() - start));
    // Awaited only after both times are taken, so whatever the join still has to finish is in
    // neither figure.
    if (!testing::await(join)) {
      std::fprintf(stderr, "the join failed\n");
      return 1;
    }
    testing::await(session.leaveChannel(true));
    // The peer's group moves on after the leave before the next join.
    untilPrefix(peer, "epoch");
    std::printf("join %d: first epoch %.1f ms, first frame decoded at the peer %.1f ms\n", i + 1,
                toEpoch.back(), toFrame.back());
  }
  std::printf("median of %d joins: first epoch %.1f ms, first decoded frame %.1f ms\n", joins,
              median(toEpoch), median(toFrame));
  // The client is shut down while the server and the application object are still alive.
  testing::await(client.dispose());
  return 0;
}
