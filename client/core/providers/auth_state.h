#pragma once

// The sign-in state, its notifier and authStateProvider, for the frame.
#include "features/auth/state/auth_providers.h"  // IWYU pragma: export
