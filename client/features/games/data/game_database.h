#pragma once

#include "core/services/voice/video_types.h"
#include "features/games/data/game_entry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

namespace marlune::games {

// The OS tag of executables this client recognises: "linux".
QString currentOsTag();

// One process matched to a known game.
struct GameDetection {
  GameEntry entry;
  voice::ProcessInfo process;
};

// The detections of one process list by game id, in the order games were
// first matched.
using GameDetections = std::vector<std::pair<QString, GameDetection>>;

// The table of known games: the user's override entries, then the packaged
// list's, and a lookup from match key to the first entry that claims it with
// an executable of this OS. Immutable once built.
class GameDatabase {
 public:
  // No entries and an empty lookup: nothing is ever detected.
  GameDatabase() = default;

  // Parses the packaged list and puts `overrides` first. Throws GameEntryError
  // when the text is not JSON or one of its game objects is invalid.
  static GameDatabase build(const QByteArray& assetText, QList<GameEntry> overrides);
  // The same from entries already read (and the OS tag they are matched for).
  static GameDatabase fromEntries(QList<GameEntry> entries, const QString& osTag = currentOsTag());

  const QList<GameEntry>& entries() const { return entries_; }
  // The entry that owns `matchKey`, or null.
  const GameEntry* lookup(const QString& matchKey) const;
  qsizetype keyCount() const { return lookup_.size(); }

  // Matches each process by its executable name lower-cased (not split): the
  // first matching process of a game wins, except that a game process
  // replaces a launcher found before it.
  GameDetections detectAll(const std::vector<voice::ProcessInfo>& processes) const;

 private:
  QList<GameEntry> entries_;
  QHash<QString, qsizetype> lookup_;
};

}  // namespace marlune::games
