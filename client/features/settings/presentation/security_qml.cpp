/*
 * Passes the security views' questions on to the rules in security_ui and returns their answers
 * unchanged. It keeps no state, so calls can come in any order. Two methods add something:
 * statusUnknownText() converts a constant to a QString, and deviceSubtitle() supplies the clock.
 */
#include "features/settings/presentation/security_qml.h"

#include "features/settings/security_rules.h"

namespace marlune {

QString SecurityFormsQml::statusUnknownText() const {
  // The constant is a UTF-8 byte string, so it is decoded explicitly to keep characters outside
  // ASCII intact.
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
  // The three texts are of the same type, so a swapped order would compile: current, new, then
  // confirmation.
  return security_ui::changePasswordFieldsError(current, next, confirmation);
}
QString SecurityFormsQml::changePasswordCodeError(bool totpEnabled, const QString& code) {
  // The rule gets the two-factor state with the code, because this object does not know the
  // account.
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
  // The confirmation goes first here and the password it is compared with second, unlike in
  // changePasswordFieldsError().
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
  // The rule takes the present time as an argument and does not read the clock itself. The text is
  // therefore fixed at the moment of the call and ages until a view asks again.
  return security_ui::deviceSubtitle(lastUsedAt, expiresAt, ipAddressHint,
                                     QDateTime::currentDateTimeUtc());
}
QString SecurityFormsQml::revokedText(int count) {
  return security_ui::revokedText(count);
}
bool SecurityFormsQml::deletePasswordGiven(const QString& text) {
  return security_ui::deletePasswordGiven(text);
}

}  // namespace marlune
