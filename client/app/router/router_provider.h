#pragma once

#include "core/state/provider.h"
#include "features/auth/state/auth_state.h"
#include "features/crypto/state/crypto_state.h"
#include "shared/router/router.h"

namespace marlune {

// The router's flags as the sign-in and key states set them.
RouterFlags routerFlags(const AuthState& auth, const CryptoState& crypto);

// The router, rebuilt whenever the sign-in triple or the key flag changes. A
// rebuilt router starts at "/", or at "/login" when the one before showed the
// sign-in page or the onboarding is newly asked for, so that a sign-in lands
// where the redirect rule sends a signed-in user from "/login" (key recovery,
// the onboarding or home).
extern const state::Provider<Router> routerProvider;

}  // namespace marlune
