/*
 * Turns the composer's rich text into Markdown and back, and carries out its formatting commands
 * and typing shortcuts. composerMarkdown walks the blocks, works out each one's prefix and leaves
 * the text of ordinary blocks to blockInline, which opens and closes markers between runs.
 * setComposerMarkdown goes the other way through Qt's Markdown reader. The document's own formats
 * are the shared state: the toggles and typing rules set the list, quote, heading and font
 * properties that the writer reads, so both sides must agree on them. User edits of several steps
 * are grouped, so that one undo takes them back.
 */
#include "composer_document.h"

#include "features/chat/composer/composer_rules.h"
#include "features/chat/emoji/custom_emoji.h"

#include <QFont>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <vector>

namespace marlune {

namespace {

// Private-use characters that carry underline tags through Qt's Markdown reader, which runs with
// HTML turned off and would not turn the tags into formatting.
constexpr QChar kUnderlineOpen(0xE000);
constexpr QChar kUnderlineClose(0xE001);
constexpr int kQuoteIndentPx = 16;

// Accepts the fixed-pitch flag or a family name, so code is recognised as styleFormat sets it and
// also by the system's fixed font. That font's family is looked up once and kept.
bool isCodeFormat(const QTextCharFormat& f) {
  if (f.fontFixedPitch()) {
    return true;
  }
  const QStringList families = f.fontFamilies().toStringList();
  static const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  return families.contains(QStringLiteral("monospace")) || families.contains(fixed);
}

bool isBold(const QTextCharFormat& f) {
  return f.hasProperty(QTextFormat::FontWeight) && f.fontWeight() >= QFont::DemiBold;
}

// Either property is enough. Each line of a code block is a text block of its own, so callers
// compare neighbours to find where the block starts and ends.
bool isCodeBlock(const QTextBlock& b) {
  const QTextBlockFormat f = b.blockFormat();
  return f.hasProperty(QTextFormat::BlockCodeFence) ||
         f.hasProperty(QTextFormat::BlockCodeLanguage);
}

// A block without the property reads as level 0, which means not quoted.
int quoteLevel(const QTextBlock& b) {
  return b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
}

// Qt's list styles are negative numbers, with disc, circle and square above ListDecimal and the
// letter and roman styles below it, so this takes in all the counted styles.
bool isNumbered(QTextListFormat::Style s) {
  return s <= QTextListFormat::ListDecimal;
}

// Formats an inline run carries, outermost first.
struct RunStyle {
  QString href;  // a link
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool underline = false;
  bool code = false;
  bool operator==(const RunStyle&) const = default;
};

// kCode is not pushed on the stack of open markers. Its fence depends on the text, so codeSpan
// writes both ends and the marker functions return nothing for it.
enum Marker { kLink, kBold, kItalic, kStrike, kUnderline, kCode };

bool has(const RunStyle& s, Marker m) {
  switch (m) {
    case kLink:
      return !s.href.isEmpty();
    case kBold:
      return s.bold;
    case kItalic:
      return s.italic;
    case kStrike:
      return s.strike;
    case kUnderline:
      return s.underline;
    case kCode:
      return s.code;
  }
  return false;
}

// Which characters of a block's text are written as they are.
std::vector<char> verbatimMask(const QString& text, const QStringList& names) {
  // One entry per UTF-16 unit of the text, the same indexing that blockInline uses; 0 means the
  // character goes through escaping.
  std::vector<char> mask(static_cast<size_t>(text.size()), 0);
  auto mark = [&](qsizetype from, qsizetype len) {
    for (qsizetype i = from; i < from + len && i < text.size(); ++i) {
      mask[static_cast<size_t>(i)] = 1;
    }
  };
  auto it = customEmojiRegex().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    mark(m.capturedStart(), m.capturedLength());
  }
  // A mention has to keep its exact spelling: with the name ann_ in "hi @ann_", positions 3 to 7
  // are marked and the underscore gets no backslash.
  for (const QString& name : names) {
    if (name.isEmpty()) {
      continue;
    }
    const QString needle = QLatin1Char('@') + name;
    // Moves on by one character, not by the needle's length, so overlapping hits are marked too.
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
      mark(at, needle.size());
    }
  }
  return mask;
}

bool isWordChar(QChar c) {
  return c.isLetterOrNumber();
}

// One literal character, escaped where Markdown would read it as syntax.
void appendEscaped(QString& out, const QString& text, qsizetype i, bool atLineStart) {
  const QChar c = text[i];
  // A missing neighbour becomes a null character, which is neither letter nor digit, so the edges
  // of the text count as word borders.
  const QChar prev = i > 0 ? text[i - 1] : QChar();
  const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
  bool escape = false;
  switch (c.unicode()) {
    case '\\':
    case '*':
    case '`':
    case '[':
    case '~':
    case '|':
      escape = true;
      break;
    // An underscore inside a word is not emphasis: snake_case stays as it is, while _x gets a
    // backslash.
    case '_':
      escape = !(isWordChar(prev) && isWordChar(next));
      break;
    // Escaped just where a tag, comment or instruction could begin, so "a < b" is left alone and
    // "<b" is not.
    case '<':
      escape = next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!') ||
               next == QLatin1Char('?');
      break;
    case '&':
      escape = next.isLetter() || next == QLatin1Char('#');
      break;
    // These are syntax at the start of a line, as in "- x", but plain text in a-b.
    case '#':
    case '>':
    case '-':
    case '+':
    case '=':
      escape = atLineStart;
      break;
    case '.':
    case ')': {
      // "12." at the start of a line would begin a numbered list.
      qsizetype j = i - 1;
      while (j >= 0 && text[j].isDigit()) {
        --j;
      }
      escape = j < i - 1 && (j < 0 || text[j] == QChar::LineSeparator) && atLineStart;
      break;
    }
    default:
      break;
  }
  if (escape) {
    out += QLatin1Char('\\');
  }
  out += c;
}

// The fence must be longer than the longest run of backticks inside, or the span would end early:
// a`b has a run of 1 and gets a fence of 2. A backtick at either edge is kept apart from the fence
// by a space on both sides.
QString codeSpan(const QString& text) {
  int longest = 0;
  int run = 0;
  for (QChar c : text) {
    run = c == QLatin1Char('`') ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const QString fence(longest + 1, QLatin1Char('`'));
  const bool pad = text.startsWith(QLatin1Char('`')) || text.endsWith(QLatin1Char('`'));
  return fence + (pad ? QStringLiteral(" ") : QString()) + text +
         (pad ? QStringLiteral(" ") : QString()) + fence;
}

QString openMarker(Marker m) {
  switch (m) {
    case kLink:
      return QStringLiteral("[");
    case kBold:
      return QStringLiteral("**");
    case kItalic:
      return QStringLiteral("*");
    case kStrike:
      return QStringLiteral("~~");
    case kUnderline:
      return QStringLiteral("<u>");
    case kCode:
      return {};
  }
  return {};
}

QString closeMarker(Marker m, const QString& href) {
  switch (m) {
    case kLink:
      return QStringLiteral("](") + href + QLatin1Char(')');
    case kBold:
      return QStringLiteral("**");
    case kItalic:
      return QStringLiteral("*");
    case kStrike:
      return QStringLiteral("~~");
    case kUnderline:
      return QStringLiteral("</u>");
    case kCode:
      return {};
  }
  return {};
}

// The inline Markdown of one block; `continuation` starts a line after a hard break.
QString blockInline(const QTextBlock& block, const QStringList& names, bool heading,
                    const QString& continuation) {
  const QString text = block.text();
  const std::vector<char> verbatim = verbatimMask(text, names);
  QString out;
  // A stack with the innermost marker last; markers have to close in the reverse order of opening.
  std::vector<Marker> open;
  QString openHref;
  // Spaces held back until the next run's style is known, so that a bold "a " followed by plain
  // "b" gives **a** b, with the space outside the markers.
  QString pendingSpace;
  bool lineStart = true;

  auto closeTo = [&](const RunStyle& next) {
    // Close from the innermost until every open marker is also on the next run.
    size_t keep = 0;
    // Keeps the outer markers that the next run shares. With bold and italic open and an italic
    // run next, the comparison stops at bold, so both close and italic is opened again. A link to
    // another address also counts as a change.
    while (keep < open.size() && has(next, open[keep]) &&
           !(open[keep] == kLink && next.href != openHref)) {
      ++keep;
    }
    while (open.size() > keep) {
      out += closeMarker(open.back(), openHref);
      open.pop_back();
    }
  };

  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!fragment.isValid()) {
      continue;
    }
    const QTextCharFormat f = fragment.charFormat();
    RunStyle style;
    if (f.isAnchor() && !f.anchorHref().isEmpty()) {
      style.href = f.anchorHref();
    }
    // Headings are bold by their own format, so writing the weight would put ** inside each
    // heading.
    style.bold = !heading && isBold(f);
    style.italic = f.fontItalic();
    style.strike = f.fontStrikeOut();
    // An underline on a link belongs to the link's look and is not written as a tag; formatHas
    // treats it the same way.
    style.underline = f.fontUnderline() && style.href.isEmpty();
    style.code = isCodeFormat(f);
    const qsizetype base = fragment.position() - block.position();
    QString piece = fragment.text();
    piece.remove(QChar::ObjectReplacementCharacter);
    if (piece.isEmpty()) {
      continue;
    }
    // A link whose text is its address is written as the bare address.
    if (!style.href.isEmpty() && piece == style.href) {
      style.href.clear();
    }
    // White space stays outside markers that open or close next to it.
    qsizetype lead = 0;
    while (lead < piece.size() && piece[lead] == QLatin1Char(' ')) {
      ++lead;
    }
    // A run of nothing but spaces opens and closes no markers; it waits for the next run. In code
    // the spaces are content, so they are kept there.
    if (lead == piece.size() && !style.code) {
      pendingSpace += piece;
      continue;
    }
    // Closing comes before the held spaces are written, which is what puts them behind the closing
    // marker.
    closeTo(style);
    out += pendingSpace;
    pendingSpace.clear();
    if (!style.code) {
      out += piece.left(lead);
    }
    // This fixed order sets the nesting, link outermost. Markers still open from the previous run
    // are skipped.
    for (Marker m : {kLink, kBold, kItalic, kStrike, kUnderline}) {
      if (has(style, m) && std::find(open.begin(), open.end(), m) == open.end()) {
        out += openMarker(m);
        open.push_back(m);
        if (m == kLink) {
          openHref = style.href;
        }
      }
    }
    // Code is written as it stands, without escaping, because a backslash inside a code span would
    // show up as text.
    if (style.code) {
      out += codeSpan(piece);
      lineStart = false;
      continue;
    }
    qsizetype trail = piece.size();
    while (trail > lead && piece[trail - 1] == QLatin1Char(' ')) {
      --trail;
    }
    for (qsizetype i = lead; i < trail; ++i) {
      const qsizetype at = base + i;
      const QChar c = piece[i];
      // Qt stores a line break within a block as this character. A backslash before the newline
      // makes it a hard break, and the continuation keeps the next line in its quote or list item.
      // Syntax at a line start has to be escaped again from here.
      if (c == QChar::LineSeparator) {
        out += QStringLiteral("\\\n") + continuation;
        lineStart = true;
        continue;
      }
      if (at < static_cast<qsizetype>(verbatim.size()) && verbatim[static_cast<size_t>(at)]) {
        out += c;
      } else {
        appendEscaped(out, text, at, lineStart);
      }
      lineStart = false;
    }
    pendingSpace = piece.mid(trail);
  }
  // An empty style shares no marker, so this closes whatever is still open.
  closeTo(RunStyle{});
  out += pendingSpace;
  return out;
}

// The property is what makes a block a quote for the writer; the margin is its look, 32 pixels at
// level 2. At 0 the property is removed, not stored as 0.
void setQuoteLevel(QTextBlockFormat& f, int level) {
  if (level <= 0) {
    f.clearProperty(QTextFormat::BlockQuoteLevel);
    f.setLeftMargin(0);
  } else {
    f.setProperty(QTextFormat::BlockQuoteLevel, level);
    f.setLeftMargin(kQuoteIndentPx * level);
  }
}

void applyUnderlineMarkers(QTextDocument& document) {
  QTextCursor open = document.find(QString(kUnderlineOpen));
  while (!open.isNull()) {
    // The search starts behind the opening marker, so a closing one that stands before it is not
    // paired.
    QTextCursor close = document.find(QString(kUnderlineClose), open.selectionEnd());
    if (close.isNull()) {
      break;
    }
    QTextCursor range(&document);
    range.beginEditBlock();
    const int start = open.selectionStart();
    // The cursors follow the text as it changes. For an opening marker at 0, two letters and a
    // closing marker at 3, the close cursor ends at 2 after both removals, and the range 0 to 2
    // gets the underline.
    close.removeSelectedText();
    open.removeSelectedText();
    range.setPosition(start);
    range.setPosition(close.position(), QTextCursor::KeepAnchor);
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    range.mergeCharFormat(underline);
    range.endEditBlock();
    open = document.find(QString(kUnderlineOpen), start);
  }
  // What had no partner is text again.
  for (const auto& [marker, text] : {std::pair{kUnderlineOpen, QStringLiteral("<u>")},
                                     std::pair{kUnderlineClose, QStringLiteral("</u>")}}) {
    // The inserted tag holds no marker character, so the search goes on behind it and comes to an
    // end.
    for (QTextCursor c = document.find(QString(marker)); !c.isNull();
         c = document.find(QString(marker), c)) {
      c.insertText(text);
    }
  }
}

// Switching off writes explicit opposite values, because a merge changes just the properties the
// new format carries and cannot take one away.
QTextCharFormat styleFormat(InlineStyle style, bool on) {
  QTextCharFormat f;
  switch (style) {
    case InlineStyle::bold:
      f.setFontWeight(on ? QFont::Bold : QFont::Normal);
      break;
    case InlineStyle::italic:
      f.setFontItalic(on);
      break;
    case InlineStyle::underline:
      f.setFontUnderline(on);
      break;
    case InlineStyle::strikethrough:
      f.setFontStrikeOut(on);
      break;
    case InlineStyle::code:
      f.setFontFixedPitch(on);
      f.setFontFamilies(on ? QStringList{QStringLiteral("monospace")} : QStringList{});
      break;
  }
  return f;
}

bool formatHas(const QTextCharFormat& f, InlineStyle style) {
  switch (style) {
    case InlineStyle::bold:
      return isBold(f);
    case InlineStyle::italic:
      return f.fontItalic();
    case InlineStyle::underline:
      return f.fontUnderline() && !f.isAnchor();
    case InlineStyle::strikethrough:
      return f.fontStrikeOut();
    case InlineStyle::code:
      return isCodeFormat(f);
  }
  return false;
}

// Qt hands the list's indent on to a block that leaves it, hence the reset to 0. The format is
// read after the removal, so writing it back does not restore the membership.
void removeFromList(QTextBlock block) {
  if (QTextList* list = block.textList()) {
    list->remove(block);
    QTextCursor c(block);
    QTextBlockFormat f = block.blockFormat();
    f.setIndent(0);
    c.setBlockFormat(f);
  }
}

void makeList(QTextCursor& cursor, QTextListFormat::Style style) {
  QTextListFormat f;
  f.setStyle(style);
  // Indent 1 is the outermost level; composerMarkdown reads nesting from this number.
  f.setIndent(1);
  cursor.createList(f);
}

}  // namespace

QString composerMarkdown(const QTextDocument& document, const QStringList& verbatimNames) {
  QString out;
  std::vector<int> markerWidths;  // per list level, to indent nested items
  QTextBlock previous;
  for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
    const int quote = quoteLevel(b);
    const QString quotePrefix = QString(QStringLiteral("> ")).repeated(quote);
    const bool code = isCodeBlock(b);
    const QTextBlockFormat bf = b.blockFormat();
    const int heading = bf.headingLevel();
    QTextList* list = b.textList();

    if (previous.isValid()) {
      const bool prevCode = isCodeBlock(previous);
      // A code block spans several text blocks, so its closing fence can be written only once a
      // block that is not code turns up.
      if (prevCode && !code) {
        out += QStringLiteral("\n```");
      }
      // List items and code lines follow each other directly; other pairs need a blank line to
      // stay separate blocks.
      if ((prevCode && code) || (previous.textList() && list)) {
        out += QLatin1Char('\n');
      } else {
        // Between two quoted blocks the blank line carries the level they share, as in a lone >,
        // and so the quote is not split. Next to an unquoted block the shared level is 0 and the
        // line is empty.
        const int shared = std::min(quote, quoteLevel(previous));
        out +=
            QLatin1Char('\n') + QString(QStringLiteral(">")).repeated(shared) + QLatin1Char('\n');
      }
    }

    QString prefix = quotePrefix;
    QString continuation = quotePrefix;
    if (list) {
      const int level = std::max(1, list->format().indent());
      // Going back to an outer level drops the widths of the deeper ones; a level that was skipped
      // on the way in counts as 2 wide.
      markerWidths.resize(static_cast<size_t>(level), 2);
      QString indentText;
      for (int i = 0; i < level - 1; ++i) {
        indentText += QString(markerWidths[static_cast<size_t>(i)], QLatin1Char(' '));
      }
      QString marker = isNumbered(list->format().style())
                           ? QString::number(list->itemNumber(b) + 1) + QStringLiteral(". ")
                           : QStringLiteral("- ");
      // Measured before a check box is added, since the box is part of the item's content. Below
      // an item marked "10. " nested items are indented by 4 spaces, below "- " by 2.
      markerWidths[static_cast<size_t>(level - 1)] = static_cast<int>(marker.size());
      if (bf.marker() == QTextBlockFormat::MarkerType::Checked) {
        marker += QStringLiteral("[x] ");
      } else if (bf.marker() == QTextBlockFormat::MarkerType::Unchecked) {
        marker += QStringLiteral("[ ] ");
      }
      prefix += indentText + marker;
      continuation += indentText + QString(marker.size(), QLatin1Char(' '));
    } else {
      // Any block outside a list ends the nesting, so old widths must not reach the next list.
      markerWidths.clear();
    }

    if (code) {
      // Just the first line of a run of code blocks writes the opening fence, along with its
      // language.
      if (!previous.isValid() || !isCodeBlock(previous)) {
        out += prefix + QStringLiteral("```") + bf.stringProperty(QTextFormat::BlockCodeLanguage) +
               QLatin1Char('\n');
      }
      out += b.text();
    } else if (bf.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) &&
               b.text().isEmpty()) {
      out += prefix + QStringLiteral("---");
    } else {
      if (heading > 0) {
        prefix += QString(heading, QLatin1Char('#')) + QLatin1Char(' ');
      }
      out += prefix + blockInline(b, verbatimNames, heading > 0, continuation);
    }
    previous = b;
  }
  // The loop closes a fence when it meets the following block, so code at the end of the document
  // is closed here.
  if (previous.isValid() && isCodeBlock(previous)) {
    out += QStringLiteral("\n```");
  }
  return out;
}

void setComposerMarkdown(QTextDocument& document, const QString& markdown) {
  QString text = markdown;
  // Swapped before parsing, and applied or turned back into text right after it.
  text.replace(QStringLiteral("<u>"), QString(kUnderlineOpen));
  text.replace(QStringLiteral("</u>"), QString(kUnderlineClose));
  document.setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                             QTextDocument::MarkdownNoHTML));
  applyUnderlineMarkers(document);
  // Quotes are indented as the composer's own quotes are.
  for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
    if (const int level = quoteLevel(b); level > 0) {
      QTextCursor c(b);
      QTextBlockFormat f = b.blockFormat();
      setQuoteLevel(f, level);
      c.setBlockFormat(f);
    }
  }
  // Undo must not lead back into the marker characters or the content that was replaced.
  document.clearUndoRedoStacks();
}

// Counts the visible text, not its Markdown. Each block border adds one: blocks "ab" and "c" make
// 4, and a single empty block makes 0.
int composerCharacterCount(const QTextDocument& document) {
  int count = 0;
  bool first = true;
  for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
    count += codePointCount(b.text()) + (first ? 0 : 1);
    first = false;
  }
  return count;
}

bool hasInlineStyle(const QTextCursor& cursor, InlineStyle style) {
  // Without a selection the answer is about the format that the next typed character would take.
  if (!cursor.hasSelection()) {
    return formatHas(cursor.charFormat(), style);
  }
  const QTextDocument* doc = cursor.document();
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const int fs = f.position();
      const int fe = fs + f.length();
      // Ends are exclusive: for a selection from 3 to 5, a fragment covering 0 to 3 is outside and
      // cannot spoil the answer.
      if (fe <= start || fs >= end) {
        continue;
      }
      if (!formatHas(f.charFormat(), style)) {
        return false;
      }
    }
  }
  return true;
}

void toggleInlineStyle(QTextCursor& cursor, InlineStyle style) {
  // A selection that has the style just in part counts as off, so the first toggle covers all of
  // it and the second removes it.
  const bool on = !hasInlineStyle(cursor, style);
  const QTextCharFormat f = styleFormat(style, on);
  if (cursor.hasSelection()) {
    cursor.mergeCharFormat(f);
  } else {
    QTextCharFormat next = cursor.charFormat();
    next.merge(f);
    cursor.setCharFormat(next);
  }
}

// Looks at the block that holds the cursor position, not at the whole selection, so that block
// decides which way toggleBlockStyle goes for all the selected ones.
bool hasBlockStyle(const QTextCursor& cursor, BlockStyle style) {
  const QTextBlock b = cursor.block();
  switch (style) {
    case BlockStyle::bulletList:
      return b.textList() && !isNumbered(b.textList()->format().style());
    case BlockStyle::numberedList:
      return b.textList() && isNumbered(b.textList()->format().style());
    case BlockStyle::quote:
      return quoteLevel(b) > 0;
  }
  return false;
}

void toggleBlockStyle(QTextCursor& cursor, BlockStyle style) {
  const bool on = !hasBlockStyle(cursor, style);
  QTextDocument* doc = cursor.document();
  cursor.beginEditBlock();
  if (style == BlockStyle::quote) {
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    for (QTextBlock b = doc->findBlock(cursor.selectionStart()); b.isValid(); b = b.next()) {
      QTextCursor c(b);
      QTextBlockFormat f = b.blockFormat();
      // Sets a fixed level and does not add to it: deeper quotes become level 1 when switched on,
      // and all levels go at once when switched off.
      setQuoteLevel(f, on ? 1 : 0);
      c.setBlockFormat(f);
      if (b == last) {
        break;
      }
    }
  } else if (!on) {
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    for (QTextBlock b = doc->findBlock(cursor.selectionStart()); b.isValid(); b = b.next()) {
      removeFromList(b);
      if (b == last) {
        break;
      }
    }
  } else {
    const auto listStyle =
        style == BlockStyle::bulletList ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal;
    // The style belongs to the list, so changing from bullets to numbers changes its items outside
    // the selection as well.
    if (QTextList* list = cursor.currentList()) {
      QTextListFormat f = list->format();
      f.setStyle(listStyle);
      list->setFormat(f);
    } else {
      makeList(cursor, listStyle);
    }
  }
  cursor.endEditBlock();
}

namespace {

struct InlineRule {
  QRegularExpression pattern;  // group 1: the opening marker's text position, group 2 the content
  int markerLength;
  InlineStyle style;
};

// Built once and tried in order. Each pattern ends at the cursor, and the character before the
// opening marker may be neither the same marker nor a backslash. So "**a*" does not turn italic
// while the second closing asterisk is still to come, and an escaped marker stays text.
const std::vector<InlineRule>& inlineRules() {
  static const std::vector<InlineRule> rules = [] {
    auto rx = [](const char* p) { return QRegularExpression(QString::fromLatin1(p)); };
    return std::vector<InlineRule>{
        {rx("(?:^|[^*\\\\])(\\*\\*)([^*\\s](?:[^*]*[^*\\s])?)\\*\\*$"), 2, InlineStyle::bold},
        {rx("(?:^|[^_\\w\\\\])(__)([^_\\s](?:[^_]*[^_\\s])?)__$"), 2, InlineStyle::bold},
        {rx("(?:^|[^*\\\\])(\\*)([^*\\s](?:[^*]*[^*\\s])?)\\*$"), 1, InlineStyle::italic},
        {rx("(?:^|[^_\\w\\\\])(_)([^_\\s](?:[^_]*[^_\\s])?)_$"), 1, InlineStyle::italic},
        {rx("(?:^|[^~\\\\])(~~)([^~\\s](?:[^~]*[^~\\s])?)~~$"), 2, InlineStyle::strikethrough},
        {rx("(?:^|[^`\\\\])(`)([^`]+)`$"), 1, InlineStyle::code},
    };
  }();
  return rules;
}

}  // namespace

QTextCharFormat formatWithout(const QTextCursor& cursor, InlineStyle style) {
  QTextCharFormat f = cursor.charFormat();
  f.merge(styleFormat(style, false));
  // A merge leaves a false flag and an empty family list behind for code; clearing both lets the
  // default font apply again.
  if (style == InlineStyle::code) {
    f.clearProperty(QTextFormat::FontFixedPitch);
    f.clearProperty(QTextFormat::FontFamilies);
  }
  return f;
}

bool applyTypingRules(QTextCursor& cursor, std::optional<InlineStyle>* inlineStyle) {
  // Meant to run after a character has been inserted, as it reads the text before the cursor. At
  // most one rule is applied per call, and true means the document was changed.
  if (cursor.hasSelection()) {
    return false;
  }
  QTextBlock block = cursor.block();
  if (isCodeBlock(block)) {
    return false;
  }
  const int inBlock = cursor.positionInBlock();
  const QString before = block.text().left(inBlock);
  if (before.isEmpty()) {
    return false;
  }
  const int blockStart = block.position();
  auto dropPrefix = [&](int length) {
    QTextCursor c(block);
    c.setPosition(blockStart);
    c.setPosition(blockStart + length, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  };

  // Block rules: only the prefix before the cursor, typed at the very start.
  if (before.endsWith(QLatin1Char(' ')) && inBlock == before.size()) {
    static const QRegularExpression numbered(QStringLiteral("^(\\d{1,9})[.)] $"));
    static const QRegularExpression heading(QStringLiteral("^(#{1,6}) $"));
    const auto num = numbered.match(before);
    const auto head = heading.match(before);
    // Within a list these prefixes stay text. The typed number is matched but not kept.
    if (!block.textList() && (before == QStringLiteral("- ") || before == QStringLiteral("* ") ||
                              before == QStringLiteral("+ ") || num.hasMatch())) {
      cursor.beginEditBlock();
      dropPrefix(static_cast<int>(before.size()));
      cursor.setPosition(blockStart);
      if (num.hasMatch()) {
        makeList(cursor, QTextListFormat::ListDecimal);
      } else {
        makeList(cursor, QTextListFormat::ListDisc);
      }
      cursor.endEditBlock();
      return true;
    }
    if (before == QStringLiteral("> ")) {
      cursor.beginEditBlock();
      dropPrefix(2);
      cursor.setPosition(blockStart);
      QTextBlockFormat f = block.blockFormat();
      // Adds to the present level, so typing "> " in a quote of level 1 nests it to level 2.
      setQuoteLevel(f, quoteLevel(block) + 1);
      cursor.setBlockFormat(f);
      cursor.endEditBlock();
      return true;
    }
    if (head.hasMatch() && !block.textList()) {
      cursor.beginEditBlock();
      dropPrefix(static_cast<int>(before.size()));
      cursor.setPosition(blockStart);
      QTextBlockFormat f = block.blockFormat();
      f.setHeadingLevel(static_cast<int>(head.captured(1).size()));
      cursor.setBlockFormat(f);
      QTextCharFormat cf;
      cf.setFontWeight(QFont::Bold);
      // The size falls with the level: one # gives 3, three give 1, and four or more give 0.
      cf.setProperty(QTextFormat::FontSizeAdjustment,
                     std::max(0, 4 - static_cast<int>(head.captured(1).size())));
      cursor.select(QTextCursor::BlockUnderCursor);
      cursor.mergeBlockCharFormat(cf);
      // Moving the cursor drops the selection made above; the next typed character would otherwise
      // replace it.
      cursor.setPosition(blockStart);
      cursor.endEditBlock();
      return true;
    }
  }

  for (const auto& rule : inlineRules()) {
    const auto m = rule.pattern.match(before);
    if (!m.hasMatch()) {
      continue;
    }
    // Match offsets count from the block start, so it is added to get document positions. For "say
    // **hi**" in the first block, open is 4, the content is 2 long and the closing marker starts
    // at 8.
    const int open = blockStart + static_cast<int>(m.capturedStart(1));
    const int contentLength = static_cast<int>(m.capturedLength(2));
    const int closeAt = open + rule.markerLength + contentLength;
    cursor.beginEditBlock();
    QTextCursor c(cursor.document());
    // The closing marker goes first, because removing the opening one would shift every position
    // behind it.
    c.setPosition(closeAt);
    c.setPosition(closeAt + rule.markerLength, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.setPosition(open);
    c.setPosition(open + rule.markerLength, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.setPosition(open);
    c.setPosition(open + contentLength, QTextCursor::KeepAnchor);
    c.mergeCharFormat(styleFormat(rule.style, true));
    cursor.setPosition(open + contentLength);
    cursor.endEditBlock();
    if (inlineStyle) {
      *inlineStyle = rule.style;
    }
    return true;
  }
  return false;
}

void breakLine(QTextCursor& cursor) {
  QTextBlock block = cursor.block();
  // Enter on an empty item leaves the list and adds no new block.
  if (block.textList() && block.text().isEmpty()) {
    cursor.beginEditBlock();
    removeFromList(block);
    cursor.endEditBlock();
    return;
  }
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  // The new block takes over the formats of the old one, so lists and quotes go on, and a heading
  // has to be undone below.
  cursor.insertBlock();
  // A new block after a heading is a plain paragraph.
  if (cursor.blockFormat().headingLevel() > 0) {
    QTextBlockFormat f = cursor.blockFormat();
    f.setHeadingLevel(0);
    cursor.setBlockFormat(f);
    // Both formats are reset: the block's own, and the cursor's, which the next typed text takes.
    QTextCharFormat plain;
    cursor.setBlockCharFormat(plain);
    cursor.setCharFormat(plain);
  }
  cursor.endEditBlock();
}

bool unstyleAtBlockStart(QTextCursor& cursor) {
  if (cursor.hasSelection() || !cursor.atBlockStart()) {
    return false;
  }
  QTextBlock block = cursor.block();
  QTextBlockFormat f = block.blockFormat();
  // The list goes first. A quoted list item loses its list on one call and its quote on the next.
  if (block.textList()) {
    cursor.beginEditBlock();
    removeFromList(block);
    cursor.endEditBlock();
    return true;
  }
  if (quoteLevel(block) > 0 || f.headingLevel() > 0) {
    setQuoteLevel(f, 0);
    f.setHeadingLevel(0);
    cursor.setBlockFormat(f);
    return true;
  }
  return false;
}

}  // namespace marlune
