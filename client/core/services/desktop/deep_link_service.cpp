#include "core/services/desktop/deep_link_service.h"

#include "core/services/desktop/link_handoff.h"
#include "core/services/endpoints.h"

#include <QCoreApplication>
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

DeepLinkService::DeepLinkService(const QStringList& arguments)
    : initial_(linkFromArguments(arguments)) {}

DeepLinkService::~DeepLinkService() {
  handoff_.reset();
  links_.close();
}

QCoro::Task<std::optional<QUrl>> DeepLinkService::getInitialUri() const {
  co_return initial_;
}

bool DeepLinkService::listenForHandoffs() {
  if (!handoff_) {
    handoff_ = std::make_unique<LinkHandoff>([this](const QUrl& link) { deliver(link); });
  }
  return handoff_->start();
}

std::optional<QString> DeepLinkService::extractInviteCode(const QString& link) {
  return extractInviteCode(link, Endpoints::current().webHost());
}

std::optional<QString> DeepLinkService::extractInviteCode(const QString& link,
                                                          const QString& webHost) {
  const QUrl url(link);
  if (!url.isValid()) {
    return std::nullopt;
  }
  const QString scheme = url.scheme();  // QUrl keeps schemes and hosts in lower case
  const QString host = url.host();
  const QStringList segments = pathSegments(url);
  if (scheme == QLatin1String(kScheme) && host == QLatin1String("invite")) {
    if (segments.isEmpty()) {
      return std::nullopt;
    }
    return validCodeOrNull(segments.first());
  }
  if (scheme == QLatin1String("https") && !webHost.isEmpty() && host == webHost.toLower() &&
      segments.size() >= 2 && segments.first() == QLatin1String("invite")) {
    return validCodeOrNull(segments.at(1));
  }
  return std::nullopt;
}

std::optional<QUrl> DeepLinkService::linkFromArguments(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String(kScheme)) {
      return url;
    }
  }
  return std::nullopt;
}

const state::Provider<DeepLinkService> deepLinkServiceProvider(
    QStringLiteral("deepLinkService"), [](state::Ref&) {
      QStringList arguments = QCoreApplication::arguments();
      if (!arguments.isEmpty()) {
        arguments.removeFirst();  // the program
      }
      auto service = std::make_unique<DeepLinkService>(arguments);
      service->listenForHandoffs();
      return service;
    });

}  // namespace marlune
