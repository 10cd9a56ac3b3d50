/*
 * Moves 10 ms periods of sound between the sound server and two callbacks, using one libpulse
 * context and at most one stream in each direction. libpulse's own thread runs on_read and
 * on_write with the main loop's lock held, and the public methods take that same lock before
 * touching the context, the streams or the callbacks. Opening a stream or listing devices connects
 * first if needed. Waits give the lock up between checks, since the awaited state changes happen
 * on the loop's thread.
 */
#include "pulse_io.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "dsp.hpp"

namespace marlune::audio {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kOpTimeoutMs = 3000;
constexpr size_t kPeriodBytes = kPeriodSamples * sizeof(int16_t);

// Holds the main loop's lock for a scope (not on the main loop's own thread).
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

const pa_sample_spec kSpec{PA_SAMPLE_S16LE, kSampleRate, 1};

std::string context_error(pa_context* c, const char* what) {
  return std::string(what) + ": " + (c ? pa_strerror(pa_context_errno(c)) : "no context");
}

}  // namespace

// If the loop cannot be made or started, loop_ stays null, and the public methods then return
// early or report an error.
PulseIo::PulseIo() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_) {
    pa_threaded_mainloop_set_name(loop_, "marlune-audio");
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }
}

PulseIo::~PulseIo() {
  if (!loop_) return;
  {
    // Streams go before the context they belong to. The scope ends before the stop below, which
    // joins the loop's thread and would deadlock if the lock were still held.
    Locked lock(loop_);
    close_stream(capture_);
    close_stream(playback_);
    drop_context();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseIo::set_callbacks(Callbacks callbacks) {
  if (!loop_) return;
  Locked lock(loop_);
  callbacks_ = std::move(callbacks);
}

// Waits with the lock held for a condition that callbacks make true, giving the main loop
// its turns in between; false when the bound passed first.
bool PulseIo::wait_for(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // This releases one level of the lock, so a caller must hold it exactly once. With it held
    // twice the loop's thread could not run and the wait would time out.
    pa_threaded_mainloop_unlock(loop_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pa_threaded_mainloop_lock(loop_);
  }
  return true;
}

void PulseIo::drop_context() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseIo::ready() const {
  if (!loop_) return false;
  Locked lock(loop_);
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseIo::connect(std::string& error) {
  if (!loop_) {
    error = "sound server main loop could not start";
    return false;
  }
  Locked lock(loop_);
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  // A context that failed takes its streams with it.
  close_stream(capture_);
  close_stream(playback_);
  drop_context();
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Marlune");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Marlune", props);
  pa_proplist_free(props);
  if (!context_) {
    error = "sound server context could not be created";
    return false;
  }
  // The call only begins connecting, and the outcome shows in the context state. The flag keeps
  // the library from starting a sound server when none is running.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = context_error(context_, "cannot reach the sound server");
    drop_context();
    return false;
  }
  const bool settled = wait_for(
      [&] {
        const auto st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      },
      kConnectTimeoutMs);
  if (!settled || pa_context_get_state(context_) != PA_CONTEXT_READY) {
    error = settled ? context_error(context_, "cannot reach the sound server")
                    : "cannot reach the sound server: timed out";
    drop_context();
    return false;
  }
  return true;
}

namespace {

// Filled in by the three callbacks below on the loop's thread. pending counts the replies still
// due: one for the server info and one for each list's end.
struct ListState {
  SoundDevices devices;
  std::string default_source, default_sink;
  int pending = 3;
};

void on_server(pa_context*, const pa_server_info* info, void* user) {
  auto* st = static_cast<ListState*>(user);
  if (info) {
    st->default_source = info->default_source_name ? info->default_source_name : "";
    st->default_sink = info->default_sink_name ? info->default_sink_name : "";
  }
  // Counted down even without info, so a failed query leaves the default names empty instead of
  // holding up the wait.
  --st->pending;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* st = static_cast<ListState*>(user);
  // eol is positive at the end of the list and negative on an error, and both end this reply.
  if (eol) {
    --st->pending;
    return;
  }
  if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are not microphones
  st->devices.inputs.push_back(
      {info->name, info->description ? info->description : info->name, false});
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* st = static_cast<ListState*>(user);
  if (eol) {
    --st->pending;
    return;
  }
  if (!info) return;
  st->devices.outputs.push_back(
      {info->name, info->description ? info->description : info->name, false});
}

}  // namespace

// Sends the three queries together and waits for all of them, marking defaults only at the end
// because the default names must be known before devices can be compared with them. connect takes
// the lock itself, so it runs before the lock here.
std::optional<SoundDevices> PulseIo::list_devices(std::string& error) {
  if (!connect(error)) return std::nullopt;
  Locked lock(loop_);
  auto st = std::make_shared<ListState>();
  pa_operation* ops[3] = {
      pa_context_get_server_info(context_, on_server, st.get()),
      pa_context_get_source_info_list(context_, on_source, st.get()),
      pa_context_get_sink_info_list(context_, on_sink, st.get()),
  };
  bool started = true;
  for (auto* op : ops) started = started && op;
  const bool done = started && wait_for([&] { return st->pending == 0; }, kOpTimeoutMs);
  for (auto* op : ops) {
    if (!op) continue;
    // A cancelled operation no longer calls back, so nothing writes to st after it is freed on
    // return.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  if (!done) {
    error = started ? "sound server did not list its devices in time"
                    : context_error(context_, "device list");
    return std::nullopt;
  }
  for (auto& d : st->devices.inputs) d.is_default = d.id == st->default_source;
  for (auto& d : st->devices.outputs) d.is_default = d.id == st->default_sink;
  return std::move(st->devices);
}

// Expects the lock held and a connected context. The old stream is closed first, so a failed
// reopen leaves s without a stream.
bool PulseIo::open_stream(Stream& s, bool capture, const std::string& device, std::string& error) {
  close_stream(s);
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
  pa_stream* stream = pa_stream_new_with_proplist(
      context_, capture ? "Voice capture" : "Voice playback", &kSpec, nullptr, props);
  pa_proplist_free(props);
  if (!stream) {
    error = context_error(context_, "stream");
    return false;
  }
  pa_buffer_attr attr;
  // All bits set is libpulse's value for letting the server choose, which holds for the fields not
  // set below.
  std::memset(&attr, 0xff, sizeof attr);
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  const char* dev = device.empty() ? nullptr : device.c_str();
  int rc;
  if (capture) {
    // A period of 480 samples takes 960 bytes, so the server is asked to deliver about every 10
    // ms.
    attr.fragsize = static_cast<uint32_t>(kPeriodBytes);
    pa_stream_set_read_callback(stream, &PulseIo::on_read, this);
    rc = pa_stream_connect_record(stream, dev, &attr, flags);
  } else {
    // Asks for 3840 bytes (40 ms) of queued sound, refills of at least 10 ms, and 20 ms queued
    // before playing begins.
    attr.tlength = static_cast<uint32_t>(kPeriodBytes * 4);
    attr.minreq = static_cast<uint32_t>(kPeriodBytes);
    attr.prebuf = static_cast<uint32_t>(kPeriodBytes * 2);
    pa_stream_set_write_callback(stream, &PulseIo::on_write, this);
    rc = pa_stream_connect_playback(stream, dev, &attr, flags, nullptr, nullptr);
  }
  if (rc < 0) {
    error = context_error(context_,
                          capture ? "cannot open the microphone" : "cannot open the speakers");
    pa_stream_unref(stream);
    return false;
  }
  const bool settled = wait_for(
      [&] {
        const auto st = pa_stream_get_state(stream);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      kOpTimeoutMs);
  if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
    error = settled ? context_error(context_, capture ? "cannot open the microphone"
                                                      : "cannot open the speakers")
                    : std::string(capture ? "microphone" : "speakers") + " did not open in time";
    // The callbacks carry this object and may have run during the wait, so they are removed before
    // the stream is given up.
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return false;
  }
  s.stream = stream;
  s.device = device;
  // Leftover samples of the earlier stream must not be joined to the new device's sound.
  if (capture) capture_accum_.clear();
  return true;
}

void PulseIo::close_stream(Stream& s) {
  if (!s.stream) return;
  pa_stream_set_read_callback(s.stream, nullptr, nullptr);
  pa_stream_set_write_callback(s.stream, nullptr, nullptr);
  pa_stream_disconnect(s.stream);
  pa_stream_unref(s.stream);
  s.stream = nullptr;
}

bool PulseIo::open_capture(const std::string& device, std::string& error) {
  if (!connect(error)) return false;
  Locked lock(loop_);
  return open_stream(capture_, true, device, error);
}

bool PulseIo::open_playback(const std::string& device, std::string& error) {
  if (!connect(error)) return false;
  Locked lock(loop_);
  return open_stream(playback_, false, device, error);
}

void PulseIo::close_capture() {
  if (!loop_) return;
  Locked lock(loop_);
  close_stream(capture_);
}

void PulseIo::close_playback() {
  if (!loop_) return;
  Locked lock(loop_);
  close_stream(playback_);
}

namespace {
bool stream_alive(pa_stream* s) {
  return s && PA_STREAM_IS_GOOD(pa_stream_get_state(s));
}
}  // namespace

bool PulseIo::capture_open() const {
  if (!loop_) return false;
  Locked lock(loop_);
  return stream_alive(capture_.stream);
}

bool PulseIo::playback_open() const {
  if (!loop_) return false;
  Locked lock(loop_);
  return stream_alive(playback_.stream);
}

int PulseIo::latency_ms() const {
  if (!loop_) return 0;
  Locked lock(loop_);
  pa_usec_t total = 0;
  for (pa_stream* s : {capture_.stream, playback_.stream}) {
    pa_usec_t usec = 0;
    int negative = 0;
    // A null or failed stream, an unknown latency or a negative one adds nothing. With 15000 and
    // 40000 microseconds the result is 55 ms.
    if (stream_alive(s) && pa_stream_get_latency(s, &usec, &negative) == 0 && !negative)
      total += usec;
  }
  return static_cast<int>(total / 1000);
}

// Fragments come in sizes unrelated to a period, so samples collect in capture_accum_ and whole
// periods are handed on. With 700 samples collected, one period of 480 goes out and 220 wait for
// the next call.
void PulseIo::on_read(pa_stream* stream, size_t, void* user) {
  auto* self = static_cast<PulseIo*>(user);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (data) {
      const auto* samples = static_cast<const int16_t*>(data);
      self->capture_accum_.insert(self->capture_accum_.end(), samples,
                                  samples + bytes / sizeof(int16_t));
    } else {
      // Silence of the same length keeps the capture timeline whole.
      self->capture_accum_.insert(self->capture_accum_.end(), bytes / sizeof(int16_t),
                                  0);  // a hole
    }
    // data points into the fragment, so it is released only after the copy.
    pa_stream_drop(stream);
  }
  size_t used = 0;
  while (self->capture_accum_.size() - used >= static_cast<size_t>(kPeriodSamples)) {
    if (self->callbacks_.on_capture)
      self->callbacks_.on_capture(self->capture_accum_.data() + used);
    used += kPeriodSamples;
  }
  self->capture_accum_.erase(self->capture_accum_.begin(),
                             self->capture_accum_.begin() + static_cast<long>(used));
}

void PulseIo::on_write(pa_stream* stream, size_t bytes, void* user) {
  auto* self = static_cast<PulseIo*>(user);
  // A request is rounded down to whole periods but never below one: 2500 bytes gives 2 periods,
  // 500 bytes gives 1.
  size_t periods = std::max<size_t>(1, bytes / kPeriodBytes);
  void* buffer = nullptr;
  size_t size = periods * kPeriodBytes;
  if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer) return;
  // libpulse may hand back a smaller buffer than asked for, so the periods are counted again.
  periods = size / kPeriodBytes;
  if (periods == 0) {
    pa_stream_cancel_write(stream);
    return;
  }
  auto* out = static_cast<int16_t*>(buffer);
  for (size_t i = 0; i < periods; ++i) {
    int16_t* period = out + i * kPeriodSamples;
    // Without a callback the period plays as silence.
    std::memset(period, 0, kPeriodBytes);
    if (self->callbacks_.on_playback) self->callbacks_.on_playback(period);
  }
  pa_stream_write(stream, buffer, periods * kPeriodBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace marlune::audio
