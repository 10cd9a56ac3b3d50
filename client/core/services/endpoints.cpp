/*
 * Works out which servers the client talks to: built-in values come first, then environment
 * variables replace them one at a time. Text is trimmed before use, and empty text counts as
 * unset. A refused port, delay or URL is logged and skipped, so the earlier value stands.
 * current() does this once per process, while a test can pass its own reader to fromEnvironment().
 */
#include "core/services/endpoints.h"

#include "core/utils/log.h"

#include <QUrl>

#include <limits>
#include <optional>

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
  // Strips every trailing slash, not just one: "a/b//" becomes "a/b".
  while (url.endsWith(QLatin1Char('/'))) {
    url.chop(1);
  }
  return url;
}

}  // namespace

QString Endpoints::webHost() const {
  // Derived from webUrl on each call, so it follows an override; scheme, port and path are
  // dropped.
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
  // A whole number from `low` to `high`; none when unset, logged when refused.
  const auto intOverride = [&](const char* name, int low, int high,
                               const char* what) -> std::optional<int> {
    const QString text = getenv(name).trimmed();
    if (text.isEmpty()) {
      return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= low && value <= high) {
      return value;
    }
    log(QStringLiteral("Ignoring ") + QString::fromLatin1(name) + QStringLiteral(": not ") +
            QString::fromLatin1(what) + QStringLiteral(": ") + text,
        QStringLiteral("Endpoints"), {.level = 900});
    return std::nullopt;
  };
  // "70000" parses but is out of range, so value_or keeps the 50051 set above; "abc" fails in
  // toInt with the same result.
  e.apiPort = intOverride("MARLUNE_API_PORT", 1, 65535, "a port number").value_or(e.apiPort);
  // 0 is a valid delay here, so an unset or refused value leaves the optional empty instead of
  // becoming 0.
  e.updateFirstCheckMs = intOverride("MARLUNE_UPDATE_FIRST_CHECK_MS", 0,
                                     std::numeric_limits<int>::max(), "a number of milliseconds");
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
    // A relative or plain http URL can be valid for QUrl, so scheme and host are tested as well.
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
      target = trimmedUrl(value);
    } else {
      log(QStringLiteral("Ignoring ") + QString::fromLatin1(name) +
              QStringLiteral(": not an https URL: ") + value,
          QStringLiteral("Endpoints"), {.level = 900});
    }
  };
  httpsOverride("MARLUNE_RELEASE_URL", e.releaseUrl);
  httpsOverride("MARLUNE_WEB_URL", e.webUrl);
  httpsOverride("MARLUNE_DOWNLOAD_URL", e.downloadUrl);
  return e;
}

const Endpoints& Endpoints::current() {
  // The static is initialized on the first call only; later changes to the environment have no
  // effect.
  static const Endpoints endpoints = fromEnvironment(&processEnv);
  return endpoints;
}

}  // namespace marlune
