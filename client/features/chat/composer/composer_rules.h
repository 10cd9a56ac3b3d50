#pragma once

#include "core/models/channels/emoji_models.h"
#include "core/models/chat/chat_models.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <utility>

namespace marlune {

// Code points a message, a paste and a set text may hold.
inline constexpr int kComposerMaxCodePoints = 4000;

// The number of Unicode code points in a text (a pair of surrogates is one).
int codePointCount(QStringView text);
// The first `count` code points of a text.
QString firstCodePoints(const QString& text, int count);

// A pasted text against the composer's count: (text to insert, whether it was cut).
std::pair<QString, bool> clampPastedText(const QString& pasted, int currentCount);

// A user picked from the "@" list.
struct PickedMention {
  QString userId;
  QString username;
  bool operator==(const PickedMention&) const = default;
};

// Every occurrence of "@" + a picked name in the Markdown text, all of the
// first pick's, then the second's; offsets in UTF-16 units. An occurrence
// counts only where the next character cannot go on with a user name, so a
// longer name that begins with a picked one is not that user.
QList<models::MentionInfo> extractMentions(const QString& markdown,
                                           const QList<PickedMention>& picks);

// Whether a character may follow inside a user name ("." only when more of
// the name follows it).
bool continuesUserName(QStringView rest);

// What the text before the cursor asks of the suggestion lists.
struct AutocompleteTrigger {
  enum class Kind { none, mention, emoji };
  Kind kind = Kind::none;
  int offset = -1;  // of the "@" or ":" in the block
  QString query;
  bool operator==(const AutocompleteTrigger&) const = default;
};
// "@" first: the last "@" with no space after it and at most 24 units of
// query; else the last ":" followed by 2 to 24 units without space or ":".
AutocompleteTrigger autocompleteTrigger(const QString& beforeCursor);

// A row of the ":" list.
struct EmojiSuggestionRow {
  Q_GADGET
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(QString unicode MEMBER unicode CONSTANT)
  Q_PROPERTY(QString imageUrl MEMBER imageUrl CONSTANT)
  Q_PROPERTY(bool isCustom MEMBER isCustom CONSTANT)
 public:
  QString name;
  QString unicode;   // a built-in emoji's text
  QString imageUrl;  // a server emoji's inline picture
  bool isCustom = false;
  QString insertText;  // what a pick writes: the text or the token
  QString label() const { return QLatin1Char(':') + name + QLatin1Char(':'); }
  QString key() const { return isCustom ? insertText : name; }
  bool operator==(const EmojiSuggestionRow&) const = default;
};

// A row of the "@" list.
struct UserSuggestionRow {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(QString username MEMBER username CONSTANT)
  Q_PROPERTY(QString initial READ initial CONSTANT)
 public:
  QString userId;
  QString username;
  QString initial() const;
  QString key() const { return userId; }
  bool operator==(const UserSuggestionRow&) const = default;
};

// The built-in short names the ":" list searches first, in their order.
struct Shortcode {
  const char* name;
  const char* emoji;  // UTF-8
};
const QList<Shortcode>& builtinShortcodes();

// At most 8 rows: built-in names containing the lower-cased query in table
// order, then server emoji whose lower-cased name contains it, in order.
QList<EmojiSuggestionRow> emojiSuggestions(const QString& query,
                                           const QList<models::CustomEmojiInfo>& serverEmoji);

}  // namespace marlune
