#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace marlune {

class ImageCache;

// Brings an image address into a cache: a fresh cached file at once, else one
// download (shared by every asker of the same address while it runs) whose
// bytes are stored; a failed download of a stale entry keeps the stale file.
// Only addresses that `isValidImageUrl` accepts reach the network. Lives on
// the thread that made it (the UI thread) and answers there.
class ImageFetcher : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(std::optional<QString> path)>;

  explicit ImageFetcher(QObject* parent = nullptr);
  ~ImageFetcher() override;

  void fetch(ImageCache& cache, const QString& url, Done done);
  // Downloads started so far (each address once while it runs).
  int downloadsStarted() const { return downloads_; }

 private:
  QNetworkAccessManager* network();
  QNetworkAccessManager* network_ = nullptr;
  QHash<QString, std::vector<Done>> waiting_;  // by cache key and address
  int downloads_ = 0;
};

}  // namespace marlune
