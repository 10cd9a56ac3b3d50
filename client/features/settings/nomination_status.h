#pragma once

#include "core/models/account/account_models.h"
#include "core/state/async_value.h"
#include "core/state/provider.h"

#include <QVariant>

#include <optional>

namespace marlune {

// The beta nominations of the signed-in account as views read them
// ("nominationStatus"): a map {nominationsEnabled, nominationsRemaining}, or
// null when the fetch failed or nobody is signed in. Fetched on first read and
// again after an invalidation or when the signed-in user changes.
extern const state::Provider<state::AsyncNotifier<QVariant>> nominationStatusProvider;

// The status as views take it: a map, or null for none.
QVariant nominationStatusValue(const std::optional<models::NominationStatus>& status);

}  // namespace marlune
