#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QVariant>

class QQmlEngine;
class QJSEngine;

namespace marlune {

class ImageCache;
class ImageFetcher;

// Serves "image://<cache key>/<side>/<radius>/<address in base64url>": the
// address through its named cache (disk first, else one download), decoded
// off the UI thread at `side` × `side` device pixels, covering the square,
// with corners of `radius` pixels. Addresses `isValidImageUrl` refuses fail
// at once, with no request.
class ImageCacheProvider : public QQuickAsyncImageProvider {
 public:
  // `fetcher` lives on the UI thread and outlives the provider's requests.
  ImageCacheProvider(ImageCache& cache, ImageFetcher& fetcher);
  QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

  // The image id of an address shown `side` device pixels wide.
  static QString idFor(const QString& url, int side, int radius);

 private:
  ImageCache& cache_;
  ImageFetcher& fetcher_;
};

// The avatar and server-icon caches for views; using it installs both image
// providers on the view's engine.
//   source: ImageCaches.avatarSource(url, size, rounding, Screen.devicePixelRatio)
//   ImageCaches.avatarLetter(name)   ImageCaches.avatarInitial(name, "?")
class ImageCachesQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ImageCaches)
  QML_SINGLETON
 public:
  static ImageCachesQml* create(QQmlEngine* engine, QJSEngine*);
  // Installs the two providers on `engine` (once); the QML singleton does it itself.
  static void install(QQmlEngine& engine);

  // The image source of an avatar, or "" (no request) for an address
  // `isValidImageUrl` refuses.
  Q_INVOKABLE static QString avatarSource(const QVariant& url, double size, double cornerRadius,
                                          double devicePixelRatio);
  Q_INVOKABLE static QString serverIconSource(const QVariant& url, double size, double cornerRadius,
                                              double devicePixelRatio);
  Q_INVOKABLE static QString avatarLetter(const QString& name);
  Q_INVOKABLE static QString avatarInitial(const QString& name,
                                           const QString& fallback = QStringLiteral("U"));
  Q_INVOKABLE static int decodePixels(double size, double devicePixelRatio);

 private:
  ImageCachesQml() = default;
};

}  // namespace marlune
