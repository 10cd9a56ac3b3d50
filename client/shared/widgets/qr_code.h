#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace marlune::security_ui {

// A QR code as a square of modules; `dark(x, y)` is true for a black module.
// Empty (`size` 0) when the text cannot be encoded.
class QrMatrix {
 public:
  static QrMatrix encode(const QString& text);
  int size() const { return size_; }
  bool dark(int x, int y) const { return modules_[static_cast<size_t>(y * size_ + x)]; }

 private:
  int size_ = 0;
  std::vector<bool> modules_;
};

}  // namespace marlune::security_ui
