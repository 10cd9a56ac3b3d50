/*
 * Lets the user drag and zoom a picture under a circular mask and cuts out the square around that
 * circle as PNG. Painting and cropping share one geometry: the fit scale times the zoom, plus an
 * offset in item pixels from the centre. Mouse and wheel events change only zoom and offset, and
 * crop() maps them back to image pixels, so the result has the source's resolution.
 */
#include "shared/widgets/image_crop.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace marlune {

CropArea::CropArea(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setAntialiasing(true);
}

// Zoom and offset restart so that a new picture is centred. Undecodable bytes leave a null image,
// still announced by imageChanged, and a later crop() reports the failure.
void CropArea::setImageBytes(const QByteArray& bytes) {
  bytes_ = bytes;
  image_ = QImage::fromData(bytes);
  zoom_ = 1.0;
  offset_ = {};
  emit imageChanged();
  update();
}

qreal CropArea::fitScale() const {
  if (image_.isNull()) {
    return 1.0;
  }
  // The shorter side fills the square.
  const qreal side = std::min(width(), height());
  // A 300 by 200 item with a 1000 by 500 image gives 200 / 500 = 0.4, so the picture is drawn 400
  // by 200.
  return side / std::min(image_.width(), image_.height());
}

void CropArea::zoomBy(qreal factor) {
  // The lower limit of 1 keeps the shorter side filling the square. The offset is unchanged, so
  // zooming works around the picture's own centre.
  zoom_ = std::clamp(zoom_ * factor, 1.0, 8.0);
  update();
}

void CropArea::moveBy(qreal dx, qreal dy) {
  offset_ += QPointF(dx, dy);
  update();
}

void CropArea::setCropping(bool cropping) {
  if (cropping != cropping_) {
    cropping_ = cropping;
    emit statusChanged();
  }
}

// Inverts the painting: at scale 0.4, side 200 and offset (40, 0), a 1000 by 500 image gives
// length 500, x = 500 - 100 - 250 = 150 and y = 0. Dragging right thus moves the square left.
std::optional<QImage> CropArea::cropSquare(const QImage& image, qreal scale, QPointF offset,
                                           qreal side) {
  if (image.isNull() || scale <= 0 || side <= 0) {
    return std::nullopt;
  }
  // The square in image pixels, kept inside the image.
  const qreal length = std::min<qreal>(side / scale, std::min(image.width(), image.height()));
  qreal x = image.width() / 2.0 - offset.x() / scale - length / 2;
  qreal y = image.height() / 2.0 - offset.y() / scale - length / 2;
  // The length never exceeds the shorter side, so the upper bounds are not negative, as std::clamp
  // requires.
  x = std::clamp<qreal>(x, 0, image.width() - length);
  y = std::clamp<qreal>(y, 0, image.height() - length);
  return image.copy(QRectF(x, y, length, length).toRect());
}

// A call made while one is pending is ignored. Image, zoom and offset are read when the timer
// fires, and destroying the item cancels it.
void CropArea::crop() {
  if (cropping_) {
    return;
  }
  setCropping(true);
  // Reported from the event loop, as a cropper reports its result.
  QTimer::singleShot(0, this, [this] {
    const std::optional<QImage> square =
        cropSquare(image_, fitScale() * zoom_, offset_, std::min(width(), height()));
    QByteArray png;
    QBuffer buffer(&png);
    const bool ok = square && buffer.open(QIODevice::WriteOnly) && square->save(&buffer, "PNG");
    // Cleared before the result is signalled, so a handler may start another crop.
    setCropping(false);
    if (ok) {
      emit cropped(png);
    } else {
      emit failed(image_.isNull() ? QStringLiteral("the image could not be decoded")
                                  : QStringLiteral("the cropped image could not be encoded"));
    }
  });
}

void CropArea::paint(QPainter* painter) {
  const QRectF area = boundingRect();
  painter->fillRect(area, baseColor_);
  if (!image_.isNull()) {
    // Must stay the same scale as in crop(), or the result would differ from what the circle
    // shows.
    const qreal scale = fitScale() * zoom_;
    const QSizeF size(image_.width() * scale, image_.height() * scale);
    const QPointF topLeft = area.center() + offset_ - QPointF(size.width() / 2, size.height() / 2);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(topLeft, size), image_);
  }
  // The circular overlay: everything outside the circle under the mask colour.
  const qreal side = std::min(area.width(), area.height());
  QPainterPath outside;
  outside.addRect(area);
  QPainterPath circle;
  circle.addEllipse(area.center(), side / 2, side / 2);
  painter->fillPath(outside.subtracted(circle), maskColor_);
}

void CropArea::mousePressEvent(QMouseEvent* event) {
  lastPos_ = event->position();
  // Accepting the press is what makes the following moves arrive here.
  event->accept();
}

void CropArea::mouseMoveEvent(QMouseEvent* event) {
  moveBy(event->position().x() - lastPos_.x(), event->position().y() - lastPos_.y());
  // Each move is measured from the previous event, so the position must advance every time.
  lastPos_ = event->position();
  event->accept();
}

void CropArea::wheelEvent(QWheelEvent* event) {
  // The factors are inverses: one step up and one down restore the zoom, unless a limit cut in.
  zoomBy(event->angleDelta().y() > 0 ? 1.1 : 1 / 1.1);
  event->accept();
}

}  // namespace marlune
