// The process-wide video engine behind the C interface: coding settings and
// the probe, the media path, the camera, screen and preview captures, the
// local picture and the frames shared with pop-out windows.
#pragma once

#include "camera.h"
#include "capture.h"
#include "marlune/video_coding.h"
#include "marlune/video_media.h"
#include "popout_slots.h"
#include "screen.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace marlune::video::engine {

struct EngineOptions {
  // Lists the synthetic camera after the V4L2 ones (test builds).
  bool syntheticCamera = false;
  ProbeOptions probe;
  std::string deviceDir = "/dev";
};

struct ConnectParams {
  std::string endpoint, channelId, userId, token;
  std::array<std::uint8_t, 48> fingerprint{};
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs the probe (once) and opens the slots for pop-out windows.
  bool init();
  bool initialized() const { return initialized_; }
  // Removes the slots for pop-out windows (the process ends).
  void endSlots();

  bool connect(const ConnectParams& params);
  void disconnect();
  std::optional<std::string> lastError() const;
  void setError(std::string text);
  bool isConnected() const;
  bool isConnectionLost() const;
  bool rebind();
  bool setChannelKey(const std::uint8_t* key);
  void setStageMode(bool on);

  // Camera and screen; false with the reason as the capture error.
  bool startCamera(const std::string& id);  // empty: the default camera
  void stopCamera();
  bool startScreen(std::uint8_t kind, std::int64_t handle);
  void stopScreen();
  bool cameraOn() const;
  bool screenOn() const;
  void setOrientation(std::int32_t code);
  std::optional<std::string> takeCaptureError();
  void setCaptureErrorText(std::string text) { setCaptureError(std::move(text)); }
  // Pictures fed by the caller in place of a camera.
  bool startFeed();
  bool feed(const std::uint8_t* rgba, std::int32_t length, std::uint32_t width,
            std::uint32_t height, bool keyframe);
  void stopFeed();

  bool startPreview(const std::string& id);
  void stopPreview();
  std::optional<Picture> takePreview();

  // The newest frame of a sender not yet given out: the local picture for the
  // own id while the camera (or a share) runs, a pop-out's parent's frames
  // before init, else the media path's.
  std::optional<Picture> decode(const std::string& userId);
  void clearDecoder(const std::string& userId);
  void clearAllDecoders();

  CodingControl& control() { return control_; }
  std::vector<CameraInfo> cameras() const;
  int cameraPermission() const;
  std::string receiveStatsText() const;

 private:
  struct Stored {
    std::uint64_t generation = 0;
    Picture picture;
  };

  std::unique_ptr<CaptureSource> openCamera(const std::string& id, const CaptureSinks& sinks);
  CaptureRequest request() const;
  CaptureSinks sessionSinks();
  void onLocalPicture(Picture&& picture, std::uint64_t micros);
  void onCaptureFailed(const std::string& text);
  void setCaptureError(std::string text);
  void pull(const std::string& userId);
  void updateSubscriptions();
  std::optional<std::pair<std::uint64_t, Picture>> forPopout(const std::string& userId,
                                                             std::uint64_t after);
  void publishLoop();

  EngineOptions options_;
  CodingControl control_;
  std::unique_ptr<VideoMediaPath> media_;
  std::atomic<bool> initialized_{false};

  // Controls (not taken by capture threads).
  mutable std::mutex controlMutex_;
  std::unique_ptr<CaptureSource> session_;
  enum class SessionKind { None, Camera, Screen, Feed } sessionKind_ = SessionKind::None;
  std::string cameraId_;
  std::unique_ptr<CaptureSource> preview_;
  bool previewOn_ = false;
  std::atomic<bool> previewMirrorsSession_{false};
  std::string previewId_;
  std::int32_t orientation_ = kOrientationLandscape;
  std::string localUser_;
  std::set<std::string> subscribed_;
  std::vector<std::string> sentSubscriptions_;

  // Pictures and texts (taken by capture threads too).
  mutable std::mutex frameMutex_;
  std::optional<std::string> lastError_;
  std::optional<std::string> captureError_;
  Stored local_;
  std::uint64_t localTaken_ = 0;
  Stored preview_picture_;
  std::uint64_t previewTaken_ = 0;
  std::map<std::string, Stored> received_;
  std::map<std::string, std::uint64_t> decodeTaken_;
  std::uint64_t generation_ = 0;

  // Pop-out side: the parent's frames.
  std::mutex readerMutex_;
  std::unique_ptr<SlotReader> reader_;

  // Main side: the slots and their thread.
  std::unique_ptr<SlotPublisher> publisher_;
  std::thread publishThread_;
  std::mutex publishMutex_;
  std::condition_variable publishWake_;
  bool publishStop_ = false;
};

}  // namespace marlune::video::engine
