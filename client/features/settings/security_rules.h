#pragma once

#include <QDateTime>
#include <QString>

// The rules and texts of the security settings, the two-factor set-up, the
// trusted devices and the account deletion. Validators return the text shown
// to the user, or an empty text when the input passes.
namespace marlune::security_ui {

// "1 code remaining", "0 codes remaining".
QString backupCodesLine(int remaining);
// Two or fewer remaining codes are shown in the error colour.
bool backupCodesLow(int remaining);

// Change password, the checks before the status is read (steps 1 to 3).
QString changePasswordFieldsError(const QString& current, const QString& next,
                                  const QString& confirmation);
// Change password, the authenticator code (only when TOTP is enabled).
QString changePasswordCodeError(bool totpEnabled, const QString& code);
QString changePasswordFailureText(const QString& failure);
// The change needs the account's extra password (missing or wrong).
bool changePasswordAsksExtraPassword(const QString& failure);
inline constexpr const char* kStatusUnknownText =
    "Couldn't confirm your 2FA status. Please try again.";

// Extra password set-up, one rule per field.
QString extraAccountPasswordError(const QString& text);
QString extraNewPasswordError(const QString& text);
QString extraConfirmError(const QString& confirmation, const QString& extraPassword);

// The two-factor set-up's verification code.
QString totpVerifyError(const QString& code);

// Trusted devices: "3d ago", "in 29d", "just now".
QString relativeTime(const QDateTime& point, const QDateTime& now);
QString deviceTitle(const QString& deviceName);
QString deviceSubtitle(const QDateTime& lastUsedAt, const QDateTime& expiresAt,
                       const QString& ipAddressHint, const QDateTime& now);
QString revokedText(int count);

// Account deletion: whether "Delete" sends anything for this field text.
bool deletePasswordGiven(const QString& text);

}  // namespace marlune::security_ui
