/*
 * Supplies the texts and input checks of the security settings as functions without state; the
 * current time is passed in by the caller. Validators stop at the first rule that fails. A failed
 * password change is turned into a message by searching its failure text for known phrases, and
 * the device lines are built on relativeTime.
 */
#include "features/settings/security_rules.h"

#include "features/auth/state/password_change_texts.h"

#include <QStringList>

#include <cstdlib>

namespace marlune::security_ui {

QString backupCodesLine(int remaining) {
  return QString::number(remaining) + QStringLiteral(" code") +
         (remaining == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" remaining");
}

bool backupCodesLow(int remaining) {
  return remaining <= 2;
}

QString changePasswordFieldsError(const QString& current, const QString& next,
                                  const QString& confirmation) {
  // An empty confirmation isn't caught here: it differs from the new password, so it ends at the
  // last check with the mismatch text.
  if (current.isEmpty() || next.isEmpty()) {
    return QStringLiteral("All fields are required");
  }
  if (next.size() < 8) {
    return QStringLiteral("New password must be at least 8 characters");
  }
  if (next != confirmation) {
    return QStringLiteral("Passwords do not match");
  }
  return {};
}

QString changePasswordCodeError(bool totpEnabled, const QString& code) {
  if (totpEnabled && code.trimmed().size() != 6) {
    return QStringLiteral("Authenticator code must be 6 digits!");
  }
  return {};
}

QString changePasswordFailureText(const QString& failure) {
  // Tested first and with letter case, so a failure that holds this word and one of the texts
  // below gives this answer.
  if (failure.contains(QLatin1String("incorrect"))) {
    return QStringLiteral("Current password is incorrect");
  }
  // What the key's re-wrap answers says what to do next; a generic text would
  // hide that the password may already have changed.
  for (const char* text :
       {password_change::kExtraPasswordNeeded, password_change::kWrongExtraPassword,
        password_change::kKeysLocked, password_change::kKeysNotRewrapped}) {
    if (failure.contains(QLatin1String(text))) {
      return QString::fromLatin1(text);
    }
  }
  return QStringLiteral("Failed to change password");
}

bool changePasswordAsksExtraPassword(const QString& failure) {
  // These are two of the four texts that changePasswordFailureText passes through; the other two
  // don't ask for the extra password.
  return failure.contains(QLatin1String(password_change::kExtraPasswordNeeded)) ||
         failure.contains(QLatin1String(password_change::kWrongExtraPassword));
}

QString extraAccountPasswordError(const QString& text) {
  return text.isEmpty() ? QStringLiteral("Required") : QString();
}

QString extraNewPasswordError(const QString& text) {
  return text.size() < 8 ? QStringLiteral("At least 8 characters") : QString();
}

QString extraConfirmError(const QString& confirmation, const QString& extraPassword) {
  return confirmation != extraPassword ? QStringLiteral("Passwords do not match") : QString();
}

QString totpVerifyError(const QString& code) {
  return code.trimmed().size() != 6 ? QStringLiteral("Code must be 6 digits") : QString();
}

QString relativeTime(const QDateTime& point, const QDateTime& now) {
  // Negative when the point lies in the past. A point 277200 seconds before `now` gives -277200,
  // and 277200 / 86400 is 3, so "3d ago"; one 5400 seconds ahead gives "in 1h".
  const qint64 seconds = now.toUTC().secsTo(point.toUTC());
  const qint64 magnitude = std::llabs(seconds);
  qint64 count = 0;
  QChar unit;
  // The largest unit that fits wins and the rest is dropped: 86399 seconds are still "23h".
  if (magnitude >= 86400) {
    count = magnitude / 86400;
    unit = QLatin1Char('d');
  } else if (magnitude >= 3600) {
    count = magnitude / 3600;
    unit = QLatin1Char('h');
  } else if (magnitude >= 60) {
    count = magnitude / 60;
    unit = QLatin1Char('m');
  } else {
    return QStringLiteral("just now");
  }
  const QString amount = QString::number(count) + unit;
  return seconds < 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

QString deviceTitle(const QString& deviceName) {
  return deviceName.isEmpty() ? QStringLiteral("Unnamed device") : deviceName;
}

QString deviceSubtitle(const QDateTime& lastUsedAt, const QDateTime& expiresAt,
                       const QString& ipAddressHint, const QDateTime& now) {
  // Both parts share relativeTime, so an expiry that has passed reads like "Expires 2d ago".
  QStringList parts = {QStringLiteral("Last used ") + relativeTime(lastUsedAt, now),
                       QStringLiteral("Expires ") + relativeTime(expiresAt, now)};
  if (!ipAddressHint.isEmpty()) {
    parts.append(ipAddressHint);
  }
  return parts.join(QStringLiteral(" • "));
}

QString revokedText(int count) {
  return QStringLiteral("Revoked ") + QString::number(count) + QStringLiteral(" device") +
         (count == 1 ? QString() : QStringLiteral("s"));
}

bool deletePasswordGiven(const QString& text) {
  // A field of spaces alone counts as empty.
  return !text.trimmed().isEmpty();
}

}  // namespace marlune::security_ui
