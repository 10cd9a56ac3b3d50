#pragma once

#include "core/models/channels/emoji_models.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {

// A built-in emoji of the picker: its text and the name searched and shown
// as its tooltip.
struct PickerEmoji {
  const char* emoji;  // UTF-8
  const char* name;
};
// The picker's 40 built-in emoji, in the order shown.
const QList<PickerEmoji>& pickerBuiltinEmoji();

// One button of the picker.
struct EmojiPickerItem {
  bool isCustom = false;
  QString text;      // a built-in emoji's characters
  QString imageUrl;  // a server emoji's picture
  QString name;
  QString tooltip;     // the built-in name, or ":name:"
  QString insertText;  // what a pick hands over: the characters or the token
  bool operator==(const EmojiPickerItem&) const = default;
};

// A headed grid of the picker.
struct EmojiPickerSection {
  QString key;  // "server:<id>" for a server's group, "server" for the selected server, "common"
  QString heading;
  QList<EmojiPickerItem> items;
  bool operator==(const EmojiPickerSection&) const = default;
};

struct EmojiPickerInputs {
  // The server whose emoji are offered; none offers every server's, grouped.
  std::optional<QString> selectedServerId;
  QList<models::CustomEmojiInfo> emojis;  // the emoji state's list, in its order
  // A server's name from the servers state; none when it is not there.
  std::function<std::optional<QString>(const QString& serverId)> serverName;
};

// What the picker lists for a query (already trimmed; matched lower-cased,
// "" matches everything): server emoji first (one group per server in the
// order the servers first occur, headed by the server's name or "Server"; or,
// with a selected server, one "Server Emoji" group of that server's only),
// then "Common Emoji". Empty when nothing matches ("No emoji found").
QList<EmojiPickerSection> emojiPickerSections(const QString& query,
                                              const EmojiPickerInputs& inputs);

}  // namespace marlune
