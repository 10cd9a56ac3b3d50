#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace marlune {

// The published release, as far as the update check reads it.
struct ReleaseManifest {
  QString version;
  QString sha256;  // never empty
  std::optional<QString> releaseNotes;
  bool operator==(const ReleaseManifest&) const = default;
};

struct UpdateInfo {
  QString version;
  std::optional<QString> releaseNotes;
  bool operator==(const UpdateInfo&) const = default;
};

// One update check: the hash of the installed payload (version.json, written
// by the launcher) against the release manifest's. Both documents are read by
// the launcher's own rules, so what it would refuse to install is no update.
// Every failure is "no update", silently.
class UpdateService {
 public:
  using ManifestFetcher = std::function<QCoro::Task<std::optional<ReleaseManifest>>()>;
  using InstalledHashReader = std::function<std::optional<QString>()>;

  UpdateService(ManifestFetcher fetcher, InstalledHashReader reader);

  // The largest manifest or version.json read (the launcher's own limit);
  // a longer one is refused, and no more of it is kept.
  static constexpr qint64 kDocumentLimitBytes = 1048576;

  // An update when the hashes differ (ASCII case ignored); the manifest is not
  // fetched without an installed hash (a development build).
  QCoro::Task<std::optional<UpdateInfo>> checkForUpdate();

  // The installation directory: the parent of the client's own directory.
  static QString installationDirectory();
  // "sha256" of `installDir`/version.json; none when absent, empty, unreadable
  // or past the limit.
  static std::optional<QString> readInstalledHash(const QString& installDir);
  // The manifest's text by the launcher's rules (strict UTF-8, one object,
  // named keys once, version/url/sha256 texts, an unsigned integer size);
  // none when refused or when "sha256" is empty.
  static std::optional<ReleaseManifest> decodeManifest(const QByteArray& body);
  // GETs `url`: none unless the response head comes within `headTimeoutMs`
  // (10 s) and the status is 200 with a manifest `decodeManifest` takes, of
  // at most kDocumentLimitBytes (a longer body ends the transfer, logged).
  // `roots`, when given, are the only certificates trusted for https.
  static QCoro::Task<std::optional<ReleaseManifest>> fetchManifest(
      QNetworkAccessManager& network, QUrl url, int headTimeoutMs = 10000,
      std::optional<QList<QSslCertificate>> roots = std::nullopt);
  // The roots of `pemPath` (MARLUNE_RELEASE_TLS_ROOTS); none for an empty
  // path (the system's roots), an empty list when the file holds none.
  static std::optional<QList<QSslCertificate>> trustedRoots(const QString& pemPath);
  // The release server's "/stable/latest-linux.json".
  static QUrl manifestUrl(const QString& releaseBaseUrl);

 private:
  ManifestFetcher fetcher_;
  InstalledHashReader reader_;
};

}  // namespace marlune
