/*
 * Builds the sections of the emoji picker from a search query, the known server emoji and a fixed
 * built-in table. Server emoji are filtered and grouped first, then the built-in matches are added
 * as the last section. The result depends on the arguments alone, and a section is added just when
 * it has an item to hold, so headings never stand over an empty grid.
 */
#include "emoji_picker_rules.h"

#include "features/chat/emoji/custom_emoji.h"

#include <QHash>

namespace marlune {

// Names are searched as written, so they must stay lower-case to match the lowered query. "Heart",
// for example, becomes "heart" and finds six entries, from "heart eyes" to "broken heart".
const QList<PickerEmoji>& pickerBuiltinEmoji() {
  static const QList<PickerEmoji> table = {
      {"\U0001F600", "grinning"},
      {"\U0001F602", "joy"},
      {"\U0001F605", "sweat smile"},
      {"\U0001F609", "wink"},
      {"\U0001F60A", "blush"},
      {"\U0001F60D", "heart eyes"},
      {"\U0001F618", "kiss"},
      {"\U0001F60E", "sunglasses"},
      {"\U0001F914", "thinking"},
      {"\U0001F923", "rofl"},
      {"\U0001F972", "smiling tear"},
      {"\U0001F62D", "sob"},
      {"\U0001F631", "scream"},
      {"\U0001F621", "rage"},
      {"\U0001F644", "eye roll"},
      {"\U0001F928", "raised eyebrow"},
      {"\U0001F975", "hot face"},
      {"\U0001F976", "cold face"},
      {"\U0001F44D", "thumbs up"},
      {"\U0001F44E", "thumbs down"},
      {"\U0001F44F", "clap"},
      {"\U0001F64C", "raised hands"},
      {"\U0001F4AA", "muscle"},
      {"\U0001F91D", "handshake"},
      {"\u270C\uFE0F", "peace"},
      {"\U0001F44B", "wave"},
      {"\u2764\uFE0F", "red heart"},
      {"\U0001F49C", "purple heart"},
      {"\U0001F499", "blue heart"},
      {"\U0001F49A", "green heart"},
      {"\U0001F494", "broken heart"},
      {"\U0001F525", "fire"},
      {"\u2B50", "star"},
      {"\U0001F389", "party"},
      {"\U0001F680", "rocket"},
      {"\u2705", "check"},
      {"\u274C", "cross mark"},
      {"\U0001F4AF", "100"},
      {"\U0001F440", "eyes"},
      {"\U0001F648", "see no evil"},
  };
  return table;
}

namespace {

EmojiPickerItem serverItem(const models::CustomEmojiInfo& emoji) {
  EmojiPickerItem item;
  item.isCustom = true;
  item.imageUrl = emoji.imageUrl;
  item.name = emoji.name;
  item.tooltip = QLatin1Char(':') + emoji.name + QLatin1Char(':');
  // The token carries the id, so the pick can be resolved later even if another emoji has the same
  // name.
  item.insertText = customEmojiToken(emoji);
  return item;
}

}  // namespace

QList<EmojiPickerSection> emojiPickerSections(const QString& query,
                                              const EmojiPickerInputs& inputs) {
  const QString q = query.toLower();
  QList<EmojiPickerSection> sections;

  if (inputs.selectedServerId) {
    EmojiPickerSection group;
    group.key = QStringLiteral("server");
    group.heading = QStringLiteral("Server Emoji");
    for (const auto& emoji : inputs.emojis) {
      if (emoji.serverId == *inputs.selectedServerId && emoji.name.toLower().contains(q)) {
        group.items.append(serverItem(emoji));
      }
    }
    if (!group.items.isEmpty()) {
      sections.append(std::move(group));
    }
  } else {
    // Holds indexes and not pointers, because appending to `sections` may move its elements.
    QHash<QString, qsizetype> groupOf;  // server id -> index in `sections`
    for (const auto& emoji : inputs.emojis) {
      // Filtering comes before the group is made; the other way round, a server without matches
      // would leave an empty section.
      if (!emoji.name.toLower().contains(q)) {
        continue;
      }
      auto found = groupOf.constFind(emoji.serverId);
      if (found == groupOf.cend()) {
        EmojiPickerSection group;
        group.key = QStringLiteral("server:") + emoji.serverId;
        // Both a missing lookup function and an unknown server lead to the heading "Server"; the
        // key still holds the id, so such groups stay distinct.
        const auto name = inputs.serverName ? inputs.serverName(emoji.serverId) : std::nullopt;
        group.heading = name.value_or(QStringLiteral("Server"));
        // The size before the append is the index the new group is about to get, so these two
        // lines must keep their order. Emoji from servers A, B, A give A index 0 and B index 1,
        // and the third joins section 0.
        found = groupOf.insert(emoji.serverId, sections.size());
        sections.append(std::move(group));
      }
      sections[*found].items.append(serverItem(emoji));
    }
  }

  EmojiPickerSection common;
  common.key = QStringLiteral("common");
  common.heading = QStringLiteral("Common Emoji");
  for (const auto& builtin : pickerBuiltinEmoji()) {
    const QString name = QString::fromUtf8(builtin.name);
    if (name.contains(q)) {
      EmojiPickerItem item;
      item.text = QString::fromUtf8(builtin.emoji);
      item.name = name;
      item.tooltip = name;
      // A built-in pick inserts the characters themselves, not a name or token.
      item.insertText = item.text;
      common.items.append(std::move(item));
    }
  }
  if (!common.items.isEmpty()) {
    sections.append(std::move(common));
  }
  return sections;
}

}  // namespace marlune
