#pragma once

#include <QString>
#include <QStringList>

// The rules and texts of the sign-in pages. Every validator returns the text
// shown under its field, or an empty text when the value passes. Lengths count
// UTF-16 code units.
namespace marlune::auth_ui {

// Sign-in form.
QString usernameError(const QString& text);
QString emailError(const QString& text);
QString passwordError(const QString& text, bool registerMode);
QString confirmPasswordError(const QString& confirmation, const QString& password);

// Two-factor form.
QString authenticatorCodeError(const QString& text);
QString backupCodeError(const QString& text);
bool offersBackupCode(const QStringList& allowedMethods);

// The error box of the sign-in page: the operation whose friendly text it shows.
QString signInOperation(bool registerMode, bool twoFactorStep);

// Password reset with a recovery phrase.
QString resetEmailError(const QString& text);
QString recoveryPhraseError(const QString& text);
QString newPasswordError(const QString& text);
QString confirmNewPasswordError(const QString& confirmation, const QString& password);
// The e-mail address as the reset sends it: trimmed and lower-cased.
QString resetEmail(const QString& text);

// Recovery phrase set-up.
QStringList displayWords(const QString& phrase);
// Case-insensitive comparison word by word, any white space between words.
bool phraseMatches(const QString& typed, const QString& phrase);

// Key recovery: the text shown for a failed restore.
QString restoreFailureText(const QString& failure);

}  // namespace marlune::auth_ui
