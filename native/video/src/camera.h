// Cameras: V4L2 devices through libv4l2 (which converts YUYV and MJPEG with
// libv4lconvert), and the synthetic camera of the test builds.
#pragma once

#include "capture.h"

#include <functional>
#include <string>
#include <vector>

namespace marlune::video::engine {

struct CameraFormat {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::string pixelFormat;  // the FourCC, e.g. "YUYV", "MJPG"
};

struct CameraInfo {
  std::string id;  // the device path
  std::string name;
  std::vector<CameraFormat> formats;
};

// The capture devices among <dir>/video*, in name order.
std::vector<CameraInfo> listV4l2Cameras(const std::string& dir = "/dev");

// The failure text for a device that would not open (by errno).
std::string cameraOpenErrorText(const std::string& id, int error);

// Opens and starts a V4L2 camera; throws CaptureError saying why it cannot.
std::unique_ptr<CaptureSource> openV4l2Camera(const std::string& id, const CaptureRequest& request,
                                              CaptureSinks sinks);

// The synthetic camera: moving bars with the frame counter, at the request's
// size and rate.
inline constexpr const char* kSyntheticCameraId = "synthetic:0";
inline constexpr const char* kSyntheticCameraName = "Synthetic camera";
std::unique_ptr<CaptureSource> openSyntheticCamera(const CaptureRequest& request,
                                                   CaptureSinks sinks);

// Camera permission: 1 when a device exists but none may be opened, 2 inside a
// Flatpak or Snap sandbox that shows no device, 0 otherwise.
struct PermissionProbe {
  std::string dir = "/dev";
  bool sandboxed = false;
  std::function<bool(const std::string& path)> mayOpen;
};
PermissionProbe systemPermissionProbe();
int cameraPermission(const PermissionProbe& probe);

// The JSON camera list.
std::string camerasText(const std::vector<CameraInfo>& cameras);

}  // namespace marlune::video::engine
