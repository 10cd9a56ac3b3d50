/*
 * Checks what is typed into the sign-in, reset and recovery forms and picks the texts shown for
 * it. The functions keep no state beyond compiled patterns and depend only on their arguments.
 * Validators test for the simplest problem first and return at the first failure, so one message
 * appears at a time. Some trim their input and others judge it exactly as typed, and phrases are
 * compared as word lists.
 */
#include "features/auth/presentation/auth_rules.h"

#include <QRegularExpression>

namespace marlune::auth_ui {

namespace {

const QRegularExpression& whiteSpaceRuns() {
  static const QRegularExpression runs(QStringLiteral("\\s+"));
  return runs;
}

QStringList words(const QString& text) {
  const QString trimmed = text.trimmed();
  // Splitting an empty string would yield one empty word, so that case returns an empty list.
  // Trimming first likewise prevents empty words at either end.
  return trimmed.isEmpty() ? QStringList() : trimmed.split(whiteSpaceRuns());
}

}  // namespace

QString usernameError(const QString& text) {
  static const QRegularExpression allowed(QStringLiteral("^[a-zA-Z0-9._-]+$"));
  const QString name = text.trimmed();
  if (name.isEmpty()) {
    return QStringLiteral("Please enter a username");
  }
  // Measured on the trimmed name, so " ab " counts as two characters. Length is tested before the
  // character set, so a single "!" gets the length message.
  if (name.size() < 2 || name.size() > 32) {
    return QStringLiteral("Username must be 2-32 characters");
  }
  if (!allowed.match(name).hasMatch()) {
    return QStringLiteral("Only letters, numbers, underscores, hyphens, and dots");
  }
  return {};
}

QString emailError(const QString& text) {
  if (text.isEmpty()) {
    return QStringLiteral("Please enter your email");
  }
  // The input is not trimmed here, so a lone space gets this message, whereas resetEmailError
  // treats it as missing.
  if (!text.contains(QLatin1Char('@'))) {
    return QStringLiteral("Please enter a valid email");
  }
  return {};
}

QString passwordError(const QString& text, bool registerMode) {
  if (text.isEmpty()) {
    return QStringLiteral("Please enter your password");
  }
  // The minimum applies only to registration; when signing in, a non-empty password of any length
  // passes.
  if (registerMode && text.size() < 8) {
    return QStringLiteral("Password must be at least 8 characters");
  }
  return {};
}

QString confirmPasswordError(const QString& confirmation, const QString& password) {
  if (confirmation.isEmpty()) {
    return QStringLiteral("Please confirm your password");
  }
  if (confirmation != password) {
    return QStringLiteral("Passwords do not match");
  }
  return {};
}

QString authenticatorCodeError(const QString& text) {
  const QString code = text.trimmed();
  if (code.isEmpty()) {
    return QStringLiteral("Please enter the code");
  }
  // Only outer whitespace has been removed, so "123 456" counts seven characters and is refused.
  if (code.size() != 6) {
    return QStringLiteral("Code must be 6 digits");
  }
  return {};
}

QString backupCodeError(const QString& text) {
  return text.trimmed().isEmpty() ? QStringLiteral("Please enter a backup code") : QString();
}

bool offersBackupCode(const QStringList& allowedMethods) {
  return allowedMethods.contains(QStringLiteral("backup_code"));
}

QString signInOperation(bool registerMode, bool twoFactorStep) {
  if (twoFactorStep) {
    return QStringLiteral("2FA verification");
  }
  return registerMode ? QStringLiteral("register") : QStringLiteral("login");
}

QString resetEmailError(const QString& text) {
  if (text.trimmed().isEmpty()) {
    return QStringLiteral("Please enter your email");
  }
  if (!text.contains(QLatin1Char('@'))) {
    return QStringLiteral("Invalid email");
  }
  return {};
}

QString recoveryPhraseError(const QString& text) {
  const QStringList list = words(text);
  if (list.isEmpty()) {
    return QStringLiteral("Please enter your recovery phrase");
  }
  // Line breaks and repeated spaces count as one separator, so a phrase pasted over several lines
  // still counts correctly. Eleven words give a message ending "(you entered 11)".
  if (list.size() != 12) {
    return QStringLiteral("A recovery phrase has exactly 12 words (you entered %1)")
        .arg(list.size());
  }
  return {};
}

QString newPasswordError(const QString& text) {
  // An empty field also gets this text, as there is no separate message for it.
  return text.size() < 8 ? QStringLiteral("Password must be at least 8 characters") : QString();
}

QString confirmNewPasswordError(const QString& confirmation, const QString& password) {
  // Two empty fields match and pass here, so the empty case is left to newPasswordError.
  return confirmation != password ? QStringLiteral("Passwords do not match") : QString();
}

QString resetEmail(const QString& text) {
  return text.trimmed().toLower();
}

QStringList displayWords(const QString& phrase) {
  return phrase.split(QLatin1Char(' '));
}

bool phraseMatches(const QString& typed, const QString& phrase) {
  const QStringList given = words(typed.toLower());
  // The first test keeps empty input from matching an empty phrase, as two empty lists would
  // compare equal.
  return !given.isEmpty() && given == words(phrase.toLower());
}

QString restoreFailureText(const QString& failure) {
  // The search is case-sensitive and ordered: a failure containing both phrases gets the retry
  // text, and one containing neither is shown with its own wording.
  if (failure.contains(QLatin1String("wrong passphrase"))) {
    return QStringLiteral("Wrong passphrase. Please try again.");
  }
  if (failure.contains(QLatin1String("locked"))) {
    return QStringLiteral("Backup is permanently locked due to too many failed attempts.");
  }
  return QStringLiteral("Recovery failed: ") + failure;
}

}  // namespace marlune::auth_ui
