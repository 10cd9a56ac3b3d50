#pragma once

#include "core/models/channels/emoji_models.h"

#include <QList>
#include <QMetaType>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace marlune {

// Server emoji travel in text as tokens: "<", "a" when animated, ":", the
// name, ":", the lower-case UUID, ">". Case-sensitive: an upper-case id is no
// token and stays plain text.
const QRegularExpression& customEmojiRegex();

// The token of a server emoji.
QString customEmojiToken(const models::CustomEmojiInfo& emoji);

// One piece of a message drawn with its tokens as pictures.
struct EmojiSpan {
  Q_GADGET
  Q_PROPERTY(bool isImage MEMBER isImage CONSTANT)
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(QString imageUrl MEMBER imageUrl CONSTANT)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)
 public:
  bool isImage = false;
  QString text;      // the text; for a picture, what it shows when it fails (":name:")
  QString imageUrl;  // the emoji's full picture
  QString tooltip;   // ":name:" for a picture
  bool operator==(const EmojiSpan&) const = default;
};

using FindEmoji = std::function<std::optional<models::CustomEmojiInfo>(const QString& id)>;

// The text as spans: plain runs and a picture per known token; an unknown
// token is its ":name:" text and its id goes to `missing` (once per
// occurrence, in order; called once, only when something is missing).
QList<EmojiSpan> buildEmojiSpans(const QString& text, const FindEmoji& findById,
                                 const std::function<void(const QStringList&)>& missing);

// Message Markdown with every token turned into "![name](inlineUrl)" when
// known, else ":name:". A text without tokens comes back as it is.
QString replaceCustomEmoji(const QString& text, const FindEmoji& findById);

// True when the trimmed text is 1 to 6 tokens and white space only. Looser
// than the token pattern: any run of lower-case hex digits and hyphens
// passes as the id. Unicode emoji never count.
bool isJumboEmojiMessage(const QString& text);

// Every token as ":name:", for copies and plain display.
QString stripCustomEmojiUuids(const QString& text);

}  // namespace marlune

Q_DECLARE_METATYPE(marlune::EmojiSpan)
