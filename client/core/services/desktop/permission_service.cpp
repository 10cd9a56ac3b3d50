#include "core/services/desktop/permission_service.h"

#include <QDebug>
#include <QString>
#include <QtGlobal>

namespace marlune {

bool PermissionService::ensureMicrophone() {
  QString sandbox = qEnvironmentVariable("FLATPAK_ID");
  if (sandbox.isEmpty()) {
    sandbox = qEnvironmentVariable("SNAP_NAME");
  }
  if (!sandbox.isEmpty()) {
    qDebug().noquote() << QStringLiteral(
                              "PermissionService: running under %1; microphone access depends "
                              "on sandbox manifest permissions. If voice fails, check Flatpak "
                              "permissions / Snap interfaces.")
                              .arg(sandbox);
  }
  return true;
}

}  // namespace marlune
