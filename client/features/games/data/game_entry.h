#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>

namespace marlune::games {

// A game object or executable object that cannot be read: a required key
// missing, or a key of the wrong JSON type.
struct GameEntryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One executable of a game: a bare file name or a path with "/" or "\"
// separators, the OS it belongs to (compared exactly) and whether it is a
// launcher or companion program rather than the game itself.
class GameExecutable {
 public:
  GameExecutable(QString name, QString os, bool isLauncher = false);

  const QString& name() const { return name_; }
  const QString& os() const { return os_; }
  bool isLauncher() const { return isLauncher_; }
  // The last piece of the name split at every "/" and "\", lower-cased;
  // empty when the name ends in a separator.
  const QString& matchKey() const { return matchKey_; }

  // Throws GameEntryError for an invalid object; "is_launcher" null reads false.
  static GameExecutable fromJson(const nlohmann::json& object);
  // "name" and "os" always; "is_launcher": true only when set.
  nlohmann::ordered_json toJson() const;

  bool operator==(const GameExecutable&) const = default;

 private:
  QString name_;
  QString os_;
  bool isLauncher_ = false;
  QString matchKey_;
};

// One known game. Its id names it everywhere (detections, rich presence);
// aliases and the image hashes are kept and written back, nothing matches on them.
struct GameEntry {
  QString id;
  QString name;
  QList<QString> aliases;
  QList<GameExecutable> executables;
  std::optional<QString> iconHash;
  std::optional<QString> coverImageHash;

  // Throws GameEntryError for an invalid object (an executable that is not an
  // object or is invalid included); the aliases' elements are not examined.
  static GameEntry fromJson(const nlohmann::json& object);
  // "id", "name" and "executables" always; "aliases" when not empty; the
  // hashes when set.
  nlohmann::ordered_json toJson() const;

  bool operator==(const GameEntry&) const = default;
};

// The entries of a UTF-8 JSON array of game objects, in order: elements that
// are not objects are skipped, a top level that is not an array gives none.
// Throws GameEntryError for text that is not JSON or an invalid game object.
QList<GameEntry> parseGameList(const QByteArray& utf8);

}  // namespace marlune::games
