#pragma once

#include <QString>

namespace marlune {

enum class ErrorCardKind { network, permission, notFound, generic };

// Which card shows a failure, and its title, message and icon.
struct ErrorCardChoice {
  ErrorCardKind kind = ErrorCardKind::generic;
  QString title;
  QString message;
  QString icon;  // icon name of the card
};

// The card for a raw error: network, permission and not-found words pick the
// named variants (tested on the raw text, in that order); anything else gets
// the given title. The message comes from ErrorMessages::forOperation.
ErrorCardChoice buildErrorCard(const QString& title, const QString& rawError,
                               const QString& operation);

}  // namespace marlune
