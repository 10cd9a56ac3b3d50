/*
 * Keeps downloaded images as files with an in-memory index of when each was fetched and last used,
 * and decodes image files into square pictures. The index is filled from the folder on first use;
 * after that lookup and store also stamp their times on the files where they can, so a restart can
 * rebuild the order. The methods ending in Locked expect the caller to hold the mutex, which is
 * not recursive.
 */
#include "core/storage/image_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace marlune {

namespace {

constexpr qint64 kNinetyDays = 90LL * 24 * 60 * 60;

bool isCacheFileName(const QString& name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
  });
}

}  // namespace

ImageCacheConfig avatarCacheConfig() {
  return {QStringLiteral("marlune_avatars"), kNinetyDays, 1000};
}

ImageCacheConfig serverIconCacheConfig() {
  return {QStringLiteral("marlune_server_icons"), kNinetyDays, 500};
}

ImageCache::ImageCache(ImageCacheConfig config, Clock clock)
    : config_(std::move(config)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      files_(config_.key) {}

QString ImageCache::fileNameFor(const QString& url) {
  return QString::fromLatin1(
      QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void ImageCache::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  const QDir dir(files_.directory());
  const QFileInfoList found = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& file : found) {
    // Files with other names, such as a leftover temporary file of QSaveFile, are neither counted
    // nor evicted.
    if (!isCacheFileName(file.fileName())) continue;
    const QDateTime fetched = file.lastModified().toUTC();
    // Where the file system reports an access time older than the write, the fetch counts as the
    // last use.
    const QDateTime used = std::max(fetched, file.lastRead().toUTC());
    entries_.insert(file.fileName(), {fetched, used});
  }
}

std::optional<ImageCache::Hit> ImageCache::lookup(const QString& url) {
  const QString name = fileNameFor(url);
  std::lock_guard lock(mutex_);
  loadLocked();
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  const QString path = files_.createFile(name);
  // The folder is read only once, so a file deleted since then is noticed here and its entry
  // dropped.
  if (!QFile::exists(path)) {
    entries_.erase(it);
    return std::nullopt;
  }
  const QDateTime now = clock_();
  it->usedAt = now;
  QFile touched(path);
  if (touched.open(QIODevice::ReadOnly)) {
    touched.setFileTime(now,
                        QFileDevice::FileAccessTime);  // best effort: the order after a restart
  }
  // An age equal to the period is already stale: 90 days are 7,776,000 seconds, so 7,775,999 is
  // the last fresh one.
  return Hit{path, it->fetchedAt.secsTo(now) >= config_.stalePeriodSeconds};
}

std::optional<QString> ImageCache::store(const QString& url, const QByteArray& bytes) {
  const QString name = fileNameFor(url);
  std::lock_guard lock(mutex_);
  loadLocked();
  const QString path = files_.createFile(name);
  QSaveFile out(path);
  // QSaveFile writes to a temporary file and renames it on commit, so a failure leaves the earlier
  // file and its entry as they were.
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    return std::nullopt;
  }
  const QDateTime now = clock_();
  QFile written(path);
  if (written.open(QIODevice::ReadOnly)) {
    written.setFileTime(now, QFileDevice::FileModificationTime);
    written.setFileTime(now, QFileDevice::FileAccessTime);
  }
  entries_.insert(name, {now, now});
  evictLocked(name);
  return path;
}

void ImageCache::evictLocked(const QString& keep) {
  while (entries_.size() > config_.maxObjects) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it.key() == keep) continue;
      // Ties keep the entry met first; `keep` is passed over, so a new file survives even when all
      // times are equal.
      if (oldest == entries_.end() || it->usedAt < oldest->usedAt) oldest = it;
    }
    if (oldest == entries_.end()) return;
    QFile::remove(files_.createFile(oldest.key()));
    entries_.erase(oldest);
  }
}

int ImageCache::count() {
  std::lock_guard lock(mutex_);
  loadLocked();
  return static_cast<int>(entries_.size());
}

ImageCache& avatarCacheManager() {
  static ImageCache cache(avatarCacheConfig());
  return cache;
}

ImageCache& serverIconCacheManager() {
  static ImageCache cache(serverIconCacheConfig());
  return cache;
}

// For example 100 × 1.1 gives 110.00000000000001 in floating point; the small subtraction makes it
// 110 rather than 111, while 33 × 1.25 = 41.25 still becomes 42.
int decodePixels(double logicalSize, double devicePixelRatio) {
  // A product a rounding error above a whole number stays that number.
  return static_cast<int>(std::ceil(logicalSize * devicePixelRatio - 1e-9));
}

QImage decodeCovering(const QString& path, int side, double cornerRadius) {
  if (side <= 0) return {};
  QImageReader reader(path);
  const QSize full = reader.size();
  if (!full.isValid() || full.isEmpty()) return {};
  const QSize scaled = full.scaled(side, side, Qt::KeepAspectRatioByExpanding);
  reader.setScaledSize(scaled);
  const QImage read = reader.read();
  if (read.isNull()) return {};
  // A 400 × 200 image with side 100 is read at 200 × 100, and the square starts at x = 50, y = 0.
  const QRect square((read.width() - side) / 2, (read.height() - side) / 2, side, side);
  QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (cornerRadius > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
  }
  painter.drawImage(QPoint(0, 0), read, square);
  painter.end();
  return out;
}

}  // namespace marlune
