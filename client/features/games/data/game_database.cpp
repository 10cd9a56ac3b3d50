/*
 * Joins the override entries and the parsed list into one ordered table, indexes it by match key,
 * and matches running processes against that index. build hands the joined entries to fromEntries,
 * and detectAll then goes through lookup for each process that has a name. Entry order decides who
 * owns a key, so the overrides have to stand in front before indexing.
 */
#include "features/games/data/game_database.h"

#include <QHash>

namespace marlune::games {

namespace {

// The first executable of `entry` whose match key is `key`, or null.
const GameExecutable* executableFor(const GameEntry& entry, const QString& key) {
  for (const GameExecutable& executable : entry.executables) {
    if (executable.matchKey() == key) {
      return &executable;
    }
  }
  return nullptr;
}

}  // namespace

QString currentOsTag() {
  return QStringLiteral("linux");
}

GameDatabase GameDatabase::build(const QByteArray& assetText, QList<GameEntry> overrides) {
  QList<GameEntry> entries = std::move(overrides);
  entries.append(parseGameList(assetText));
  return fromEntries(std::move(entries));
}

GameDatabase GameDatabase::fromEntries(QList<GameEntry> entries, const QString& osTag) {
  GameDatabase db;
  db.entries_ = std::move(entries);
  for (qsizetype i = 0; i < db.entries_.size(); ++i) {
    for (const GameExecutable& executable : db.entries_.at(i).executables) {
      // The first claim stays: if entries 0 and 3 both list "game.exe" for this OS, the key maps
      // to 0, which is how an override beats a packaged entry.
      if (executable.os() == osTag && !db.lookup_.contains(executable.matchKey())) {
        db.lookup_.insert(executable.matchKey(), i);
      }
    }
  }
  return db;
}

const GameEntry* GameDatabase::lookup(const QString& matchKey) const {
  const auto it = lookup_.constFind(matchKey);
  // The pointer leads into entries_, so it is good only as long as this database is.
  return it == lookup_.constEnd() ? nullptr : &entries_.at(*it);
}

GameDetections GameDatabase::detectAll(const std::vector<voice::ProcessInfo>& processes) const {
  GameDetections detections;
  QHash<QString, std::size_t> byId;
  for (const voice::ProcessInfo& process : processes) {
    if (process.executableName.isEmpty()) {
      continue;
    }
    const QString key = process.executableName.toLower();
    const GameEntry* entry = lookup(key);
    if (entry == nullptr) {
      continue;
    }
    const auto seen = byId.constFind(entry->id);
    if (seen == byId.constEnd()) {
      // The size before the append is the index of the slot the next line fills.
      byId.insert(entry->id, detections.size());
      detections.emplace_back(entry->id, GameDetection{*entry, process});
      continue;
    }
    // A launcher recorded first gives way to a game process of the same id.
    GameDetection& recorded = detections[*seen].second;
    const GameExecutable* before = executableFor(*entry, recorded.process.executableName.toLower());
    // With launcher L and game processes A and B of one id, the order L, A, B ends with A, because
    // A is no launcher when B arrives. A null here means the recorded process came from another
    // entry with the same id, and the record stays.
    if (before == nullptr || !before->isLauncher()) {
      continue;
    }
    const GameExecutable* now = executableFor(*entry, key);
    if (now != nullptr && now->isLauncher()) {
      continue;
    }
    recorded = GameDetection{*entry, process};
  }
  return detections;
}

}  // namespace marlune::games
