/*
 * Judges addresses and display names that come in as free text. The address checks share one
 * strict parser and a test for the http and https schemes, and differ in whether they also need a
 * host. The link check compares the host a reader sees with the host the link opens, and the name
 * helpers strip invisible characters before judging what is left.
 */
#include "core/utils/safe_url.h"

#include <QRegularExpression>

namespace marlune {
namespace {

bool isHttpScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::optional<QUrl> parse(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) {
    return std::nullopt;
  }
  return url;
}

QString withoutZeroWidth(QString text) {
  static const QRegularExpression zeroWidth(
      QStringLiteral("[\\x{200B}\\x{200C}\\x{200D}\\x{FEFF}\\x{2060}]"));
  text.remove(zeroWidth);
  return text;
}

}  // namespace

std::optional<QUrl> parseSafeHttpUrl(const QString& text) {
  if (text.isEmpty()) {
    return std::nullopt;
  }
  std::optional<QUrl> url = parse(text);
  if (!url || !isHttpScheme(*url) || url->host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

bool linkTextLooksMisleading(const QString& linkText, const QUrl& target) {
  const QString text = linkText.trimmed();
  if (text.isEmpty()) {
    return false;
  }
  const QString targetHost = target.host().toLower();
  if (std::optional<QUrl> url = parse(text); url && isHttpScheme(*url) && !url->host().isEmpty()) {
    return url->host().toLower() != targetHost;
  }
  // Accepts "example.com/page" but not "Click here" or "v1.2", since the last label needs at least
  // two letters followed by the end or one of / : ? #.
  static const QRegularExpression bareDomain(
      QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*\\.[A-Za-z]{2,}([/:?#]|$)"));
  if (!bareDomain.match(text).hasMatch()) {
    return false;
  }
  // Without a scheme the parser would take the name for a path and leave the host empty; the added
  // scheme plays no part in the comparison.
  std::optional<QUrl> url = parse(QStringLiteral("https://") + text);
  if (!url || url->host().isEmpty()) {
    return false;
  }
  return url->host().toLower() != targetHost;
}

bool isValidImageUrl(const QVariant& value) {
  if (value.isNull() || !value.canConvert<QString>()) {
    return false;
  }
  const QString text = value.toString();
  if (text.isEmpty()) {
    return false;
  }
  std::optional<QUrl> url = parse(text);
  return url && isHttpScheme(*url);
}

bool isVisuallyEmpty(const QString& text) {
  return sanitizeName(text).isEmpty();
}

QString sanitizeName(const QString& text) {
  // Stripping comes before trimming because a space behind a leading zero-width character only
  // becomes outer whitespace once that character is gone.
  return withoutZeroWidth(text).trimmed();
}

}  // namespace marlune
