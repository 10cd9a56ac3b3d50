// The demo seed's voice peer: ines sits in the studio's stand-up channel with
// a tone for a microphone; the demo account joins it through the voice-server
// double and hears the tone at its speakers, with the media keys agreed.
#include "voice_peer.h"
#include "core/services/api/grpc_client.h"
#include "fake_api_server.h"
#include "fake_voice_link.h"
#include "local_server.h"
#include "marlune_audio_variants.h"
#include "marlune_crypto_variants.h"
#include "monitor.hpp"
#include "net_test_support.h"
#include "sfu_double.h"
#include "signal.hpp"
#include "test_paths.h"
#include "voice_party/party_process.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>

namespace marlune::local::test {
namespace {

using audio::test::Monitor;
using testing::PartyProcess;

// Names the same seeded channel for the peer's seat, the party's join command and the final
// participant list.
const std::string kStandUp = "c-studio-standup";

// A second of the speakers that carries the 440 Hz tone, looked for over a few windows.
bool hearsTone(Monitor& m) {
  // The first half second is read and dropped, so it can't spoil the first measured window. With
  // twelve windows of one second after it, the search gives up after about 12.5 seconds of sound.
  m.read_ms(500);
  for (int i = 0; i < 12; ++i) {
    const auto w = m.read_ms(1000);
    // The level check comes first because a pitch measured on near silence means nothing. The
    // pitch may be off by 3 Hz, so 437 to 443 passes.
    if (audio::test::rms_of(w) > 0.02 && std::abs(audio::test::frequency_of(w) - 440) <= 3) {
      return true;
    }
  }
  return false;
}

TEST(VoicePeerTest, TheDemoAccountHearsTheVoicePeersToneInItsChannel) {
  // Without a sound server nothing can be played or recorded, so the test is skipped rather than
  // failed.
  if (!audio::test::have_sound_server()) {
    GTEST_SKIP() << "needs scripts/test-session's sound server";
  }
  QTemporaryDir dir;
  // The voice-server double and the API server get the same key, since the tokens of one have to
  // be accepted by the other.
  const std::vector<std::uint8_t> tokenKey(32, 0x5a);
  sfu_double::Options options;
  options.tokenKey = tokenKey;
  auto sfu = std::make_unique<sfu_double::SfuDouble>(options);
  std::string error;
  ASSERT_TRUE(sfu->start(&error)) << error;
  fake::FakeApiServer server;
  loadSeed(server.state(),
           QString::fromUtf8(::marlune::testing::sourceFile(MARLUNE_DEMO_SEED_PATH)));
  fake::attachVoiceServer(server.state(), *sfu, tokenKey);

  VoicePeer::Options peerOptions;
  peerOptions.partyProgram = ::marlune::testing::builtFile(VOICE_PARTY_PATH);
  peerOptions.audioLibrary = MARLUNE_AUDIO_LIBRARY;
  peerOptions.cryptoLibrary = MARLUNE_CRYPTO_LIBRARY;
  // The peer plays tone_a and listens on party_a, while the demo's party has a quiet input and
  // plays to party_b. A tone on party_b therefore has to come through the call, not from a shared
  // device.
  peerOptions.input = "tone_a";
  peerOptions.output = "party_a";
  // Created before the demo's party starts, so that ines is the one who founds the group. It is
  // held by pointer so it can be ended before the voice server stops.
  auto peer = std::make_unique<VoicePeer>(
      server.state(), VoicePeer::Endpoint{server.host(), server.port(), server.rootCertificate()},
      peerOptions, accountIdOf("u-ines"), kStandUp);

  const std::string demo = accountIdOf("u-demo");
  // Tokens are issued straight from the server's state, so no password login is needed. The access
  // token serves both the party and the listing client further down.
  const auto [access, refresh] = server.state().issueTokens(demo);
  const std::string caPath = dir.filePath(QStringLiteral("ca.pem")).toStdString();
  {
    // The party is a process of its own and gets the root certificate as a file. The inner block
    // closes the file, and so flushes it, before that process starts.
    QFile ca(QString::fromStdString(caPath));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(QByteArray::fromStdString(server.rootCertificate()));
  }
  const std::string profile = dir.filePath(QStringLiteral("demo")).toStdString();
  std::filesystem::create_directories(profile);
  Monitor speakers("party_b");
  PartyProcess party(std::vector<std::string>{"--api",
                                              server.host() + ":" + std::to_string(server.port()),
                                              "--ca",
                                              caPath,
                                              "--access",
                                              access,
                                              "--refresh",
                                              refresh,
                                              "--user",
                                              demo,
                                              "--profile",
                                              profile,
                                              "--input",
                                              "quiet",
                                              "--output",
                                              "party_b",
                                              "--audio-library",
                                              MARLUNE_AUDIO_LIBRARY,
                                              "--crypto-library",
                                              MARLUNE_CRYPTO_LIBRARY});
  ASSERT_EQ(party.until("ready"), "ready");
  party.send("join " + kStandUp);
  // until returns the whole line, so the result after the word is checked too: "joined false"
  // would fail here.
  ASSERT_EQ(party.until("joined"), "joined true") << party.seen();
  // Agreed media keys: the demo joins the group ines founded.
  EXPECT_FALSE(party.until("epoch").empty()) << party.seen();
  EXPECT_TRUE(hearsTone(speakers)) << "the demo does not hear the peer\n" << party.seen();
  // The server's list of who is in its voice channels names both.
  {
    api::GrpcClient client(::marlune::testing::configFor(server));
    // This second client uses the demo's token while the party is still in the channel, so both
    // accounts should be listed.
    client.accessToken = QString::fromStdString(access);
    const api::ServerVoiceStates voice =
        ::marlune::testing::await(client.listServerVoiceStates(QStringLiteral("s-studio")));
    QStringList inStandUp;
    for (const auto& p : voice.participants(QString::fromStdString(kStandUp))) {
      inStandUp << QString::fromStdString(p.user_id());
    }
    // Both lists are sorted, so the order in which the server names the participants doesn't
    // matter.
    inStandUp.sort();
    QStringList expected{QString::fromStdString(demo),
                         QString::fromStdString(accountIdOf("u-ines"))};
    expected.sort();
    EXPECT_EQ(inStandUp, expected);
    ::marlune::testing::await(client.dispose());
  }

  party.send("leave");
  // The shutdown order matters: the demo confirms it has left, the peer goes, and only then does
  // the voice server stop. The double is stopped but not destroyed, because detachVoiceServer
  // still takes a reference to it.
  EXPECT_EQ(party.until("left"), "left");
  peer.reset();
  sfu->stop();
  fake::detachVoiceServer(server.state(), *sfu);
}

}  // namespace
}  // namespace marlune::local::test
