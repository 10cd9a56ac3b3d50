/*
 * Turns message Markdown into a flat list of blocks with small HTML fragments, plus a separate
 * list of links. QTextDocument does the parsing; BodyWriter then walks its blocks, classifies each
 * one and builds its HTML fragment by fragment, escaping text before wrapping it in style tags.
 * Link targets stay out of the HTML, which refers to them by index, so the link order must be
 * kept. MessageBodies keeps the finished result per message id until the text's hash changes.
 */
#include "features/chat/rules/markdown_blocks.h"

#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextFragment>
#include <QTextList>
#include <QVariantMap>

namespace marlune {
namespace {

// There is no default case, so a compiler can warn when a new kind lacks a name; paragraph falls
// through to the final return.
QString kindName(MessageBlock::Kind kind) {
  switch (kind) {
    case MessageBlock::Kind::heading:
      return QStringLiteral("heading");
    case MessageBlock::Kind::code:
      return QStringLiteral("code");
    case MessageBlock::Kind::quote:
      return QStringLiteral("quote");
    case MessageBlock::Kind::bullet:
      return QStringLiteral("bullet");
    case MessageBlock::Kind::numbered:
      return QStringLiteral("numbered");
    case MessageBlock::Kind::rule:
      return QStringLiteral("rule");
    case MessageBlock::Kind::paragraph:
      break;
  }
  return QStringLiteral("paragraph");
}

// Escaped text; line breaks kept, and in code every space too.
QString escaped(const QString& text, bool code) {
  QString out;
  out.reserve(text.size() + 16);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'<':
        out += QLatin1String("&lt;");
        break;
      case u'>':
        out += QLatin1String("&gt;");
        break;
      case u'&':
        out += QLatin1String("&amp;");
        break;
      case u'"':
        out += QLatin1String("&quot;");
        break;
      case u'\n':
      case 0x2028:  // line separator
      case 0x2029:
        out += QLatin1String("<br>");
        break;
      // HTML folds runs of spaces, so code indentation would vanish without the non-breaking form.
      // Ordinary text keeps normal spaces and can wrap.
      case u' ':
        out += code ? QLatin1String("&nbsp;") : QLatin1String(" ");
        break;
      case 0xFFFC:  // object replacement: never text of its own
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Good for one read(): the result gathers in body_ and is moved out at the end. The emoji set is
// held by reference and must outlive the writer.
class BodyWriter {
 public:
  explicit BodyWriter(const QSet<QString>& emojiUrls) : emojiUrls_(emojiUrls) {}

  MessageBody read(const QString& markdown) {
    QTextDocument document;
    document.setMarkdown(markdown,
                         QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                         QTextDocument::MarkdownNoHTML));
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
      addBlock(b);
    }
    return std::move(body_);
  }

 private:
  void addBlock(const QTextBlock& b) {
    const QTextBlockFormat format = b.blockFormat();
    MessageBlock block;
    const bool code = format.hasProperty(QTextFormat::BlockCodeFence) || format.nonBreakableLines();
    // A rule returns before previousWasCode_ is updated. Code after it still starts a new block,
    // because the last block is then a rule.
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
      block.kind = MessageBlock::Kind::rule;
      body_.blocks << block;
      return;
    }
    // The first match wins, so code inside a list or quote is code, and a list item inside a quote
    // is a list item.
    if (code) {
      block.kind = MessageBlock::Kind::code;
    } else if (format.headingLevel() > 0) {
      block.kind = MessageBlock::Kind::heading;
      block.level = format.headingLevel();
    } else if (QTextList* list = b.textList()) {
      const QTextListFormat listFormat = list->format();
      const bool numbered = listFormat.style() == QTextListFormat::ListDecimal ||
                            listFormat.style() == QTextListFormat::ListLowerAlpha ||
                            listFormat.style() == QTextListFormat::ListUpperAlpha;
      block.kind = numbered ? MessageBlock::Kind::numbered : MessageBlock::Kind::bullet;
      block.level = std::max(1, listFormat.indent());
      // itemNumber() counts from 0, so the third item gets "3."; lettered lists are numbered in
      // digits too. A task item's checkbox then replaces either marker.
      block.marker = numbered ? QString::number(list->itemNumber(b) + 1) + QLatin1Char('.')
                              : QStringLiteral("•");
      if (format.marker() == QTextBlockFormat::MarkerType::Checked) {
        block.marker = QStringLiteral("☑");
      } else if (format.marker() == QTextBlockFormat::MarkerType::Unchecked) {
        block.marker = QStringLiteral("☐");
      }
    } else if (format.hasProperty(QTextFormat::BlockQuoteLevel)) {
      block.kind = MessageBlock::Kind::quote;
      block.level = std::max(1, format.intProperty(QTextFormat::BlockQuoteLevel));
    }
    block.html = runs(b, code);
    // The lines of one code block arrive as blocks of their own: one block.
    if (code && !body_.blocks.isEmpty() && body_.blocks.back().kind == MessageBlock::Kind::code &&
        previousWasCode_) {
      // Code lines "a", "" and "c" become "a<br><br>c", so blank lines inside the code survive.
      body_.blocks.back().html += QLatin1String("<br>") + block.html;
      return;
    }
    // Updated even for an empty paragraph that is dropped below. In code, empty paragraph, code,
    // the last stored block is still code, but this flag is false and keeps the two apart.
    previousWasCode_ = code;
    if (block.kind == MessageBlock::Kind::paragraph && block.html.isEmpty()) {
      return;
    }
    body_.blocks << block;
  }

  // A link stays open across fragments while its target is the same: "[a **b** c](u)" has three
  // fragments but gives one anchor and one link entry with the text "a b c". openHref is local, so
  // an anchor never spans two blocks.
  QString runs(const QTextBlock& b, bool codeBlock) {
    QString html;
    QString openHref;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) {
        continue;
      }
      const QTextCharFormat format = fragment.charFormat();
      const QString href = format.isAnchor() ? format.anchorHref() : QString();
      if (href != openHref) {
        if (!openHref.isEmpty()) {
          html += QLatin1String("</a>");
        }
        openHref = href;
        if (!href.isEmpty()) {
          body_.links << MessageLink{href, {}};
          // The entry was just appended, so its index is size() - 1: the first link of the message
          // is "#link-0", also when it stands in a later block.
          html += QStringLiteral("<a href=\"#link-%1\">").arg(body_.links.size() - 1);
        }
      }
      QString piece;
      if (format.isImageFormat()) {
        piece = image(format.toImageFormat());
      } else {
        piece = escaped(fragment.text(), codeBlock);
        if (!href.isEmpty()) {
          // The link's text is kept unescaped, unlike the HTML; back() is the open link because
          // entries are added only when an anchor opens.
          body_.links.back().text += fragment.text();
        }
      }
      html += styled(piece, format, codeBlock, !href.isEmpty());
    }
    if (!openHref.isEmpty()) {
      html += QLatin1String("</a>");
    }
    return html;
  }

  QString image(const QTextImageFormat& format) {
    const QString url = format.name();
    const QString alt = format.property(QTextFormat::ImageAltText).toString();
    // Only a URL in the emoji set becomes an image; any other picture is reduced to its alt text.
    // The two-argument arg() fills both places in one pass, so a "%2" inside the URL is not taken
    // for a placeholder.
    if (emojiUrls_.contains(url)) {
      return QStringLiteral("<img src=\"%1\" width=\"22\" height=\"22\" alt=\"%2\">")
          .arg(escaped(url, false), escaped(alt, false));
    }
    return escaped(alt, false);
  }

  static QString styled(QString piece, const QTextCharFormat& format, bool codeBlock, bool link) {
    // No tags around nothing: addBlock() drops a paragraph by its empty HTML, which an empty
    // styled span would defeat.
    if (piece.isEmpty()) {
      return piece;
    }
    // Skipped in code blocks, which are code as a whole. The text is joined after arg(), so a "%1"
    // typed in it stays as it is. Later styles wrap outside: bold italic gives <b><i>x</i></b>.
    if (format.fontFixedPitch() && !codeBlock) {
      piece = QStringLiteral("<span style=\"font-family:monospace;background-color:%1\">&nbsp;")
                  .arg(QChar(kCodeColour)) +
              piece + QStringLiteral("&nbsp;</span>");
    }
    if (format.fontStrikeOut()) {
      piece = QLatin1String("<s>") + piece + QLatin1String("</s>");
    }
    if (format.fontUnderline() && !link) {
      piece = QLatin1String("<u>") + piece + QLatin1String("</u>");
    }
    if (format.fontItalic()) {
      piece = QLatin1String("<i>") + piece + QLatin1String("</i>");
    }
    if (format.fontWeight() >= QFont::DemiBold) {
      piece = QLatin1String("<b>") + piece + QLatin1String("</b>");
    }
    return piece;
  }

  const QSet<QString>& emojiUrls_;
  MessageBody body_;
  bool previousWasCode_ = false;
};

}  // namespace

QVariantList MessageBody::blocksForView() const {
  QVariantList out;
  out.reserve(blocks.size());
  for (const auto& b : blocks) {
    out << QVariantMap{{QStringLiteral("kind"), kindName(b.kind)},
                       {QStringLiteral("html"), b.html},
                       {QStringLiteral("level"), b.level},
                       {QStringLiteral("marker"), b.marker}};
  }
  return out;
}

// Position is the key: entry n belongs to the anchor "#link-n".
QVariantList MessageBody::linksForView() const {
  QVariantList out;
  out.reserve(links.size());
  for (const auto& l : links) {
    out << QVariantMap{{QStringLiteral("target"), l.target}, {QStringLiteral("text"), l.text}};
  }
  return out;
}

// Parses with the same options as BodyWriter, then folds all whitespace: "**Hi**", a blank line
// and "there" give "Hi there". Images leave nothing here, not even their alt text.
QString markdownPlainText(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown,
                       QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                       QTextDocument::MarkdownNoHTML));
  QString text = document.toPlainText();
  text.remove(QChar(0xFFFC));  // an image: no text of its own
  return text.simplified();
}

MessageBody markdownBody(const QString& markdown, const QSet<QString>& emojiUrls) {
  return BodyWriter(emojiUrls).read(markdown);
}

const MessageBodies::Entry& MessageBodies::body(const QString& messageId, const QString& markdown,
                                                const QSet<QString>& emojiUrls) {
  const size_t hash = qHash(markdown);
  auto found = entries_.find(messageId);
  if (found != entries_.end() && found->hash == hash) {
    return *found;
  }
  // The view lists are made once from the stored body, so later calls with the same text return
  // them ready. For an edited message, insert() replaces the entry under the same id.
  Entry entry{hash, markdownBody(markdown, emojiUrls), {}, {}};
  entry.blocks = entry.body.blocksForView();
  entry.links = entry.body.linksForView();
  return *entries_.insert(messageId, std::move(entry));
}

}  // namespace marlune
