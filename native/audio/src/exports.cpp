// The exported C functions: each forwards to the process-wide engine and never lets an
// exception cross the boundary.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "../../common/export_support.h"
#include "engine.hpp"
#include "marlune/marlune_audio.h"
#include "marlune/transport/types.h"
#include "transport_link.hpp"

using namespace marlune::audio;

namespace {

// Built on the first call, whichever export makes it, and C++ guarantees that threads racing here
// build it once. If the constructor throws, nothing is stored and the next call tries again, so
// the exports call this inside guarded or guarded_void to keep such an exception from reaching C.
Engine& engine() {
  // Lives until the process ends; its threads must not be torn down during exit.
  static Engine* instance = new Engine(&open_transport_link);
  return *instance;
}

#if defined(MARLUNE_AUDIO_RECORD_CALLS)
// Test builds write each call, with its arguments, as one line to MARLUNE_AUDIO_CALL_LOG.
void record(const std::string& line) {
  marlune::native::appendCallLine("MARLUNE_AUDIO_CALL_LOG", line);
}
std::string arg(const char* text) {
  return marlune::native::quotedArg(text);
}
// Pointers convert to bool silently, so a byte pointer passed without its length would land here
// and be logged as "true". Byte arguments need the overload that takes a size.
std::string arg(bool v) {
  return v ? "true" : "false";
}
// Writes three decimals, so 0.5 becomes "0.500". A huge value is cut to 31 characters, since
// snprintf stays within the buffer.
std::string arg(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
  return buf;
}
// Callers cast a uint8_t to unsigned first; uncast, it would match the bool, float and unsigned
// overloads equally well and the call would not compile.
std::string arg(unsigned v) {
  return std::to_string(v);
}
std::string arg(const uint8_t* bytes, size_t n) {
  return marlune::native::hexArg(bytes, n);
}
#define RECORD(...) record(__VA_ARGS__)
#else
// The arguments are dropped unevaluated, which is why the arg overloads need not exist in this
// build. Nothing passed to RECORD may have a side effect that the code relies on. The loop form
// makes the macro a single statement that still needs its semicolon.
#define RECORD(...) \
  do {              \
  } while (0)
#endif

#if defined(MARLUNE_AUDIO_TEXTS_FROM_FILES)
// Test builds answer the device list and the statistics with a file's text as it is.
char* text_from(const char* variable) {
  const char* path = std::getenv(variable);
  // An unset variable, an empty one and a file that cannot be opened all give null, which the
  // caller of the C function sees as no text.
  if (!path || !*path) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream ss;
  ss << in.rdbuf();
  return marlune::native::copyOut(ss.str());
}
#endif

// Runs the body and returns its result, or the fallback if it throws. R is deduced from the
// fallback, so callers spell it out where the literal has the wrong type: nullptr for a char*
// result, or 1 for a uint8_t.
template <typename R, typename F>
R guarded(R fallback, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // Reporting can throw too, for example when copying the text runs out of memory or the engine
    // could not be built, so it has its own try block.
    try {
      engine().set_error(e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  // Reached after any exception. One not derived from std::exception leaves no error text, so a
  // caller may get the fallback with the last error unchanged.
  return fallback;
}

// The same guard for functions without a result. The C caller gets no sign of a failure except
// through audio_get_last_error.
template <typename F>
void guarded_void(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    try {
      engine().set_error(e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

#if !defined(MARLUNE_AUDIO_TEXTS_FROM_FILES)
// Uses ordered_json so that keys come out in the order they are added here. dump() throws if a
// device name is not valid UTF-8; the guard in audio_list_devices then turns that into null and an
// error text.
std::string devices_json(const SoundDevices& devices) {
  nlohmann::ordered_json j;
  auto list = [](const std::vector<SoundDevice>& ds) {
    // Starts as an explicit array, so that a list without devices is written as [] and not as
    // null.
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& d : ds)
      a.push_back({{"id", d.id}, {"name", d.name}, {"is_default", d.is_default}});
    return a;
  };
  j["input_devices"] = list(devices.inputs);
  j["output_devices"] = list(devices.outputs);
  return j.dump();
}
#endif

}  // namespace

extern "C" {

bool audio_init(void) {
  RECORD("audio_init");
  return guarded(false, [] {
    marlune::transport::keepCryptoUntilExit();
    return engine().init();
  });
}

bool audio_connect(const char* endpoint, const char* channel_id, const char* user_id,
                   const char* voice_token, const uint8_t* cert_fingerprint) {
  // The token is logged only as present or null, so its value stays out of the call log.
  RECORD("audio_connect " + arg(endpoint) + " " + arg(channel_id) + " " + arg(user_id) + " " +
         (voice_token ? "<token>" : "null") + " " +
         arg(cert_fingerprint, MARLUNE_AUDIO_FINGERPRINT_BYTES));
  return guarded(false, [&] {
    // Checked before the copies below, because building a std::string from null or copying from it
    // is undefined.
    if (!endpoint || !channel_id || !user_id || !voice_token || !cert_fingerprint) {
      engine().set_error("audio_connect: every argument is required");
      return false;
    }
    // Everything is copied into the parameters, so the caller's buffers need to last only for this
    // call.
    ConnectParams p;
    p.endpoint = endpoint;
    p.channel_id = channel_id;
    p.user_id = user_id;
    p.voice_token = voice_token;
    // Reads 48 bytes, the size of the array. No length comes with the pointer, so the caller must
    // supply at least that many.
    std::memcpy(p.fingerprint.data(), cert_fingerprint, p.fingerprint.size());
    return engine().connect(p);
  });
}

// Returns a new copy on each call, which the caller releases with audio_free_string. Null means
// that there is no error, or that fetching or copying it threw.
char* audio_get_last_error(void) {
  return guarded<char*>(nullptr, []() -> char* {
    auto e = engine().last_error();
    return e ? marlune::native::copyOut(*e) : nullptr;
  });
}

void audio_disconnect(void) {
  RECORD("audio_disconnect");
  guarded_void([] { engine().disconnect(); });
}

// Frees with std::free, so it takes only strings returned by this interface, not memory from new.
// Null is accepted, so a caller can pass any result on without checking it.
void audio_free_string(char* text) {
  std::free(text);
}

bool audio_is_connected(void) {
  return guarded(false, [] { return engine().connected(); });
}

bool audio_is_connection_lost(void) {
  RECORD("audio_is_connection_lost");
  return guarded(false, [] { return engine().connection_lost(); });
}

bool audio_rebind_transport(void) {
  RECORD("audio_rebind_transport");
  return guarded(false, [] { return engine().rebind(); });
}

void audio_set_mute(bool muted) {
  RECORD("audio_set_mute " + arg(muted));
  guarded_void([&] { engine().set_mute(muted); });
}

void audio_set_deafen(bool deafened) {
  RECORD("audio_set_deafen " + arg(deafened));
  guarded_void([&] { engine().set_deafen(deafened); });
}

bool audio_is_muted(void) {
  return guarded(false, [] { return engine().muted(); });
}
bool audio_is_deafened(void) {
  return guarded(false, [] { return engine().deafened(); });
}

char* audio_list_devices(void) {
  RECORD("audio_list_devices");
#if defined(MARLUNE_AUDIO_TEXTS_FROM_FILES)
  return text_from("MARLUNE_AUDIO_DEVICES_FILE");
#else
  return guarded<char*>(nullptr, []() -> char* {
    auto devices = engine().list_devices();
    // Null means that the listing failed. A listing that worked but found nothing still returns
    // JSON, with two empty arrays.
    return devices ? marlune::native::copyOut(devices_json(*devices)) : nullptr;
  });
#endif
}

bool audio_set_input_device(const char* device_id) {
  RECORD("audio_set_input_device " + arg(device_id));
  return guarded(false, [&] {
    // Null becomes an empty optional and an empty string stays a set one, so the engine can tell
    // the two apart.
    return engine().set_input_device(device_id ? std::optional<std::string>(device_id)
                                               : std::nullopt);
  });
}

bool audio_set_output_device(const char* device_id) {
  RECORD("audio_set_output_device " + arg(device_id));
  return guarded(false, [&] {
    return engine().set_output_device(device_id ? std::optional<std::string>(device_id)
                                                : std::nullopt);
  });
}

void audio_set_activation_threshold(float threshold) {
  RECORD("audio_set_activation_threshold " + arg(threshold));
  guarded_void([&] { engine().set_threshold(threshold); });
}

float audio_get_input_level(void) {
  return guarded(0.0f, [] { return engine().input_level(); });
}

void audio_test_audio(void) {
  RECORD("audio_test_audio");
  guarded_void([] { engine().test_sound(); });
}

bool audio_start_mic_test(void) {
  RECORD("audio_start_mic_test");
  return guarded(false, [] { return engine().start_mic_test(); });
}

void audio_stop_mic_test(void) {
  RECORD("audio_stop_mic_test");
  guarded_void([] { engine().stop_mic_test(); });
}

bool audio_start_input_monitor(void) {
  RECORD("audio_start_input_monitor");
  return guarded(false, [] { return engine().start_input_monitor(); });
}

void audio_stop_input_monitor(void) {
  RECORD("audio_stop_input_monitor");
  guarded_void([] { engine().stop_input_monitor(); });
}

bool audio_record_sample(uint32_t seconds) {
  RECORD("audio_record_sample " + arg(static_cast<unsigned>(seconds)));
  return guarded(false, [&] { return engine().record_sample(seconds); });
}

bool audio_recording_active(void) {
  return guarded(false, [] { return engine().recording_active(); });
}

bool audio_play_recorded_sample(void) {
  RECORD("audio_play_recorded_sample");
  return guarded(false, [] { return engine().play_recorded_sample(); });
}

void audio_set_quality(uint8_t preset) {
  RECORD("audio_set_quality " + arg(static_cast<unsigned>(preset)));
  guarded_void([&] {
    // Presets 0 to 3 are accepted. A 4 leaves the settings as they were and sets the error text,
    // which is the only sign of refusal because the function returns nothing.
    if (preset > 3) {
      engine().set_error("Unknown quality preset " + std::to_string(preset));
      return;
    }
    engine().update_switches([&](Switches& s) { s.quality = preset; });
  });
}

uint8_t audio_get_quality(void) {
  return guarded<uint8_t>(1, [] { return engine().switches().quality; });
}

// Defines one setter and one getter: name forms the exported names and field picks the Switches
// member, so (agc, agc) gives audio_set_agc and audio_get_agc. The getter returns false if the
// engine throws, even for a switch that is on by default. The backslashes join the body into one
// line, so a // comment inside it would swallow the rest.
#define MARLUNE_AUDIO_SWITCH(name, field)                                                \
  void audio_set_##name(bool on) {                                                       \
    RECORD("audio_set_" #name " " + arg(on));                                            \
    guarded_void([&] { engine().update_switches([&](Switches& s) { s.field = on; }); }); \
  }                                                                                      \
  bool audio_get_##name(void) {                                                          \
    return guarded(false, [] { return engine().switches().field; });                     \
  }

MARLUNE_AUDIO_SWITCH(noise_suppression, noise_suppression)
MARLUNE_AUDIO_SWITCH(agc, agc)
MARLUNE_AUDIO_SWITCH(aec, aec)
MARLUNE_AUDIO_SWITCH(fec, fec)
MARLUNE_AUDIO_SWITCH(nack, nack)
MARLUNE_AUDIO_SWITCH(dtx, dtx)
MARLUNE_AUDIO_SWITCH(red, red)

void audio_set_noise_engine(uint8_t number) {
  RECORD("audio_set_noise_engine " + arg(static_cast<unsigned>(number)));
  guarded_void([&] {
    // Engine numbers run from 0 to 3. This limit is separate from the one for quality presets, so
    // a change to either has to be made in its own setter.
    if (number > 3) {
      engine().set_error("Unknown noise engine " + std::to_string(number));
      return;
    }
    engine().update_switches([&](Switches& s) { s.noise_engine = number; });
  });
}

uint8_t audio_get_noise_engine(void) {
  return guarded<uint8_t>(1, [] { return engine().switches().noise_engine; });
}

char* audio_get_debug_stats(void) {
  RECORD("audio_get_debug_stats");
#if defined(MARLUNE_AUDIO_TEXTS_FROM_FILES)
  return text_from("MARLUNE_AUDIO_STATS_FILE");
#else
  return guarded<char*>(nullptr, []() -> char* {
    const std::string text = engine().stats_json();
    // Empty text becomes null, so the caller has a single way to see that there are no statistics.
    return text.empty() ? nullptr : marlune::native::copyOut(text);
  });
#endif
}

bool audio_set_channel_key(const uint8_t* key) {
  // Logs only whether a key was given, never its bytes.
  RECORD(std::string("audio_set_channel_key ") + (key ? "<key>" : "null"));
  return guarded(false, [&] {
    std::optional<MediaKey> k;
    // A null key leaves the optional empty, and that is passed on too, so a call with null still
    // reaches the engine. Otherwise exactly 32 bytes are read, the size of MediaKey.
    if (key) {
      k.emplace();
      std::memcpy(k->data(), key, k->size());
    }
    return engine().set_channel_key(k);
  });
}

void audio_set_stage_mode(bool on) {
  RECORD("audio_set_stage_mode " + arg(on));
  guarded_void([&] { engine().set_stage_mode(on); });
}

void audio_set_mls_warmup(bool on) {
  RECORD("audio_set_mls_warmup " + arg(on));
  guarded_void([&] { engine().set_mls_warmup(on); });
}

void audio_set_mls_per_sender(bool on) {
  RECORD("audio_set_mls_per_sender " + arg(on));
  guarded_void([&] { engine().set_per_sender(on); });
}

void audio_set_per_sender_gate_allowed(bool allowed) {
  RECORD("audio_set_per_sender_gate_allowed " + arg(allowed));
  guarded_void([&] { engine().set_per_sender_gate_allowed(allowed); });
}

bool audio_seed_sender_ratchet(const uint8_t* sender_id, const uint8_t* base_secret) {
  RECORD("audio_seed_sender_ratchet " + arg(sender_id, MARLUNE_AUDIO_SENDER_ID_BYTES) + " " +
         (base_secret ? "<secret>" : "null"));
  return guarded(false, [&] {
    // Both pointers are checked before the fixed-size copies below, which read 16 bytes of id and
    // 32 bytes of secret; the caller passes no lengths.
    if (!sender_id || !base_secret) {
      engine().set_error("audio_seed_sender_ratchet: sender id and base secret are required");
      return false;
    }
    std::array<uint8_t, 16> id;
    std::array<uint8_t, 32> secret;
    std::memcpy(id.data(), sender_id, id.size());
    std::memcpy(secret.data(), base_secret, secret.size());
    const bool ok = engine().seed_sender(id, secret);
    secret.fill(0);
    return ok;
  });
}

bool audio_reset_participant(const char* user_id) {
  RECORD("audio_reset_participant " + arg(user_id));
  // A null id returns false before the engine is reached, so unlike audio_connect it sets no error
  // text. The other functions that take a user id treat null the same way.
  return guarded(false, [&] { return user_id && engine().reset_participant(user_id); });
}

bool audio_set_user_volume(const char* user_id, float gain) {
  RECORD("audio_set_user_volume " + arg(user_id) + " " + arg(gain));
  return guarded(false, [&] { return user_id && engine().set_user_volume(user_id, gain); });
}

float audio_get_user_volume(const char* user_id) {
  // A null id and an exception both give 1.0, so this result alone does not show that the user is
  // known.
  return guarded(1.0f, [&] { return user_id ? engine().user_volume(user_id) : 1.0f; });
}

bool audio_get_is_speaking(const char* user_id) {
  return guarded(false, [&] { return user_id && engine().is_speaking(user_id); });
}

bool audio_start_diagnostic(uint32_t seconds) {
  RECORD("audio_start_diagnostic " + arg(static_cast<unsigned>(seconds)));
  return guarded(false, [&] { return engine().start_diagnostic(seconds); });
}

char* audio_stop_diagnostic(void) {
  RECORD("audio_stop_diagnostic");
  // Empty text goes to copyOut as it is, whereas audio_get_debug_stats turns it into null.
  return guarded<char*>(nullptr,
                        [] { return marlune::native::copyOut(engine().stop_diagnostic()); });
}

}  // extern "C"
