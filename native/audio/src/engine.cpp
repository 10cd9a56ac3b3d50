/*
 * Joins the sound server's capture and playback streams to a voice session and keeps the settings
 * that outlive it. Control calls change state under mu_ and wake a housekeeping thread, which
 * opens or closes streams to match what is wanted. Captured periods are processed, metered and
 * gated before they reach the session; playback periods take the session's sound and then the
 * local sounds. session_mu_ guards the link and session: users share it, while connecting and
 * disconnecting take it exclusively to swap the pointers.
 */
#include "engine.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

#include "dsp.hpp"
#include "stats.hpp"

namespace marlune::audio {
namespace {

constexpr int64_t kMeterHoldMs =
    3000;  // a metering-only capture closes this long after the last poll
constexpr int kGateHangPeriods =
    25;  // 250 ms of hang-over after the level falls below the threshold
// At most 14400 samples (300 ms) of microphone playback wait; older ones are dropped, which bounds
// the delay heard.
constexpr size_t kMicEchoMax = kSampleRate * 3 / 10;
// 2880 samples, or six periods of 10 ms.
constexpr size_t kMicEchoStart = kSampleRate * 6 / 100;
constexpr uint32_t kMaxSampleSeconds = 30;
constexpr uint32_t kMaxDiagnosticSeconds = 600;

// Gives 2 x 14400 samples, 0.6 seconds in all.
std::vector<int16_t> test_tone() {
  // Two short rising notes with soft edges.
  std::vector<int16_t> out;
  const double notes[] = {523.25, 783.99};
  const int note_samples = kSampleRate * 3 / 10;
  const int fade = kSampleRate / 100;
  for (double f : notes) {
    for (int i = 0; i < note_samples; ++i) {
      double env = 1.0;
      if (i < fade) env = static_cast<double>(i) / fade;
      // The last sample of a note has i = 14399 and is scaled by 1/480, so the note ends near zero
      // without a click.
      if (i > note_samples - fade) env = static_cast<double>(note_samples - i) / fade;
      out.push_back(
          static_cast<int16_t>(0.3 * 32767 * env * std::sin(2 * M_PI * f * i / kSampleRate)));
    }
  }
  return out;
}

}  // namespace

// Monotonic time for measuring intervals; changes to the system clock do not affect it.
int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Engine::Engine(LinkFactory factory) : factory_(std::move(factory)) {
  PulseIo::Callbacks cb;
  cb.on_capture = [this](int16_t* p) { on_capture(p); };
  cb.on_playback = [this](int16_t* p) { on_playback(p); };
  // Set before the housekeeping thread starts, because that thread may open streams that call
  // them.
  pulse_.set_callbacks(std::move(cb));
  apply_switches();
  keeper_ = std::thread([this] { housekeeping(); });
}

// The housekeeping thread is joined first, since it could otherwise reopen a stream while the
// session and streams are being closed.
Engine::~Engine() {
  {
    std::lock_guard lock(wake_mu_);
    // Changed under wake_mu_ so the waiting thread cannot check the flag, miss this change and
    // then sleep through the notification.
    stop_ = true;
  }
  wake_cv_.notify_all();
  keeper_.join();
  disconnect();
  pulse_.close_capture();
  pulse_.close_playback();
}

void Engine::set_error(std::string text) {
  std::lock_guard lock(mu_);
  error_ = std::move(text);
}

std::optional<std::string> Engine::last_error() const {
  std::lock_guard lock(mu_);
  if (error_.empty()) return std::nullopt;
  return error_;
}

bool Engine::init() {
  {
    // Released before connecting: set_error takes mu_ itself, and a slow sound server must not
    // hold up other callers.
    std::lock_guard lock(mu_);
    if (initialised_) return true;
  }
  std::string err;
  if (!pulse_.connect(err)) {
    set_error("Audio init failed: " + err);
    return false;
  }
  std::lock_guard lock(mu_);
  initialised_ = true;
  return true;
}

// ---- session ----

bool Engine::connect(const ConnectParams& params) {
  if (params.endpoint.empty()) {
    set_error("No voice endpoint");
    return false;
  }
  if (params.user_id.empty() || params.channel_id.empty()) {
    set_error("Channel id and user id are required");
    return false;
  }
  if (!factory_) {
    set_error("No media transport");
    return false;
  }
  // The old session ends before the new link is made, so a failure in the factory leaves the
  // engine disconnected.
  disconnect();
  std::string err;
  std::unique_ptr<SessionLink> link = factory_(params, err);
  if (!link) {
    set_error(err.empty() ? "Failed to connect to voice server" : err);
    return false;
  }
  Switches sw;
  std::optional<MediaKey> key;
  bool stage, per_sender;
  std::map<std::string, float> volumes;
  {
    // Takes a copy of the settings so the link and session can be prepared without holding a lock
    // that the sound callbacks need.
    std::lock_guard lock(mu_);
    sw = switches_;
    key = key_;
    stage = stage_;
    per_sender = per_sender_;
    volumes = volumes_;
    error_.clear();
  }
  link->set_stage_mode(stage);
  link->set_media_key(key);
  link->set_per_sender(per_sender);
  auto session = std::make_unique<MediaSession>(params.user_id, *link, &steady_ms);
  session->configure({sw.quality, sw.fec, sw.dtx, 10}, sw.red, {sw.fec, sw.nack});
  // Volumes chosen before or during earlier sessions carry over to the new receiver.
  for (const auto& [user, gain] : volumes) session->receiver().set_gain(user, gain);
  {
    // Both pointers are published under one exclusive lock, so a sound callback sees the old state
    // or the complete new one.
    std::unique_lock lock(session_mu_);
    link_ = std::move(link);
    session_ = std::move(session);
  }
  // Wall-clock seconds for the statistics, unlike the monotonic steady_ms().
  connected_at_ = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  connected_ = true;
  wake();
  return true;
}

void Engine::disconnect() {
  std::unique_ptr<SessionLink> link;
  std::unique_ptr<MediaSession> session;
  {
    // Only the pointers move under the lock. Closing the link can take time, and the sound
    // callbacks would have to wait for it.
    std::unique_lock lock(session_mu_);
    link = std::move(link_);
    session = std::move(session_);
  }
  connected_ = false;
  if (link) link->close();
  // The session was built on a reference to the link, so it must be destroyed first.
  session.reset();
  link.reset();
  wake();
}

bool Engine::connection_lost() const {
  std::shared_lock lock(session_mu_);
  return link_ && link_->connection_lost();
}

bool Engine::rebind() {
  std::string err;
  bool ok = false;
  {
    std::shared_lock lock(session_mu_);
    if (!link_) {
      err = "Not connected";
    } else {
      ok = link_->rebind(err);
    }
  }
  // Reported after the shared lock is released, so that mu_ is not taken inside session_mu_.
  if (!ok) set_error(err.empty() ? "Transport rebind failed" : err);
  return ok;
}

void Engine::set_mute(bool on) {
  muted_ = on;
}
void Engine::set_deafen(bool on) {
  deafened_ = on;
}

// ---- devices ----

std::optional<SoundDevices> Engine::list_devices() {
  std::string err;
  auto devices = pulse_.list_devices(err);
  if (!devices) set_error("Cannot list audio devices: " + err);
  return devices;
}

bool Engine::set_input_device(const std::optional<std::string>& id) {
  // No id means the system default, stored below as the empty text, and needs no lookup.
  if (id) {
    auto devices = list_devices();
    if (!devices) return false;
    bool found = false;
    for (const auto& d : devices->inputs) found = found || d.id == *id;
    if (!found) {
      set_error("Unknown input device: " + *id);
      return false;
    }
  }
  {
    std::lock_guard lock(mu_);
    // Only the wish is stored here; sync_streams() reopens the stream when it sees that the name
    // differs from the one last opened.
    input_device_ = id.value_or("");
  }
  wake();
  return true;
}

bool Engine::set_output_device(const std::optional<std::string>& id) {
  if (id) {
    auto devices = list_devices();
    if (!devices) return false;
    bool found = false;
    for (const auto& d : devices->outputs) found = found || d.id == *id;
    if (!found) {
      set_error("Unknown output device: " + *id);
      return false;
    }
  }
  {
    std::lock_guard lock(mu_);
    output_device_ = id.value_or("");
  }
  wake();
  return true;
}

// ---- levels and local checks ----

void Engine::set_threshold(float value) {
  // Clamping does not remove a NaN, so non-finite values are ignored and the old threshold stays.
  if (!std::isfinite(value)) return;
  threshold_ = std::clamp(value, 0.0f, 1.0f);
}

float Engine::input_level() {
  // Each poll renews the time for which want_capture() keeps a metering-only stream open. A
  // negative earlier value means there was no poll yet.
  const int64_t before = last_poll_ms_.exchange(steady_ms());
  // Wakes the housekeeping thread only after a gap of more than 1500 ms. Steady polling finds the
  // stream already open and costs no wake-up.
  if (before < 0 || steady_ms() - before > kMeterHoldMs / 2) wake();
  return level_.load();
}

void Engine::test_sound() {
  const auto tone = test_tone();
  {
    std::lock_guard lock(mu_);
    // Appended to the queue, so a second request plays after the first instead of over it.
    local_sound_.insert(local_sound_.end(), tone.begin(), tone.end());
  }
  wake();
}

bool Engine::start_mic_test() {
  std::string err;
  // Connecting here lets an unreachable sound server fail this call directly, not just later on
  // the housekeeping thread.
  if (!pulse_.connect(err)) {
    set_error("Cannot start the microphone test: " + err);
    return false;
  }
  {
    std::lock_guard lock(mu_);
    mic_test_ = true;
    mic_echo_.clear();
  }
  wake();
  return true;
}

void Engine::stop_mic_test() {
  {
    std::lock_guard lock(mu_);
    mic_test_ = false;
    mic_echo_.clear();
  }
  wake();
}

bool Engine::start_input_monitor() {
  std::string err;
  if (!pulse_.connect(err)) {
    set_error("Cannot start the input monitor: " + err);
    return false;
  }
  {
    std::lock_guard lock(mu_);
    input_monitor_ = true;
  }
  wake();
  return true;
}

void Engine::stop_input_monitor() {
  {
    std::lock_guard lock(mu_);
    input_monitor_ = false;
  }
  wake();
}

bool Engine::record_sample(uint32_t seconds) {
  if (seconds == 0 || seconds > kMaxSampleSeconds) {
    set_error("A sample lasts 1 to 30 seconds");
    return false;
  }
  std::string err;
  if (!pulse_.connect(err)) {
    set_error("Cannot record a sample: " + err);
    return false;
  }
  {
    std::lock_guard lock(mu_);
    sample_.clear();
    // Five seconds become 240000 samples.
    record_target_ = static_cast<size_t>(seconds) * kSampleRate;
    // Reserved up front so the sound callback does not reallocate while it appends.
    sample_.reserve(record_target_);
    recording_ = true;
    // Drops a playback request left from a recording that this one replaces.
    play_when_recorded_ = false;
  }
  wake();
  return true;
}

bool Engine::recording_active() const {
  std::lock_guard lock(mu_);
  return recording_;
}

// Asked while the sample is still recording (the capture stream opened late, or runs
// behind the caller's clock), it plays as soon as the last period is in.
bool Engine::play_recorded_sample() {
  {
    std::lock_guard lock(mu_);
    if (recording_) {
      play_when_recorded_ = true;
      return true;
    }
    if (sample_.empty()) {
      error_ = "No sample recorded";
      return false;
    }
    // Copied rather than moved, so the sample can be played again.
    local_sound_.insert(local_sound_.end(), sample_.begin(), sample_.end());
  }
  wake();
  return true;
}

// ---- switches ----

Switches Engine::switches() const {
  std::lock_guard lock(mu_);
  return switches_;
}

void Engine::update_switches(const std::function<void(Switches&)>& change) {
  {
    std::lock_guard lock(mu_);
    change(switches_);
    // Applied after the caller's change, so any quality above 3 is kept as 1, the same fallback
    // the encoder uses.
    if (switches_.quality > 3) switches_.quality = 1;
  }
  // Called after the block because it takes mu_ again through switches().
  apply_switches();
}

void Engine::apply_switches() {
  const Switches sw = switches();
  // Turning suppression off passes engine 0 but leaves the chosen engine stored for when it is
  // turned on again.
  const uint8_t engine = sw.noise_suppression ? sw.noise_engine : 0;
  processing_.configure({sw.aec, sw.agc, engine});
  std::shared_lock lock(session_mu_);
  if (session_) session_->configure({sw.quality, sw.fec, sw.dtx, 10}, sw.red, {sw.fec, sw.nack});
}

// ---- keys and participants ----

bool Engine::set_channel_key(const std::optional<MediaKey>& key) {
  {
    std::lock_guard lock(mu_);
    // Stored even without a session, so the next connect() can hand it to the new link.
    key_ = key;
  }
  std::shared_lock lock(session_mu_);
  if (link_) link_->set_media_key(key);
  return true;
}

void Engine::set_stage_mode(bool on) {
  {
    std::lock_guard lock(mu_);
    stage_ = on;
  }
  std::shared_lock lock(session_mu_);
  if (link_) link_->set_stage_mode(on);
}

void Engine::set_mls_warmup(bool on) {
  std::lock_guard lock(mu_);
  warmup_ = on;
}

void Engine::set_per_sender(bool on) {
  bool allowed;
  {
    std::lock_guard lock(mu_);
    per_sender_ = on;
    allowed = gate_allowed_;
  }
  std::shared_lock lock(session_mu_);
  if (link_) link_->set_per_sender(on && allowed);
}

void Engine::set_per_sender_gate_allowed(bool on) {
  bool per_sender;
  {
    std::lock_guard lock(mu_);
    gate_allowed_ = on;
    per_sender = per_sender_;
  }
  std::shared_lock lock(session_mu_);
  if (link_) link_->set_per_sender(per_sender && on);
}

bool Engine::seed_sender(const std::array<uint8_t, 16>& id, const std::array<uint8_t, 32>& secret) {
  std::shared_lock lock(session_mu_);
  if (!link_) {
    // Unlocked before set_error takes mu_. Throughout this code the two locks are taken one after
    // the other, not nested, which avoids a deadlock over their order.
    lock.unlock();
    set_error("Not connected");
    return false;
  }
  return link_->seed_sender(id, secret);
}

bool Engine::reset_participant(const std::string& user_id) {
  std::shared_lock lock(session_mu_);
  return session_ && session_->receiver().reset_participant(user_id);
}

bool Engine::set_user_volume(const std::string& user_id, float gain) {
  if (user_id.empty() || !std::isfinite(gain)) {
    set_error("A user id and a finite gain are required");
    return false;
  }
  // A gain of 3 becomes 2 and -1 becomes 0.
  gain = std::clamp(gain, 0.0f, 2.0f);
  {
    std::lock_guard lock(mu_);
    // Remembered apart from the session, so it also holds for later connections.
    volumes_[user_id] = gain;
  }
  std::shared_lock lock(session_mu_);
  if (session_) session_->receiver().set_gain(user_id, gain);
  return true;
}

float Engine::user_volume(const std::string& user_id) const {
  std::lock_guard lock(mu_);
  auto it = volumes_.find(user_id);
  return it == volumes_.end() ? 1.0f : it->second;
}

bool Engine::is_speaking(const std::string& user_id) const {
  std::shared_lock lock(session_mu_);
  if (!session_) return false;
  // The user's own voice does not come through the receiver, so it is judged by the input level.
  // The floor of 0.02 keeps noise from counting as speech when the threshold is 0.
  if (user_id == session_->self_id())
    return !muted_ && level_.load() > std::max(threshold_.load(), 0.02f);
  return session_->receiver().is_speaking(user_id);
}

// ---- statistics and diagnostics ----

std::string Engine::stats_json() const {
  StatsInput in;
  {
    // The shared lock keeps the link and session alive while their figures are read; the JSON is
    // built after it is released.
    std::shared_lock lock(session_mu_);
    if (!session_ || !link_) return {};
    in.link = link_->figures();
    in.sender = session_->sender().figures();
    in.streams = session_->receiver().figures();
  }
  const Switches sw = switches();
  in.connected_at = connected_at_.load();
  in.audio_level = level_.load();
  in.noise_engine = noise_engine_name(sw.noise_suppression ? sw.noise_engine : 0);
  in.agc = sw.agc;
  return marlune::audio::stats_json(in);
}

bool Engine::start_diagnostic(uint32_t seconds) {
  if (seconds == 0 || seconds > kMaxDiagnosticSeconds) {
    set_error("A diagnostic capture lasts 1 to 600 seconds");
    return false;
  }
  std::lock_guard lock(mu_);
  diag_ = {};
  diag_.active = true;
  // There are 100 periods of 10 ms per second, so 600 seconds become 60000.
  diag_.periods_left = static_cast<int64_t>(seconds) * 100;
  return true;
}

std::string Engine::stop_diagnostic() {
  std::lock_guard lock(mu_);
  nlohmann::ordered_json j;
  j["seconds"] = static_cast<double>(diag_.periods) / 100.0;
  j["capture_periods"] = diag_.periods;
  j["sent_periods"] = diag_.periods_sent;
  j["gated_periods"] = diag_.periods_gated;
  j["muted_periods"] = diag_.periods_muted;
  // Without a captured period the mean is 0 instead of a division by zero.
  j["mean_level"] = diag_.periods ? diag_.level_sum / static_cast<double>(diag_.periods) : 0.0;
  j["peak_level"] = diag_.level_peak;
  j["playback_periods"] = diag_.playback_periods;
  j["silent_playback_periods"] = diag_.playback_silent;
  // The figures stay until the next start, so a second stop returns the same ones.
  diag_.active = false;
  return j.dump();
}

// ---- sound thread ----

void Engine::on_capture(int16_t* period) {
  // Works in place and comes first, so the meter, gate, sample, microphone playback and session
  // all use the processed sound.
  processing_.process_capture(period, aec_delay_ms_.load());
  const float r = rms(period, kPeriodSamples);
  // Keeps the mean squares of the last two periods, which gives an RMS over 20 ms: levels 0.3 and
  // 0.1 give sqrt((0.09 + 0.01) / 2), about 0.22.
  level_sq_[level_index_] = r * r;
  level_index_ ^= 1;
  const float level = std::sqrt((level_sq_[0] + level_sq_[1]) / 2);
  level_ = level;
  const float threshold = threshold_.load();
  // A loud period refills the count and each quiet one lowers it before the test below, so the
  // gate stays open for 24 quiet periods and shuts on the 25th.
  if (level > threshold) {
    gate_hang_ = kGateHangPeriods;
  } else if (gate_hang_ > 0) {
    --gate_hang_;
  }
  // A threshold of 0 keeps the gate open even for digital silence, whose level is not above 0.
  const bool open = threshold <= 0.0f || gate_hang_ > 0;
  const bool muted = muted_.load();
  const bool transmit = open && !muted;
  bool play_sample = false;
  {
    std::lock_guard lock(mu_);
    if (recording_) {
      // Limits the copy to what is still missing, so the sample ends exactly at its target and
      // stays within the reserved space.
      const size_t take = std::min<size_t>(kPeriodSamples, record_target_ - sample_.size());
      sample_.insert(sample_.end(), period, period + take);
      if (sample_.size() >= record_target_) {
        recording_ = false;
        if (play_when_recorded_) {
          play_when_recorded_ = false;
          local_sound_.insert(local_sound_.end(), sample_.begin(), sample_.end());
          play_sample = true;
        }
      }
    }
    if (mic_test_) {
      mic_echo_.insert(mic_echo_.end(), period, period + kPeriodSamples);
      while (mic_echo_.size() > kMicEchoMax) mic_echo_.pop_front();
    }
    // Time without a connection is not counted, so it does not use up the capture's length.
    if (diag_.active && connected_) {
      ++diag_.periods;
      diag_.level_sum += level;
      diag_.level_peak = std::max<double>(diag_.level_peak, level);
      // Muting is tested first: a period that is both muted and below the gate counts only as
      // muted, and the three counts add up to the total.
      if (muted) {
        ++diag_.periods_muted;
      } else if (!open) {
        ++diag_.periods_gated;
      } else {
        ++diag_.periods_sent;
      }
      if (--diag_.periods_left <= 0) diag_.active = false;
    }
  }
  if (play_sample) wake();  // the playback stream opens for it
  std::shared_lock lock(session_mu_);
  // The session receives silent and muted periods too, with the flag telling it whether to
  // transmit.
  if (session_) session_->capture_period(period, transmit);
}

void Engine::on_playback(int16_t* period) {
  {
    std::shared_lock lock(session_mu_);
    if (session_) session_->playback_period(period, deafened_.load());
  }
  std::lock_guard lock(mu_);
  // Adds at most one period from the queue and leaves the rest of the buffer as it was. Sums are
  // limited: 30000 + 10000 gives 32767 instead of wrapping to a negative value.
  const auto mix_from = [&](std::deque<int16_t>& q) {
    const size_t n = std::min<size_t>(q.size(), kPeriodSamples);
    for (size_t i = 0; i < n; ++i) {
      period[i] = saturate(static_cast<float>(period[i]) + q.front());
      q.pop_front();
    }
  };
  // Mixed in after the session's sound and without regard to the deafen flag, so test sounds and
  // samples remain audible.
  mix_from(local_sound_);
  // The echo canceller hears what is played except the microphone's own playback, which
  // it would otherwise take for an echo to remove.
  processing_.analyze_playback(period);
  if (mic_test_) {
    // Played once a few periods are buffered, so the two streams' timing does not chop it.
    if (mic_echo_.size() >= kMicEchoStart) mic_echo_playing_ = true;
    if (mic_echo_playing_) mix_from(mic_echo_);
    // Once the buffer runs dry, playback pauses until 60 ms have gathered again.
    if (mic_echo_.empty()) mic_echo_playing_ = false;
  }
  if (diag_.active && connected_) {
    ++diag_.playback_periods;
    // 1e-4 of full scale is about three steps of a 16-bit sample.
    if (rms(period, kPeriodSamples) < 1e-4f) ++diag_.playback_silent;
  }
}

// ---- streams ----

bool Engine::want_capture() const {
  // Must be called with mu_ held, like want_playback(), because the flags and queue they read
  // change under it.
  const int64_t poll = last_poll_ms_.load();
  return connected_ || mic_test_ || input_monitor_ || recording_ ||
         (poll >= 0 && steady_ms() - poll < kMeterHoldMs);
}

bool Engine::want_playback() const {
  // The queue empties as it plays, so a stream opened only for a local sound is closed on a later
  // pass.
  return connected_ || mic_test_ || !local_sound_.empty();
}

void Engine::sync_streams() {
  std::lock_guard sync(sync_mu_);
  bool cap, play;
  std::string in_dev, out_dev;
  {
    // The wishes are copied and mu_ is released before any stream opens, since the sound callbacks
    // and set_error need that lock.
    std::lock_guard lock(mu_);
    cap = want_capture();
    play = want_playback();
    in_dev = input_device_;
    out_dev = output_device_;
  }
  // A chosen device that cannot open (unplugged) gives way to the system default until
  // another device is chosen.
  std::string err;
  if (cap && (!pulse_.capture_open() || opened_in_ != in_dev)) {
    if (pulse_.open_capture(in_dev, err) || (!in_dev.empty() && pulse_.open_capture("", err))) {
      // Records the device asked for even when the default was opened in its place. Otherwise the
      // names would differ on every pass and the stream would keep reopening.
      opened_in_ = in_dev;
    } else {
      set_error(err);
    }
  } else if (!cap && pulse_.capture_open()) {
    pulse_.close_capture();
    // No further period will update the meter, so it would otherwise stay at its last level.
    level_ = 0.0f;
  }
  if (play && (!pulse_.playback_open() || opened_out_ != out_dev)) {
    if (pulse_.open_playback(out_dev, err) || (!out_dev.empty() && pulse_.open_playback("", err))) {
      opened_out_ = out_dev;
    } else {
      set_error(err);
    }
  } else if (!play && pulse_.playback_open()) {
    pulse_.close_playback();
  }
  // Refreshed on each pass and read by on_capture() for the echo canceller, limited to 0 to 500
  // ms.
  aec_delay_ms_ = std::clamp(pulse_.latency_ms(), 0, 500);
}

void Engine::wake() {
  {
    std::lock_guard lock(wake_mu_);
    // The flag outlasts the notification: a wake that comes while the housekeeping thread is busy
    // makes its next wait return at once.
    wake_pending_ = true;
  }
  wake_cv_.notify_all();
}

void Engine::housekeeping() {
  // Far enough in the past that the first attempt is not delayed, even when the steady clock is
  // near zero.
  int64_t last_reconnect_ms = -1000000;
  std::unique_lock lock(wake_mu_);
  while (!stop_) {
    // The 250 ms timeout picks up changes that nobody announces, such as a meter no longer polled
    // or a local sound that has finished.
    wake_cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop_ || wake_pending_; });
    if (stop_) break;
    // Cleared before the work starts, so a wake during it leads to another pass.
    wake_pending_ = false;
    // Released while streams open and close, so callers of wake() do not wait for the sound
    // server.
    lock.unlock();
    // A sound server that went away (or was never reached) is tried again while
    // something wants a stream, at most every two seconds.
    bool ready = pulse_.ready();
    if (!ready) {
      bool wanted;
      {
        std::lock_guard guard(mu_);
        wanted = want_capture() || want_playback();
      }
      if (wanted && steady_ms() - last_reconnect_ms >= 2000) {
        // Set before the attempt, so failures are also held to one every two seconds.
        last_reconnect_ms = steady_ms();
        std::string err;
        ready = pulse_.connect(err);
        if (!ready) set_error("Cannot reach the sound server: " + err);
      }
    }
    if (ready) sync_streams();
    lock.lock();
  }
}

}  // namespace marlune::audio
