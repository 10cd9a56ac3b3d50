#pragma once

#include "core/models/friends/friend_models.h"
#include "core/state/async_value.h"
#include "core/state/provider.h"

#include <QString>

namespace marlune {

// Another user's profile by user id. A member fetches once and keeps itself
// alive for 300 s from the start of its fetch; after that it goes as soon as
// nothing watches it, and the next watcher fetches again. Invalidating it (an
// identity update, an account reset) forces a new fetch.
extern const state::Family<state::AsyncNotifier<models::UserProfileData>, QString>
    userProfileProvider;

inline constexpr int kUserProfileKeepAliveMs = 300'000;

}  // namespace marlune
