#pragma once

#include <QString>

namespace marlune::emoji_rules {

// An emoji image may have at most this many bytes (256 KiB, the limit itself allowed).
inline constexpr qint64 kMaxImageBytes = 262144;

// The name goes on only when its trimmed form is not empty.
bool nameUsable(const QString& typed);
bool tooLarge(qint64 bytes);
// By the file's lower-cased extension: "image/png", "image/gif",
// "image/webp"; any other extension "image/png".
QString contentTypeFor(const QString& fileName);

}  // namespace marlune::emoji_rules
