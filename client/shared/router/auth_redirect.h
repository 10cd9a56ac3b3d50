#pragma once

#include <QString>

#include <optional>

namespace marlune {

// Where a navigation to `location` must go instead, or nothing to stay.
// A: signed in, N: new registration, X: extra password required,
// K: key recovery or unlock required.
std::optional<QString> authRedirect(bool isAuthenticated, bool isNewReg, const QString& location,
                                    bool requiresExtraPassword, bool requiresKey);

}  // namespace marlune
