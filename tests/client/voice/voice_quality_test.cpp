/*
 * Drives the voice quality rating and the engine's nack switch from scripted statistics. The
 * fixture's loss() rewrites the statistics file, an advance of the fake clock makes the notifier
 * read it, and the tests then compare the rating with the engine's call log. The connected flag
 * must be set first, since connecting starts the readings and disconnecting ends them.
 */
#include "core/providers/voice/voice_quality.h"
#include "core/services/voice/audio_ffi.h"
#include "marlune_audio_variants.h"
#include "voice_test_support.h"

#include <gtest/gtest.h>

namespace marlune::voice {
namespace {

using testing::EngineFile;
using Q = VoiceConnectionQuality;

TEST(VoiceQualityRating, StrictBoundaries) {
  // Upper bounds belong to the better rating: 150 ms and 1.5 % are still good, 300 ms and 5.0 %
  // still fair. The worse measure decides, so 50 ms with 1.6 % is fair. A zero round trip is
  // unknown only without loss; with 0.5 % it rates good.
  struct Case {
    double rtt, loss;
    Q expected;
  };
  const Case cases[] = {
      {0, 0, Q::unknown}, {-1, 0, Q::unknown}, {120, 0, Q::good},   {150, 0, Q::good},
      {151, 0, Q::fair},  {300, 0, Q::fair},   {301, 0, Q::poor},   {50, 1.5, Q::good},
      {50, 1.6, Q::fair}, {100, 5.0, Q::fair}, {100, 5.1, Q::poor}, {0, 0.5, Q::good},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rateVoiceConnection(c.rtt, c.loss), c.expected) << c.rtt << " " << c.loss;
  }
  EXPECT_EQ(qualityBarsLook(Q::good).litBars, 3);
  EXPECT_EQ(qualityBarsLook(Q::poor).tooltip, "Poor connection");
  EXPECT_EQ(qualityBarsLook(Q::unknown).tooltip, QStringLiteral("Measuring…"));
}

class Connected : public state::Notifier<bool> {
 public:
  void set(bool v) { setState(v); }
};

class VoiceQualityTest : public ::testing::Test {
 protected:
  static AudioFFI& audio() {
    static AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
    return ffi;
  }
  // Writes two inbound streams so that the worst one has to count: loss(6) must rate poor, while
  // the average of 0.1 and 6 would be only fair.
  void loss(double percent) {
    stats.write(QStringLiteral(R"({"rtt_ms":40,"inbound":[{"packet_loss_percent":0.1},
        {"packet_loss_percent":%1}]})")
                    .arg(percent)
                    .toUtf8());
  }
  QStringList nackCalls() const { return calls.calls("audio_set_nack"); }
  FakeScheduler clock;
  Connected connected;
  EngineFile calls{"MARLUNE_AUDIO_CALL_LOG"};
  EngineFile stats{"MARLUNE_AUDIO_STATS_FILE"};
  // Declared last because it holds pointers to the clock and the connected flag, and so is
  // destroyed before them.
  VoiceQualityNotifier quality{{[] { return &audio(); }, &connected, &clock}};
};

TEST_F(VoiceQualityTest, NackFollowsLossWithAGapAndTheEngineHearsOnlyChanges) {
  connected.set(true);
  // Connecting sends the off state at once, before any statistics are read.
  EXPECT_EQ(nackCalls(), QStringList{"audio_set_nack false"});
  EXPECT_EQ(quality.state(), Q::unknown);
  loss(0);
  clock.advance(2000);
  EXPECT_EQ(quality.state(), Q::good);
  const QStringList expected[] = {
      {"audio_set_nack false"},
      {"audio_set_nack false", "audio_set_nack true"},
      {"audio_set_nack false", "audio_set_nack true"},
      {"audio_set_nack false", "audio_set_nack true", "audio_set_nack false"},
  };
  // Nack goes on at 5.0, holds at 3.0 and goes off at 2.0; the gap keeps it from flapping. Each
  // expected list is the whole log so far, so a repeated call would fail.
  const double readings[] = {4.9, 5.0, 3.0, 2.0};
  for (int i = 0; i < 4; ++i) {
    loss(readings[i]);
    clock.advance(2000);
    EXPECT_EQ(nackCalls(), expected[i]) << readings[i];
  }
}

TEST_F(VoiceQualityTest, DisconnectTurnsNackOffAndShowsUnknown) {
  connected.set(true);
  loss(6);
  clock.advance(2000);
  EXPECT_EQ(quality.state(), Q::poor);
  EXPECT_TRUE(quality.nackOn());
  connected.set(false);
  EXPECT_EQ(quality.state(), Q::unknown);
  EXPECT_FALSE(quality.nackOn());
  EXPECT_EQ(nackCalls().last(), "audio_set_nack false");
  EXPECT_EQ(clock.pendingCount(), 0u);
  // Undecodable statistics leave the rating as it was.
  connected.set(true);
  // A good reading comes first, so that a kept rating can be told from a reset to unknown.
  loss(0.2);
  clock.advance(2000);
  stats.write("not json");
  clock.advance(2000);
  EXPECT_EQ(quality.state(), Q::good);
}

}  // namespace
}  // namespace marlune::voice
