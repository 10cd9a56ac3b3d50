/*
 * Keeps three things in step: the login entry on disk, two stored settings and the published
 * state. Construction runs load(), which reconciles them and publishes the first state. After that
 * each setter changes the entry first, then the store, then the state, and stops early if the
 * entry cannot be changed. The launcher is looked up afresh before an entry is written, so a path
 * that has since vanished is not put into it.
 */
#include "core/providers/desktop/autostart_settings.h"

#include "core/storage/settings_store.h"
#include "core/utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>
#include <stdexcept>

namespace marlune {

namespace {

void debugLine(const QString& text) {
  log(text, QStringLiteral("debug"));
}

// Desktop Entry quoting: a path with a space or a reserved character goes in
// double quotes, with `"`, `` ` ``, `$` and `\` escaped; a `%` is doubled
// wherever it stands, as Exec reads `%` as the start of a field code.
QString quotedProgram(const QString& path) {
  // The percent sign is not in this set: it needs doubling but no quotes, so /opt/50%/app becomes
  // /opt/50%%/app and stays bare.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needs = false;
  for (const QChar c : path) {
    needs = needs || reserved.contains(c);
  }
  if (!needs) {
    QString plain = path;
    return plain.replace(QLatin1Char('%'), QStringLiteral("%%"));
  }
  // Two layers of escaping follow. For /opt/a$b the loop gives "/opt/a\$b", and the later doubling
  // of backslashes gives "/opt/a\\$b". The desktop undoes them in reverse, first the entry value,
  // then the Exec quoting.
  QString out = QStringLiteral("\"");
  for (const QChar c : path) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
    }
    out += c;
  }
  out += QLatin1Char('"');
  // Inside a desktop entry value a backslash is itself escaped once more.
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  out.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return out;
}

}  // namespace

AutostartSettingsNotifier::AutostartSettingsNotifier(SettingsStore& store, QString launcherPath,
                                                     QString autostartDir)
    : store_(store),
      launcherPath_(std::move(launcherPath)),
      autostartDir_(std::move(autostartDir)) {
  load();
}

QString AutostartSettingsNotifier::installedLauncherPath() {
  // The launcher is looked for one level above the executable: a client in /opt/marlune/bin gives
  // /opt/marlune/marlune_launcher. Nothing is checked here; launcher() tests whether the file
  // exists.
  QDir appDir(QCoreApplication::applicationDirPath());
  appDir.cdUp();
  return appDir.filePath(QStringLiteral("marlune_launcher"));
}

QString AutostartSettingsNotifier::userAutostartDir() {
  // Where the desktop reads login entries: $XDG_CONFIG_HOME/autostart, with
  // ~/.config when the variable is unset or not an absolute path.
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!config.isEmpty() && QDir::isAbsolutePath(config)) {
    return QDir(config).filePath(QStringLiteral("autostart"));
  }
  return QDir::home().filePath(QStringLiteral(".config/autostart"));
}

QString AutostartSettingsNotifier::entryText(const QString& launcherPath, bool minimized) {
  QString exec = quotedProgram(launcherPath);
  if (minimized) {
    // Added after quoting, so the flag stays an argument of its own: Exec="/opt/My
    // App/marlune_launcher" --minimized.
    exec += QStringLiteral(" --minimized");
  }
  return QStringLiteral(
             "[Desktop Entry]\nType=Application\nName=Marlune\nComment=Marlune startup "
             "script\nExec=") +
         exec + QStringLiteral("\nStartupNotify=false\nTerminal=false\n");
}

// Looks at the disk on every call and gives none for an empty path, a missing file or a directory.
std::optional<QString> AutostartSettingsNotifier::launcher() const {
  if (!launcherPath_.isEmpty() && QFileInfo(launcherPath_).isFile()) {
    return launcherPath_;
  }
  return std::nullopt;
}

QString AutostartSettingsNotifier::entryPath() const {
  return QDir(autostartDir_).filePath(QStringLiteral("Marlune.desktop"));
}

// Throws std::runtime_error on any failure; both setters and load() catch it and log it.
void AutostartSettingsNotifier::writeEntry(const QString& launcherPath, bool minimized) const {
  if (!QDir().mkpath(autostartDir_)) {
    throw std::runtime_error("cannot create " + autostartDir_.toStdString());
  }
  // QSaveFile writes to a temporary file and replaces the entry only in commit(), so a failed
  // write leaves an existing entry as it was.
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(entryText(launcherPath, minimized).toUtf8()) < 0 || !file.commit()) {
    throw std::runtime_error(file.errorString().toStdString());
  }
}

void AutostartSettingsNotifier::load() {
  const auto path = launcher();
  if (!path) {
    setState({});
    return;
  }
  // contains() tells a first run from a stored false. The fallback of true on the next line plays
  // no part in the outcome, as an absent key is handled through this flag.
  const bool stored = store_.contains(kEnabledKey);
  const bool storedEnabled = store_.getBool(kEnabledKey, true);
  const bool minimized = store_.getBool(kMinimizedKey, false);
  bool enabled = QFileInfo::exists(entryPath());
  if (!stored && !enabled) {
    // A failed write leaves enabled false, and that is what gets stored below. The key then
    // exists, so the next start does not try again.
    try {
      writeEntry(*path, minimized);
      enabled = true;
    } catch (const std::exception& e) {
      debugLine(QStringLiteral("[Autostart] First-run auto-enable failed: ") +
                QString::fromStdString(e.what()));
    }
  }
  // The entry on disk wins over the stored value: if the user deleted the entry while true was
  // stored, false is stored and shown.
  if (!stored || storedEnabled != enabled) {
    try {
      store_.setBool(kEnabledKey, enabled);
    } catch (const std::exception& e) {
      debugLine(QStringLiteral("[Autostart] ") + QString::fromStdString(e.what()));
    }
  }
  setState({enabled, minimized, true});
}

void AutostartSettingsNotifier::setEnabled(bool enabled) {
  if (!state().supported) {
    return;
  }
  try {
    const auto path = launcher();
    // Only enabling needs the launcher. Disabling still works after it has gone, and an entry that
    // is already missing counts as disabled.
    if (enabled) {
      if (!path) {
        throw std::runtime_error("the launcher is gone");
      }
      writeEntry(*path, state().startMinimized);
    } else if (QFileInfo::exists(entryPath()) && !QFile::remove(entryPath())) {
      throw std::runtime_error("cannot remove " + entryPath().toStdString());
    }
  } catch (const std::exception& e) {
    debugLine(QStringLiteral("[Autostart] Failed to ") +
              (enabled ? QStringLiteral("enable") : QStringLiteral("disable")) +
              QStringLiteral(": ") + QString::fromStdString(e.what()));
    return;
  }
  store_.setBool(kEnabledKey, enabled);
  auto next = state();
  next.enabled = enabled;
  setState(next);
}

void AutostartSettingsNotifier::setStartMinimized(bool minimized) {
  const auto path = launcher();
  if (!state().supported || !path) {
    return;
  }
  // The flag lives in the entry's Exec line, so an existing entry is rewritten. While start at
  // login is off, the choice is only stored, and setEnabled(true) picks it up from the state
  // later.
  if (state().enabled) {
    try {
      writeEntry(*path, minimized);
    } catch (const std::exception& e) {
      debugLine(QStringLiteral("[Autostart] Failed to re-apply --minimized: ") +
                QString::fromStdString(e.what()));
      return;
    }
  }
  store_.setBool(kMinimizedKey, minimized);
  auto next = state();
  next.startMinimized = minimized;
  setState(next);
}

const state::Provider<AutostartSettingsNotifier> autostartSettingsProvider(
    QStringLiteral("autostartSettings"), [](state::Ref& ref) {
      return std::make_unique<AutostartSettingsNotifier>(
          ref.read(settingsStoreProvider), AutostartSettingsNotifier::installedLauncherPath(),
          AutostartSettingsNotifier::userAutostartDir());
    });

}  // namespace marlune
