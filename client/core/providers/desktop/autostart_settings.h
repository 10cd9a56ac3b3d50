#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>
#include <QString>

#include <optional>

namespace marlune {

class SettingsStore;

// Start at login: the launcher is started by the desktop's autostart entry.
struct AutostartSettings {
  Q_GADGET
  Q_PROPERTY(bool enabled MEMBER enabled CONSTANT)
  Q_PROPERTY(bool startMinimized MEMBER startMinimized CONSTANT)
  Q_PROPERTY(bool supported MEMBER supported CONSTANT)
 public:
  bool enabled = false;
  bool startMinimized = false;
  bool supported = false;  // an installed build: the launcher was found
  bool operator==(const AutostartSettings&) const = default;
};

// The start-at-login choice ("autostart_enabled", "autostart_start_minimized")
// and the login entry "Marlune.desktop" under `autostartDir`, which exists
// exactly while start at login is on. Loaded when made (the first read, by
// the window settings): without the launcher nothing is stored and both
// setters do nothing; with it, an absent "autostart_enabled" switches start
// at login on once, and the stored value follows the entry. Failures are
// written to the log only; the state shows what is in effect.
class AutostartSettingsNotifier : public state::Notifier<AutostartSettings> {
  Q_OBJECT
  Q_PROPERTY(marlune::AutostartSettings state READ state NOTIFY changed)
 public:
  static inline const QString kEnabledKey = QStringLiteral("autostart_enabled");
  static inline const QString kMinimizedKey = QStringLiteral("autostart_start_minimized");

  // `launcherPath`: where the installed launcher would be; `autostartDir`:
  // the desktop's autostart directory.
  AutostartSettingsNotifier(SettingsStore& store, QString launcherPath, QString autostartDir);

  void setEnabled(bool enabled);
  void setStartMinimized(bool minimized);

  // The installation's launcher beside the client's directory, and the
  // user's autostart directory.
  static QString installedLauncherPath();
  static QString userAutostartDir();
  // The entry's text for a launcher path (quoted when it needs it).
  static QString entryText(const QString& launcherPath, bool minimized);

 private:
  std::optional<QString> launcher() const;
  QString entryPath() const;
  void writeEntry(const QString& launcherPath, bool minimized) const;
  void load();

  SettingsStore& store_;
  QString launcherPath_;
  QString autostartDir_;
};

extern const state::Provider<AutostartSettingsNotifier> autostartSettingsProvider;

}  // namespace marlune
