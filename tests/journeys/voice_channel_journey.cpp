// A voice channel: the demo account joins Night Owl Studio's "Stand-up", where
// the server's peer ines sits with a 440 Hz tone. The device check comes
// first; once joined, ines's tone plays on the account's speakers, the
// account's own microphone reaches ines until it is muted, Audio Settings and
// Voice Debug open with their content, and leaving ends it all. What is heard
// is read back from the private sound server's null sinks, as the voice
// engine's own tests do.
#include "journey.h"
#include "monitor.hpp"
#include "signal.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace marlune::journeys {
namespace {

constexpr double kHeard = 0.02;    // RMS of a played tone, well below the tone's own
constexpr double kSilent = 0.005;  // RMS of nothing played

// What a sink plays, read from its monitor in 50 ms windows on a thread of
// its own.
class SinkListener {
 public:
  struct Window {
    double rms = 0;
    double frequency = 0;
  };
  explicit SinkListener(const std::string& sink) : monitor_(sink), thread_([this] { run(); }) {}
  ~SinkListener() {
    stop_ = true;
    thread_.join();
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
  }
  // Whether a window from `from` on holds a tone near 440 Hz.
  bool toneSince(std::size_t from) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < windows_.size(); ++i) {
      if (windows_[i].rms > kHeard && std::abs(windows_[i].frequency - 440.0) < 40.0) return true;
    }
    return false;
  }
  // Whether the last `n` windows were near silence.
  bool lastSilent(std::size_t n) const {
    std::lock_guard lock(mutex_);
    if (windows_.size() < n) return false;
    for (std::size_t i = windows_.size() - n; i < windows_.size(); ++i) {
      if (windows_[i].rms >= kSilent) return false;
    }
    return true;
  }

 private:
  void run() {
    while (!stop_) {
      const auto samples = monitor_.read_ms(50);
      Window w;
      w.rms = audio::test::rms_of(samples);
      if (w.rms > kSilent) w.frequency = audio::test::frequency_of(samples);
      std::lock_guard lock(mutex_);
      windows_.push_back(w);
    }
  }
  audio::test::Monitor monitor_;
  mutable std::mutex mutex_;
  std::vector<Window> windows_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class VoiceChannel : public Journey {
 protected:
  // ines joins "Stand-up" through the headless voice party, on the session's
  // sound server: the tone microphone in, the second party's speakers out.
  QStringList extraServerArguments() const override {
    return {QStringLiteral("--voice-party"),
            binary(QStringLiteral("tests/support/voice_party/marlune_voice_party")),
            QStringLiteral("--audio-library"),
            binary(QStringLiteral("client/libmarlune_audio.so")),
            QStringLiteral("--crypto-library"),
            binary(QStringLiteral("client/libmarlune_crypto.so")),
            QStringLiteral("--peer-input"),
            QStringLiteral("tone_a"),
            QStringLiteral("--peer-output"),
            QStringLiteral("party_b"),
            QStringLiteral("--peer-pulse"),
            qEnvironmentVariable("PULSE_SERVER")};
  }
};

TEST_F(VoiceChannel, JoinHearTheToneMuteSettingsDebugAndLeave) {
  ASSERT_TRUE(audio::test::have_sound_server()) << "journeys run with a private sound server";
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Night Owl Studio"))));

  // The device check before the first join.
  ASSERT_NO_FATAL_FAILURE(
      click(By::role_(QStringLiteral("list item"), QStringLiteral("Stand-up"))));
  waitFor(button(QStringLiteral("Join Voice")));
  EXPECT_FALSE(shows(matching(QStringLiteral("^Audio is unavailable"))));
  shot(QStringLiteral("device-check"));
  SinkListener speakers("party_a");  // what the account hears
  SinkListener peer("party_b");      // what ines hears
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Join Voice"))));
  waitFor(matching(QStringLiteral("^Voice Connected$")));
  waitFor(button(QStringLiteral("Connection Info")));
  shot(QStringLiteral("joined"));

  // ines's tone plays on the account's speakers; the account's microphone
  // reaches ines.
  EXPECT_TRUE(poll([&] { return speakers.toneSince(0); })) << "ines's tone was not heard";
  EXPECT_TRUE(poll([&] { return peer.toneSince(0); })) << "ines did not hear the account";

  // Muted, ines hears silence.
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Mute"))));
  waitFor(button(QStringLiteral("Unmute")));
  EXPECT_TRUE(poll([&] { return peer.lastSilent(10); })) << "a muted microphone still reached ines";
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Unmute"))));
  waitFor(button(QStringLiteral("Mute")));
  const std::size_t unmuted = peer.count();
  EXPECT_TRUE(poll([&] { return peer.toneSince(unmuted); })) << "unmuted, ines heard nothing";

  // Audio Settings opens with its content.
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Audio Settings"))));
  waitFor(By::role_(QStringLiteral("heading"), QStringLiteral("Push-to-Talk")));
  waitFor(button(QStringLiteral("Test Mic")));
  shot(QStringLiteral("audio-settings"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Close"))));
  EXPECT_TRUE(waitGone(button(QStringLiteral("Test Mic"))));

  // Voice Debug, from the connection popover, with its tabs.
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Connection Info"))));
  waitFor(button(QStringLiteral("Debug")));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Debug"))));
  waitFor(matching(QStringLiteral("^Transport$")));
  waitFor(matching(QStringLiteral("^Privacy$")));
  shot(QStringLiteral("voice-debug"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Close"))));
  EXPECT_TRUE(waitGone(matching(QStringLiteral("^Privacy$"))));

  // Leaving ends the session.
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Disconnect"))));
  EXPECT_TRUE(waitGone(button(QStringLiteral("Connection Info"))));
  shot(QStringLiteral("left"));

  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

// With no sound server the device check and the session say that audio is
// unavailable; joining still works.
TEST_F(VoiceChannel, WithoutASoundServerTheDeviceCheckAndTheSessionSaySo) {
  setClientEnvironment(QStringLiteral("PULSE_SERVER"),
                       QStringLiteral("unix:/nonexistent/marlune-no-sound-server"));
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Night Owl Studio"))));
  ASSERT_NO_FATAL_FAILURE(
      click(By::role_(QStringLiteral("list item"), QStringLiteral("Stand-up"))));
  waitFor(button(QStringLiteral("Join Voice")));
  waitFor(matching(QStringLiteral("^Audio is unavailable: no sound server or audio device")));
  shot(QStringLiteral("device-check"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Join Voice"))));
  waitFor(matching(QStringLiteral("^Voice Connected$")));
  waitFor(matching(QStringLiteral("^Audio unavailable — no sound server or device$")));
  shot(QStringLiteral("joined"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Disconnect"))));
  EXPECT_TRUE(waitGone(button(QStringLiteral("Connection Info"))));
  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

}  // namespace
}  // namespace marlune::journeys
