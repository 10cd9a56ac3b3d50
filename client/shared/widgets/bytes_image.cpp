/*
 * Decodes image bytes when they are set and paints the stored result, centred, on each repaint.
 */
#include "bytes_image.h"

#include <QPainter>

namespace marlune {

BytesImage::BytesImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &BytesImage::coverChanged, this, [this] { update(); });
}

void BytesImage::setBytes(const QByteArray& bytes) {
  if (bytes == bytes_) {
    return;
  }
  bytes_ = bytes;
  // Image, status and implicit size are all updated before the signals, so handlers see matching
  // values.
  image_ = bytes_.isEmpty() ? QImage() : QImage::fromData(bytes_);
  status_ = bytes_.isEmpty() ? Null : image_.isNull() ? Error : Ready;
  setImplicitSize(image_.width(), image_.height());
  emit bytesChanged();
  emit statusChanged();
  update();
}

void BytesImage::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) {
    return;
  }
  const QSizeF box(width(), height());
  // A 200x100 image in a 100x100 box is drawn 100x50 at y 25 when fitting, or 200x100 at x -50
  // when covering, with the clip cutting the overhang.
  QSizeF drawn = QSizeF(image_.size())
                     .scaled(box, cover_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  const QRectF target(
      QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipRect(QRectF(QPointF(0, 0), box));
  painter->drawImage(target, image_);
}

}  // namespace marlune
