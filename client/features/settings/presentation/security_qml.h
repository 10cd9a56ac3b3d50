#pragma once

#include "core/state/provider.h"
#include "features/settings/provider_reload.h"
#include "features/settings/qr_code.h"

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QQuickPaintedItem>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace marlune {

// The security settings' rules and texts for views: `SecurityForms.backupCodesLine(n)`.
class SecurityFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SecurityForms)
  QML_SINGLETON
  Q_PROPERTY(QString statusUnknownText READ statusUnknownText CONSTANT)
 public:
  static SecurityFormsQml* create(QQmlEngine*, QJSEngine*) { return new SecurityFormsQml(); }

  QString statusUnknownText() const;
  Q_INVOKABLE static QString backupCodesLine(int remaining);
  Q_INVOKABLE static bool backupCodesLow(int remaining);
  Q_INVOKABLE static QString changePasswordFieldsError(const QString& current, const QString& next,
                                                       const QString& confirmation);
  Q_INVOKABLE static QString changePasswordCodeError(bool totpEnabled, const QString& code);
  Q_INVOKABLE static QString changePasswordFailureText(const QString& failure);
  Q_INVOKABLE static bool changePasswordAsksExtraPassword(const QString& failure);
  Q_INVOKABLE static QString extraAccountPasswordError(const QString& text);
  Q_INVOKABLE static QString extraNewPasswordError(const QString& text);
  Q_INVOKABLE static QString extraConfirmError(const QString& confirmation,
                                               const QString& extraPassword);
  Q_INVOKABLE static QString totpVerifyError(const QString& code);
  Q_INVOKABLE static QString deviceTitle(const QString& deviceName);
  // Relative to the present moment.
  Q_INVOKABLE static QString deviceSubtitle(const QDateTime& lastUsedAt, const QDateTime& expiresAt,
                                            const QString& ipAddressHint);
  Q_INVOKABLE static QString revokedText(int count);
  Q_INVOKABLE static bool deletePasswordGiven(const QString& text);

 private:
  SecurityFormsQml() = default;
};

// Plain text on the system clipboard: `TextClipboard.setText(codes)`.
class TextClipboardQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TextClipboard)
  QML_SINGLETON
 public:
  static TextClipboardQml* create(QQmlEngine*, QJSEngine*) { return new TextClipboardQml(); }
  Q_INVOKABLE static void setText(const QString& text);
  Q_INVOKABLE static QString text();

 private:
  TextClipboardQml() = default;
};

// Views hand failures nobody handles to the client's uncaught-error handler.
class UncaughtErrorsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(UncaughtErrors)
  QML_SINGLETON
 public:
  static UncaughtErrorsQml* create(QQmlEngine*, QJSEngine*) { return new UncaughtErrorsQml(); }
  // Logged as "UncaughtError" with the view's stack; nothing is shown.
  Q_INVOKABLE static void report(const QString& failure);

 private:
  UncaughtErrorsQml() = default;
};

// Invalidation of providers by name for views: `ProviderReload.invalidate("twoFactorStatus")`.
// Only providers made reloadable with `exposeReload` can be invalidated.
class ProviderReloadQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ProviderReload)
  QML_SINGLETON
 public:
  static ProviderReloadQml* create(QQmlEngine*, QJSEngine*) { return new ProviderReloadQml(); }
  // False when the name is unknown or no container is set.
  Q_INVOKABLE static bool invalidate(const QString& name);

 private:
  ProviderReloadQml() = default;
};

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
