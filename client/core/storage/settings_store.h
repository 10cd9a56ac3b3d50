#pragma once

#include "core/state/provider.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>

namespace marlune {

// A settings write that did not reach the file; the old value is kept.
class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key/value settings every subsystem keeps under its named keys. Keys are
// stored whole ("/" and "\\" are not group separators here). Writes are synced
// and checked before they return, so a caller publishes a new value only once
// it is on disk; a failed write restores the old value and throws
// SettingsWriteError. A file that cannot be read, or a directory in its place,
// is set aside (".unreadable" appended) and the settings are written anew.
class SettingsStore {
 public:
  // The client's settings file in the per-user configuration directory.
  SettingsStore();
  // A settings file at `filePath` (INI format).
  explicit SettingsStore(const QString& filePath);

  bool contains(const QString& key) const;
  // Every stored key, as written.
  QStringList keys() const;
  QString getString(const QString& key, const QString& defaultValue = {}) const;
  bool getBool(const QString& key, bool defaultValue = false) const;
  // 64 bits wide, so ARGB colours above 0x7fffffff keep their value.
  qint64 getInt(const QString& key, qint64 defaultValue = 0) const;
  double getDouble(const QString& key, double defaultValue = 0) const;
  QStringList getStringList(const QString& key, const QStringList& defaultValue = {}) const;

  void setString(const QString& key, const QString& value);
  void setBool(const QString& key, bool value);
  void setInt(const QString& key, qint64 value);
  void setDouble(const QString& key, double value);
  void setStringList(const QString& key, const QStringList& value);
  void remove(const QString& key);

  QString filePath() const { return settings_->fileName(); }

 private:
  // How much of the file is looked at for damage.
  static constexpr qint64 kCheckedBytes = 1 << 20;
  // A directory (or anything but a file) in the file's place, or a file with
  // bytes no settings file holds.
  static bool unusable(const QString& filePath);
  // Moves it to a free name beside it; false when it cannot be moved.
  static bool setAside(const QString& filePath);
  QVariant value(const QString& key) const;
  void store(const QString& key, const QVariant& value);

  std::unique_ptr<QSettings> settings_;
};

// The container's settings store over the client's settings file.
extern const state::Provider<SettingsStore> settingsStoreProvider;

}  // namespace marlune
