/*
 * Turns reaction and pin data into plain rows for the views, touching no state. A chip's user
 * names and server emoji come through the lookups in its inputs, and a missing lookup or answer
 * falls back to a fixed word or the raw emoji text.
 */
#include "features/chat/state/chat_view_rules.h"

#include "features/chat/emoji/custom_emoji.h"
#include "features/chat/rules/markdown_blocks.h"
#include "features/chat/state/reaction_state.h"

#include <QRegularExpression>

namespace marlune {

std::optional<CustomEmojiToken> parseCustomEmojiToken(const QString& emoji) {
  // Both anchors make the token fill the whole text, so one inside a sentence is refused. Group 1
  // is "a" or empty, which gives the animated flag.
  static const QRegularExpression token(QStringLiteral(
      "^<(a?):([a-zA-Z0-9_-]+):([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})>$"));
  const auto match = token.match(emoji);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  return CustomEmojiToken{match.captured(2), match.captured(3), !match.captured(1).isEmpty()};
}

QString joinReactorNames(const QStringList& names) {
  if (names.size() <= 1) {
    return names.value(0);
  }
  return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
         names.last();
}

QList<ReactionChipRow> reactionChips(const QList<models::Reaction>& reactions,
                                     const ReactionChipInputs& inputs) {
  QList<ReactionChipRow> chips;
  for (const EmojiReactors& group : groupReactionsByEmoji(reactions)) {
    ReactionChipRow chip;
    chip.emoji = group.emoji;
    chip.count = static_cast<int>(group.userIds.size());
    chip.mine = inputs.currentUserId && group.userIds.contains(*inputs.currentUserId);
    chip.label = group.emoji;
    if (const auto token = parseCustomEmojiToken(group.emoji)) {
      // An unknown emoji keeps the raw token as its label and has no picture. The label must be
      // settled before the tooltip, which ends with it.
      if (auto found = inputs.findEmoji ? inputs.findEmoji(token->id) : std::nullopt) {
        chip.imageUrl = found->thumbnailUrl.isEmpty() ? found->imageUrl : found->thumbnailUrl;
        chip.label = QLatin1Char(':') + found->name + QLatin1Char(':');
      }
    }
    QStringList names;
    // Names follow the group's user order: the signed-in user, Bob and an unresolved user give
    // "you, Bob and someone".
    for (const QString& userId : group.userIds) {
      if (inputs.currentUserId && userId == *inputs.currentUserId) {
        names << QStringLiteral("you");
      } else {
        names << (inputs.userName ? inputs.userName(userId) : std::nullopt)
                     .value_or(QStringLiteral("someone"));
      }
    }
    chip.tooltip = joinReactorNames(names) + QStringLiteral(" reacted with ") + chip.label;
    chips.append(std::move(chip));
  }
  return chips;
}

PinTileRow pinTile(const models::PinnedMessageInfo& pin) {
  PinTileRow row;
  row.messageId = pin.messageId;
  row.title = pin.message ? pin.message->authorName : QStringLiteral("unknown");
  const QString text =
      pin.message ? markdownPlainText(stripCustomEmojiUuids(pin.message->content)) : QString();
  // A message whose content strips down to nothing gets this text too.
  row.subtitle = text.isEmpty() ? QStringLiteral("(message unavailable)") : text;
  return row;
}

}  // namespace marlune
