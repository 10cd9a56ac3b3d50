#pragma once

#include <QString>

#include <optional>

namespace marlune::models {

struct CustomEmojiInfo {
  QString id;
  QString serverId;
  QString name;
  QString imageUrl;
  bool isAnimated = false;
  QString thumbnailUrl;  // may be empty

  // Where the composer draws the emoji from: the thumbnail when there is one.
  QString inlineUrl() const;
};

struct EmojiEventInfo {
  std::optional<CustomEmojiInfo> emoji;  // absent when the event carried none
  bool deleted = false;
};

}  // namespace marlune::models
