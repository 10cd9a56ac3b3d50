#pragma once

#include "shared/widgets/qr_code.h"

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>
#include <QString>

namespace marlune {

// A QR code of `text`, black modules on white with a quiet zone of `margin`
// pixels, scaled to the item's size.
class QrCodeView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(int modules READ modules NOTIFY textChanged)
  Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
 public:
  explicit QrCodeView(QQuickItem* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  int modules() const { return matrix_.size(); }
  qreal margin() const { return margin_; }
  void setMargin(qreal margin);
  void paint(QPainter* painter) override;

 signals:
  void textChanged();
  void marginChanged();

 private:
  QString text_;
  qreal margin_ = 0;
  security_ui::QrMatrix matrix_;
};

}  // namespace marlune
