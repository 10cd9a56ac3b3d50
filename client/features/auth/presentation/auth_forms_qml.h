/*
 * Exposes the sign-in rules to QML as a singleton whose functions are all static and depend only
 * on their arguments. The object exists because QML needs an instance to call through; it holds no
 * data, so calls need no set-up and no order.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

// Declared outside the namespace because Qt's classes are global; inside it these names would
// declare new, unrelated types.
class QQmlEngine;
class QJSEngine;

namespace marlune {

// The sign-in pages' rules and texts for views: `AuthForms.usernameError(text)`.
class AuthFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AuthForms)
  QML_SINGLETON
 public:
  // QML calls this factory to obtain the singleton, and the engine owns the object it returns.
  static AuthFormsQml* create(QQmlEngine*, QJSEngine*) { return new AuthFormsQml(); }

  Q_INVOKABLE static QString usernameError(const QString& text);
  Q_INVOKABLE static QString emailError(const QString& text);
  Q_INVOKABLE static QString passwordError(const QString& text, bool registerMode);
  Q_INVOKABLE static QString confirmPasswordError(const QString& confirmation,
                                                  const QString& password);
  Q_INVOKABLE static QString authenticatorCodeError(const QString& text);
  Q_INVOKABLE static QString backupCodeError(const QString& text);
  Q_INVOKABLE static bool offersBackupCode(const QStringList& allowedMethods);
  Q_INVOKABLE static QString signInOperation(bool registerMode, bool twoFactorStep);
  Q_INVOKABLE static QString resetEmailError(const QString& text);
  Q_INVOKABLE static QString recoveryPhraseError(const QString& text);
  Q_INVOKABLE static QString newPasswordError(const QString& text);
  Q_INVOKABLE static QString confirmNewPasswordError(const QString& confirmation,
                                                     const QString& password);
  // Returns the cleaned address and not an error text; resetEmailError only checks and leaves the
  // input as typed.
  Q_INVOKABLE static QString resetEmail(const QString& text);
  Q_INVOKABLE static QStringList displayWords(const QString& phrase);
  Q_INVOKABLE static bool phraseMatches(const QString& typed, const QString& phrase);
  Q_INVOKABLE static QString restoreFailureText(const QString& failure);

 private:
  // Private, so code elsewhere cannot construct the object and QML has to go through create().
  AuthFormsQml() = default;
};

}  // namespace marlune
