/*
 * Finds server emoji tokens in message text and rewrites them for the different ways a message is
 * shown. One shared pattern drives the span builder, the Markdown replacement and the plain-text
 * form, while the jumbo test has its own looser one. The first two walk the matches from left to
 * right, copy the text between them and ask the caller's lookup for the emoji by id.
 */
#include "custom_emoji.h"

namespace marlune {

// Callers depend on the group numbers: 2 is the name and 3 the id. Changing the groups means
// changing those callers and the "\\2" replacement too.
const QRegularExpression& customEmojiRegex() {
  static const QRegularExpression re(QStringLiteral(
      "<(a?):([a-zA-Z0-9_-]+):([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})>"));
  return re;
}

QString customEmojiToken(const models::CustomEmojiInfo& emoji) {
  // The three-argument arg() substitutes in one pass, so a "%1" inside a name would not be
  // expanded again.
  return QStringLiteral("<%1:%2:%3>")
      .arg(emoji.isAnimated ? QStringLiteral("a") : QString(), emoji.name, emoji.id);
}

namespace {

QString colonName(const QString& name) {
  return QLatin1Char(':') + name + QLatin1Char(':');
}

EmojiSpan textSpan(QString text) {
  EmojiSpan span;
  span.text = std::move(text);
  return span;
}

}  // namespace

QList<EmojiSpan> buildEmojiSpans(const QString& text, const FindEmoji& findById,
                                 const std::function<void(const QStringList&)>& missing) {
  QList<EmojiSpan> spans;
  QStringList missingIds;
  qsizetype last = 0;
  auto it = customEmojiRegex().globalMatch(text);
  bool any = false;
  while (it.hasNext()) {
    const auto match = it.next();
    any = true;
    if (match.capturedStart() > last) {
      // `last` is the end of the previous token; adjacent tokens leave no gap and so add no empty
      // span. "hi <token>!" with a known token becomes "hi ", a picture and "!".
      spans.append(textSpan(text.mid(last, match.capturedStart() - last)));
    }
    const QString name = match.captured(2);
    const QString id = match.captured(3);
    // An empty lookup function is allowed and makes every token unknown.
    const auto emoji = findById ? findById(id) : std::nullopt;
    if (emoji) {
      EmojiSpan span;
      span.isImage = true;
      // Uses the emoji's current name, which can differ from the one written in the token; the id
      // decides.
      span.text = colonName(emoji->name);
      span.imageUrl = emoji->imageUrl;
      span.tooltip = colonName(emoji->name);
      spans.append(span);
    } else {
      spans.append(textSpan(colonName(name)));
      missingIds.append(id);
    }
    last = match.capturedEnd();
  }
  if (!any) {
    // Text without tokens, empty text included, still gives exactly one span.
    return {textSpan(text)};
  }
  if (last < text.size()) {
    spans.append(textSpan(text.mid(last)));
  }
  if (!missingIds.isEmpty() && missing) {
    missing(missingIds);
  }
  return spans;
}

QString replaceCustomEmoji(const QString& text, const FindEmoji& findById) {
  auto it = customEmojiRegex().globalMatch(text);
  if (!it.hasNext()) {
    return text;
  }
  QString out;
  qsizetype last = 0;
  while (it.hasNext()) {
    const auto match = it.next();
    out += QStringView(text).mid(last, match.capturedStart() - last);
    const auto emoji = findById ? findById(match.captured(3)) : std::nullopt;
    if (emoji) {
      out += QStringLiteral("![") + emoji->name + QStringLiteral("](") + emoji->inlineUrl() +
             QLatin1Char(')');
    } else {
      out += colonName(match.captured(2));
    }
    last = match.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

bool isJumboEmojiMessage(const QString& text) {
  // The anchors and the {1,6} reject a seventh token or any other word between them.
  static const QRegularExpression re(QStringLiteral("^(<a?:[\\w-]+:[0-9a-f-]+>\\s*){1,6}$"));
  const QString trimmed = text.trimmed();
  return !trimmed.isEmpty() && re.match(trimmed).hasMatch();
}

QString stripCustomEmojiUuids(const QString& text) {
  QString out = text;
  out.replace(customEmojiRegex(), QStringLiteral(":\\2:"));
  return out;
}

}  // namespace marlune
