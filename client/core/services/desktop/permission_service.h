#pragma once

#include "core/services/voice/video_types.h"

#include <QString>

#include <functional>
#include <optional>

namespace marlune {

// Device permissions on the desktop.
class PermissionService {
 public:
  // Always granted on the desktop; inside a Flatpak or Snap sandbox it first
  // prints a note that access depends on the sandbox's permissions.
  static bool ensureMicrophone();
  // Refused only when the video engine reports the camera denied; "not asked"
  // and an engine that is not loaded count as granted. `permission` defaults
  // to the video engine's own check.
  static bool ensureCamera(const std::function<voice::CameraPermissionLinux()>& permission = {});

  // "FLATPAK_ID", else "SNAP_NAME", when set.
  static std::optional<QString> sandboxName();
  // The console note of a sandboxed microphone.
  static QString sandboxHint(const QString& sandbox);
};

}  // namespace marlune
