// Sound I/O through libpulse's threaded main loop (PulseAudio, or PipeWire's pulse server):
// one capture and one playback stream of 10 ms mono periods at 48 kHz, and the device lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace marlune::audio {

struct SoundDevice {
  std::string id;    // source or sink name
  std::string name;  // its description
  bool is_default = false;
};

struct SoundDevices {
  std::vector<SoundDevice> inputs;
  std::vector<SoundDevice> outputs;
};

class PulseIo {
 public:
  // Called on the main loop's thread with each captured period, and for each period to play.
  struct Callbacks {
    std::function<void(int16_t* period)> on_capture;
    std::function<void(int16_t* period)> on_playback;
  };

  PulseIo();
  ~PulseIo();
  PulseIo(const PulseIo&) = delete;
  PulseIo& operator=(const PulseIo&) = delete;

  void set_callbacks(Callbacks callbacks);
  // Connects to the sound server (bounded wait); true when ready. Safe to call again.
  bool connect(std::string& error);
  bool ready() const;

  std::optional<SoundDevices> list_devices(std::string& error);

  // Opens (or reopens on another device) a stream; an empty id follows the default.
  bool open_capture(const std::string& device, std::string& error);
  void close_capture();
  bool capture_open() const;
  bool open_playback(const std::string& device, std::string& error);
  void close_playback();
  bool playback_open() const;
  // Current capture-plus-playback latency, for the echo canceller.
  int latency_ms() const;

 private:
  struct Stream;
  bool wait_for(const std::function<bool()>& done, int timeout_ms);
  bool open_stream(Stream& s, bool capture, const std::string& device, std::string& error);
  void close_stream(Stream& s);
  void drop_context();
  static void on_read(pa_stream* stream, size_t bytes, void* self);
  static void on_write(pa_stream* stream, size_t bytes, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  Callbacks callbacks_;
  struct Stream {
    pa_stream* stream = nullptr;
    std::string device;
  };
  Stream capture_;
  Stream playback_;
  std::vector<int16_t> capture_accum_;
};

}  // namespace marlune::audio
