#pragma once

#include <QString>

namespace marlune {

// The letter `UserAvatar` shows: the name's first user-perceived character
// (a whole grapheme cluster: a letter with its combining marks, a joined
// emoji) upper-cased, or "?" for an empty name.
QString avatarLetter(const QString& name);

// The one-letter placeholder of views that draw their own: the name's first
// code point upper-cased, or `fallback` for an empty name.
QString avatarInitial(const QString& name, const QString& fallback = QStringLiteral("U"));

}  // namespace marlune
