#include "features/settings/presentation/security_qml.h"

#include "core/async/uncaught.h"
#include "core/state/qml_providers.h"
#include "features/settings/security_rules.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace marlune {

QString SecurityFormsQml::statusUnknownText() const {
  return QString::fromUtf8(security_ui::kStatusUnknownText);
}
QString SecurityFormsQml::backupCodesLine(int remaining) {
  return security_ui::backupCodesLine(remaining);
}
bool SecurityFormsQml::backupCodesLow(int remaining) {
  return security_ui::backupCodesLow(remaining);
}
QString SecurityFormsQml::changePasswordFieldsError(const QString& current, const QString& next,
                                                    const QString& confirmation) {
  return security_ui::changePasswordFieldsError(current, next, confirmation);
}
QString SecurityFormsQml::changePasswordCodeError(bool totpEnabled, const QString& code) {
  return security_ui::changePasswordCodeError(totpEnabled, code);
}
QString SecurityFormsQml::changePasswordFailureText(const QString& failure) {
  return security_ui::changePasswordFailureText(failure);
}
bool SecurityFormsQml::changePasswordAsksExtraPassword(const QString& failure) {
  return security_ui::changePasswordAsksExtraPassword(failure);
}
QString SecurityFormsQml::extraAccountPasswordError(const QString& text) {
  return security_ui::extraAccountPasswordError(text);
}
QString SecurityFormsQml::extraNewPasswordError(const QString& text) {
  return security_ui::extraNewPasswordError(text);
}
QString SecurityFormsQml::extraConfirmError(const QString& confirmation,
                                            const QString& extraPassword) {
  return security_ui::extraConfirmError(confirmation, extraPassword);
}
QString SecurityFormsQml::totpVerifyError(const QString& code) {
  return security_ui::totpVerifyError(code);
}
QString SecurityFormsQml::deviceTitle(const QString& deviceName) {
  return security_ui::deviceTitle(deviceName);
}
QString SecurityFormsQml::deviceSubtitle(const QDateTime& lastUsedAt, const QDateTime& expiresAt,
                                         const QString& ipAddressHint) {
  return security_ui::deviceSubtitle(lastUsedAt, expiresAt, ipAddressHint,
                                     QDateTime::currentDateTimeUtc());
}
QString SecurityFormsQml::revokedText(int count) {
  return security_ui::revokedText(count);
}
bool SecurityFormsQml::deletePasswordGiven(const QString& text) {
  return security_ui::deletePasswordGiven(text);
}

void TextClipboardQml::setText(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
}

QString TextClipboardQml::text() {
  return QGuiApplication::clipboard()->text();
}

void UncaughtErrorsQml::report(const QString& failure) {
  reportUncaughtError(std::make_exception_ptr(std::runtime_error(failure.toStdString())),
                      currentStackTrace());
}

bool ProviderReloadQml::invalidate(const QString& name) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  return container != nullptr && ProviderReload::invalidate(*container, name);
}

QrCodeView::QrCodeView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
}

void QrCodeView::setText(const QString& text) {
  if (text == text_) {
    return;
  }
  text_ = text;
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
