/*
 * Converts game entries between JSON and the in-memory types, and derives the key by which
 * executables are matched. parseGameList walks the array and calls GameEntry::fromJson, which
 * calls GameExecutable::fromJson for the nested objects; both check their keys through
 * requiredString and optionalKey. A failed check goes through invalid and leaves as
 * GameEntryError, so one bad object ends the whole parse. The toJson methods leave out optional
 * values that are not set, and reading treats an absent key the same way.
 */
#include "features/games/data/game_entry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <string>

namespace marlune::games {

namespace {

using Json = nlohmann::json;

[[noreturn]] void invalid(const std::string& what) {
  throw GameEntryError(what);
}

QString textOf(const Json& value) {
  return QString::fromStdString(value.get<std::string>());
}

// A required string.
QString requiredString(const Json& object, const char* key, const char* what) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    invalid(std::string(what) + " without \"" + key + "\"");
  }
  if (!it->is_string()) {
    invalid(std::string(what) + ": \"" + key + "\" is not a string");
  }
  return textOf(*it);
}

// An optional key: absent or null gives nullptr; another type than `isType` throws.
template <typename IsType>
const Json* optionalKey(const Json& object, const char* key, const char* what, IsType isType,
                        const char* typeName) {
  // The returned pointer leads into `object`, so the caller must use it while that JSON value is
  // alive and unchanged.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  if (!isType(*it)) {
    invalid(std::string(what) + ": \"" + key + "\" is not " + typeName);
  }
  return &*it;
}

QString matchKeyOf(const QString& name) {
  // lastIndexOf gives -1 when a separator is absent, so a bare name has cut -1 and is kept from
  // index 0. For "bin/win64\Game.exe" the positions are 3 and 9, the larger wins, and the key is
  // "game.exe".
  const qsizetype cut =
      std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  return name.mid(cut + 1).toLower();
}

}  // namespace

// The key is computed from name_, not from the parameter, which has been moved from by then. This
// relies on name_ being declared before matchKey_, since members are initialised in declaration
// order.
GameExecutable::GameExecutable(QString name, QString os, bool isLauncher)
    : name_(std::move(name)),
      os_(std::move(os)),
      isLauncher_(isLauncher),
      matchKey_(matchKeyOf(name_)) {}

GameExecutable GameExecutable::fromJson(const Json& object) {
  if (!object.is_object()) {
    invalid("an executable that is not an object");
  }
  const char* what = "an executable";
  QString name = requiredString(object, "name", what);
  QString os = requiredString(object, "os", what);
  const Json* launcher = optionalKey(
      object, "is_launcher", what, [](const Json& v) { return v.is_boolean(); }, "a boolean");
  // The pointer is tested before it is read, so an absent or null key gives false.
  return GameExecutable(std::move(name), std::move(os), launcher && launcher->get<bool>());
}

nlohmann::ordered_json GameExecutable::toJson() const {
  nlohmann::ordered_json out;
  out["name"] = name_.toStdString();
  out["os"] = os_.toStdString();
  // Leaving the key out for false loses nothing, because fromJson reads an absent key as false.
  if (isLauncher_) {
    out["is_launcher"] = true;
  }
  return out;
}

GameEntry GameEntry::fromJson(const Json& object) {
  if (!object.is_object()) {
    invalid("a game that is not an object");
  }
  const char* what = "a game";
  GameEntry entry;
  entry.id = requiredString(object, "id", what);
  entry.name = requiredString(object, "name", what);
  const auto isArray = [](const Json& v) { return v.is_array(); };
  const auto isString = [](const Json& v) { return v.is_string(); };
  if (const Json* aliases = optionalKey(object, "aliases", what, isArray, "an array")) {
    for (const Json& alias : *aliases) {
      // An alias of another type is dropped without an error, unlike a bad executable below, which
      // throws.
      if (alias.is_string()) {
        entry.aliases.append(textOf(alias));
      }
    }
  }
  if (const Json* executables = optionalKey(object, "executables", what, isArray, "an array")) {
    entry.executables.reserve(static_cast<qsizetype>(executables->size()));
    for (const Json& executable : *executables) {
      entry.executables.append(GameExecutable::fromJson(executable));
    }
  }
  if (const Json* icon = optionalKey(object, "icon_hash", what, isString, "a string")) {
    entry.iconHash = textOf(*icon);
  }
  if (const Json* cover = optionalKey(object, "cover_image_hash", what, isString, "a string")) {
    entry.coverImageHash = textOf(*cover);
  }
  return entry;
}

nlohmann::ordered_json GameEntry::toJson() const {
  nlohmann::ordered_json out;
  out["id"] = id.toStdString();
  out["name"] = name.toStdString();
  if (!aliases.isEmpty()) {
    auto list = nlohmann::ordered_json::array();
    for (const QString& alias : aliases) {
      list.push_back(alias.toStdString());
    }
    out["aliases"] = std::move(list);
  }
  // The executables array is written even when empty, whereas an empty alias list is left out.
  auto list = nlohmann::ordered_json::array();
  for (const GameExecutable& executable : executables) {
    list.push_back(executable.toJson());
  }
  out["executables"] = std::move(list);
  if (iconHash) {
    out["icon_hash"] = iconHash->toStdString();
  }
  if (coverImageHash) {
    out["cover_image_hash"] = coverImageHash->toStdString();
  }
  return out;
}

QList<GameEntry> parseGameList(const QByteArray& utf8) {
  Json document;
  try {
    // The library's parse error is turned into GameEntryError, so callers have a single type to
    // catch for bad text and bad objects alike.
    document = Json::parse(utf8.constBegin(), utf8.constEnd());
  } catch (const Json::parse_error& e) {
    invalid(std::string("not valid JSON: ") + e.what());
  }
  QList<GameEntry> entries;
  if (!document.is_array()) {
    return entries;
  }
  entries.reserve(static_cast<qsizetype>(document.size()));
  for (const Json& element : document) {
    // Only objects reach fromJson. In [5, {}] the 5 is skipped, but {} throws for its missing "id"
    // and no entries are returned.
    if (element.is_object()) {
      entries.append(GameEntry::fromJson(element));
    }
  }
  return entries;
}

}  // namespace marlune::games
