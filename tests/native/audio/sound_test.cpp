// Two engines in one process, each on its own devices of the private sound server, joined
// by a loopback link: what A's microphone hears plays at B's speakers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "engine.hpp"
#include "loopback.hpp"
#include "monitor.hpp"
#include "signal.hpp"
#include "wait_until.h"

namespace marlune::audio {
namespace {

using test::Monitor;

// A session link over one end of a loopback pair; keys and switches have no transport to go
// to. Each packet it delivers is told to `arrived` once the engine has it.
class LocalLink : public SessionLink {
 public:
  LocalLink(PacketLink& end, testing_support::Changes& arrived) : end_(end), arrived_(arrived) {}
  void set_handlers(Handlers h) override {
    if (h.on_packet) {
      h.on_packet = [on = std::move(h.on_packet), this](AudioPacket&& p) {
        on(std::move(p));
        arrived_.notify();
      };
    }
    end_.set_handlers(std::move(h));
  }
  void send_packet(const AudioPacket& p) override { end_.send_packet(p); }
  void send_nack(const NackRequest& n) override { end_.send_nack(n); }
  LinkFigures figures() const override { return end_.figures(); }
  bool connection_lost() const override { return false; }
  bool rebind(std::string&) override { return true; }
  void set_media_key(const std::optional<MediaKey>&) override {}
  void set_stage_mode(bool) override {}
  void set_per_sender(bool) override {}
  bool seed_sender(const std::array<uint8_t, 16>&, const std::array<uint8_t, 32>&) override {
    return false;
  }
  void close() override { end_.set_handlers({}); }

 private:
  PacketLink& end_;
  testing_support::Changes& arrived_;
};

class TwoEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_sound_server()) GTEST_SKIP() << "needs scripts/test-session's sound server";
    pair_ = LoopbackPair::immediate();
    a_ = std::make_unique<Engine>([this](const ConnectParams&, std::string&) {
      return std::make_unique<LocalLink>(pair_->a(), arrived_);
    });
    b_ = std::make_unique<Engine>([this](const ConnectParams&, std::string&) {
      return std::make_unique<LocalLink>(pair_->b(), arrived_);
    });
    ASSERT_TRUE(a_->init());
    ASSERT_TRUE(b_->init());
    ASSERT_TRUE(a_->set_input_device("tone_a"));
    ASSERT_TRUE(a_->set_output_device("party_a"));
    ASSERT_TRUE(b_->set_input_device("quiet"));
    ASSERT_TRUE(b_->set_output_device("party_b"));
    ConnectParams pa{"loopback", "c1", "alice", "t", {}}, pb{"loopback", "c1", "bob", "t", {}};
    ASSERT_TRUE(a_->connect(pa));
    ASSERT_TRUE(b_->connect(pb));
    monitor_ = std::make_unique<Monitor>("party_b");
  }
  void TearDown() override {
    monitor_.reset();
    if (a_) a_->disconnect();
    if (b_) b_->disconnect();
    b_.reset();
    a_.reset();
  }

  // One second of B's speakers once the change has had time to settle.
  std::vector<int16_t> settle_and_listen() {
    monitor_->skip_buffered();
    monitor_->read_ms(600);
    return monitor_->read_ms(1000);
  }

  // A second of B's speakers that `wanted` holds for, looked for over a few
  // windows once the change has had time to settle: on a loaded machine
  // packets may bunch up for a moment, or the playout still be catching up on
  // what it received before the change.
  template <class Wanted>
  std::vector<int16_t> window_where(Wanted wanted) {
    monitor_->skip_buffered();
    monitor_->read_ms(600);
    std::vector<int16_t> w;
    for (int i = 0; i < 10; ++i) {
      w = monitor_->read_ms(1000);
      if (wanted(w)) break;
    }
    return w;
  }

  std::vector<int16_t> silent_window() {
    return window_where([](const std::vector<int16_t>& w) { return test::rms_of(w) < 0.002; });
  }

  // A second that carries A's tone.
  std::vector<int16_t> tone_window() {
    return window_where([](const std::vector<int16_t>& w) {
      return test::rms_of(w) > 0.02 && std::abs(test::frequency_of(w) - 440) <= 5;
    });
  }

  testing_support::Changes arrived_;  // told of each packet either engine receives
  std::unique_ptr<LoopbackPair> pair_;
  std::unique_ptr<Engine> a_, b_;
  std::unique_ptr<Monitor> monitor_;
};

TEST_F(TwoEngines, BHearsAsToneAndEachSwitchChangesOneThing) {
  struct Case {
    const char* what;
    std::function<void(Engine& a, Engine& b)> change;
    bool tone;
  };
  double unit_rms = 0;
  const Case cases[] = {
      {"as joined", [](Engine&, Engine&) {}, true},
      {"A muted", [](Engine& a, Engine&) { a.set_mute(true); }, false},
      {"A unmuted", [](Engine& a, Engine&) { a.set_mute(false); }, true},
      {"B deafened", [](Engine&, Engine& b) { b.set_deafen(true); }, false},
      {"B undeafened", [](Engine&, Engine& b) { b.set_deafen(false); }, true},
      {"A's volume at B 0", [](Engine&, Engine& b) { b.set_user_volume("alice", 0.0f); }, false},
      {"A's volume at B 2", [](Engine&, Engine& b) { b.set_user_volume("alice", 2.0f); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(*a_, *b_);
    const auto w = c.tone ? tone_window() : silent_window();
    const double r = test::rms_of(w);
    if (c.tone) {
      EXPECT_GT(r, 0.02);
      EXPECT_NEAR(test::frequency_of(w), 440, 5);
    } else {
      EXPECT_LT(r, 0.002);
    }
    if (std::string(c.what) == "as joined") unit_rms = r;
    if (std::string(c.what) == "A's volume at B 2") {
      EXPECT_GT(r, unit_rms * 1.5);
    }
  }
  EXPECT_TRUE(b_->is_speaking("alice"));
  EXPECT_FALSE(a_->is_speaking("bob"));
}

TEST_F(TwoEngines, StatisticsFollowTheSession) {
  ASSERT_TRUE(b_->start_diagnostic(10));
  settle_and_listen();
  const auto diag = nlohmann::json::parse(b_->stop_diagnostic());
  EXPECT_GT(diag["playback_periods"].get<int64_t>(), 100);
  EXPECT_LT(diag["silent_playback_periods"].get<int64_t>(), 30);
  const auto j = nlohmann::json::parse(b_->stats_json());
  ASSERT_EQ(j["inbound"].size(), 1u);
  EXPECT_EQ(j["inbound"][0]["user_id"], "alice");
  EXPECT_GT(j["inbound"][0]["decode_normal"].get<int64_t>(), 50);
  // The levels are the last 20 ms: a loaded machine can read a concealed gap,
  // so they are read again as packets arrive until the tone shows.
  const auto level = [](Engine& e, bool inbound) {
    const auto s = nlohmann::json::parse(e.stats_json());
    return inbound ? s["inbound"][0]["audio_level"].get<double>()
                   : s["outbound"]["audio_level"].get<double>();
  };
  EXPECT_TRUE(arrived_.waitUntil([&] { return level(*b_, true) > 0.01; }));
  const auto ja = nlohmann::json::parse(a_->stats_json());
  EXPECT_GT(ja["outbound"]["packets_sent"].get<int64_t>(), 50);
  EXPECT_TRUE(arrived_.waitUntil([&] { return level(*a_, false) > 0.01; }));
  EXPECT_EQ(ja["outbound"]["quality_preset"], "normal");
  EXPECT_TRUE(b_->reset_participant("alice"));
  b_->disconnect();
  EXPECT_EQ(b_->stats_json(), "");
}

TEST_F(TwoEngines, TheGateHoldsBackSoundBelowTheThreshold) {
  a_->set_threshold(0.9f);  // above the tone's level
  settle_and_listen();
  const auto sent =
      nlohmann::json::parse(a_->stats_json())["outbound"]["packets_sent"].get<int64_t>();
  EXPECT_LT(test::rms_of(silent_window()), 0.002);
  EXPECT_EQ(nlohmann::json::parse(a_->stats_json())["outbound"]["packets_sent"].get<int64_t>(),
            sent);
  a_->set_threshold(0.01f);
  EXPECT_GT(test::rms_of(tone_window()), 0.02);
}

}  // namespace
}  // namespace marlune::audio
