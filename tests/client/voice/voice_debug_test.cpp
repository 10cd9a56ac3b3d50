/*
 * Checks the numbers behind the voice debug view: a capped sample series, the parsing of the
 * engine's statistics JSON, and the notifier that polls them. In the notifier tests, reading()
 * writes running totals to a file, advancing the fake clock fires the poll, and the notifier reads
 * the text through the real AudioFFI wrapper and turns totals into differences per tick. Polling
 * needs both show() and a visible window. No test waits in real time, so the limits of 999 and
 * 1000 ms can be checked exactly.
 */
#include "core/providers/voice/voice_debug.h"
#include "core/services/voice/audio_ffi.h"
#include "marlune_audio_variants.h"
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace marlune::voice {
namespace {

using testing::EngineFile;

TEST(TimeSeriesTest, EmptyAndCapped) {
  TimeSeries series;
  EXPECT_EQ(series.average(), 0);
  EXPECT_EQ(series.last(), 0);
  // One more than the cap of 300: adding 301 pushes out the oldest value, 1, so the series holds 2
  // to 301 with an average of 151.5.
  for (int i = 1; i <= 301; ++i) {
    series.add(i);
  }
  ASSERT_EQ(series.values().size(), 300u);
  EXPECT_EQ(series.values().front(), 2);
  EXPECT_EQ(series.last(), 301);
  EXPECT_DOUBLE_EQ(series.average(), (2 + 301) / 2.0);
}

TEST(VoiceDebugStatsJson, DefaultsAndInbound) {
  const auto stats = VoiceDebugStats::fromJson(nlohmann::ordered_json::parse(
      R"({"rtt_ms":42,"connected_at":17,"inbound":[{"user_id":"u1","packet_loss_percent":2.5},
          {"user_id":"u2","mos":4,"codec":null}]})"));
  EXPECT_EQ(stats.rttMs, 42);
  EXPECT_EQ(stats.codec, "Opus");
  EXPECT_EQ(stats.sampleRate, 48000);
  EXPECT_TRUE(stats.agcEnabled);
  EXPECT_FALSE(stats.fecEnabled);
  EXPECT_EQ(stats.packetsSent, 0);
  ASSERT_EQ(stats.inbound.size(), 2u);
  // A missing score stays empty and does not become 0, which would read as a real score. An
  // integer such as 4 is accepted for it, and a null codec gets the same default as a missing one.
  EXPECT_FALSE(stats.inbound[0].mos.has_value());
  EXPECT_EQ(stats.inbound[1].mos, 4.0);
  EXPECT_EQ(stats.inbound[1].codec, "Opus");
  EXPECT_EQ(stats.worstInboundLoss(), 2.5);
}

TEST(VoiceDebugStatsJson, WrongTypesFailTheReading) {
  for (const char* text : {
           R"({"congestion_window":1.5})",
           R"({"congestion_window":"3"})",
           R"({"connected_at":1.5})",
           R"({"rtt_ms":"12"})",
           R"({"server_hostname":3})",
           R"({"outbound":[]})",
           R"({"outbound":{"fec_enabled":1}})",
           R"({"outbound":{"packets_sent":10.0}})",
           R"({"inbound":{}})",
           R"({"inbound":[1]})",
           R"({"inbound":[{"decode_plc":0.5}]})",
           R"({"inbound":[{"mos":"good"}]})",
       }) {
    // The texts are all valid JSON, so the throw comes from fromJson. Counters must be written as
    // integers (even 10.0 fails), and one bad nested field rejects the whole reading. The
    // exceptions of nlohmann::json do not derive from std::runtime_error, so one of those escaping
    // would fail here.
    EXPECT_THROW(VoiceDebugStats::fromJson(nlohmann::ordered_json::parse(text)), std::runtime_error)
        << text;
  }
}

// Starts as visible, so only the test that hides the window has to touch it.
class Visible : public state::Notifier<bool> {
 public:
  Visible() : Notifier(true) {}
  void set(bool v) { setState(v); }
};

class VoiceDebugTest : public ::testing::Test {
 protected:
  // Built on first use and shared by the tests of this fixture.
  static AudioFFI& audio() {
    static AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
    return ffi;
  }
  // Packets and bytes are totals since the engine connected, not rates; the notifier works out the
  // differences.
  void reading(std::int64_t packets, std::int64_t bytes, double rtt = 20) {
    stats.write(
        QStringLiteral(
            R"({"rtt_ms":%1,"outbound":{"packets_sent":%2,"bytes_sent":%3,"audio_level":0.5}})")
            .arg(rtt)
            .arg(packets)
            .arg(bytes)
            .toUtf8());
  }
  // Members are destroyed in reverse order, so the notifier must stay last: it holds pointers to
  // the clock and to the visibility state.
  FakeScheduler clock;
  Visible visible;
  EngineFile stats{"MARLUNE_AUDIO_STATS_FILE"};
  VoiceDebugNotifier debug{{[] { return &audio(); }, nullptr, {}, &visible, &clock}};
};

TEST_F(VoiceDebugTest, PollsEverySecondAfterShowWithRatesFromTheCounters) {
  reading(100, 9000);
  clock.advance(5000);
  EXPECT_FALSE(debug.state().isVisible);
  EXPECT_TRUE(debug.state().pingHistory->values().empty());

  debug.show();
  EXPECT_TRUE(debug.state().isVisible);
  clock.advance(999);
  EXPECT_FALSE(debug.state().currentStats.has_value());
  clock.advance(1);
  ASSERT_TRUE(debug.state().currentStats.has_value());
  // The first reading counts everything since the engine connected.
  EXPECT_EQ(debug.state().packetsSentHistory->last(), 100);
  EXPECT_EQ(debug.state().bytesSentHistory->last(), 9000);
  reading(150, 9500, 30);
  clock.advance(1000);
  // 150 - 100 = 50: the series stores the change since the previous reading.
  EXPECT_EQ(debug.state().packetsSentHistory->last(), 50);
  EXPECT_EQ(debug.state().pingHistory->values(), (std::deque<double>{20, 30}));
  reading(10, 100);  // a new connection: the counter went back
  clock.advance(1000);
  // 10 - 150 = -140; the difference is stored with its sign and not cut off at 0.
  EXPECT_EQ(debug.state().packetsSentHistory->last(), -140);

  // Showing again restarts the period and clears the reading, not the histories.
  clock.advance(500);
  debug.show();
  EXPECT_FALSE(debug.state().currentStats.has_value());
  EXPECT_EQ(debug.state().pingHistory->values().size(), 3u);
  // The old tick was due 500 ms after this second show(), so a timer left running would be caught
  // here.
  clock.advance(999);
  EXPECT_FALSE(debug.state().currentStats.has_value());
  clock.advance(1);
  EXPECT_TRUE(debug.state().currentStats.has_value());
}

TEST_F(VoiceDebugTest, HiddenWindowPausesPolling) {
  reading(1, 1);
  debug.show();
  clock.advance(1000);
  ASSERT_EQ(debug.state().pingHistory->values().size(), 1u);
  visible.set(false);
  clock.advance(10'000);
  EXPECT_EQ(debug.state().pingHistory->values().size(), 1u);
  // Hiding cancels the timer itself; ticks are not merely ignored. Becoming visible again starts a
  // full period without another show().
  EXPECT_EQ(clock.pendingCount(), 0u);
  visible.set(true);
  clock.advance(1000);
  EXPECT_EQ(debug.state().pingHistory->values().size(), 2u);
}

TEST_F(VoiceDebugTest, UnreadableReadingChangesNothingAndTheNextTickRuns) {
  reading(5, 5);
  debug.show();
  clock.advance(1000);
  stats.write(R"({"outbound":{"packets_sent":1.5}})");
  int changes = 0;
  // Attached after the first good reading, so it counts only later changes.
  auto sub = debug.listen([&](const auto&, const auto&) { ++changes; });
  clock.advance(1000);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(debug.state().pingHistory->values().size(), 1u);
  reading(6, 6);
  clock.advance(1000);
  EXPECT_EQ(changes, 1);
  // 6 - 5 = 1: the failed reading did not replace the earlier totals.
  EXPECT_EQ(debug.state().packetsSentHistory->last(), 1);
}

TEST_F(VoiceDebugTest, CopyKeepsTheEngineKeyOrder) {
  stats.write(R"({"zeta":1,"alpha":{"b":2,"a":[1,2.5]}})");
  // Works without show() or a tick, and keeps keys that the statistics type does not know.
  EXPECT_EQ(
      debug.copyStatsJson(),
      QStringLiteral("{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"b\": 2,\n    \"a\": [\n      1,\n"
                     "      2.5\n    ]\n  }\n}"));
  ::unsetenv("MARLUNE_AUDIO_STATS_FILE");
  EXPECT_FALSE(debug.copyStatsJson().has_value());
  VoiceDebugNotifier noEngine{
      {[]() -> AudioFFI* { return nullptr; }, nullptr, {}, &visible, &clock}};
  EXPECT_FALSE(noEngine.copyStatsJson().has_value());
}

}  // namespace
}  // namespace marlune::voice
