/*
 * Passes calls from views straight to the functions in auth_ui, adding no checks, state or
 * conversions. The sign-in rules therefore live in one place, and a change to a rule or its
 * wording belongs there. For the error functions an empty string means the value passed, so a view
 * can show the result directly under its field.
 */
#include "features/auth/presentation/auth_forms_qml.h"

#include "features/auth/presentation/auth_rules.h"

namespace marlune {

QString AuthFormsQml::usernameError(const QString& text) {
  return auth_ui::usernameError(text);
}
QString AuthFormsQml::emailError(const QString& text) {
  return auth_ui::emailError(text);
}
// The mode decides whether length matters: "1234567" passes when signing in and fails when
// registering.
QString AuthFormsQml::passwordError(const QString& text, bool registerMode) {
  return auth_ui::passwordError(text, registerMode);
}
// The repeated password comes first. Swapping the arguments would test the wrong field for
// emptiness.
QString AuthFormsQml::confirmPasswordError(const QString& confirmation, const QString& password) {
  return auth_ui::confirmPasswordError(confirmation, password);
}
QString AuthFormsQml::authenticatorCodeError(const QString& text) {
  return auth_ui::authenticatorCodeError(text);
}
QString AuthFormsQml::backupCodeError(const QString& text) {
  return auth_ui::backupCodeError(text);
}
bool AuthFormsQml::offersBackupCode(const QStringList& allowedMethods) {
  return auth_ui::offersBackupCode(allowedMethods);
}
// The two-factor step takes precedence, so registerMode has no effect while it is set.
QString AuthFormsQml::signInOperation(bool registerMode, bool twoFactorStep) {
  return auth_ui::signInOperation(registerMode, twoFactorStep);
}
QString AuthFormsQml::resetEmailError(const QString& text) {
  return auth_ui::resetEmailError(text);
}
QString AuthFormsQml::recoveryPhraseError(const QString& text) {
  return auth_ui::recoveryPhraseError(text);
}
QString AuthFormsQml::newPasswordError(const QString& text) {
  return auth_ui::newPasswordError(text);
}
QString AuthFormsQml::confirmNewPasswordError(const QString& confirmation,
                                              const QString& password) {
  return auth_ui::confirmNewPasswordError(confirmation, password);
}
QString AuthFormsQml::resetEmail(const QString& text) {
  return auth_ui::resetEmail(text);
}
// The phrase is split at single spaces as it stands, so doubled spaces give empty entries.
QStringList AuthFormsQml::displayWords(const QString& phrase) {
  return auth_ui::displayWords(phrase);
}
bool AuthFormsQml::phraseMatches(const QString& typed, const QString& phrase) {
  return auth_ui::phraseMatches(typed, phrase);
}
QString AuthFormsQml::restoreFailureText(const QString& failure) {
  return auth_ui::restoreFailureText(failure);
}

}  // namespace marlune
