/*
 * Finds out whether the published release differs from the installed one. checkForUpdate asks the
 * injected reader for the installed hash, then awaits the injected fetcher and compares the two.
 * The static functions are the parts for these: readInstalledHash reads the local record, and
 * fetchManifest downloads the manifest and hands it to decodeManifest. Both documents share one
 * size limit and a UTF-8 check before the launcher's decoder sees them.
 */
#include "core/services/desktop/update_service.h"

#include "core/utils/log.h"
#include "manifest.h"
#include "version.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>
#include <string_view>

namespace marlune {
namespace {

// The view borrows the bytes, so the QByteArray must outlive it.
std::string_view viewOf(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

UpdateService::UpdateService(ManifestFetcher fetcher, InstalledHashReader reader)
    : fetcher_(std::move(fetcher)), reader_(std::move(reader)) {}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkForUpdate() {
  const std::optional<QString> installed = reader_ ? reader_() : std::nullopt;
  if (!installed) {
    co_return std::nullopt;
  }
  std::optional<ReleaseManifest> manifest;
  try {
    manifest = co_await fetcher_();
  } catch (...) {
    co_return std::nullopt;
  }
  // Only the hashes are compared, not the versions: a manifest with an older version number but
  // another hash still counts as an update.
  if (!manifest || manifest->sha256.isEmpty() ||
      manifest->sha256.compare(*installed, Qt::CaseInsensitive) == 0) {
    co_return std::nullopt;
  }
  co_return UpdateInfo{manifest->version, manifest->releaseNotes};
}

QString UpdateService::installationDirectory() {
  QDir dir(QCoreApplication::applicationDirPath());
  // For a client in /opt/marlune/bin this gives /opt/marlune.
  dir.cdUp();
  return dir.absolutePath();
}

std::optional<QString> UpdateService::readInstalledHash(const QString& installDir) {
  QFile file(QDir(installDir).filePath(QStringLiteral("version.json")));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  // The extra byte tells a file at the limit from a longer one: 1048576 bytes are accepted, while
  // a read of 1048577 is refused.
  const QByteArray text = file.read(kDocumentLimitBytes + 1);
  if (text.size() > kDocumentLimitBytes) {
    return std::nullopt;
  }
  if (!launcher::is_valid_utf8(viewOf(text))) {
    return std::nullopt;
  }
  const auto record = launcher::LocalVersion::decode(viewOf(text));
  if (!record || record.value().sha256.empty()) {
    return std::nullopt;
  }
  return QString::fromStdString(record.value().sha256);
}

std::optional<ReleaseManifest> UpdateService::decodeManifest(const QByteArray& body) {
  if (!launcher::is_valid_utf8(viewOf(body))) {
    return std::nullopt;
  }
  const auto decoded = launcher::Manifest::decode(viewOf(body));
  if (!decoded || decoded.value().sha256.empty()) {
    return std::nullopt;
  }
  const launcher::Manifest& m = decoded.value();
  ReleaseManifest out{QString::fromStdString(m.version), QString::fromStdString(m.sha256),
                      std::nullopt};
  // Empty notes become none, so callers meet a single form of "no notes".
  if (!m.release_notes.empty()) {
    out.releaseNotes = QString::fromStdString(m.release_notes);
  }
  return out;
}

// The url and roots are taken by value because the coroutine keeps them across its wait; `network`
// is only a reference and must outlive the call.
QCoro::Task<std::optional<ReleaseManifest>> UpdateService::fetchManifest(
    QNetworkAccessManager& network, QUrl url, int headTimeoutMs,
    std::optional<QList<QSslCertificate>> roots) {
  if (!url.isValid() ||
      (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
    co_return std::nullopt;
  }
  QNetworkRequest request(url);
  // Inactivity once the head has come; the head itself is bounded below.
  request.setTransferTimeout(headTimeoutMs);
  // None keeps the default TLS configuration, whereas an empty list replaces its authorities with
  // nothing.
  if (roots) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(*roots);
    request.setSslConfiguration(tls);
  }
  QPointer<QNetworkReply> reply = network.get(request);
  // deleteLater instead of delete, because this coroutine can resume, and end, inside one of the
  // reply's own signals.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
      reply.data(), [](QNetworkReply* r) { r->deleteLater(); });
  QTimer headTimer;
  headTimer.setSingleShot(true);
  // A status code means the head has already arrived, so a timeout that fires just then does not
  // cut the transfer. Otherwise the abort makes the reply finish, which ends the wait below.
  QObject::connect(&headTimer, &QTimer::timeout, reply.data(), [reply] {
    if (reply && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      reply->abort();
    }
  });
  QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &headTimer, &QTimer::stop);
  // The body is taken as it comes and the transfer ends once it passes the
  // limit, so nothing the server sends is kept beyond it.
  QByteArray body;
  bool tooLarge = false;
  // Declared after body and tooLarge, which the handlers capture by reference, so it is destroyed
  // before them and no handler can touch dead locals.
  QObject guard;  // ends both connections with this call
  QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &guard, [&] {
    // Refuses by the declared length before the body is taken. A missing header reads as 0 and
    // passes, leaving the limit to the readyRead handler.
    if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kDocumentLimitBytes) {
      tooLarge = true;
      reply->abort();
    }
  });
  QObject::connect(reply.data(), &QNetworkReply::readyRead, &guard, [&] {
    // Reads at most one byte past the limit in total: with 1048000 bytes held, up to 577 more are
    // taken.
    body += reply->read(kDocumentLimitBytes + 1 - body.size());
    if (body.size() > kDocumentLimitBytes) {
      // Set before the abort, since that emits finished and may let the code after the wait run at
      // once.
      tooLarge = true;
      reply->abort();
    }
  });
  headTimer.start(headTimeoutMs);
  // A reply that has already finished will not emit the signal again, and waiting for it would
  // never end.
  if (!reply->isFinished()) {
    co_await qCoro(reply.data(), &QNetworkReply::finished);
  }
  if (!tooLarge) {
    // Picks up bytes still buffered in the reply, under the same cap.
    body += reply->read(kDocumentLimitBytes + 1 - body.size());
    tooLarge = body.size() > kDocumentLimitBytes;
  }
  if (tooLarge) {
    log(QStringLiteral("Refused a release manifest of more than %1 bytes from %2")
            .arg(kDocumentLimitBytes)
            .arg(url.toString()),
        QStringLiteral("Update"), {.level = LogLevels::kWarning});
    co_return std::nullopt;
  }
  // Without a status code toInt gives 0, so a reply that never got a head is refused here too.
  if (reply->error() != QNetworkReply::NoError ||
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
    co_return std::nullopt;
  }
  co_return decodeManifest(body);
}

std::optional<QList<QSslCertificate>> UpdateService::trustedRoots(const QString& pemPath) {
  if (pemPath.isEmpty()) {
    return std::nullopt;
  }
  const QList<QSslCertificate> roots = QSslCertificate::fromPath(pemPath, QSsl::Pem);
  if (roots.isEmpty()) {
    // Trusting nothing: every https fetch fails rather than falling back.
    log(QStringLiteral("No certificates in MARLUNE_RELEASE_TLS_ROOTS: ") + pemPath,
        QStringLiteral("Update"), {.level = LogLevels::kWarning});
  }
  return roots;
}

QUrl UpdateService::manifestUrl(const QString& releaseBaseUrl) {
  // The texts are joined as they stand, so the base is expected without a trailing "/".
  return QUrl(releaseBaseUrl + QStringLiteral("/stable/latest-linux.json"));
}

}  // namespace marlune
