// Reads what a sink of the private sound server plays, through its monitor source.
#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlune::audio::test {

inline bool have_sound_server() {
  const char* s = std::getenv("PULSE_SERVER");
  return s && *s;
}

class Monitor {
 public:
  explicit Monitor(const std::string& sink) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 960};
    int err = 0;
    const std::string source = sink + ".monitor";
    s_ = pa_simple_new(nullptr, "marlune-test", PA_STREAM_RECORD, source.c_str(), "monitor", &spec,
                       nullptr, &attr, &err);
    if (!s_) throw std::runtime_error(std::string("monitor: ") + pa_strerror(err));
  }
  ~Monitor() { pa_simple_free(s_); }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Drops what the sink played before now and was not read yet: a reader that
  // fell behind (a loaded machine) would otherwise hear the past.
  void skip_buffered() {
    int err = 0;
    if (pa_simple_flush(s_, &err) < 0)
      throw std::runtime_error(std::string("monitor flush: ") + pa_strerror(err));
  }

  // The next `ms` milliseconds the sink plays (the sink's clock paces the read).
  std::vector<int16_t> read_ms(int ms) {
    std::vector<int16_t> out(static_cast<size_t>(48 * ms));
    int err = 0;
    if (pa_simple_read(s_, out.data(), out.size() * sizeof(int16_t), &err) < 0)
      throw std::runtime_error(std::string("monitor read: ") + pa_strerror(err));
    return out;
  }

 private:
  pa_simple* s_ = nullptr;
};

}  // namespace marlune::audio::test
