#pragma once

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>

namespace marlune {

// The square crop area of the image crop dialog: the image under a circular
// overlay (aspect ratio 1). Dragging moves the image, the wheel zooms; `crop()`
// reports the square under the circle as PNG bytes through `cropped`, or the
// failure through `failed`. `cropping` is true from crop() until one of them.
class CropArea : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QByteArray imageBytes READ imageBytes WRITE setImageBytes NOTIFY imageChanged)
  Q_PROPERTY(bool cropping READ cropping NOTIFY statusChanged)
  Q_PROPERTY(QColor baseColor MEMBER baseColor_ NOTIFY colorsChanged)
  Q_PROPERTY(QColor maskColor MEMBER maskColor_ NOTIFY colorsChanged)
 public:
  explicit CropArea(QQuickItem* parent = nullptr);

  QByteArray imageBytes() const { return bytes_; }
  void setImageBytes(const QByteArray& bytes);
  bool cropping() const { return cropping_; }

  Q_INVOKABLE void crop();
  Q_INVOKABLE void zoomBy(qreal factor);
  Q_INVOKABLE void moveBy(qreal dx, qreal dy);

  // The square of `image` under a centred circle of `side` view pixels, with
  // the image drawn at `scale` and moved by `offset` from centred.
  static std::optional<QImage> cropSquare(const QImage& image, qreal scale, QPointF offset,
                                          qreal side);

  void paint(QPainter* painter) override;

 signals:
  void imageChanged();
  void statusChanged();
  void colorsChanged();
  void cropped(const QByteArray& bytes);
  void failed(const QString& error);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  qreal fitScale() const;
  void setCropping(bool cropping);
  QByteArray bytes_;
  QImage image_;
  qreal zoom_ = 1.0;
  QPointF offset_;
  QPointF lastPos_;
  bool cropping_ = false;
  QColor baseColor_;
  QColor maskColor_;
};

}  // namespace marlune
