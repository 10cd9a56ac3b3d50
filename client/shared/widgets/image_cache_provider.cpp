/*
 * Turns an image address into a decoded picture for QML without blocking the UI thread. A view
 * builds a source string holding size, radius and address; the provider parses it back, looks on
 * disk from a pool thread, and goes to the UI thread only when a download is needed. Each path
 * ends in a queued call that finishes the response. A small shared link with a mutex stands
 * between that work and the response, which the engine may destroy at any moment. install() must
 * have run on an engine before it can resolve these sources.
 */
#include "shared/widgets/image_cache_provider.h"

#include "core/storage/image_cache.h"
#include "core/storage/image_fetcher.h"
#include "core/utils/safe_url.h"
#include "shared/utils/initials.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QThreadPool>

#include <memory>
#include <mutex>

namespace marlune {

namespace {

// Decoding runs here, never on the UI thread.
QThreadPool& decodePool() {
  // Built once and kept for the process. Two threads bound the number of pictures decoded at the
  // same time; disk lookups use the same pool, so a third job waits for a free thread.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

// The one fetcher, on the UI thread.
ImageFetcher& uiFetcher() {
  static ImageFetcher* fetcher = [] {
    auto* f = new ImageFetcher();
    // The first call may come from another thread, so the fetcher is moved to the application's
    // thread, where invokeMethod then runs its work. The application object must exist by then, as
    // it is dereferenced here.
    f->moveToThread(QCoreApplication::instance()->thread());
    return f;
  }();
  return *fetcher;
}

class CachedImageResponse;

// What the response's work shares with it: the response is told of the
// result only while it lives.
struct ResponseLink {
  // Guards the pointer below, which is written by the response's destructor and read by pool
  // threads.
  std::mutex mutex;
  CachedImageResponse* response = nullptr;
};

// Holds one request's outcome for the engine. Work in progress never owns it: jobs keep the link
// alive through a shared_ptr and find a null pointer there once the response has gone.
class CachedImageResponse : public QQuickImageResponse {
 public:
  CachedImageResponse() : link_(std::make_shared<ResponseLink>()) { link_->response = this; }
  ~CachedImageResponse() override {
    // Waits for a deliver() under way on another thread. Afterwards no new call can be posted, and
    // calls already queued are dropped by QObject's destructor.
    std::lock_guard lock(link_->mutex);
    link_->response = nullptr;
  }
  std::shared_ptr<ResponseLink> link() const { return link_; }

  QQuickTextureFactory* textureFactory() const override {
    return QQuickTextureFactory::textureFactoryForImage(image_);
  }
  QString errorString() const override { return error_; }

  // Stores the result before emitting finished(), since the engine reads the texture and error
  // after that signal. A null image with no message gets a default one, because an empty
  // errorString() would mean success.
  void finish(const QImage& image, const QString& error) {
    image_ = image;
    error_ = image.isNull() && error.isEmpty() ? QStringLiteral("Image not available") : error;
    emit finished();
  }

 private:
  std::shared_ptr<ResponseLink> link_;
  QImage image_;
  QString error_;
};

// Callable from any thread. The lock spans both the check and the posting, so the response cannot
// be destroyed between them. Queuing makes finish() run on the response's own thread, and also
// after requestImageResponse() has returned, when the caller can listen for the signal.
void deliver(const std::shared_ptr<ResponseLink>& link, const QImage& image, const QString& error) {
  std::lock_guard lock(link->mutex);
  if (link->response == nullptr) return;
  QMetaObject::invokeMethod(
      link->response, [r = link->response, image, error] { r->finish(image, error); },
      Qt::QueuedConnection);
}

// Used after a download: the decoding goes back to the pool, so the thread that runs the fetch
// callback stays free.
void decodeAndDeliver(const std::shared_ptr<ResponseLink>& link, const QString& path, int side,
                      int radius) {
  decodePool().start([link, path, side, radius] {
    const QImage image = decodeCovering(path, side, radius);
    deliver(link, image, image.isNull() ? QStringLiteral("Not an image") : QString());
  });
}

struct ParsedId {
  int side = 0;
  int radius = 0;
  QString url;
};

// Reverses idFor(): "96/48/YQ" gives side 96, radius 48 and the address "a". The base64url
// alphabet has no slash, so a well-formed id splits into exactly three parts.
std::optional<ParsedId> parseId(const QString& id) {
  const QStringList parts = id.split(QLatin1Char('/'));
  if (parts.size() != 3) return std::nullopt;
  bool sideOk = false;
  bool radiusOk = false;
  ParsedId parsed;
  parsed.side = parts[0].toInt(&sideOk);
  parsed.radius = parts[1].toInt(&radiusOk);
  // The side must lie in 1 to 4096, which bounds the memory one id can ask for. A radius of 0
  // means square corners and is accepted.
  if (!sideOk || !radiusOk || parsed.side <= 0 || parsed.side > 4096 || parsed.radius < 0) {
    return std::nullopt;
  }
  // With the abort flag a bad character makes decoding fail; by default Qt would skip it and yield
  // a different address.
  const auto decoded = QByteArray::fromBase64Encoding(
      parts[2].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                               QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  parsed.url = QString::fromUtf8(*decoded);
  return parsed;
}

QString sourceFor(const ImageCacheConfig& config, const QVariant& url, double size,
                  double cornerRadius, double ratio) {
  // An empty source makes the view request nothing at all.
  if (!isValidImageUrl(url)) return {};
  const int side = decodePixels(size, ratio);
  // The radius is limited in view units before conversion: size 40 with corner radius 100 uses 20,
  // a full circle, and a negative radius becomes 0.
  const int radius = decodePixels(std::max(0.0, std::min(cornerRadius, size / 2)), ratio);
  // The key is the one install() registers the provider under, so it decides which cache serves
  // the address.
  return QStringLiteral("image://") + config.key + QLatin1Char('/') +
         ImageCacheProvider::idFor(url.toString(), side, radius);
}

}  // namespace

ImageCacheProvider::ImageCacheProvider(ImageCache& cache, ImageFetcher& fetcher)
    : cache_(cache), fetcher_(fetcher) {}

QString ImageCacheProvider::idFor(const QString& url, int side, int radius) {
  return QString::number(side) + QLatin1Char('/') + QString::number(radius) + QLatin1Char('/') +
         QString::fromLatin1(
             url.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Returns at once and leaves the result to the pool. The size requested by the engine is ignored,
// because the id already carries the side in device pixels.
QQuickImageResponse* ImageCacheProvider::requestImageResponse(const QString& id, const QSize&) {
  auto* response = new CachedImageResponse();
  const std::shared_ptr<ResponseLink> link = response->link();
  const std::optional<ParsedId> parsed = parseId(id);
  if (!parsed || !isValidImageUrl(parsed->url)) {
    deliver(link, {}, QStringLiteral("Not an image address"));
    return response;
  }
  // The job captures these pointers and not the provider. The cache is used from pool threads as
  // well as by the fetch on the UI thread, so its methods must bear concurrent calls.
  ImageCache* cache = &cache_;
  ImageFetcher* fetcher = &fetcher_;
  const ParsedId job = *parsed;
  // The disk lookup runs on a worker; only a download goes to the UI thread.
  decodePool().start([link, cache, fetcher, job] {
    // A fresh file is decoded on this same worker. A stale or missing one goes on to the fetcher.
    if (const auto hit = cache->lookup(job.url); hit && !hit->stale) {
      const QImage image = decodeCovering(hit->path, job.side, job.radius);
      deliver(link, image, image.isNull() ? QStringLiteral("Not an image") : QString());
      return;
    }
    // Called from a pool thread with the fetcher as context, so the lambda is queued to the
    // fetcher's thread.
    QMetaObject::invokeMethod(fetcher, [link, cache, fetcher, job] {
      fetcher->fetch(*cache, job.url, [link, job](std::optional<QString> path) {
        if (!path) {
          deliver(link, {}, QStringLiteral("Download failed"));
          return;
        }
        decodeAndDeliver(link, *path, job.side, job.radius);
      });
    });
  });
  return response;
}

void ImageCachesQml::install(QQmlEngine& engine) {
  const ImageCacheConfig avatars = avatarCacheConfig();
  const ImageCacheConfig icons = serverIconCacheConfig();
  // Checked per key, so a repeated call keeps the provider already in use. The engine takes
  // ownership of the new one, while the cache and the shared fetcher stay outside it.
  if (engine.imageProvider(avatars.key) == nullptr) {
    engine.addImageProvider(avatars.key, new ImageCacheProvider(avatarCacheManager(), uiFetcher()));
  }
  if (engine.imageProvider(icons.key) == nullptr) {
    engine.addImageProvider(icons.key,
                            new ImageCacheProvider(serverIconCacheManager(), uiFetcher()));
  }
}

// Installs the providers before any view can ask the singleton for a source. The returned object
// has no state and belongs to the engine.
ImageCachesQml* ImageCachesQml::create(QQmlEngine* engine, QJSEngine*) {
  if (engine != nullptr) install(*engine);
  return new ImageCachesQml();
}

QString ImageCachesQml::avatarSource(const QVariant& url, double size, double cornerRadius,
                                     double devicePixelRatio) {
  return sourceFor(avatarCacheConfig(), url, size, cornerRadius, devicePixelRatio);
}

QString ImageCachesQml::serverIconSource(const QVariant& url, double size, double cornerRadius,
                                         double devicePixelRatio) {
  return sourceFor(serverIconCacheConfig(), url, size, cornerRadius, devicePixelRatio);
}

// Here too marlune:: picks the free function; the bare name would call this method again.
QString ImageCachesQml::avatarLetter(const QString& name) {
  return marlune::avatarLetter(name);
}

QString ImageCachesQml::avatarInitial(const QString& name, const QString& fallback) {
  return marlune::avatarInitial(name, fallback);
}

int ImageCachesQml::decodePixels(double size, double devicePixelRatio) {
  return marlune::decodePixels(size, devicePixelRatio);
}

}  // namespace marlune
