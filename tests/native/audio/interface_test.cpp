// The C interface of libmarlune_audio.so against the private sound server of
// scripts/test-session: devices, levels, local checks, switches and refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "marlune/marlune_audio.h"
#include "monitor.hpp"
#include "signal.hpp"
#include "wait_until.h"

namespace marlune::audio {
namespace {

using test::Monitor;

// Copies the library's string and then hands it back to be freed, so callers need not release
// anything. A null pointer becomes an empty string.
std::string take(char* text) {
  std::string s = text ? text : "";
  audio_free_string(text);
  return s;
}

// The C interface answers from a snapshot and tells nothing of a change: its
// waits ask again on a back-off.
using testing_support::pollUntil;

// Reads the sink until a window carries the tone (or the bound passes) and returns that window.
std::vector<int16_t> window_with_sound(Monitor& m, int windows = 40) {
  // Up to 40 windows of 250 ms give a bound of 10 seconds of sound. If none is loud enough the
  // last one is returned, so callers check the level again.
  std::vector<int16_t> w;
  for (int i = 0; i < windows; ++i) {
    w = m.read_ms(250);
    if (test::rms_of(w) > 0.02) return w;
  }
  return w;
}

// Reads the sink until it is silent again, so that nothing of one test plays into the next.
void until_silent(Monitor& m) {
  // The reading happens in the loop's condition, which is why the body is empty. It stops at the
  // first window at or below 0.001, or after 40 windows.
  for (int i = 0; i < 40 && test::rms_of(m.read_ms(250)) > 0.001; ++i) {
  }
}

// The interface has no handle, so its settings belong to the whole process and carry over from one
// test to the next. The fixture resets the devices, while tests that flip other switches put them
// back themselves.
class AudioInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_sound_server()) GTEST_SKIP() << "needs scripts/test-session's sound server";
    ASSERT_TRUE(audio_init()) << take(audio_get_last_error());
    // Null drops a choice of device made by an earlier test and goes back to the server's default.
    ASSERT_TRUE(audio_set_input_device(nullptr));
    ASSERT_TRUE(audio_set_output_device(nullptr));
  }
};

TEST_F(AudioInterface, ListsTheServersDevicesWithItsDefaults) {
  const auto j = nlohmann::json::parse(take(audio_list_devices()));
  // Turns a device list into a map from id to name and default flag, checking the field types on
  // the way, so the checks below do not depend on the order of the list.
  auto ids = [](const nlohmann::json& list) {
    std::map<std::string, std::pair<std::string, bool>> m;
    for (const auto& d : list) {
      EXPECT_TRUE(d["id"].is_string() && d["name"].is_string() && d["is_default"].is_boolean())
          << d;
      m[d["id"]] = {d["name"], d["is_default"]};
    }
    return m;
  };
  const auto in = ids(j["input_devices"]);
  const auto out = ids(j["output_devices"]);
  EXPECT_EQ(in.size(), 3u)
      << j;  // tone_a, quiet, click_a: the monitors of the sinks are no microphones
  // Looking up with at() throws on a missing id, so these lines also prove that the device is
  // listed.
  EXPECT_TRUE(in.at("tone_a").second);
  EXPECT_FALSE(in.at("quiet").second);
  EXPECT_EQ(out.size(), 5u);  // the parties' speakers and the microphones' feeds
  EXPECT_TRUE(out.at("party_a").second);
  EXPECT_FALSE(out.at("mic_feed_a").second);
  EXPECT_FALSE(out.at("party_b").second);
  EXPECT_EQ(out.at("party_b").first, "Party_B_speakers");
}

TEST_F(AudioInterface, UnknownDevicesAreRefusedWithAReason) {
  EXPECT_FALSE(audio_set_input_device("no-such-source"));
  // The message must name the refused device, not just say that something failed.
  EXPECT_NE(take(audio_get_last_error()).find("no-such-source"), std::string::npos);
  // The name belongs to the monitor of a sink, which records and cannot play, so it is no output
  // either.
  EXPECT_FALSE(audio_set_output_device("party_a.monitor"));
  EXPECT_FALSE(audio_set_input_device("party_a.monitor"));  // a monitor is not a microphone
  EXPECT_TRUE(audio_set_input_device("quiet"));
  EXPECT_TRUE(audio_set_output_device("party_b"));
}

TEST_F(AudioInterface, OutsideASessionThePollMetersTheMicrophone) {
  // Metering takes a moment to start, so the level is polled rather than read once.
  EXPECT_TRUE(pollUntil([] { return audio_get_input_level() > 0.01f; }))
      << "the sine source is not metered";
  ASSERT_TRUE(audio_set_input_device("quiet"));
  EXPECT_TRUE(pollUntil([] { return audio_get_input_level() < 0.01f; }));
  // One low reading could be a brief dip during the switch; 25 more in a row show that the level
  // stays down.
  for (int i = 0; i < 25; ++i) {
    EXPECT_LT(audio_get_input_level(), 0.01f);
  }
  ASSERT_TRUE(audio_set_input_device("tone_a"));
  EXPECT_TRUE(pollUntil([] { return audio_get_input_level() > 0.01f; }));
}

TEST_F(AudioInterface, TheTestSoundPlaysOnTheOutput) {
  ASSERT_TRUE(audio_set_output_device("party_b"));
  // The monitor is opened before the sound is started, so that the beginning is not missed.
  Monitor m("party_b");
  audio_test_audio();
  const auto w = window_with_sound(m);
  EXPECT_GT(test::rms_of(w), 0.02);
  until_silent(m);
}

// Runs a pactl command and gives its output.
std::string pactl(const std::string& args) {
  // Error output is merged into the result, so comparing with "" checks that a command which
  // normally prints nothing has succeeded.
  std::string out;
  if (FILE* p = popen(("pactl " + args + " 2>&1").c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The trailing newline is cut so that the module number can go straight into the next command.
  return out;
}

TEST_F(AudioInterface, NoDeviceFollowsTheDefaultAndAnUnpluggedChoiceFallsBack) {
  // The destructor also runs when an ASSERT leaves the test early. Without it the later tests
  // would find party_b as the default.
  struct RestoreDefault {
    ~RestoreDefault() { pactl("set-default-sink party_a"); }
  } restore;
  {
    // A running stream moves with the default.
    Monitor a("party_a");
    // No output was chosen, so the mic test plays on the default, party_a, and should follow when
    // the default changes while it runs.
    ASSERT_TRUE(audio_start_mic_test());
    EXPECT_GT(test::rms_of(window_with_sound(a)), 0.02);
    ASSERT_EQ(pactl("set-default-sink party_b"), "");
    Monitor b("party_b");
    EXPECT_GT(test::rms_of(window_with_sound(b)), 0.02);
    audio_stop_mic_test();
    until_silent(b);
  }
  auto defaults = nlohmann::json::parse(take(audio_list_devices()));
  // Compares the flag with the id for each output, so party_b must be marked as the default and no
  // other device may be.
  for (const auto& d : defaults["output_devices"])
    EXPECT_EQ(d["is_default"], d["id"] == "party_b") << d;
  ASSERT_EQ(pactl("set-default-sink party_a"), "");

  // On success pactl prints the index of the new module, which is what unload-module needs to take
  // the sink away again.
  const std::string module = pactl("load-module module-null-sink sink_name=usb_headset rate=48000");
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(audio_set_output_device("usb_headset")) << take(audio_get_last_error());
  // Unloading the module removes the sink while it is still the chosen output, as when a headset
  // is pulled out. The test sound must then come out at party_a, which was made the default again
  // above.
  ASSERT_EQ(pactl("unload-module " + module), "");
  Monitor m("party_a");
  audio_test_audio();
  EXPECT_GT(test::rms_of(window_with_sound(m)), 0.02);
  until_silent(m);
  EXPECT_FALSE(audio_set_output_device("usb_headset"));  // no longer listed
}

TEST_F(AudioInterface, TheMicTestPlaysTheMicrophoneBack) {
  ASSERT_TRUE(audio_set_output_device("party_b"));
  Monitor m("party_b");
  ASSERT_TRUE(audio_start_mic_test());
  auto w = window_with_sound(m);
  // The first loud window may hold the onset of the sound, so full seconds are read until one
  // measures within 5 Hz of 440, ten at most.
  for (int i = 0; i < 10; ++i) {
    w = m.read_ms(1000);
    if (std::abs(test::frequency_of(w) - 440) <= 5) break;
  }
  // The window in w was read before this stop, so the checks below can wait until the sink is
  // silent.
  audio_stop_mic_test();
  until_silent(m);
  EXPECT_GT(test::rms_of(w), 0.02);
  EXPECT_NEAR(test::frequency_of(w), 440, 5);
}

TEST_F(AudioInterface, TheInputMonitorMetersWithoutPlaying) {
  ASSERT_TRUE(audio_set_output_device("party_b"));
  Monitor m("party_b");
  ASSERT_TRUE(audio_start_input_monitor());
  // Metering has to be seen at work first; otherwise the silence checked next could just mean that
  // nothing had started yet.
  EXPECT_TRUE(pollUntil([] { return audio_get_input_level() > 0.01f; }));
  EXPECT_LT(test::rms_of(m.read_ms(500)), 0.001);
  audio_stop_input_monitor();
}

TEST_F(AudioInterface, ARecordedSamplePlaysBackFromMemory) {
  // Lengths of 0 and 31 are refused while 1 is accepted below; a refused call must not start a
  // recording.
  EXPECT_FALSE(audio_record_sample(0));
  EXPECT_FALSE(audio_record_sample(31));
  ASSERT_TRUE(audio_set_output_device("party_b"));
  Monitor m("party_b");
  // Leftover sound on the sink would be taken for the sample's playback.
  until_silent(m);
  ASSERT_TRUE(audio_record_sample(1));
  EXPECT_TRUE(audio_recording_active());
  // Asked before the sample is complete, it plays once it is.
  ASSERT_TRUE(audio_play_recorded_sample());
  EXPECT_GT(test::rms_of(window_with_sound(m)), 0.02);
  // Hearing the sample implies that the recording is complete, because playback was asked for
  // early and had to wait for it.
  EXPECT_FALSE(audio_recording_active());
  until_silent(m);
  // The sample stays in memory and plays again.
  ASSERT_TRUE(audio_play_recorded_sample());
  EXPECT_GT(test::rms_of(window_with_sound(m)), 0.02);
  until_silent(m);
}

TEST_F(AudioInterface, SwitchesReadBackWhatWasSet) {
  // Pairs a setter with its getter, so one loop can check all the on/off switches that share this
  // signature.
  struct Case {
    void (*set)(bool);
    bool (*get)(void);
  };
  for (const Case c : {Case{audio_set_noise_suppression, audio_get_noise_suppression},
                       Case{audio_set_agc, audio_get_agc}, Case{audio_set_aec, audio_get_aec},
                       Case{audio_set_fec, audio_get_fec}, Case{audio_set_nack, audio_get_nack},
                       Case{audio_set_dtx, audio_get_dtx}, Case{audio_set_red, audio_get_red}}) {
    // Setting both values in turn shows that the getter follows the setter, whatever the switch
    // held before.
    c.set(false);
    EXPECT_FALSE(c.get());
    c.set(true);
    EXPECT_TRUE(c.get());
  }
  // The loop leaves all its switches on, so these two are turned off again for the tests that
  // follow.
  audio_set_dtx(false);
  audio_set_red(false);
  for (uint8_t q : {0, 1, 2, 3}) {
    audio_set_quality(q);
    EXPECT_EQ(audio_get_quality(), q);
  }
  // A preset of 9 is out of range. The getter then reads 3, which is the highest preset tried and
  // also the last one the loop set, and the error text has to mention the preset.
  audio_set_quality(9);
  EXPECT_EQ(audio_get_quality(), 3);
  EXPECT_NE(take(audio_get_last_error()).find("preset"), std::string::npos);
  audio_set_quality(1);
  for (uint8_t e : {0, 1, 3}) {
    audio_set_noise_engine(e);
    EXPECT_EQ(audio_get_noise_engine(), e);
  }
  audio_set_noise_engine(1);
  // Mute and deafen are switched off again right after the check; left on, they could silence the
  // tests that listen for sound.
  audio_set_mute(true);
  EXPECT_TRUE(audio_is_muted());
  audio_set_mute(false);
  audio_set_deafen(true);
  EXPECT_TRUE(audio_is_deafened());
  audio_set_deafen(false);
}

TEST_F(AudioInterface, UserVolumesClampAndUnknownUsersAreAtOne) {
  // An out-of-range gain is accepted and clamped to the range from 0 to 2 rather than refused, so
  // 3.5 is stored as 2 and -1 as 0.
  EXPECT_TRUE(audio_set_user_volume("u1", 3.5f));
  EXPECT_FLOAT_EQ(audio_get_user_volume("u1"), 2.0f);
  EXPECT_TRUE(audio_set_user_volume("u1", -1.0f));
  EXPECT_FLOAT_EQ(audio_get_user_volume("u1"), 0.0f);
  // No volume was set for u2, so it reads as 1, which is unchanged loudness.
  EXPECT_FLOAT_EQ(audio_get_user_volume("u2"), 1.0f);
  EXPECT_FALSE(audio_set_user_volume(nullptr, 1.0f));
  EXPECT_FALSE(audio_get_is_speaking("u1"));
  EXPECT_FALSE(audio_reset_participant("u1"));  // no session
}

TEST_F(AudioInterface, WithoutASessionThereAreNoStatisticsAndNoLiveness) {
  // The pointer is compared directly because take() would turn null into an empty string and hide
  // the difference.
  EXPECT_EQ(audio_get_debug_stats(), nullptr);
  EXPECT_FALSE(audio_is_connected());
  EXPECT_FALSE(audio_is_connection_lost());
  EXPECT_FALSE(audio_rebind_transport());
  const uint8_t id[16] = {}, secret[32] = {};
  EXPECT_FALSE(audio_seed_sender_ratchet(id, secret));
  const uint8_t key[32] = {1};
  // Unlike the sender ratchet above, the channel key may be set before any session exists, and
  // null is accepted too. The party process relies on this when it sets its key before connecting.
  EXPECT_TRUE(audio_set_channel_key(key));
  EXPECT_TRUE(audio_set_channel_key(nullptr));
}

TEST_F(AudioInterface, RefusedConnectsSayWhy) {
  const uint8_t fp[48] = {};
  // Each refused connect must leave a reason in the last error, which is read before the next call
  // is made.
  EXPECT_FALSE(audio_connect("", "c1", "u1", "t", fp));
  EXPECT_FALSE(take(audio_get_last_error()).empty());
  EXPECT_FALSE(audio_connect("127.0.0.1:1", "c1", "u1", "t", nullptr));
  EXPECT_NE(take(audio_get_last_error()).find("required"), std::string::npos);
  EXPECT_FALSE(audio_is_connected());
}

TEST_F(AudioInterface, TheDiagnosticCaptureKeepsFiguresOnly) {
  // A length of 0 is refused and 15 is accepted.
  EXPECT_FALSE(audio_start_diagnostic(0));
  EXPECT_TRUE(audio_start_diagnostic(15));
  // The capture is stopped right after it starts, so the figures may still be zero; the checks
  // cover their presence and type, not their size.
  const auto j = nlohmann::json::parse(take(audio_stop_diagnostic()));
  for (auto k :
       {"capture_periods", "sent_periods", "gated_periods", "muted_periods", "playback_periods"})
    EXPECT_TRUE(j[k].is_number_integer()) << k;
  EXPECT_TRUE(j["peak_level"].is_number());
}

}  // namespace
}  // namespace marlune::audio
