/*
 * Declares the QML singleton through which the security views reach their checks and texts. Nearly
 * everything is a static method that depends on its arguments alone, so views hold the input and
 * the results, and call again when the input changes. The one property is constant and needs no
 * change signal.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>

// Declared only, as create() takes pointers to the engines and does not use them.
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
  // The QML engine calls this to make the singleton and owns the object it returns.
  static SecurityFormsQml* create(QQmlEngine*, QJSEngine*) { return new SecurityFormsQml(); }

  // An instance method, unlike the rest, because it is the read accessor of the property.
  QString statusUnknownText() const;
  Q_INVOKABLE static QString backupCodesLine(int remaining);
  Q_INVOKABLE static bool backupCodesLow(int remaining);
  Q_INVOKABLE static QString changePasswordFieldsError(const QString& current, const QString& next,
                                                       const QString& confirmation);
  Q_INVOKABLE static QString changePasswordCodeError(bool totpEnabled, const QString& code);
  // Takes the failure as text; changePasswordAsksExtraPassword() takes the same kind of value, so
  // a view can pass one failure to both.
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
  // Private, so that an instance comes from create() and QML cannot construct a second one.
  SecurityFormsQml() = default;
};

}  // namespace marlune
