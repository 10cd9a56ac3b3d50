/*
 * Binds the video engine's C functions at run time and wraps each in a call that answers a fixed
 * value when the library or an optional function is absent. Construction opens the library, fills
 * the function table and only then sets loaded_; a failure is kept as status and error text
 * instead of being thrown. After that, init must succeed before the status becomes ready. Strings
 * from the engine pass through take and pixel buffers through frameFrom, which copy the data and
 * hand the memory back to the engine.
 */
#include "core/services/voice/video_ffi.h"

#include "core/services/api/ops/grpc_client_voice_types.h"
#include "core/services/voice/native_library.h"
#include "core/utils/log.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace marlune::voice {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

const QString kVideoTagText = QString::fromLatin1(VideoFFI::kTag);

void logVideoInfo(const QString& message) {
  log(message, kVideoTagText);
}
void logVideoError(const QString& message) {
  log(message, kVideoTagText, {.level = LogLevels::kError});
}

// Returns an owning string. Callers keep it in a named variable, because the pointer from c_str()
// must stay valid for the whole engine call.
std::string videoUtf8(const QString& text) {
  return text.toUtf8().toStdString();
}

// Views a typed function pointer as a plain address cell, so that one binding routine can fill
// every entry whatever its signature.
template <typename F>
void** videoSlot(F*& fn) {
  return reinterpret_cast<void**>(&fn);
}

}  // namespace

// The engine's entry points, all null until bind fills them. The compiler cannot check these
// signatures against the library, so a changed engine function must be changed here by hand too.
// Returned char pointers go back through videoFreeString and returned pixel buffers through
// videoFreeDecodedFrame.
struct VideoFFI::Functions {
  // Required.
  bool (*videoInit)() = nullptr;
  bool (*videoConnect)(const char*, const char*, const char*, const char*, const u8*) = nullptr;
  void (*videoDisconnect)() = nullptr;
  char* (*videoGetLastError)() = nullptr;
  void (*videoFreeString)(char*) = nullptr;
  bool (*videoStartVideo)() = nullptr;
  void (*videoStopVideo)() = nullptr;
  void (*videoStopScreenShare)() = nullptr;
  bool (*videoIsVideoEnabled)() = nullptr;
  bool (*videoIsScreenSharing)() = nullptr;
  u8* (*videoDecodeVideoFrame)(const char*, i32*, i32*, i32*) = nullptr;
  void (*videoFreeDecodedFrame)(u8*, i32) = nullptr;
  void (*videoClearDecoder)(const char*) = nullptr;
  void (*videoClearAllDecoders)() = nullptr;
  bool (*videoSetVideoQuality)(u8) = nullptr;
  u8 (*videoGetVideoQuality)() = nullptr;
  char* (*videoGetVideoConfig)() = nullptr;
  char* (*videoGetHwCapabilities)() = nullptr;
  char* (*videoGetDecoderCapabilities)() = nullptr;
  char* (*videoListCameras)() = nullptr;
  char* (*videoListMonitors)() = nullptr;
  char* (*videoListWindows)() = nullptr;
  bool (*videoStartCameraById)(const char*) = nullptr;
  bool (*videoStartScreenByTarget)(u8, i64) = nullptr;
  // The liveness group: all three or none.
  bool (*isConnected)() = nullptr;
  bool (*isConnectionLost)() = nullptr;
  bool (*rebindTransport)() = nullptr;
  // Optional, each by itself.
  bool (*setChannelKey)(const u8*) = nullptr;
  void (*setStageMode)(bool) = nullptr;
  void (*setCaptureOrientation)(i32) = nullptr;
  bool (*setCodec)(u8) = nullptr;
  u32 (*getSupportedCodecs)() = nullptr;
  char* (*getLastCaptureError)() = nullptr;
  i32 (*checkCameraPermissionLinux)() = nullptr;
  u32 (*getDecodeMask)() = nullptr;
  bool (*startPreview)(const char*) = nullptr;
  void (*stopPreview)() = nullptr;
  u8* (*takePreviewFrame)(i32*, i32*, i32*) = nullptr;
  char* (*listProcesses)() = nullptr;
};

VideoFFI::VideoFFI() : fn_(std::make_unique<Functions>()) {
  // Two things can throw here: resolving the executable's path, and a required symbol that is
  // missing. Both end in failLoad, so the object can still be used and answers its fallback
  // values.
  try {
    load(voice::engineSearchPaths(kLibraryName));
  } catch (const std::exception& e) {
    failLoad(e);
  }
}

VideoFFI::VideoFFI(std::vector<std::string> candidates) : fn_(std::make_unique<Functions>()) {
  try {
    load(candidates);
  } catch (const std::exception& e) {
    failLoad(e);
  }
}

// Binds through the given resolver without opening a library, so searchedPaths_ stays empty. A
// resolver that returns null for a required name leads to failLoad like a real library would.
VideoFFI::VideoFFI(const Resolver& resolve) : fn_(std::make_unique<Functions>()) {
  status_ = VideoInitStatus::loading;
  try {
    bind(resolve);
    loaded_ = true;
    status_ = VideoInitStatus::notInitialized;
  } catch (const std::exception& e) {
    failLoad(e);
  }
}

// The engine's threads outlive any unload: the library stays open.
VideoFFI::~VideoFFI() = default;

// bind fills the table entry by entry and may throw halfway, so the whole table is reset.
// Otherwise an optional function bound before the failure would still look present to
// supportsPreview or a null check.
void VideoFFI::failLoad(const std::exception& e) {
  loaded_ = false;
  *fn_ = Functions{};
  status_ = VideoInitStatus::dllNotFound;
  errorMessage_ = QStringLiteral("Failed to load video library: ") + QString::fromUtf8(e.what());
  logVideoError(*errorMessage_);
}

void VideoFFI::load(const std::vector<std::string>& candidates) {
  status_ = VideoInitStatus::loading;
  searchedPaths_.clear();
  auto opened = voice::openFirst(candidates, kVideoTagText, QStringLiteral("video"), false);
  searchedPaths_ = opened.searchedPaths;
  // No candidate opened: this is reported with the list of paths and without an exception, so the
  // text differs from the one failLoad writes for a library that opened but did not bind.
  if (opened.handle == nullptr) {
    status_ = VideoInitStatus::dllNotFound;
    errorMessage_ = voice::notFoundText(QStringLiteral("marlune_video"), searchedPaths_);
    logVideoError(*errorMessage_);
    return;
  }
  void* handle = opened.handle;
  // The handle is not stored, as nothing closes the library; the bound addresses stay valid for
  // the life of the process.
  bind([handle](const char* name) { return dlsym(handle, name); });
  // Set only after bind returned, which gives the rule the wrappers rest on: when loaded_ is true,
  // every required pointer is set. Optional ones still need their own null check.
  loaded_ = true;
  status_ = VideoInitStatus::notInitialized;
}

// Resolves every name once. The first missing required symbol throws and ends the binding, while a
// missing optional one leaves its cell null. A new required entry therefore makes every library
// without it unusable as a whole.
void VideoFFI::bind(const Resolver& resolve) {
  Functions& f = *fn_;
  auto required = [&](const char* name, void** cell) {
    void* address = resolve(name);
    if (address == nullptr) {
      throw voice::MissingSymbol(std::string("undefined symbol: ") + name);
    }
    *cell = address;
  };
  auto optional = [&](const char* name, void** cell) { *cell = resolve(name); };
  // Asks the resolver for the name and drops the answer, so a missing symbol has no effect.
  auto lookupOnly = [&](const char* name) { (void)resolve(name); };

  required("video_init", videoSlot(f.videoInit));
  required("video_connect", videoSlot(f.videoConnect));
  required("video_disconnect", videoSlot(f.videoDisconnect));
  required("video_get_last_error", videoSlot(f.videoGetLastError));
  required("video_free_string", videoSlot(f.videoFreeString));
  required("video_start_video", videoSlot(f.videoStartVideo));
  required("video_stop_video", videoSlot(f.videoStopVideo));
  required("video_stop_screen_share", videoSlot(f.videoStopScreenShare));
  required("video_is_video_enabled", videoSlot(f.videoIsVideoEnabled));
  required("video_is_screen_sharing", videoSlot(f.videoIsScreenSharing));
  {
    void* connected = resolve("video_is_connected");
    void* lost = resolve("video_is_connection_lost");
    void* rebind = resolve("video_rebind_transport");
    // The cells are written only when all three were found. An engine with two of them is treated
    // like one with none, and isConnectionLost and rebindTransport then answer false.
    if (connected != nullptr && lost != nullptr && rebind != nullptr) {
      *videoSlot(f.isConnected) = connected;
      *videoSlot(f.isConnectionLost) = lost;
      *videoSlot(f.rebindTransport) = rebind;
    }
  }
  required("video_decode_video_frame", videoSlot(f.videoDecodeVideoFrame));
  required("video_free_decoded_frame", videoSlot(f.videoFreeDecodedFrame));
  required("video_clear_decoder", videoSlot(f.videoClearDecoder));
  required("video_clear_all_decoders", videoSlot(f.videoClearAllDecoders));
  required("video_set_video_quality", videoSlot(f.videoSetVideoQuality));
  required("video_get_video_quality", videoSlot(f.videoGetVideoQuality));
  required("video_get_video_config", videoSlot(f.videoGetVideoConfig));
  optional("video_set_channel_key", videoSlot(f.setChannelKey));
  optional("video_set_stage_mode", videoSlot(f.setStageMode));
  optional("video_set_capture_orientation", videoSlot(f.setCaptureOrientation));
  lookupOnly("video_set_video_custom");
  optional("video_set_codec", videoSlot(f.setCodec));
  optional("video_get_supported_codecs", videoSlot(f.getSupportedCodecs));
  lookupOnly("video_start_camera_feed");
  lookupOnly("video_camera_feed_frame");
  lookupOnly("video_stop_camera_feed");
  required("video_get_hw_capabilities", videoSlot(f.videoGetHwCapabilities));
  required("video_get_decoder_capabilities", videoSlot(f.videoGetDecoderCapabilities));
  optional("video_get_last_capture_error", videoSlot(f.getLastCaptureError));
  lookupOnly("video_recv_stats_json");
  optional("video_check_camera_permission_linux", videoSlot(f.checkCameraPermissionLinux));
  optional("video_get_decode_mask", videoSlot(f.getDecodeMask));
  required("video_list_cameras", videoSlot(f.videoListCameras));
  required("video_list_monitors", videoSlot(f.videoListMonitors));
  required("video_list_windows", videoSlot(f.videoListWindows));
  required("video_start_camera_by_id", videoSlot(f.videoStartCameraById));
  required("video_start_screen_by_target", videoSlot(f.videoStartScreenByTarget));
  optional("video_start_preview", videoSlot(f.startPreview));
  optional("video_stop_preview", videoSlot(f.stopPreview));
  optional("video_take_preview_frame", videoSlot(f.takePreviewFrame));
  optional("video_list_processes", videoSlot(f.listProcesses));
}

// Each preview function is bound by itself, so all three are checked together. No loaded_ check is
// needed, because a failed load leaves the table empty.
bool VideoFFI::supportsPreview() const {
  return fn_->startPreview != nullptr && fn_->stopPreview != nullptr &&
         fn_->takePreviewFrame != nullptr;
}

// Takes over an engine string. A null pointer gives none, whereas an empty string gives an empty
// text, so callers can tell the two apart.
std::optional<QString> VideoFFI::take(char* text) {
  if (text == nullptr) {
    return std::nullopt;
  }
  // The copy must come first, because the pointer is no longer valid once the engine has freed it.
  const QByteArray copy(text);
  fn_->videoFreeString(text);
  return QString::fromUtf8(copy);
}

// Can be called repeatedly: after a success it only confirms the status, and after a failed
// attempt it calls the engine again. Without a library it returns false and leaves the load
// failure's status and message in place.
bool VideoFFI::init() {
  if (initialized_) {
    status_ = VideoInitStatus::ready;
    return true;
  }
  if (!loaded_) {
    logVideoError(QStringLiteral("Cannot initialize video: DLL not loaded. Error: ") +
                  errorMessage_.value_or(QString()));
    return false;
  }
  initialized_ = fn_->videoInit();
  if (initialized_) {
    status_ = VideoInitStatus::ready;
    logVideoInfo(QStringLiteral("Video system initialized successfully"));
    // Only for the log; the result of init does not depend on it.
    if (auto raw = rawCapabilitiesJson()) {
      logVideoInfo(QStringLiteral("Video probe capabilities: ") + *raw);
    }
  } else {
    status_ = VideoInitStatus::initFailed;
    // Reads the engine's own text, since loaded_ is true here. The text replaces any earlier
    // errorMessage_.
    errorMessage_ = getLastError().value_or(QStringLiteral("Unknown initialization error"));
    logVideoError(QStringLiteral("Video initialization failed: ") + *errorMessage_);
  }
  return initialized_;
}

std::optional<QString> VideoFFI::getLastError() {
  if (!loaded_) {
    // Without a library there is no engine to ask, so the stored load error is the answer.
    return errorMessage_;
  }
  return take(fn_->videoGetLastError());
}

// Joins the two probe texts without parsing them, so the result is valid JSON only if both texts
// are. An encoder text of {"a":1} and no decoder text give
// {"encode_raw":{"a":1},"decode_raw":null}.
std::optional<QString> VideoFFI::rawCapabilitiesJson() {
  if (!loaded_) {
    return std::nullopt;
  }
  const auto encoder = take(fn_->videoGetHwCapabilities());
  const auto decoder = take(fn_->videoGetDecoderCapabilities());
  if (!encoder && !decoder) {
    return std::nullopt;
  }
  return QStringLiteral("{\"encode_raw\":") + encoder.value_or(QStringLiteral("null")) +
         QStringLiteral(",\"decode_raw\":") + decoder.value_or(QStringLiteral("null")) +
         QLatin1Char('}');
}

// False means either that no library is loaded or that the engine refused; getLastError gives the
// text in both cases.
bool VideoFFI::connect(const QString& endpoint, const QString& channelId, const QString& userId,
                       const QString& token, ByteView fingerprint) {
  if (!loaded_) {
    return false;
  }
  const std::string e = videoUtf8(endpoint), c = videoUtf8(channelId), u = videoUtf8(userId),
                    t = videoUtf8(token);
  // The engine receives a bare pointer without a length, so the buffer has kFingerprintSize bytes
  // whatever the size of the view, and the copy is bounded by the smaller of the two.
  std::array<u8, kFingerprintSize> print{};
  std::memcpy(print.data(), fingerprint.data(), std::min(fingerprint.size(), kFingerprintSize));
  return fn_->videoConnect(e.c_str(), c.c_str(), u.c_str(), t.c_str(), print.data());
}

void VideoFFI::disconnect() {
  if (loaded_) {
    fn_->videoDisconnect();
  }
}

bool VideoFFI::startVideo() {
  // The order matters: loaded_ is tested first, so a null pointer is never called.
  return loaded_ && fn_->videoStartVideo();
}

void VideoFFI::stopVideo() {
  if (loaded_) {
    fn_->videoStopVideo();
  }
}

bool VideoFFI::startCameraById(const QString& cameraId) {
  if (!loaded_) {
    return false;
  }
  const std::string id = videoUtf8(cameraId);
  return fn_->videoStartCameraById(id.c_str());
}

bool VideoFFI::startScreenByTarget(ScreenTargetKind kind, std::int64_t target) {
  // The enum's number goes to the engine as it is, so renumbering ScreenTargetKind would change
  // what gets captured.
  return loaded_ && fn_->videoStartScreenByTarget(static_cast<u8>(kind), target);
}

void VideoFFI::stopScreenShare() {
  if (loaded_) {
    fn_->videoStopScreenShare();
  }
}

// Returns false when the engine has no such function, so the caller can tell that no key was set.
// An absent key is passed on as a null pointer, which is different from not calling at all.
bool VideoFFI::setChannelKey(std::optional<ByteView> key) {
  if (!loaded_ || fn_->setChannelKey == nullptr) {
    return false;
  }
  if (!key) {
    return fn_->setChannelKey(nullptr);
  }
  // This copy has the fixed size that the engine's pointer argument implies and exists only for
  // the duration of the call.
  SecretBytes buffer(kKeySize, 0);
  std::memcpy(buffer.data(), key->data(), std::min(key->size(), kKeySize));
  return fn_->setChannelKey(buffer.data());
}

void VideoFFI::setStageMode(bool on) {
  // Without the function the request is dropped silently; unlike setChannelKey, this gives the
  // caller no sign of it.
  if (loaded_ && fn_->setStageMode != nullptr) {
    fn_->setStageMode(on);
  }
}

void VideoFFI::setCaptureOrientation(int code) {
  if (loaded_ && fn_->setCaptureOrientation != nullptr) {
    fn_->setCaptureOrientation(static_cast<i32>(code));
  }
}

bool VideoFFI::setVideoQuality(VideoQuality quality) {
  return loaded_ && fn_->videoSetVideoQuality(static_cast<u8>(quality));
}

VideoQuality VideoFFI::getVideoQuality() {
  // The engine's number is mapped back to the enum; medium is the answer while no library is
  // loaded.
  return loaded_ ? videoQualityFromValue(fn_->videoGetVideoQuality()) : VideoQuality::medium;
}

bool VideoFFI::setCodec(VideoCodecType codec) {
  return loaded_ && fn_->setCodec != nullptr && fn_->setCodec(static_cast<u8>(codec));
}

// A codec counts only if the engine can both encode and decode it, so the two masks are
// intersected: 5 to encode and 4 to decode leave 4. An engine that cannot report its encoders is
// taken to have H.264 alone.
std::set<VideoCodecType> VideoFFI::getSupportedCodecs() {
  if (!loaded_ || fn_->getSupportedCodecs == nullptr) {
    return {VideoCodecType::h264};
  }
  const u32 encodeMask = fn_->getSupportedCodecs();
  // The direct query comes first, as it needs no probe text to be parsed. If neither source gives
  // a mask, 1 stays: an encode mask of 5 then leaves 5 & 1 = 1. Exceptions from getCapabilities
  // are not caught here and reach the caller.
  u32 decodeMask = 1;
  if (fn_->getDecodeMask != nullptr) {
    decodeMask = fn_->getDecodeMask();
  } else if (auto caps = getCapabilities()) {
    decodeMask = caps->decodeMask();
  }
  return videoCodecsFromBitmask(encodeMask & decodeMask);
}

std::optional<QString> VideoFFI::getVideoConfig() {
  return loaded_ ? take(fn_->videoGetVideoConfig()) : std::nullopt;
}

std::optional<HwCapabilities> VideoFFI::getCapabilities() {
  if (!loaded_) {
    return std::nullopt;
  }
  // Both texts are copied and handed back before the parsing starts, so an exception from the
  // parser cannot leak an engine string.
  const auto encoder = take(fn_->videoGetHwCapabilities());
  const auto decoder = take(fn_->videoGetDecoderCapabilities());
  return capabilitiesFromProbes(encoder, decoder);
}

std::vector<CameraDevice> VideoFFI::listCameras() {
  // take hands the engine's text back before the parser sees the copy. The monitor, window and
  // process lists work the same way, and all of them are empty without a library.
  return loaded_ ? parseCameraList(take(fn_->videoListCameras())) : std::vector<CameraDevice>{};
}

std::vector<MonitorInfo> VideoFFI::listMonitors() {
  return loaded_ ? parseMonitorList(take(fn_->videoListMonitors())) : std::vector<MonitorInfo>{};
}

std::vector<WindowInfo> VideoFFI::listWindows() {
  return loaded_ ? parseWindowList(take(fn_->videoListWindows())) : std::vector<WindowInfo>{};
}

std::vector<ProcessInfo> VideoFFI::listProcesses() {
  if (!loaded_ || fn_->listProcesses == nullptr) {
    return {};
  }
  return parseProcessList(take(fn_->listProcesses()));
}

// None covers three cases that the caller cannot tell apart: no library, no such function, and a
// null pointer from the engine.
std::optional<QString> VideoFFI::takeLastCaptureError() {
  if (!loaded_ || fn_->getLastCaptureError == nullptr) {
    return std::nullopt;
  }
  return take(fn_->getLastCaptureError());
}

CameraPermissionLinux VideoFFI::checkCameraPermissionLinux() {
  if (!loaded_ || fn_->checkCameraPermissionLinux == nullptr) {
    // An engine that has no such check reports granted, so its absence does not keep a caller from
    // trying the camera.
    return CameraPermissionLinux::granted;
  }
  return cameraPermissionFromCode(fn_->checkCameraPermissionLinux());
}

bool VideoFFI::isConnectionLost() {
  // An engine without the liveness group never reports a loss, so false does not prove that the
  // connection is alive.
  return loaded_ && fn_->isConnectionLost != nullptr && fn_->isConnectionLost();
}

bool VideoFFI::rebindTransport() {
  return loaded_ && fn_->rebindTransport != nullptr && fn_->rebindTransport();
}

bool VideoFFI::startPreview(const std::optional<QString>& cameraId) {
  if (!loaded_ || fn_->startPreview == nullptr) {
    return false;
  }
  // An empty id is treated like a missing one: both reach the engine as a null pointer, never as
  // an empty string.
  const bool named = cameraId.has_value() && !cameraId->isEmpty();
  const std::string id = named ? videoUtf8(*cameraId) : std::string();
  return fn_->startPreview(named ? id.c_str() : nullptr);
}

void VideoFFI::stopPreview() {
  if (loaded_ && fn_->stopPreview != nullptr) {
    fn_->stopPreview();
  }
}

// Takes ownership of pixels: every path after the null check frees them exactly once, with the
// length the engine gave. Callers must not touch the pointer afterwards.
std::optional<DecodedVideoFrame> VideoFFI::frameFrom(u8* pixels, i32 width, i32 height, i32 length,
                                                     std::vector<std::uint8_t>* reuse) {
  if (pixels == nullptr) {
    return std::nullopt;
  }
  // Unusable dimensions or an empty buffer give no frame, but the memory still has to go back. The
  // test on length also keeps a negative value from becoming a huge size below.
  if (width < 1 || height < 1 || length <= 0) {
    fn_->videoFreeDecodedFrame(pixels, length);
    return std::nullopt;
  }
  DecodedVideoFrame frame;
  frame.width = width;
  frame.height = height;
  const auto size = static_cast<std::size_t>(length);
  // Only an exact match is reused: for a frame of 4000 bytes, a vector of 4000 is moved into the
  // frame without a new allocation, while one of 3999 is left untouched. After a move the caller's
  // vector no longer holds the buffer, so the caller must supply one again for the next frame.
  if (reuse != nullptr && reuse->size() == size) {
    frame.bytes = std::move(*reuse);
  } else {
    frame.bytes.resize(size);
  }
  std::memcpy(frame.bytes.data(), pixels, size);
  fn_->videoFreeDecodedFrame(pixels, length);
  return frame;
}

std::optional<DecodedVideoFrame> VideoFFI::decodeVideoFrame(const QString& userId,
                                                            std::vector<std::uint8_t>* reuse) {
  if (!loaded_) {
    return std::nullopt;
  }
  const std::string id = videoUtf8(userId);
  // Starting at zero means that a buffer returned without its dimensions written is refused and
  // freed by frameFrom.
  i32 width = 0, height = 0, length = 0;
  u8* pixels = fn_->videoDecodeVideoFrame(id.c_str(), &width, &height, &length);
  return frameFrom(pixels, width, height, length, reuse);
}

std::optional<DecodedVideoFrame> VideoFFI::takePreviewFrame() {
  if (!loaded_ || fn_->takePreviewFrame == nullptr) {
    return std::nullopt;
  }
  i32 width = 0, height = 0, length = 0;
  u8* pixels = fn_->takePreviewFrame(&width, &height, &length);
  // No buffer is passed for reuse, so each preview frame allocates its own.
  return frameFrom(pixels, width, height, length, nullptr);
}

// Collects the codec masks and the configuration text in one report, with none only when no
// library is loaded. The masks stay separate here, while getSupportedCodecs intersects them.
std::optional<api::VideoEngineReport> VideoFFI::engineReport() {
  if (!loaded_) {
    return std::nullopt;
  }
  api::VideoEngineReport report;
  // Mask 1 stands in for an engine that cannot answer, for encoding here and for decoding below.
  report.encodeMask = fn_->getSupportedCodecs != nullptr ? fn_->getSupportedCodecs() : 1;
  if (fn_->getDecodeMask != nullptr) {
    report.decodeMask = fn_->getDecodeMask();
  } else {
    // An unreadable probe text costs only the decode mask, which falls back to 1; the report is
    // still delivered.
    try {
      const auto caps = getCapabilities();
      report.decodeMask = caps ? caps->decodeMask() : 1;
    } catch (const VideoTextError& e) {
      log(QStringLiteral("Video probe text unreadable"), kVideoTagText, {.error = errorText(e)});
      report.decodeMask = 1;
    }
  }
  report.videoConfig = getVideoConfig();
  return report;
}

// The first call loads the library, and the language makes that initialization safe when several
// threads arrive at once. A failed load still yields an object, whose status and error text tell
// what happened.
VideoFFI& getVideoFFI() {
  // Never destroyed: the engine lives until the process ends.
  static VideoFFI* instance = new VideoFFI();
  return *instance;
}

}  // namespace marlune::voice
