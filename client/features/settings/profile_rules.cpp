/*
 * Checks the profile form's username and tells whether the form holds unsaved edits, trimming the
 * typed text first in both.
 */
#include "features/settings/profile_rules.h"

#include <QRegularExpression>

namespace marlune {

QString usernameError(const QString& username) {
  const QString text = username.trimmed();
  if (text.isEmpty()) {
    return QStringLiteral("Username is required");
  }
  if (text.size() < 2 || text.size() > 32) {
    return QStringLiteral("Username must be 2-32 characters");
  }
  // Static, so the pattern is compiled once. `$` also matches before a final line break, but the
  // trimming above has already removed one.
  static const QRegularExpression allowed(QStringLiteral("^[a-zA-Z0-9._-]+$"));
  if (!allowed.match(text).hasMatch()) {
    return QStringLiteral("Only letters, numbers, underscores, hyphens, and dots");
  }
  return {};
}

bool profileDirty(const QString& username, const QString& description,
                  const QString& originalUsername, const QString& originalDescription) {
  return username.trimmed() != originalUsername || description.trimmed() != originalDescription;
}

}  // namespace marlune
