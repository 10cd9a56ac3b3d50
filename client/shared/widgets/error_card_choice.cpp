/*
 * Picks an error card by searching the raw error text for known words. The shown message comes
 * from ErrorMessages, while the caller's title is used only when no group matches.
 */
#include "shared/widgets/error_card_choice.h"

#include "core/utils/error_messages.h"

#include <initializer_list>

namespace marlune {
namespace {

// The comparison is case-sensitive, so the words must be lower case to match the lowered text.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.contains(QLatin1String(word))) {
      return true;
    }
  }
  return false;
}

}  // namespace

ErrorCardChoice buildErrorCard(const QString& title, const QString& rawError,
                               const QString& operation) {
  const QString message = ErrorMessages::forOperation(operation, rawError);
  const QString lower = rawError.toLower();
  // The first matching group wins: "Connection denied" becomes a network card, not a permission
  // one.
  if (containsAny(lower, {"connection", "network", "socket", "timeout", "unavailable"})) {
    return {ErrorCardKind::network, QStringLiteral("Connection Error"), message,
            QStringLiteral("wifi-off")};
  }
  if (containsAny(lower, {"permission", "unauthorized", "forbidden", "denied"})) {
    return {ErrorCardKind::permission, QStringLiteral("Permission Denied"), message,
            QStringLiteral("lock")};
  }
  if (containsAny(lower, {"not found", "404"})) {
    return {ErrorCardKind::notFound, QStringLiteral("Not Found"), message,
            QStringLiteral("search-off")};
  }
  return {ErrorCardKind::generic, title, message, QStringLiteral("error-outline")};
}

}  // namespace marlune
