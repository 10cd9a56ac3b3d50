/*
 * Cuts the first character off a name for an avatar, by grapheme cluster or by code point.
 */
#include "shared/utils/initials.h"

#include <QTextBoundaryFinder>

namespace marlune {

QString avatarLetter(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = graphemes.toNextBoundary();
  return name.left(end > 0 ? end : name.size()).toUpper();
}

QString avatarInitial(const QString& name, const QString& fallback) {
  if (name.isEmpty()) return fallback;
  // Characters beyond U+FFFF take two QChars, which must stay together.
  const qsizetype length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(length).toUpper();
}

}  // namespace marlune
