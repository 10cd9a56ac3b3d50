#pragma once

#include "core/models/channels/emoji_models.h"
#include "core/models/chat/chat_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace marlune {

// A server emoji as reactions and messages carry it: "<", "a" when animated,
// ":", the name, ":", the emoji's lower-case UUID, ">".
struct CustomEmojiToken {
  QString name;
  QString id;
  bool animated = false;
};
// The token when the whole text is one, else none.
std::optional<CustomEmojiToken> parseCustomEmojiToken(const QString& emoji);

// "a", "a and b", "a, b and c"; empty for no names.
QString joinReactorNames(const QStringList& names);

// One chip of a message's reaction bar; the emoji is its key.
struct ReactionChipRow {
  Q_GADGET
  Q_PROPERTY(QString emoji MEMBER emoji CONSTANT)
  Q_PROPERTY(int count MEMBER count CONSTANT)
  Q_PROPERTY(bool mine MEMBER mine CONSTANT)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)
  Q_PROPERTY(QString imageUrl MEMBER imageUrl CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
 public:
  QString emoji;
  int count = 0;
  bool mine = false;  // the signed-in user reacted with it
  QString tooltip;    // "you and Bob reacted with 👍"
  QString imageUrl;   // a known server emoji's picture; empty for text
  QString label;      // ":name:" for a known server emoji, else the emoji itself

  QString key() const { return emoji; }
  bool operator==(const ReactionChipRow&) const = default;
};

struct ReactionChipInputs {
  std::optional<QString> currentUserId;
  // A server emoji by id, none when unknown.
  std::function<std::optional<models::CustomEmojiInfo>(const QString& id)> findEmoji;
  // Another user's name, none while it loads or when it failed.
  std::function<std::optional<QString>(const QString& userId)> userName;
};

// The chips of a message's bar: one per emoji, in order of first appearance.
QList<ReactionChipRow> reactionChips(const QList<models::Reaction>& reactions,
                                     const ReactionChipInputs& inputs);

// One pin of the pins popover; the message id is its key.
struct PinTileRow {
  Q_GADGET
  Q_PROPERTY(QString messageId MEMBER messageId CONSTANT)
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
 public:
  QString messageId;
  QString title;     // the author's name, "unknown" without a message
  QString subtitle;  // the content as read, "(message unavailable)" without one

  QString key() const { return messageId; }
  bool operator==(const PinTileRow&) const = default;
};

PinTileRow pinTile(const models::PinnedMessageInfo& pin);

}  // namespace marlune
