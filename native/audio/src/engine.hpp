// The voice engine behind the C interface: settings, sound I/O, processing, local checks,
// the diagnostic capture and the session over a link.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "link.hpp"
#include "processing.hpp"
#include "pulse_io.hpp"
#include "session.hpp"

namespace marlune::audio {

// The settings that callers edit in place through Engine::update_switches. The C setters refuse a
// quality or noise_engine above 3 before it reaches this struct. The C getters for those two fall
// back to 1, the same value as the defaults here.
struct Switches {
  uint8_t quality = 1;
  bool fec = true;
  bool nack = true;
  bool dtx = false;
  bool red = false;
  bool noise_suppression = true;
  uint8_t noise_engine = 1;
  bool agc = true;
  bool aec = true;
};

class Engine {
 public:
  // The factory is passed in, so the engine can run over any SessionLink; the C interface hands it
  // open_transport_link.
  explicit Engine(LinkFactory factory);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool init();
  // Returns a copy of the text, so a caller holds no reference into the engine while another
  // thread replaces the error.
  std::optional<std::string> last_error() const;

  bool connect(const ConnectParams& params);
  void disconnect();
  bool connected() const { return connected_.load(); }
  bool connection_lost() const;
  bool rebind();

  void set_mute(bool on);
  void set_deafen(bool on);
  bool muted() const { return muted_.load(); }
  bool deafened() const { return deafened_.load(); }

  std::optional<SoundDevices> list_devices();
  // The C interface passes an empty optional for a null device id, while an empty string arrives
  // as a set value.
  bool set_input_device(const std::optional<std::string>& id);
  bool set_output_device(const std::optional<std::string>& id);

  void set_threshold(float value);
  float input_level();

  void test_sound();
  bool start_mic_test();
  void stop_mic_test();
  bool start_input_monitor();
  void stop_input_monitor();
  bool record_sample(uint32_t seconds);
  bool recording_active() const;
  bool play_recorded_sample();

  Switches switches() const;
  // Takes a function that edits the settings rather than a whole struct, so a caller can change
  // one field without writing back stale values for the others.
  void update_switches(const std::function<void(Switches&)>& change);

  std::string stats_json() const;

  bool set_channel_key(const std::optional<MediaKey>& key);
  void set_stage_mode(bool on);
  void set_mls_warmup(bool on);
  void set_per_sender(bool on);
  void set_per_sender_gate_allowed(bool on);
  bool seed_sender(const std::array<uint8_t, 16>& id, const std::array<uint8_t, 32>& secret);

  bool reset_participant(const std::string& user_id);
  bool set_user_volume(const std::string& user_id, float gain);
  float user_volume(const std::string& user_id) const;
  bool is_speaking(const std::string& user_id) const;

  bool start_diagnostic(uint32_t seconds);
  std::string stop_diagnostic();

  // Public because the C boundary reports its own argument errors and the exceptions it catches
  // through here.
  void set_error(std::string text);

 private:
  void on_capture(int16_t* period);
  void on_playback(int16_t* period);
  void apply_switches();
  // Opens or closes the streams to match what is wanted now; runs off the sound thread.
  void sync_streams();
  void housekeeping();
  void wake();
  bool want_capture() const;
  bool want_playback() const;

  LinkFactory factory_;
  PulseIo pulse_;
  Processing processing_;

  mutable std::mutex mu_;  // settings, error, devices, local checks, diagnostics
  std::string error_;
  bool initialised_ = false;
  Switches switches_;
  std::string input_device_, output_device_;
  bool stage_ = false, warmup_ = false, per_sender_ = false, gate_allowed_ = true;
  std::optional<MediaKey> key_;
  std::map<std::string, float> volumes_;

  // Atomic, so that inline readers such as connected() and muted() answer without taking mu_.
  std::atomic<bool> connected_{false};
  std::atomic<bool> muted_{false};
  std::atomic<bool> deafened_{false};
  std::atomic<float> threshold_{0.0f};
  std::atomic<float> level_{0.0f};
  std::atomic<int64_t> last_poll_ms_{-1};
  std::atomic<int> aec_delay_ms_{40};
  std::atomic<int64_t> connected_at_{0};

  // Sound-thread state.
  float level_sq_[2] = {0, 0};
  int level_index_ = 0;
  int gate_hang_ = 0;
  bool mic_test_ = false;
  bool input_monitor_ = false;
  std::deque<int16_t> mic_echo_;
  bool mic_echo_playing_ = false;
  std::deque<int16_t> local_sound_;
  size_t record_target_ = 0;
  bool recording_ = false;
  bool play_when_recorded_ = false;  // asked to play before the sample was complete
  std::vector<int16_t> sample_;

  // Totals are kept as counts and sums, so a capture of any length takes the same memory.
  struct Diagnostic {
    bool active = false;
    int64_t periods_left = 0;
    int64_t periods = 0;
    int64_t periods_sent = 0;
    int64_t periods_gated = 0;
    int64_t periods_muted = 0;
    double level_sum = 0;
    double level_peak = 0;
    int64_t playback_periods = 0;
    int64_t playback_silent = 0;
  } diag_;

  // Mutable so that const methods can lock it.
  mutable std::shared_mutex session_mu_;
  // Declared before session_ because members are destroyed in reverse order: the session goes
  // first, while the link still exists. Keep this order.
  std::unique_ptr<SessionLink> link_;
  std::unique_ptr<MediaSession> session_;

  std::mutex sync_mu_;
  std::string opened_in_, opened_out_;

  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool stop_ = false;
  bool wake_pending_ = false;
  // A std::thread destroyed while still joinable ends the process, so it has to be joined before
  // the members go.
  std::thread keeper_;
};

int64_t steady_ms();

}  // namespace marlune::audio
