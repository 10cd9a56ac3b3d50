/*
 * Asks Qt for the per-user data directory, falls back to a path under the home directory, and
 * creates it.
 */
#include "core/utils/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace marlune {

QString appSupportDirectory() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (dir.isEmpty()) {
    dir = QDir::homePath() + QStringLiteral("/.local/share/marlune");
  }
  QDir().mkpath(dir);
  return dir;
}

}  // namespace marlune
