#include "core/services/endpoints.h"

#include "core/utils/log.h"

#include <QUrl>

namespace marlune {
namespace {

constexpr const char* kApiHost = "api.marlune.app";
constexpr int kApiPort = 50051;
constexpr const char* kReleaseUrl = "https://releases.marlune.app";
constexpr const char* kWebUrl = "https://marlune.app";
constexpr const char* kDownloadUrl = "https://marlune.app/download";

QString processEnv(const char* name) {
  return qEnvironmentVariable(name);
}

QString trimmedUrl(QString url) {
  while (url.endsWith(QLatin1Char('/'))) {
    url.chop(1);
  }
  return url;
}

}  // namespace

QString Endpoints::webHost() const {
  return QUrl(webUrl).host();
}

Endpoints Endpoints::fromEnvironment(QString (*getenv)(const char* name)) {
  Endpoints e;
  e.apiHost = QString::fromLatin1(kApiHost);
  e.apiPort = kApiPort;
  e.releaseUrl = QString::fromLatin1(kReleaseUrl);
  e.webUrl = QString::fromLatin1(kWebUrl);
  e.downloadUrl = QString::fromLatin1(kDownloadUrl);

  if (const QString host = getenv("MARLUNE_API_HOST").trimmed(); !host.isEmpty()) {
    e.apiHost = host;
  }
  if (const QString port = getenv("MARLUNE_API_PORT").trimmed(); !port.isEmpty()) {
    bool ok = false;
    const int value = port.toInt(&ok);
    if (ok && value > 0 && value < 65536) {
      e.apiPort = value;
    } else {
      log(QStringLiteral("Ignoring MARLUNE_API_PORT: not a port number: ") + port,
          QStringLiteral("Endpoints"), {.level = 900});
    }
  }
  if (const QString roots = getenv("MARLUNE_API_TLS_ROOTS").trimmed(); !roots.isEmpty()) {
    e.apiTlsRootsPath = roots;
  }
  if (const QString roots = getenv("MARLUNE_RELEASE_TLS_ROOTS").trimmed(); !roots.isEmpty()) {
    e.releaseTlsRootsPath = roots;
  }
  // Only https endpoints are accepted for the release server and the web site.
  const auto httpsOverride = [&](const char* name, QString& target) {
    const QString value = getenv(name).trimmed();
    if (value.isEmpty()) {
      return;
    }
    const QUrl url(value, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
      target = trimmedUrl(value);
    } else {
      log(QStringLiteral("Ignoring ") + QString::fromLatin1(name) +
              QStringLiteral(": not an https URL: ") + value,
          QStringLiteral("Endpoints"), {.level = 900});
    }
  };
  if (const QString ms = getenv("MARLUNE_UPDATE_FIRST_CHECK_MS").trimmed(); !ms.isEmpty()) {
    bool ok = false;
    const int value = ms.toInt(&ok);
    if (ok && value >= 0) {
      e.updateFirstCheckMs = value;
    } else {
      log(QStringLiteral("Ignoring MARLUNE_UPDATE_FIRST_CHECK_MS: not a number of milliseconds: ") +
              ms,
          QStringLiteral("Endpoints"), {.level = 900});
    }
  }
  httpsOverride("MARLUNE_RELEASE_URL", e.releaseUrl);
  httpsOverride("MARLUNE_WEB_URL", e.webUrl);
  httpsOverride("MARLUNE_DOWNLOAD_URL", e.downloadUrl);
  return e;
}

const Endpoints& Endpoints::current() {
  static const Endpoints endpoints = fromEnvironment(&processEnv);
  return endpoints;
}

}  // namespace marlune
