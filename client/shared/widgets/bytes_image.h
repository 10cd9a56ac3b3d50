#pragma once

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>

namespace marlune {

// A picture decoded from bytes in memory (a decrypted attachment), drawn
// scaled to fit its box or to cover it.
//   BytesImage { bytes: model.previewBytes; cover: true }   status === BytesImage.Error
class BytesImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
  Q_PROPERTY(bool cover MEMBER cover_ NOTIFY coverChanged)
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(QSize imageSize READ imageSize NOTIFY statusChanged)

 public:
  enum Status { Null, Ready, Error };
  Q_ENUM(Status)

  explicit BytesImage(QQuickItem* parent = nullptr);

  QByteArray bytes() const { return bytes_; }
  void setBytes(const QByteArray& bytes);
  Status status() const { return status_; }
  QSize imageSize() const { return image_.size(); }
  void paint(QPainter* painter) override;

 signals:
  void bytesChanged();
  void coverChanged();
  void statusChanged();

 private:
  QByteArray bytes_;
  QImage image_;
  bool cover_ = false;
  Status status_ = Null;
};

}  // namespace marlune
