/*
 * Answers image requests from a cache or by one shared download. Callers wait in a list per cache
 * and address; the first one starts the request, and its finished handler stores the bytes and
 * calls everyone in the list. A fresh hit or a refused address is answered before fetch returns.
 */
#include "core/storage/image_fetcher.h"

#include "core/storage/file_tls.h"
#include "core/storage/image_cache.h"
#include "core/utils/safe_url.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace marlune {

namespace {

constexpr int kTransferTimeoutMs = 30'000;
constexpr qint64 kMaxImageBytes = 20LL * 1024 * 1024;

}  // namespace

ImageFetcher::ImageFetcher(QObject* parent) : QObject(parent) {}

ImageFetcher::~ImageFetcher() = default;

QNetworkAccessManager* ImageFetcher::network() {
  if (network_ == nullptr) network_ = new QNetworkAccessManager(this);
  return network_;
}

void ImageFetcher::fetch(ImageCache& cache, const QString& url, Done done) {
  if (!isValidImageUrl(url)) {
    done(std::nullopt);
    return;
  }
  const std::optional<ImageCache::Hit> hit = cache.lookup(url);
  if (hit && !hit->stale) {
    done(hit->path);
    return;
  }
  const QString key = cache.config().key + QLatin1Char('\n') + url;
  auto& list = waiting_[key];
  list.push_back(std::move(done));
  // A download for this key is already running, and its handler will call this one too.
  if (list.size() > 1) return;

  ++downloads_;
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(kTransferTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  trustApiTestRoots(request);
  QNetworkReply* reply = network()->get(request);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // abort() also ends in finished, with an error, so callers get the stale path or none.
    if (received > kMaxImageBytes) reply->abort();
  });
  const std::optional<QString> stalePath = hit ? std::optional(hit->path) : std::nullopt;
  // `cache` is captured by reference and must outlive the download.
  connect(reply, &QNetworkReply::finished, this, [this, reply, key, url, stalePath, &cache] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> path;
    if (reply->error() == QNetworkReply::NoError && status == 200) {
      const QByteArray bytes = reply->readAll();
      if (!bytes.isEmpty()) path = cache.store(url, bytes);
    }
    if (!path) path = stalePath;
    // Taken out before the calls, so a callback may call fetch again without touching the list
    // being walked.
    const std::vector<Done> callers = waiting_.take(key);
    for (const Done& d : callers) d(path);
  });
}

}  // namespace marlune
