/*
 * Extracts an invite code from a link and finds the client's own link among the start arguments.
 * inviteCodeFromLink splits the decoded path into segments, picks the one that holds the code in
 * the given link form and passes it through validCodeOrNull; a link that fits neither form gives
 * nullopt.
 */
#include "core/services/desktop/invite_link.h"

#include <QRegularExpression>

namespace marlune {
namespace {

std::optional<QString> validCodeOrNull(const QString& segment) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]{4,64}$"));
  if (pattern.match(segment).hasMatch()) {
    return segment;
  }
  return std::nullopt;
}

// The path's segments, decoded; "/" and "" have none.
QStringList pathSegments(const QUrl& url) {
  // Decoding comes before the split, so a percent-encoded slash separates segments too.
  QString path = url.path(QUrl::FullyDecoded);
  if (path.startsWith(QLatin1Char('/'))) {
    path.remove(0, 1);
  }
  if (path.isEmpty()) {
    return {};
  }
  return path.split(QLatin1Char('/'));
}

}  // namespace

std::optional<QString> inviteCodeFromLink(const QString& link, const QString& webHost) {
  const QUrl url(link);
  if (!url.isValid()) {
    return std::nullopt;
  }
  const QString scheme = url.scheme();  // QUrl keeps schemes and hosts in lower case
  const QString host = url.host();
  const QStringList segments = pathSegments(url);
  if (scheme == QLatin1String(kInviteLinkScheme) && host == QLatin1String("invite")) {
    if (segments.isEmpty()) {
      return std::nullopt;
    }
    return validCodeOrNull(segments.first());
  }
  // Here "invite" is the first path segment and the code the second. An empty webHost turns this
  // form off.
  if (scheme == QLatin1String("https") && !webHost.isEmpty() && host == webHost.toLower() &&
      segments.size() >= 2 && segments.first() == QLatin1String("invite")) {
    return validCodeOrNull(segments.at(1));
  }
  return std::nullopt;
}

std::optional<QUrl> ownSchemeLinkFromArguments(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String(kInviteLinkScheme)) {
      return url;
    }
  }
  return std::nullopt;
}

}  // namespace marlune
