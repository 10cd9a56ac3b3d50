#pragma once

#include "core/services/voice/video_types.h"
#include "core/utils/secret_bytes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marlune::api {
struct VideoEngineReport;
}

namespace marlune::voice {

enum class VideoInitStatus { notInitialized, loading, ready, dllNotFound, initFailed };

// The one binding to libmarlune_video.so per interface (the main window's, and
// one in each pop-out window): finds and opens the library, binds its required
// functions, the liveness group (all or none) and the optional ones, and wraps
// each one. No wrapper throws for a missing library or function; a list or probe
// text that cannot be read throws VideoTextError after the text went back to
// the engine.
class VideoFFI {
 public:
  static constexpr const char* kLibraryName = "libmarlune_video.so";
  static constexpr const char* kTag = "VideoFFI";
  static constexpr std::size_t kFingerprintSize = 48;
  static constexpr std::size_t kKeySize = 32;

  // Resolves a symbol name to its address, or null (tests replace functions).
  using Resolver = std::function<void*(const char*)>;

  // The engine search paths (see engineSearchPaths).
  VideoFFI();
  // Tries exactly these candidates, in order (tests).
  explicit VideoFFI(std::vector<std::string> candidates);
  // Binds through `resolve` as if a library had opened (tests).
  explicit VideoFFI(const Resolver& resolve);
  ~VideoFFI();
  VideoFFI(const VideoFFI&) = delete;
  VideoFFI& operator=(const VideoFFI&) = delete;

  bool isLoaded() const { return loaded_; }
  bool isInitialized() const { return initialized_; }
  VideoInitStatus status() const { return status_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const QStringList& searchedPaths() const { return searchedPaths_; }
  bool supportsPreview() const;

  bool init();
  std::optional<QString> getLastError();
  std::optional<QString> rawCapabilitiesJson();
  bool connect(const QString& endpoint, const QString& channelId, const QString& userId,
               const QString& token, ByteView fingerprint);
  void disconnect();
  bool startVideo();
  void stopVideo();
  bool startCameraById(const QString& cameraId);
  bool startScreenByTarget(ScreenTargetKind kind, std::int64_t target);
  void stopScreenShare();
  bool setChannelKey(std::optional<ByteView> key);
  void setStageMode(bool on);
  void setCaptureOrientation(int code);
  bool setVideoQuality(VideoQuality quality);
  VideoQuality getVideoQuality();
  bool setCodec(VideoCodecType codec);
  std::set<VideoCodecType> getSupportedCodecs();
  std::optional<QString> getVideoConfig();
  std::optional<HwCapabilities> getCapabilities();
  std::vector<CameraDevice> listCameras();
  std::vector<MonitorInfo> listMonitors();
  std::vector<WindowInfo> listWindows();
  std::vector<ProcessInfo> listProcesses();
  std::optional<QString> takeLastCaptureError();
  CameraPermissionLinux checkCameraPermissionLinux();
  bool isConnectionLost();
  bool rebindTransport();
  bool startPreview(const std::optional<QString>& cameraId);
  void stopPreview();
  // The newest frame of a sender; `reuse` is filled when its length matches.
  std::optional<DecodedVideoFrame> decodeVideoFrame(const QString& userId,
                                                    std::vector<std::uint8_t>* reuse = nullptr);
  std::optional<DecodedVideoFrame> takePreviewFrame();

  // What a voice join announces: the masks and the configuration text; none
  // without a library.
  std::optional<api::VideoEngineReport> engineReport();

  struct Functions;

 private:
  void load(const std::vector<std::string>& candidates);
  void bind(const Resolver& resolve);
  void failLoad(const std::exception& e);
  // Copies a library string and hands it back; none for a null pointer.
  std::optional<QString> take(char* text);
  std::optional<DecodedVideoFrame> frameFrom(std::uint8_t* pixels, std::int32_t width,
                                             std::int32_t height, std::int32_t length,
                                             std::vector<std::uint8_t>* reuse);

  bool loaded_ = false;
  bool initialized_ = false;
  VideoInitStatus status_ = VideoInitStatus::notInitialized;
  std::optional<QString> errorMessage_;
  QStringList searchedPaths_;
  std::unique_ptr<Functions> fn_;
};

// This interface's binding, made (and the library loaded) on the first call.
VideoFFI& getVideoFFI();

}  // namespace marlune::voice
