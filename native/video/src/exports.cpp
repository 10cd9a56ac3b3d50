// The exported C functions: each forwards to the process-wide engine and never
// lets an exception cross the boundary.
#include "engine.h"
#include "marlune/marlune_video.h"
#include "marlune/transport/types.h"
#include "processes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "../../common/export_support.h"

using namespace marlune::video;
using marlune::video::engine::Engine;
using namespace marlune::video::engine;

namespace {

// Runs once, when theEngine() builds its instance. Only the synthetic camera depends on the build;
// the probe options and the device directory keep the defaults from EngineOptions.
EngineOptions engineOptions() {
  EngineOptions o;
#if defined(MARLUNE_VIDEO_SYNTHETIC_CAMERA)
  o.syntheticCamera = true;
#endif
  return o;
}

// The engine lives until the process ends (its threads must not be torn down
// during exit); the slots for pop-out windows are removed at exit.
Engine& theEngine() {
  // The local static is initialized once even when several threads make the first call together.
  // If the constructor throws, the static stays unset, so the next call tries again.
  static Engine* instance = new Engine(engineOptions());
  return *instance;
}

// Its destructor reaches the engine through a pointer that is never deleted, so the engine is
// still there while static destructors run. The one instance is a static inside video_init(), so a
// process that never calls video_init() registers no such cleanup.
struct SlotsAtExit {
  ~SlotsAtExit() { theEngine().endSlots(); }
};

// Copies the picture into a malloc block that the caller owns and gives back through
// video_free_decoded_frame(). The out pointers may be null and are written only on success, so
// after a null result they still hold what the caller put there. A 1280 by 720 RGBA picture gives
// a byteLength of 1280 * 720 * 4 = 3,686,400.
uint8_t* frameOut(const Picture& p, int32_t* width, int32_t* height, int32_t* byteLength) {
  // The size is handed out as an int32_t, whose largest value is 0x7fffffff; a larger picture is
  // refused rather than given a wrong length.
  if (!p.wellFormed() || p.rgba.size() > 0x7fffffff) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(p.rgba.size()));
  if (!out) return nullptr;
  std::memcpy(out, p.rgba.data(), p.rgba.size());
  if (width) *width = p.width;
  if (height) *height = p.height;
  if (byteLength) *byteLength = static_cast<int32_t>(p.rgba.size());
  return out;
}

#if defined(MARLUNE_VIDEO_RECORD_CALLS)
// Test builds write each call, with its arguments, as one line to MARLUNE_VIDEO_CALL_LOG.
void record(const std::string& line) {
  marlune::native::appendCallLine("MARLUNE_VIDEO_CALL_LOG", line);
}
std::string arg(const char* text) {
  return marlune::native::quotedArg(text);
}
std::string arg(bool v) {
  return v ? "true" : "false";
}
// Callers cast their integers to long long. A uint8_t or uint32_t converts equally well to bool
// and to long long, so the call would be ambiguous without the cast.
std::string arg(long long v) {
  return std::to_string(v);
}
std::string arg(const uint8_t* bytes, size_t n) {
  return marlune::native::hexArg(bytes, n);
}
#define RECORD(...) record(__VA_ARGS__)
#else
// The arguments vanish unevaluated here, and arg() does not exist in such builds, so a RECORD
// argument must have no side effect the function relies on. The empty loop still takes the
// semicolon as one statement.
#define RECORD(...) \
  do {              \
  } while (0)
#endif

#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
// Test builds answer the lists and the probe texts with a file's text as it is
// (MARLUNE_VIDEO_CAMERAS_FILE, _MONITORS_FILE, _WINDOWS_FILE, _PROCESSES_FILE,
// _ENCODERS_FILE, _DECODERS_FILE); nothing when the variable is unset.
std::optional<std::string> scripted(const char* variable) {
  // The variable and the file are read again at each call, so a test can change the answer between
  // calls. An unset or empty variable and a file that does not open give nullopt, while an empty
  // file gives an empty text.
  const char* path = std::getenv(variable);
  if (!path || !*path) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
char* scriptedOut(const char* variable) {
  auto t = scripted(variable);
  return t ? marlune::native::copyOut(*t) : nullptr;
}
// A probe text's mask: the bits of the codec keys whose list is not empty.
uint32_t scriptedMask(const char* variable, const char* section) {
  auto t = scripted(variable);
  if (!t) return 0;
  // The false turns parse exceptions off: malformed text becomes a discarded value, which is not
  // an object, so the mask is 0. As j is const, [] on a missing key is undefined, which is why
  // contains() comes first each time.
  const auto j = nlohmann::json::parse(*t, nullptr, false);
  if (!j.is_object() || !j.contains(section) || !j[section].is_object()) return 0;
  // With {"encode": {"h264": ["a"], "av1": [], "vp9": ["b"]}} and the section "encode", the mask
  // is 1 | 8 = 9; av1 adds nothing because its list is empty.
  uint32_t mask = 0;
  const std::pair<const char*, uint32_t> bits[] = {
      {"h264", 1}, {"h265", 2}, {"av1", 4}, {"vp9", 8}};
  for (const auto& [key, bit] : bits)
    if (j[section].contains(key) && j[section][key].is_array() && !j[section][key].empty())
      mask |= bit;
  return mask;
}
#endif

// Runs the body and gives the fallback when it throws. R is deduced from the fallback alone and
// the body's result is converted to it, so callers that pass nullptr, or want a type other than
// that of the literal, name R themselves. The text of a std::exception ends up in
// video_get_last_error(); any other exception leaves no text.
template <typename R, typename F>
R guarded(R fallback, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // Storing the text can throw too, for lack of memory or because the engine itself could not be
    // built. The catch clauses of the outer try do not cover this handler, so it needs a try of
    // its own; the text is then lost but the fallback is still returned.
    try {
      theEngine().setError(e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return fallback;
}

template <typename F>
void guardedVoid(F&& body) {
  // guarded() needs a value to return, so the body is wrapped in one that yields an unused 0.
  guarded(0, [&] {
    body();
    return 0;
  });
}

}  // namespace

extern "C" {

bool video_init(void) {
  RECORD("video_init");
  return guarded(false, [] {
    // Comes before the static below because exit work runs in reverse order of registration:
    // whatever this call may register for exit then runs after the slots are removed. Later calls
    // of video_init() run this line again but do not construct a second SlotsAtExit.
    marlune::transport::keepCryptoUntilExit();
    static SlotsAtExit atExit;
    return theEngine().init();
  });
}

bool video_connect(const char* endpoint, const char* channel_id, const char* user_id,
                   const char* token, const uint8_t* fingerprint) {
  RECORD("video_connect " + arg(endpoint) + " " + arg(channel_id) + " " + arg(user_id) + " " +
         arg(token) + " " + arg(fingerprint, MARLUNE_VIDEO_FINGERPRINT_BYTES));
  return guarded(false, [&] {
    // Must come before the assignments below, since building a std::string from a null pointer is
    // undefined. Empty strings pass this check and go on to the engine.
    if (!endpoint || !channel_id || !user_id || !token || !fingerprint) {
      theEngine().setError("video_connect: every argument is required");
      return false;
    }
    ConnectParams p;
    p.endpoint = endpoint;
    p.channelId = channel_id;
    p.userId = user_id;
    p.token = token;
    // Reads exactly 48 bytes, the size of the array in ConnectParams, so the caller's buffer must
    // hold at least that many.
    std::memcpy(p.fingerprint.data(), fingerprint, p.fingerprint.size());
    return theEngine().connect(p);
  });
}

void video_disconnect(void) {
  RECORD("video_disconnect");
  guardedVoid([] { theEngine().disconnect(); });
}

// The caller owns the copy and releases it with video_free_string(). lastError() is const and
// leaves the stored text in place, so a text read here may stem from an earlier call; the result
// of the call itself tells whether it failed.
char* video_get_last_error(void) {
  return guarded<char*>(nullptr, []() -> char* {
    auto e = theEngine().lastError();
    return e ? marlune::native::copyOut(*e) : nullptr;
  });
}

void video_free_string(char* text) {
  std::free(text);
}

bool video_is_connected(void) {
  return guarded(false, [] { return theEngine().isConnected(); });
}

bool video_is_connection_lost(void) {
  RECORD("video_is_connection_lost");
  return guarded(false, [] { return theEngine().isConnectionLost(); });
}

bool video_rebind_transport(void) {
  RECORD("video_rebind_transport");
  return guarded(false, [] { return theEngine().rebind(); });
}

bool video_set_channel_key(const uint8_t* key) {
  RECORD("video_set_channel_key " + arg(key, MARLUNE_VIDEO_KEY_BYTES));
  return guarded(false, [&] { return theEngine().setChannelKey(key); });
}

void video_set_stage_mode(bool on) {
  RECORD("video_set_stage_mode " + arg(on));
  guardedVoid([&] { theEngine().setStageMode(on); });
}

// The empty id selects the default camera. A refusal is explained by
// video_get_last_capture_error(), but an exception is stored by guarded() and shows up in
// video_get_last_error() instead.
bool video_start_video(void) {
  RECORD("video_start_video");
  return guarded(false, [] { return theEngine().startCamera(""); });
}

bool video_start_camera_by_id(const char* camera_id) {
  RECORD("video_start_camera_by_id " + arg(camera_id));
  return guarded(false, [&] {
    // An empty id would mean the default camera to startCamera(), so a missing id is refused here
    // instead of opening a camera the caller did not name.
    if (!camera_id || !*camera_id) {
      theEngine().setCaptureErrorText("video_start_camera_by_id: a camera id is required");
      return false;
    }
    return theEngine().startCamera(camera_id);
  });
}

void video_stop_video(void) {
  RECORD("video_stop_video");
  // Fed pictures take the place of a camera, so switching the video off ends both sources,
  // whichever one is running.
  guardedVoid([] {
    theEngine().stopCamera();
    theEngine().stopFeed();
  });
}

bool video_start_screen_by_target(uint8_t kind, int64_t target) {
  RECORD("video_start_screen_by_target " + arg(static_cast<long long>(kind)) + " " +
         arg(static_cast<long long>(target)));
  return guarded(false, [&] { return theEngine().startScreen(kind, target); });
}

void video_stop_screen_share(void) {
  RECORD("video_stop_screen_share");
  guardedVoid([] { theEngine().stopScreen(); });
}

bool video_is_video_enabled(void) {
  return guarded(false, [] { return theEngine().cameraOn(); });
}

bool video_is_screen_sharing(void) {
  return guarded(false, [] { return theEngine().screenOn(); });
}

void video_set_capture_orientation(int32_t orientation) {
  RECORD("video_set_capture_orientation " + arg(static_cast<long long>(orientation)));
  guardedVoid([&] { theEngine().setOrientation(orientation); });
}

char* video_get_last_capture_error(void) {
  return guarded<char*>(nullptr, []() -> char* {
    auto e = theEngine().takeCaptureError();
    return e ? marlune::native::copyOut(*e) : nullptr;
  });
}

int32_t video_check_camera_permission_linux(void) {
  RECORD("video_check_camera_permission_linux");
  return guarded(0, [] { return theEngine().cameraPermission(); });
}

bool video_start_preview(const char* camera_id) {
  RECORD("video_start_preview " + arg(camera_id));
  // A null id is passed on as an empty one, because std::string cannot be built from null. Unlike
  // video_start_camera_by_id(), a missing id is not refused here.
  return guarded(false, [&] { return theEngine().startPreview(camera_id ? camera_id : ""); });
}

void video_stop_preview(void) {
  RECORD("video_stop_preview");
  guardedVoid([] { theEngine().stopPreview(); });
}

// Null means that there is no picture to give out or that copying it failed; neither case sets an
// error text here. The block is released like a decoded frame, with video_free_decoded_frame().
uint8_t* video_take_preview_frame(int32_t* width, int32_t* height, int32_t* byte_length) {
  return guarded<uint8_t*>(nullptr, [&]() -> uint8_t* {
    auto p = theEngine().takePreview();
    return p ? frameOut(*p, width, height, byte_length) : nullptr;
  });
}

uint8_t* video_decode_video_frame(const char* user_id, int32_t* width, int32_t* height,
                                  int32_t* byte_length) {
  // The return type is spelled out because one return gives nullptr and the other a uint8_t*, from
  // which no common type could be deduced.
  return guarded<uint8_t*>(nullptr, [&]() -> uint8_t* {
    if (!user_id || !*user_id) return nullptr;
    auto p = theEngine().decode(user_id);
    return p ? frameOut(*p, width, height, byte_length) : nullptr;
  });
}

// The length is not needed, since free() knows the block's size, and a null frame is accepted.
void video_free_decoded_frame(uint8_t* frame, int32_t /*byte_length*/) {
  std::free(frame);
}

void video_clear_decoder(const char* user_id) {
  RECORD("video_clear_decoder " + arg(user_id));
  guardedVoid([&] {
    if (user_id) theEngine().clearDecoder(user_id);
  });
}

void video_clear_all_decoders(void) {
  RECORD("video_clear_all_decoders");
  guardedVoid([] { theEngine().clearAllDecoders(); });
}

bool video_set_video_quality(uint8_t preset) {
  RECORD("video_set_video_quality " + arg(static_cast<long long>(preset)));
  return guarded(false, [&] {
    if (theEngine().control().setQuality(preset)) return true;
    // The coding control keeps its own error text, while video_get_last_error() reads only the
    // engine's, so the reason is copied over.
    theEngine().setError(theEngine().control().lastError());
    return false;
  });
}

uint8_t video_get_video_quality(void) {
  return guarded<uint8_t>(1, [] { return static_cast<uint8_t>(theEngine().control().quality()); });
}

// Refuses every setting and leaves the current preset as it is. The parameters are used only by
// RECORD, hence the maybe_unused marks for builds where it expands to nothing.
bool video_set_video_custom([[maybe_unused]] uint32_t width, [[maybe_unused]] uint32_t height,
                            [[maybe_unused]] uint32_t fps, [[maybe_unused]] uint32_t bitrate) {
  RECORD("video_set_video_custom " + arg(static_cast<long long>(width)) + " " +
         arg(static_cast<long long>(height)) + " " + arg(static_cast<long long>(fps)) + " " +
         arg(static_cast<long long>(bitrate)));
  return guarded(false, [] {
    theEngine().setError("custom video settings are not taken: choose a quality preset (0 to 3)");
    return false;
  });
}

bool video_set_codec(uint8_t codec) {
  RECORD("video_set_codec " + arg(static_cast<long long>(codec)));
  return guarded(false, [&] {
    if (theEngine().control().setCodec(codec)) return true;
    theEngine().setError(theEngine().control().lastError());
    return false;
  });
}

uint32_t video_get_supported_codecs(void) {
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  // Derived from the same variable that video_get_hw_capabilities() answers from, so the mask and
  // the text agree in a test.
  return guarded<uint32_t>(0, [] { return scriptedMask("MARLUNE_VIDEO_ENCODERS_FILE", "encode"); });
#else
  return guarded<uint32_t>(0, [] { return theEngine().control().encodeMask(); });
#endif
}

uint32_t video_get_decode_mask(void) {
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  return guarded<uint32_t>(0, [] { return scriptedMask("MARLUNE_VIDEO_DECODERS_FILE", "decode"); });
#else
  return guarded<uint32_t>(0, [] { return theEngine().control().decodeMask(); });
#endif
}

char* video_get_video_config(void) {
  return guarded<char*>(
      nullptr, [] { return marlune::native::copyOut(theEngine().control().configText()); });
}

char* video_get_hw_capabilities(void) {
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  return guarded<char*>(nullptr, [] { return scriptedOut("MARLUNE_VIDEO_ENCODERS_FILE"); });
#else
  return guarded<char*>(nullptr, []() -> char* {
    // The probe result is read only once the control is initialized; before that the caller gets
    // null, without an error text.
    if (!theEngine().control().initialized()) return nullptr;
    return marlune::native::copyOut(theEngine().control().probeResult().encoderText());
  });
#endif
}

char* video_get_decoder_capabilities(void) {
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  return guarded<char*>(nullptr, [] { return scriptedOut("MARLUNE_VIDEO_DECODERS_FILE"); });
#else
  return guarded<char*>(nullptr, []() -> char* {
    if (!theEngine().control().initialized()) return nullptr;
    return marlune::native::copyOut(theEngine().control().probeResult().decoderText());
  });
#endif
}

char* video_recv_stats_json(void) {
  return guarded<char*>(nullptr,
                        [] { return marlune::native::copyOut(theEngine().receiveStatsText()); });
}

bool video_start_camera_feed(void) {
  RECORD("video_start_camera_feed");
  return guarded(false, [] { return theEngine().startFeed(); });
}

bool video_camera_feed_frame(uint8_t* rgba, int32_t byte_length, uint32_t width, uint32_t height,
                             uint8_t keyframe) {
  // Any nonzero keyframe value counts as true. The picture's length and dimensions are passed on
  // as given, and a false result reports both a refusal and an exception.
  return guarded(false,
                 [&] { return theEngine().feed(rgba, byte_length, width, height, keyframe != 0); });
}

void video_stop_camera_feed(void) {
  RECORD("video_stop_camera_feed");
  guardedVoid([] { theEngine().stopFeed(); });
}

char* video_list_cameras(void) {
  RECORD("video_list_cameras");
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  return guarded<char*>(nullptr, [] { return scriptedOut("MARLUNE_VIDEO_CAMERAS_FILE"); });
#else
  return guarded<char*>(
      nullptr, [] { return marlune::native::copyOut(camerasText(theEngine().cameras())); });
#endif
}

char* video_list_monitors(void) {
  RECORD("video_list_monitors");
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  return guarded<char*>(nullptr, [] { return scriptedOut("MARLUNE_VIDEO_MONITORS_FILE"); });
#else
  // The list comes from a free function, so this call needs no earlier video_init(); the engine is
  // touched here only to store the text of an exception.
  return guarded<char*>(nullptr,
                        [] { return marlune::native::copyOut(monitorsText(listMonitors())); });
#endif
}

char* video_list_windows(void) {
  RECORD("video_list_windows");
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  return guarded<char*>(nullptr, [] { return scriptedOut("MARLUNE_VIDEO_WINDOWS_FILE"); });
#else
  return guarded<char*>(nullptr,
                        [] { return marlune::native::copyOut(windowsText(listWindows())); });
#endif
}

char* video_list_processes(void) {
  RECORD("video_list_processes");
#if defined(MARLUNE_VIDEO_TEXTS_FROM_FILES)
  return guarded<char*>(nullptr, [] { return scriptedOut("MARLUNE_VIDEO_PROCESSES_FILE"); });
#else
  return guarded<char*>(nullptr,
                        [] { return marlune::native::copyOut(processesText(listProcesses())); });
#endif
}

}  // extern "C"
