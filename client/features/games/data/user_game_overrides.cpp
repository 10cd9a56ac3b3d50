/*
 * Reads the user's game entries from the settings store, telling an unreadable settings file,
 * which throws, from unusable stored text, which gives an empty list.
 */
#include "features/games/data/user_game_overrides.h"

#include "core/storage/settings_store.h"

#include <QFileInfo>
#include <QSettings>

namespace marlune::games {

namespace {

void checkReadable(const QString& path) {
  const QFileInfo file(path);
  // A file that does not exist yet is no error; load then goes on to read the key.
  if (!file.exists()) {
    return;
  }
  // Constructing QSettings makes it read the file, so a malformed INI shows up in status().
  if (!file.isFile() || !file.isReadable() ||
      QSettings(path, QSettings::IniFormat).status() != QSettings::NoError) {
    throw SettingsReadError("Could not read the settings file " + path.toStdString());
  }
}

}  // namespace

QList<GameEntry> UserGameOverrides::load(const SettingsStore& store) {
  checkReadable(store.filePath());
  return parse(store.getString(QString::fromLatin1(kKey)));
}

QList<GameEntry> UserGameOverrides::parse(const QString& text) {
  if (text.isEmpty()) {
    return {};
  }
  try {
    return parseGameList(text.toUtf8());
  } catch (const GameEntryError&) {
    return {};
  }
}

}  // namespace marlune::games
