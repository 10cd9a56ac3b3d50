#pragma once

#include <QString>

namespace marlune {

// The directory of one named image cache below the application-support
// directory ("marlune_server_icons", "marlune_avatars").
class AppSupportFileSystem {
 public:
  // Creates the cache's directory with its parents. Throws std::invalid_argument
  // for a key that is not a plain directory name.
  explicit AppSupportFileSystem(QString key);

  const QString& key() const { return key_; }
  QString directory() const;

  // The path of `fileName` in the cache's directory (the file is not created);
  // recreates the directory if it was removed. Names with "/", "\\", NUL or
  // "..", and "" or ".", are refused with std::invalid_argument: they come
  // from outside and must not reach another directory.
  QString createFile(const QString& fileName) const;

 private:
  QString key_;
};

// True for a name that stays inside its directory: not empty, not "." or "..",
// no "/", "\\", NUL or "..".
bool isPlainFileName(const QString& name);

}  // namespace marlune
