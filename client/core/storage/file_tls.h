#pragma once

#include <QNetworkAccessManager>

class QNetworkRequest;

namespace marlune {

// Lets a file fetch (an attachment, an avatar, an icon) trust the API's test
// roots (MARLUNE_API_TLS_ROOTS) besides the system's: a test or local server
// hands out file addresses on its own host, under that root. Without the
// variable, or when its file holds no certificate, the request is unchanged.
void trustApiTestRoots(QNetworkRequest& request);

// A network access manager whose every request trusts those roots too: the
// one the QML engine loads remote images with (pictures of attachments).
class FileNetworkAccessManager : public QNetworkAccessManager {
 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& original,
                               QIODevice* outgoingData) override;
};

}  // namespace marlune
