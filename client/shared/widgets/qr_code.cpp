#include "shared/widgets/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace marlune::security_ui {

QrMatrix QrMatrix::encode(const QString& text) {
  QrMatrix matrix;
  if (text.isEmpty()) {
    return matrix;
  }
  const QByteArray bytes = text.toUtf8();
  // Byte mode keeps the URI exactly as given; medium error correction as
  // authenticator apps expect.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) {
    return matrix;
  }
  matrix.size_ = code->width;
  matrix.modules_.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
  for (size_t i = 0; i < matrix.modules_.size(); ++i) {
    matrix.modules_[i] = (code->data[i] & 1) != 0;
  }
  return matrix;
}

}  // namespace marlune::security_ui
