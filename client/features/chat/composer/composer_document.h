#pragma once

#include <QString>
#include <QStringList>
#include <QTextCharFormat>

#include <optional>

class QTextCursor;
class QTextDocument;

namespace marlune {

// The composer's document and Markdown. Qt's own writer is not used: it
// escapes characters of user names (a mention would no longer be found in
// the text) and writes underline as "_x_", which reads back as italic. This
// writer emits bold "**", italic "*", strikethrough "~~", inline code "`",
// underline "<u>…</u>", links, headings, bulleted and numbered (nested)
// lists, quotes and fenced code; literal text is escaped except mentions of
// `verbatimNames` and custom-emoji tokens, which stay as typed.
QString composerMarkdown(const QTextDocument& document, const QStringList& verbatimNames = {});

// Replaces the document with the Markdown (Qt's GitHub-dialect import, raw
// HTML off) and turns "<u>…</u>" back into underline.
void setComposerMarkdown(QTextDocument& document, const QString& markdown);

// Code points of every block's text plus one per block after the first.
int composerCharacterCount(const QTextDocument& document);

enum class InlineStyle { bold, italic, underline, strikethrough, code };
enum class BlockStyle { bulletList, numberedList, quote };

// Whether the whole selection (or the cursor's format) carries the style.
bool hasInlineStyle(const QTextCursor& cursor, InlineStyle style);
// Sets the style on the selection, or clears it when all of it has it; with
// no selection, sets the format typed next.
void toggleInlineStyle(QTextCursor& cursor, InlineStyle style);
bool hasBlockStyle(const QTextCursor& cursor, BlockStyle style);
// Puts the selected blocks into the list or quote, or takes them out.
void toggleBlockStyle(QTextCursor& cursor, BlockStyle style);

// Markdown typed by hand, applied right after a character was typed at the
// cursor: "- ", "* ", "1. ", "> " and "# " at the start of a block, closing
// "**", "__", "*", "_", "~~" and "`" around text. True when one applied;
// `inlineStyle`, when given, tells which inline style a rule set.
bool applyTypingRules(QTextCursor& cursor, std::optional<InlineStyle>* inlineStyle = nullptr);

// The format to type with after `style` ends at the cursor.
QTextCharFormat formatWithout(const QTextCursor& cursor, InlineStyle style);

// Shift+Enter: a new block (continuing a list or quote), or, in an empty
// list item, the item leaves its list.
void breakLine(QTextCursor& cursor);

// Backspace at the start of a list item, quote or heading takes that style
// away instead of joining blocks. True when it did.
bool unstyleAtBlockStart(QTextCursor& cursor);

}  // namespace marlune
