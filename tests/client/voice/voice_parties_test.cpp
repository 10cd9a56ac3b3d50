// Three headless parties, each the client's voice core in its own process with
// its own devices of the private sound server, join one channel through the
// fake API server and the voice-server double: their media keys agree, their
// privacy codes match, and what A's microphone hears plays at B's speakers
// through a third member's join and leave.
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_voice_link.h"
#include "fake_voice_store.h"
#include "marlune_audio_variants.h"
#include "marlune_crypto_variants.h"
#include "monitor.hpp"
#include "sfu_double.h"
#include "signal.hpp"
#include "voice_party/party_process.h"
#include "wait_until.h"

#include "marlune/voice.pb.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <deque>
#include <filesystem>
#include <sstream>

namespace marlune::voice {
namespace {

using audio::test::Monitor;
using testing::epochOf;
using testing::PartyProcess;

const std::string kChannel = "v1";
const std::string kNotifyLeave = "/marlune.MlsService/NotifyLeave";

std::string userId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "0b6f5a4e-1c2d-4e3f-8a4b-%012d", n);
  return text;
}

// A second of B's speakers that carries A's 440 Hz tone, looked for over a few windows.
bool hearsTone(Monitor& m) {
  m.read_ms(500);
  for (int i = 0; i < 12; ++i) {
    const auto w = m.read_ms(1000);
    if (audio::test::rms_of(w) > 0.02 && std::abs(audio::test::frequency_of(w) - 440) <= 3) {
      return true;
    }
  }
  return false;
}

class VoicePartiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!audio::test::have_sound_server()) {
      GTEST_SKIP() << "needs scripts/test-session's sound server";
    }
    sfu_double::Options options;
    options.tokenKey.assign(32, 0x5a);
    sfu = std::make_unique<sfu_double::SfuDouble>(options);
    std::string error;
    ASSERT_TRUE(sfu->start(&error)) << error;
    server = std::make_unique<fake::FakeApiServer>();
    caPath = dir.filePath(QStringLiteral("ca.pem")).toStdString();
    QFile ca(QString::fromStdString(caPath));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(QByteArray::fromStdString(server->rootCertificate()));
    ca.close();
    server->state().extension<fake::FakeChannelStore>().with([](auto& d) {
      ::marlune::Channel c;
      c.set_id(kChannel);
      c.set_name("Lounge");
      c.set_server_id("srv");
      d.channels.push_back(c);
      return 0;
    });
    fake::attachVoiceServer(server->state(), *sfu, std::vector<std::uint8_t>(32, 0x5a));
  }

  // The double first: its speakers listener publishes through the server.
  void TearDown() override {
    if (sfu) sfu->stop();
  }

  std::unique_ptr<PartyProcess> party(int n, const std::string& input, const std::string& output) {
    const std::string user = userId(n);
    auto [access, refresh] = server->state().issueTokens(user);
    const std::string profile = dir.filePath(QStringLiteral("p%1").arg(n)).toStdString();
    std::filesystem::create_directories(profile);
    auto p = std::make_unique<PartyProcess>(
        std::vector<std::string>{"--api",
                                 server->host() + ":" + std::to_string(server->port()),
                                 "--ca",
                                 caPath,
                                 "--access",
                                 access,
                                 "--refresh",
                                 refresh,
                                 "--user",
                                 user,
                                 "--profile",
                                 profile,
                                 "--input",
                                 input,
                                 "--output",
                                 output,
                                 "--audio-library",
                                 MARLUNE_AUDIO_LIBRARY,
                                 "--crypto-library",
                                 MARLUNE_CRYPTO_LIBRARY});
    EXPECT_EQ(p->until("ready"), "ready");
    return p;
  }

  QTemporaryDir dir;
  std::string caPath;
  std::unique_ptr<sfu_double::SfuDouble> sfu;
  std::unique_ptr<fake::FakeApiServer> server;
};

TEST_F(VoicePartiesTest, ThreePartiesAgreeKeysAndKeepTheAudio) {
  auto a = party(1, "tone_a", "party_a");
  auto b = party(2, "quiet", "party_b");
  Monitor speakersB("party_b");

  a->send("join v1");
  ASSERT_EQ(a->until("joined"), "joined true") << a->seen();
  const auto founded = epochOf(a->until("epoch"));
  EXPECT_NE(a->seen().find("role founder"), std::string::npos) << a->seen();

  b->send("join v1");
  ASSERT_EQ(b->until("joined"), "joined true") << b->seen();
  const auto joined = epochOf(b->until("epoch"));
  EXPECT_NE(b->seen().find("role joiner"), std::string::npos);
  // A moved to B's epoch with the same key.
  std::pair<std::uint64_t, std::string> seenA;
  do {
    seenA = epochOf(a->until("epoch"));
  } while (!seenA.second.empty() && seenA.first < joined.first);
  EXPECT_GT(joined.first, founded.first);
  EXPECT_EQ(seenA, joined);
  a->send("code 0101,0202");
  b->send("code 0202,0101");
  const std::string codeA = a->until("code ");
  const std::string codeB = b->until("code ");
  EXPECT_NE(codeA, "code none");
  EXPECT_EQ(codeA, codeB);
  EXPECT_TRUE(hearsTone(speakersB)) << "B does not hear A";
  // The voice server's active speakers reach B's roster: A, who plays the tone.
  std::string speaker;
  do {
    speaker = b->until("speaker ");
  } while (!speaker.empty() && speaker != "speaker " + userId(1));
  EXPECT_EQ(speaker, "speaker " + userId(1)) << b->seen();

  // A third member: everyone moves to one new epoch, and the audio goes on.
  auto c = party(3, "quiet", "party_a");
  c->send("join v1");
  ASSERT_EQ(c->until("joined"), "joined true") << c->seen();
  const auto three = epochOf(c->until("epoch"));
  EXPECT_GT(three.first, joined.first);
  for (auto* p : {a.get(), b.get()}) {
    std::pair<std::uint64_t, std::string> e;
    do {
      e = epochOf(p->until("epoch"));
    } while (!e.second.empty() && e.first < three.first);
    EXPECT_EQ(e, three) << p->seen();
  }
  EXPECT_TRUE(hearsTone(speakersB)) << "B lost A after the third join";

  // The third leaves: NotifyLeave, a new epoch for the others, audio kept.
  c->send("leave");
  ASSERT_EQ(c->until("left"), "left");
  // The leave's NotifyLeave goes out as the session ends, after "left".
  EXPECT_TRUE(
      testing_support::pollUntil([&] { return server->state().callCount(kNotifyLeave) >= 1; }));
  EXPECT_EQ(server->state().callCount(kNotifyLeave), 1);
  std::pair<std::uint64_t, std::string> afterA;
  std::pair<std::uint64_t, std::string> afterB;
  do {
    afterA = epochOf(a->until("epoch"));
  } while (!afterA.second.empty() && afterA.first <= three.first);
  do {
    afterB = epochOf(b->until("epoch"));
  } while (!afterB.second.empty() && afterB.first < afterA.first);
  EXPECT_GT(afterA.first, three.first);
  EXPECT_EQ(afterA, afterB);
  EXPECT_NE(afterA.second, three.second);
  EXPECT_TRUE(hearsTone(speakersB)) << "B lost A after the third left";
}

// A calls B on their direct-message channel: B's stream rings, B accepts and
// joins as the home shells do, both agree one epoch and B hears A; B hangs up,
// A hears of it and leaves voice, the server got one EndCall, and both
// histories list the ended call with its length.
TEST_F(VoicePartiesTest, ADirectCallRingsIsAnsweredCarriesAudioAndEnds) {
  server->state().extension<fake::FakeChannelStore>().with([](auto& d) {
    ::marlune::Channel dm;
    dm.set_id("dm-ab");
    dm.set_type(::marlune::CHANNEL_TYPE_DM);
    dm.add_members(userId(1));
    dm.add_members(userId(2));
    d.channels.push_back(dm);
    return 0;
  });
  auto a = party(1, "tone_a", "party_a");
  auto b = party(2, "quiet", "party_b");
  Monitor speakersB("party_b");

  a->send("call dm-ab " + userId(2));
  ASSERT_EQ(a->until("call "), "call ringing") << a->seen();
  ASSERT_EQ(b->until("call "), "call ringing") << b->seen();
  ASSERT_EQ(a->until("calling"), "calling true Calling " + userId(2) + "...") << a->seen();
  b->send("answer");
  ASSERT_EQ(b->until("call "), "call accepted") << b->seen();
  ASSERT_EQ(b->until("answered"), "answered true") << b->seen();
  ASSERT_EQ(a->until("call "), "call accepted") << a->seen();

  // One epoch for both, and A's tone at B's speakers.
  const auto epochB = epochOf(b->until("epoch"));
  std::pair<std::uint64_t, std::string> epochA;
  do {
    epochA = epochOf(a->until("epoch"));
  } while (!epochA.second.empty() && epochA.first < epochB.first);
  EXPECT_EQ(epochA, epochB);
  EXPECT_TRUE(hearsTone(speakersB)) << "B does not hear A";

  b->send("hangup");
  ASSERT_EQ(b->until("hungup"), "hungup");
  ASSERT_EQ(a->until("call "), "call none") << a->seen();
  ASSERT_EQ(a->until("disconnected"), "disconnected") << a->seen();
  const std::string kEnd = "/marlune.CallService/EndCall";
  EXPECT_TRUE(testing_support::pollUntil([&] { return server->state().callCount(kEnd) >= 1; }));
  a->send("history");
  b->send("history");
  const std::string historyA = a->until("history");
  const std::string historyB = b->until("history");
  EXPECT_EQ(server->state().callCount(kEnd), 1);
  EXPECT_EQ(historyA.rfind("history 1 ", 0), 0u) << historyA;
  EXPECT_EQ(historyA, historyB);
  EXPECT_NE(historyA.find('s'), std::string::npos);  // "<n>s" or "<m>m <n>s"
}

}  // namespace
}  // namespace marlune::voice
