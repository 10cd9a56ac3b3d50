/*
 * Maps a cache key to a directory below the application-support directory and joins file names
 * onto it. The key and each file name pass the same check, so neither can carry a separator or
 * ".." into a path.
 */
#include "core/storage/app_support_file_system.h"

#include "core/utils/app_paths.h"

#include <QDir>

#include <stdexcept>

namespace marlune {

bool isPlainFileName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".")) return false;
  // ".." is refused anywhere in the name, so "a..b" is turned down too.
  return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         !name.contains(QChar(0)) && !name.contains(QLatin1String(".."));
}

AppSupportFileSystem::AppSupportFileSystem(QString key) : key_(std::move(key)) {
  if (!isPlainFileName(key_)) {
    throw std::invalid_argument("Invalid cache directory name");
  }
  QDir().mkpath(directory());
}

QString AppSupportFileSystem::directory() const {
  return appSupportDirectory() + QLatin1Char('/') + key_;
}

QString AppSupportFileSystem::createFile(const QString& fileName) const {
  if (!isPlainFileName(fileName)) {
    throw std::invalid_argument("Refusing a file name that leaves its directory");
  }
  const QString dir = directory();
  if (!QDir(dir).exists()) {
    QDir().mkpath(dir);
  }
  return dir + QLatin1Char('/') + fileName;
}

}  // namespace marlune
