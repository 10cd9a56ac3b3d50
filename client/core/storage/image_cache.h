#pragma once

#include "core/storage/app_support_file_system.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace marlune {

// How one named image cache keeps its files.
struct ImageCacheConfig {
  QString key;                // also the folder's name under the application-support root
  qint64 stalePeriodSeconds;  // an entry fetched longer ago is fetched again
  int maxObjects;             // beyond this the least recently used files go
};

// The avatars: 90 days, 1,000 objects.
ImageCacheConfig avatarCacheConfig();
// The server icons: 90 days, 500 objects.
ImageCacheConfig serverIconCacheConfig();

// Downloaded images on disk, one file per address, named by the SHA-256 of
// the address (never by the address itself). Safe to use from any thread.
// The folder is read once, on first use: each file's modification time is
// when it was fetched, its access time when it was last used.
class ImageCache {
 public:
  using Clock = std::function<QDateTime()>;

  explicit ImageCache(ImageCacheConfig config, Clock clock = {});

  const ImageCacheConfig& config() const { return config_; }
  QString directory() const { return files_.directory(); }
  // The file name of an address: 64 lower-case hex digits.
  static QString fileNameFor(const QString& url);

  struct Hit {
    QString path;
    bool stale = false;
  };
  // The cached file of `url`, counted as used now; none when absent.
  std::optional<Hit> lookup(const QString& url);
  // Writes `bytes` as the file of `url`, fetched now, then removes the least
  // recently used files beyond the maximum. Returns the path, or none when
  // the file could not be written.
  std::optional<QString> store(const QString& url, const QByteArray& bytes);
  int count();

 private:
  struct Entry {
    QDateTime fetchedAt;
    QDateTime usedAt;
  };
  void loadLocked();
  void evictLocked(const QString& keep);

  ImageCacheConfig config_;
  Clock clock_;
  AppSupportFileSystem files_;
  std::mutex mutex_;
  bool loaded_ = false;
  QHash<QString, Entry> entries_;  // by file name
};

// The process-wide caches, created on first use.
ImageCache& avatarCacheManager();
ImageCache& serverIconCacheManager();

// The square side in device pixels at which an image shown `logicalSize`
// wide is decoded on a display of `devicePixelRatio`: the product raised to
// the next whole number.
int decodePixels(double logicalSize, double devicePixelRatio);

// Decodes the image file at `path` into a `side` × `side` square that it
// covers (scaled while reading, QImageReader::setScaledSize, so the full-size
// picture is never held; what overflows is cut evenly), with its corners cut
// to `cornerRadius` pixels (transparent outside). A null image when the file
// is not an image or `side` is not positive.
QImage decodeCovering(const QString& path, int side, double cornerRadius = 0);

}  // namespace marlune
