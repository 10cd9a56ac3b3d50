/*
 * Answers whether the microphone and the camera may be used. The microphone answer is fixed and
 * only adds a console note in a sandbox, while the camera answer follows a state check.
 */
#include "core/services/desktop/permission_service.h"

#include "core/services/voice/video_ffi.h"

#include <QDebug>
#include <QtGlobal>

namespace marlune {

std::optional<QString> PermissionService::sandboxName() {
  // The order decides when both are set: FLATPAK_ID wins. A variable that is set but empty counts
  // as unset.
  for (const char* name : {"FLATPAK_ID", "SNAP_NAME"}) {
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty()) return value;
  }
  return std::nullopt;
}

QString PermissionService::sandboxHint(const QString& sandbox) {
  return QStringLiteral(
             "PermissionService: running under %1; microphone access depends on sandbox "
             "manifest permissions. If voice fails, check Flatpak permissions / Snap interfaces.")
      .arg(sandbox);
}

bool PermissionService::ensureMicrophone() {
  if (const std::optional<QString> sandbox = sandboxName()) {
    qDebug().noquote() << sandboxHint(*sandbox);
  }
  return true;
}

bool PermissionService::ensureCamera(
    const std::function<voice::CameraPermissionLinux()>& permission) {
  // A supplied check replaces the engine's, and getVideoFFI is then not called.
  const voice::CameraPermissionLinux state =
      permission ? permission() : voice::getVideoFFI().checkCameraPermissionLinux();
  return state != voice::CameraPermissionLinux::denied;
}

}  // namespace marlune
