#pragma once

#include "shared/utils/initials.h"  // avatarInitial

#include <QString>

namespace marlune {

// The profile form's username check on the trimmed text: "" when valid, else
// the message shown under the field.
QString usernameError(const QString& username);

// The form differs from what was saved: the trimmed username or the trimmed
// description (the avatar, the e-mail and the tag never count).
bool profileDirty(const QString& username, const QString& description,
                  const QString& originalUsername, const QString& originalDescription);

}  // namespace marlune
