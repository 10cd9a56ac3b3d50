/*
 * Adds extra CA roots to the TLS settings of network requests. One list is built on first use and
 * shared; a request is changed only when that list is not empty.
 */
#include "core/storage/file_tls.h"

#include "core/services/endpoints.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace marlune {

namespace {

// The system's roots and the test roots, read once; empty without test roots.
const QList<QSslCertificate>& rootsWithTestRoots() {
  // A static local is initialised once, even with several threads, so a path changed later has no
  // effect.
  static const QList<QSslCertificate> roots = [] {
    const QString path = Endpoints::current().apiTlsRootsPath;
    if (path.isEmpty()) return QList<QSslCertificate>();
    const QList<QSslCertificate> test = QSslCertificate::fromPath(path, QSsl::Pem);
    if (test.isEmpty()) return QList<QSslCertificate>();
    return QSslConfiguration::systemCaCertificates() + test;
  }();
  return roots;
}

}  // namespace

void trustApiTestRoots(QNetworkRequest& request) {
  const QList<QSslCertificate>& roots = rootsWithTestRoots();
  if (roots.isEmpty()) return;
  QSslConfiguration tls = request.sslConfiguration();
  // This replaces the request's whole CA list, which is why the system's roots are part of it.
  tls.setCaCertificates(roots);
  request.setSslConfiguration(tls);
}

QNetworkReply* FileNetworkAccessManager::createRequest(Operation op,
                                                       const QNetworkRequest& original,
                                                       QIODevice* outgoingData) {
  QNetworkRequest request(original);
  trustApiTestRoots(request);
  return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

}  // namespace marlune
