#pragma once

#include "features/games/data/game_entry.h"

#include <QList>
#include <QString>

#include <stdexcept>

namespace marlune {
class SettingsStore;
}

namespace marlune::games {

// The settings file is there but cannot be read, or is not an INI file.
struct SettingsReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The user's own game entries, stored as a JSON array of game objects under
// "game_detection_user_overrides_v1". The client only reads them.
class UserGameOverrides {
 public:
  static constexpr const char* kKey = "game_detection_user_overrides_v1";

  // The stored entries in order. Absent or empty text, a top level that is
  // not an array, text that is not JSON or one invalid game object give none,
  // silently. Throws SettingsReadError only when the store cannot be read.
  static QList<GameEntry> load(const SettingsStore& store);
  // The same rules for a stored text.
  static QList<GameEntry> parse(const QString& text);
};

}  // namespace marlune::games
