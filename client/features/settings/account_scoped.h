#pragma once

#include "core/state/provider.h"

namespace marlune {

class AuthNotifier;

// Invalidates the reading provider when the signed-in account changes (a
// sign-in, a sign-out or another user): nobody sees the values fetched for
// the account before. The watch ends with the provider.
void invalidateOnAccountChange(state::Ref& ref, AuthNotifier& auth);

}  // namespace marlune
