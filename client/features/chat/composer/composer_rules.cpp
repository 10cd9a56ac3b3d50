/*
 * Limits and parses what the composer types or pastes, and builds the rows of its suggestion
 * lists. These are free functions that keep no state; the built-in table is constant. Two units of
 * length are in play: the size limit counts code points, while mention and trigger offsets and
 * their 24-unit cap count UTF-16 units, so the two must not be mixed. Text before the cursor goes
 * through autocompleteTrigger, and a query of the emoji kind fits emojiSuggestions. Mentions are
 * not tracked while typing but found again by searching the finished Markdown for the picked
 * names.
 */
#include "composer_rules.h"

#include "features/chat/emoji/custom_emoji.h"

#include <array>

namespace marlune {

int codePointCount(QStringView text) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Both halves must be there to be taken as one; a lone surrogate still counts as one, so
    // malformed text gets a definite length. firstCodePoints steps in the same way, which keeps
    // its cut in agreement with this count.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i;
    }
    ++count;
  }
  return count;
}

QString firstCodePoints(const QString& text, int count) {
  if (count <= 0) {
    return {};
  }
  int seen = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Tested before the next character is consumed, so i stands on a code point boundary and a
    // pair is never split. For "a", an emoji of two units and "b" with count 2, the loop gets here
    // with i = 3 and returns three units.
    if (seen == count) {
      return text.left(i);
    }
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i;
    }
    ++seen;
  }
  return text;
}

std::pair<QString, bool> clampPastedText(const QString& pasted, int currentCount) {
  // With 3990 code points present the room is 10, so a paste of 25 is cut to its first 10 and
  // reported as cut. The room can be negative when the text is already over the limit, hence the
  // test for <= 0.
  const int room = kComposerMaxCodePoints - currentCount;
  if (room <= 0) {
    return {QString(), true};
  }
  if (codePointCount(pasted) <= room) {
    return {pasted, false};
  }
  return {firstCodePoints(pasted, room), true};
}

bool continuesUserName(QStringView rest) {
  if (rest.isEmpty()) {
    return false;
  }
  const QChar c = rest[0];
  // A combining mark would attach to the last letter of the name and so change it, which is why it
  // counts as part of the name.
  if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c.isMark()) {
    return true;
  }
  // A full stop goes on with the name only when more of the name follows.
  return c == QLatin1Char('.') && rest.size() > 1 &&
         (rest[1].isLetterOrNumber() || rest[1] == QLatin1Char('_'));
}

QList<models::MentionInfo> extractMentions(const QString& markdown,
                                           const QList<PickedMention>& picks) {
  QList<models::MentionInfo> found;
  for (const auto& pick : picks) {
    // An empty name would make the needle a bare "@" and match every at sign in the text.
    if (pick.username.isEmpty()) {
      continue;
    }
    const QString needle = QLatin1Char('@') + pick.username;
    qsizetype from = 0;
    for (;;) {
      const qsizetype at = markdown.indexOf(needle, from);
      if (at < 0) {
        break;
      }
      const qsizetype end = at + needle.size();
      // With "ann" picked, "@ann @anna" gives one mention at offset 0 of length 4; the match at 5
      // is followed by "a" and is dropped. A name at the very end of the text counts, because an
      // empty rest continues nothing.
      if (!continuesUserName(QStringView(markdown).mid(end))) {
        found.append(models::MentionInfo{pick.userId, pick.username, static_cast<int>(at),
                                         static_cast<int>(needle.size())});
      }
      // Moves past rejected matches too, otherwise the search would find the same one forever.
      from = end;
    }
  }
  return found;
}

AutocompleteTrigger autocompleteTrigger(const QString& beforeCursor) {
  auto hasSpace = [](QStringView s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isSpace(); });
  };
  const qsizetype at = beforeCursor.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) {
    const QStringView query = QStringView(beforeCursor).mid(at + 1);
    // An empty query is accepted, so a bare "@" triggers at once. When this test fails the colon
    // still gets its chance: "@ann hi :sm" has a space after the "@" and ends as an emoji trigger
    // with the query "sm".
    if (!hasSpace(query) && query.size() <= 24) {
      return {AutocompleteTrigger::Kind::mention, static_cast<int>(at), query.toString()};
    }
  }
  const qsizetype colon = beforeCursor.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    const QStringView query = QStringView(beforeCursor).mid(colon + 1);
    // The minimum of 2 keeps a lone ":" quiet, and also the closing colon of ":smile:", whose
    // query is empty.
    if (!hasSpace(query) && !query.contains(QLatin1Char(':')) && query.size() >= 2 &&
        query.size() <= 24) {
      return {AutocompleteTrigger::Kind::emoji, static_cast<int>(colon), query.toString()};
    }
  }
  return {};
}

QString UserSuggestionRow::initial() const {
  if (username.isEmpty()) {
    return QStringLiteral("?");
  }
  // Takes both halves of a surrogate pair, since half of one cannot be drawn.
  const qsizetype n = username[0].isHighSurrogate() && username.size() > 1 ? 2 : 1;
  return username.left(n).toUpper();
}

// Names must stay lower-case ASCII: emojiSuggestions lowers the query but not these names, and
// reads them as Latin-1. Order matters as well, because it decides which matches fit into the
// limited list.
const QList<Shortcode>& builtinShortcodes() {
  static const QList<Shortcode> table = {
      {"smile", "\U0001F60A"},   {"laugh", "\U0001F602"},    {"joy", "\U0001F602"},
      {"heart", "\u2764\uFE0F"}, {"thumbsup", "\U0001F44D"}, {"thumbsdown", "\U0001F44E"},
      {"fire", "\U0001F525"},    {"star", "\u2B50"},         {"check", "\u2705"},
      {"x", "\u274C"},           {"wave", "\U0001F44B"},     {"clap", "\U0001F44F"},
      {"eyes", "\U0001F440"},    {"thinking", "\U0001F914"}, {"surprised", "\U0001F62E"},
      {"sad", "\U0001F622"},     {"angry", "\U0001F620"},    {"celebrate", "\U0001F389"},
      {"rocket", "\U0001F680"},  {"bulb", "\U0001F4A1"},     {"warning", "\u26A0\uFE0F"},
      {"bug", "\U0001F41B"},     {"sparkles", "\u2728"},     {"pray", "\U0001F64F"},
      {"muscle", "\U0001F4AA"},  {"cool", "\U0001F60E"},     {"wink", "\U0001F609"},
      {"ok", "\U0001F44C"},      {"hundred", "\U0001F4AF"},  {"tada", "\U0001F389"},
      {"trophy", "\U0001F3C6"},  {"zap", "\u26A1"},          {"boom", "\U0001F4A5"},
      {"rainbow", "\U0001F308"},
  };
  return table;
}

QList<EmojiSuggestionRow> emojiSuggestions(const QString& query,
                                           const QList<models::CustomEmojiInfo>& serverEmoji) {
  constexpr qsizetype kMax = 8;
  const QString q = query.toLower();
  QList<EmojiSuggestionRow> rows;
  for (const auto& code : builtinShortcodes()) {
    if (rows.size() == kMax) {
      // A list filled by built-in names returns here, so server emoji get just the rows left over.
      // An empty query matches every name and therefore yields the first 8 of the table.
      return rows;
    }
    const QString name = QString::fromLatin1(code.name);
    if (name.contains(q)) {
      EmojiSuggestionRow row;
      row.name = name;
      row.unicode = QString::fromUtf8(code.emoji);
      row.insertText = row.unicode;
      rows.append(row);
    }
  }
  for (const auto& emoji : serverEmoji) {
    if (rows.size() == kMax) {
      break;
    }
    if (emoji.name.toLower().contains(q)) {
      EmojiSuggestionRow row;
      row.name = emoji.name;
      row.imageUrl = emoji.inlineUrl();
      row.isCustom = true;
      row.insertText = customEmojiToken(emoji);
      rows.append(row);
    }
  }
  return rows;
}

}  // namespace marlune
