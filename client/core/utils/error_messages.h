#pragma once

#include <QString>

namespace marlune {

// Turns raw failure texts (gRPC status errors, exception texts, notifier
// errors) into one short sentence a user can act on.
class ErrorMessages {
 public:
  static const QString& genericText();

  // Raw text -> friendly text, by the ordered keyword table; a keyword of
  // digits ("404", "500") matches only a whole number in the text.
  static QString toFriendly(const QString& raw);
  // The friendly text, or the operation's own text when only the generic one applies.
  static QString forOperation(const QString& operation, const QString& raw);
  // Prefixes removed, trimmed, capitalised, with a final full stop.
  static QString cleanError(const QString& raw);
};

}  // namespace marlune
