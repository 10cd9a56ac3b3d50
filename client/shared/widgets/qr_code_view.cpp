/*
 * Paints a QR matrix into a Qt Quick item. Setting the text encodes it once and keeps the matrix,
 * so repaints and resizes only redraw it.
 */
#include "shared/widgets/qr_code_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace marlune {

QrCodeView::QrCodeView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
}

void QrCodeView::setText(const QString& text) {
  if (text == text_) {
    return;
  }
  text_ = text;
  // Encoded before the signal, since the module count is announced by textChanged too.
  matrix_ = security_ui::QrMatrix::encode(text_);
  emit textChanged();
  update();
}

void QrCodeView::setMargin(qreal margin) {
  if (margin != margin_) {
    margin_ = margin;
    emit marginChanged();
    update();
  }
}

void QrCodeView::paint(QPainter* painter) {
  painter->fillRect(boundingRect(), Qt::white);
  const int count = matrix_.size();
  const qreal side = std::min(width(), height()) - 2 * margin_;
  if (count == 0 || side <= 0) {
    return;
  }
  // Usually fractional: a side of 100 over 21 modules gives about 4.76, so from left 0 the rounded
  // edges 0, 5, 10, 14, 19 make modules 5, 5, 4 and 5 pixels wide.
  const qreal module = side / count;
  const qreal left = (width() - side) / 2;
  const qreal top = (height() - side) / 2;
  painter->setPen(Qt::NoPen);
  painter->setBrush(Qt::black);
  for (int y = 0; y < count; ++y) {
    for (int x = 0; x < count; ++x) {
      if (matrix_.dark(x, y)) {
        // Edges on the same rounded grid so neighbouring modules leave no seams.
        const qreal x0 = std::round(left + x * module);
        const qreal y0 = std::round(top + y * module);
        painter->drawRect(QRectF(x0, y0, std::round(left + (x + 1) * module) - x0,
                                 std::round(top + (y + 1) * module) - y0));
      }
    }
  }
}

}  // namespace marlune
