/*
 * Stateless checks on an emoji's name and size, and the content type for its image.
 */
#include "features/settings/emoji/emoji_rules.h"

namespace marlune::emoji_rules {

bool nameUsable(const QString& typed) {
  return !typed.trimmed().isEmpty();
}

bool tooLarge(qint64 bytes) {
  return bytes > kMaxImageBytes;
}

QString contentTypeFor(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // Only the last dot counts: "a.b.GIF" gives "gif", and a name without a dot falls through to
  // image/png.
  const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
  if (extension == QLatin1String("gif")) return QStringLiteral("image/gif");
  if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
  return QStringLiteral("image/png");
}

}  // namespace marlune::emoji_rules
