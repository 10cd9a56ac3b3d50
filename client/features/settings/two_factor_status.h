#pragma once

#include "core/models/account/account_models.h"
#include "core/state/async_value.h"
#include "core/state/provider.h"

#include <QVariant>

#include <optional>

namespace marlune {

// The account's two-factor status as views read it ("twoFactorStatus"): the
// answer of AuthNotifier::getTwoFactorStatus as a map {totpEnabled,
// backupCodesRemaining}, or null when the fetch failed or nobody is signed in
// (the provider itself never fails). Fetched on first read and kept until invalidated, or until
// the signed-in user changes, so the next account never sees this one's status.
extern const state::Provider<state::AsyncNotifier<QVariant>> twoFactorStatusProvider;

// The status as views take it: a map, or null for none.
QVariant twoFactorStatusValue(const std::optional<models::TwoFactorStatusResult>& status);

}  // namespace marlune
