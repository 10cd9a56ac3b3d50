// Screen sources on X11: monitors from XRandR, windows from the EWMH client list
// (or the mapped top-level windows without a window manager), captured with
// XShm (a monitor) and XComposite (a window). Native Wayland windows are not
// reachable through X11 handles.
#pragma once

#include "capture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace marlune::video::engine {

struct MonitorInfo {
  int index = 0;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
  std::int64_t handle = 0;  // the RandR output
};

struct WindowInfo {
  int index = 0;
  std::string title;
  std::string processName;
  std::int64_t handle = 0;  // the X window id
  int width = 0, height = 0;
};

// Both empty without an X display (DISPLAY unset or not reachable).
std::vector<MonitorInfo> listMonitors();
std::vector<WindowInfo> listWindows();
// The command name of a process ("comm"), empty when unknown.
std::string processName(int pid, const std::string& procDir = "/proc");

std::string monitorsText(const std::vector<MonitorInfo>& monitors);
std::string windowsText(const std::vector<WindowInfo>& windows);

// kind 0 monitor, 1 window; throws CaptureError saying why the target cannot
// be captured (no display, unknown handle, no extension).
std::unique_ptr<CaptureSource> openScreenCapture(std::uint8_t kind, std::int64_t handle, int fps,
                                                 CaptureSinks sinks);

}  // namespace marlune::video::engine
