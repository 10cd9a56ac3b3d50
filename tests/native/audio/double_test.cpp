// Two party processes join one channel of the voice-server double on loopback, each on
// its own devices of the private sound server: what A's microphone hears plays at B's
// speakers, and each switch changes one thing.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "monitor.hpp"
#include "party_process.hpp"
#include "sfu_double.h"
#include "signal.hpp"
#include "test_paths.h"
#include "wait_until.h"

namespace marlune::audio {
namespace {

using test::Monitor;
using test::Party;

// These ids serve both as the --user of a party and as the name in --volume, so a volume set at B
// has to use the id A joined with.
const std::string kAlice = "0b6f5a4e-1c2d-4e3f-8a4b-00000000000a";
const std::string kBob = "0b6f5a4e-1c2d-4e3f-8a4b-00000000000b";
const std::string kChannel = "channel-1";
// Sixty-four hex digits make the 32 bytes that the party process insists on; with another length
// it exits before it connects.
const std::string kKey1(64, '1');
const std::string kKey2(64, '2');

// Writes two lowercase digits per byte, high half first, so 0x5a becomes "5a". The party process
// turns the text back into bytes.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

class ThroughTheDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so sfu_ stays null; the test body does not run after
    // it.
    if (!test::have_sound_server()) GTEST_SKIP() << "needs scripts/test-session's sound server";
    sfu_double::Options o;
    // args() mints its tokens with the same 32 bytes. Change one without the other and the server
    // refuses each join.
    o.tokenKey.assign(32, 0x5a);
    o.idleTimeout = std::chrono::milliseconds(3000);
    sfu_ = std::make_unique<sfu_double::SfuDouble>(o);
    std::string error;
    ASSERT_TRUE(sfu_->start(&error)) << error;
    const auto fp = sfu_->fingerprint();
    fingerprint_ = hex(fp.data(), fp.size());
  }

  // An aggregate filled by position in the case tables, as in {kKey1, false, {"--mute"}}, so the
  // order of the fields matters.
  struct Setup {
    std::string key;  // empty: no key
    bool stage = false;
    std::vector<std::string> extra;
  };

  std::vector<std::string> args(const std::string& user, const std::string& input,
                                const std::string& output, const Setup& s) {
    const auto token = sfu_double::mintVoiceToken(std::vector<uint8_t>(32, 0x5a), sfu_->serverId(),
                                                  kChannel, user);
    // The order is relied on: the token sits at index 7, where the test of refused joins
    // overwrites it.
    std::vector<std::string> a{
        "--endpoint", sfu_->endpoint(), "--channel",  kChannel,  "--user", user,       "--token",
        token,        "--fingerprint",  fingerprint_, "--input", input,    "--output", output};
    if (!s.key.empty()) a.insert(a.end(), {"--key", s.key});
    if (s.stage) a.push_back("--stage");
    a.insert(a.end(), s.extra.begin(), s.extra.end());
    return a;
  }

  // Waiting for "connected" means that the party has joined by the time it is returned. A failed
  // join is recorded here, but the test goes on.
  std::unique_ptr<Party> alice(const Setup& s) {
    auto p = std::make_unique<Party>(::marlune::testing::builtFile(AUDIO_PARTY_PATH),
                                     args(kAlice, "tone_a", "party_a", s));
    EXPECT_EQ(p->line(), "connected");
    return p;
  }
  // B's microphone is the quiet source, and his speakers are the sink the tests listen to.
  std::unique_ptr<Party> bob(const Setup& s) {
    auto p = std::make_unique<Party>(::marlune::testing::builtFile(AUDIO_PARTY_PATH),
                                     args(kBob, "quiet", "party_b", s));
    EXPECT_EQ(p->line(), "connected");
    return p;
  }

  std::unique_ptr<sfu_double::SfuDouble> sfu_;
  std::string fingerprint_;
};

// One second of B's speakers once the session has had time to settle.
std::vector<int16_t> listen(Monitor& m) {
  // Flushing drops old sound, and the next 1.5 seconds are read and thrown away, so the returned
  // second starts well after the join.
  m.skip_buffered();
  m.read_ms(1500);
  return m.read_ms(1000);
}

// A second of B's speakers that carries A's tone, looked for over a few windows: a join
// or a move may bunch packets up for a moment, and the playout then sheds the extra delay.
std::vector<int16_t> tone_window(Monitor& m) {
  m.skip_buffered();
  m.read_ms(1000);
  std::vector<int16_t> w;
  for (int i = 0; i < 10; ++i) {
    w = m.read_ms(1000);
    // Both loudness and pitch must fit, since noise alone could pass the level. If none of the ten
    // windows fits, the last one is returned and the caller's checks fail on it.
    if (test::rms_of(w) > 0.02 && std::abs(test::frequency_of(w) - 440) <= 3) break;
  }
  return w;
}

TEST_F(ThroughTheDouble, BHearsAsToneUnlessOneThingStopsIt) {
  struct Case {
    const char* what;
    Setup a, b;
    bool tone;
  };
  const Case cases[] = {
      {"one key", {kKey1}, {kKey1}, true},
      {"another key at B", {kKey1}, {kKey2}, false},
      {"no key", {}, {}, false},
      {"stage without a key", {"", true}, {"", true}, true},
      {"A muted", {kKey1, false, {"--mute"}}, {kKey1}, false},
      {"B deafened", {kKey1}, {kKey1, false, {"--deafen"}}, false},
      {"A's volume at B 0", {kKey1}, {kKey1, false, {"--volume", kAlice + "=0"}}, false},
      {"A's volume at B 2", {kKey1}, {kKey1, false, {"--volume", kAlice + "=2"}}, true},
  };
  // Holds the level of the "one key" case for the comparison at volume 2, so that case must come
  // earlier in the table.
  double unit = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Monitor m("party_b");
    auto b = bob(c.b);
    auto a = alice(c.a);
    // A silent case has no tone to search for, and tone_window would go through all its windows
    // before giving up.
    const auto w = c.tone ? tone_window(m) : listen(m);
    const double r = test::rms_of(w);
    if (c.tone) {
      EXPECT_GT(r, 0.02);
      EXPECT_NEAR(test::frequency_of(w), 440, 3);
    } else {
      EXPECT_LT(r, 0.002);
    }
    const std::string what = c.what;
    if (what == "one key") unit = r;
    if (what == "A's volume at B 2") {
      // Doubling the gain should about double the level; asking for 1.5 times leaves room for
      // variation. A unit of 0.1 requires more than 0.15.
      EXPECT_GT(r, unit * 1.5);
    }
    const auto sa = a->stats(), sb = b->stats();
    if (what == "another key at B") {
      // This has to be an ASSERT, because the next line indexes the first inbound stream.
      ASSERT_FALSE(sb["inbound"].empty()) << sb;
      const auto first = sb["inbound"][0]["decrypt_failures"].get<int64_t>();
      EXPECT_GT(first, 0);
      EXPECT_EQ(sb["inbound"][0]["decrypt_successes"], 0);
      // A growing count shows that packets still arrive at B and fail to decrypt, so the silence
      // comes from the key and not from a lost stream.
      EXPECT_TRUE(testing_support::pollUntil(
          [&] { return b->stats()["inbound"][0]["decrypt_failures"].get<int64_t>() > first; }));
    }
    // With neither a key nor stage mode, A holds the sound back before sending: frames are counted
    // as dropped and none as encrypted.
    if (what == "no key") {
      EXPECT_GT(sa["outbound"]["send_dropped_no_key"].get<int64_t>(), 0);
      EXPECT_EQ(sa["outbound"]["encrypt_successes"], 0);
    }
    if (what == "one key") {
      EXPECT_GT(sa["outbound"]["encrypt_successes"].get<int64_t>(), 50);
      EXPECT_GT(sb["inbound"][0]["decrypt_successes"].get<int64_t>(), 50);
      EXPECT_GT(sa["rtt_ms"].get<double>(), 0);
      EXPECT_GT(sa["congestion_window"].get<int64_t>(), 0);
      EXPECT_NE(sa["local_address"].get<std::string>(), "");
      EXPECT_EQ(sa["server_hostname"], "127.0.0.1");
    }
  }
}

TEST_F(ThroughTheDouble, RefusedJoinsGiveTheServersAnswer) {
  struct Case {
    std::string refuse;
    std::string token;
    std::string expected;
  };
  const Case cases[] = {
      {"ERR:NOT_MEMBER", "", "ERR:NOT_MEMBER"},
      {"", "v1.00.00", "ERR:INVALID_TOKEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (!c.refuse.empty()) sfu_->refuseJoins(c.refuse, 1);
    auto a = args(kAlice, "tone_a", "party_a", {kKey1});
    // Replaces the minted token, which args() puts right after "--token".
    if (!c.token.empty()) a[7] = c.token;
    // The party is started directly because alice() would expect "connected".
    Party p(::marlune::testing::builtFile(AUDIO_PARTY_PATH), a);
    EXPECT_EQ(p.line(), "refused " + c.expected);
  }
}

TEST_F(ThroughTheDouble, ASilentDropIsSeenAsLostAndARebindKeepsTheTone) {
  Monitor m("party_b");
  auto b = bob({kKey1});
  auto a = alice({kKey1});
  EXPECT_GT(test::rms_of(tone_window(m)), 0.02);
  // The tone is checked before and after the rebind, so the second check shows that sound still
  // flows over the new binding.
  EXPECT_EQ(a->ask("rebind"), "true");
  EXPECT_EQ(a->ask("lost"), "false");
  const auto after = tone_window(m);
  EXPECT_GT(test::rms_of(after), 0.02);
  EXPECT_NEAR(test::frequency_of(after), 440, 3);

  ASSERT_TRUE(sfu_->dropClient(kAlice));
  // The idle time-out is 3 s; the bound is far above it.
  EXPECT_TRUE(testing_support::pollUntil([&] { return a->ask("lost") == "true"; },
                                         std::chrono::seconds(30)));
  // B was not dropped, so his connection has to outlive A's.
  EXPECT_EQ(b->ask("lost"), "false");
}

}  // namespace
}  // namespace marlune::audio
