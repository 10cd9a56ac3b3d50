#pragma once

#include <functional>

namespace marlune::state {
class ProviderContainer;
}

namespace marlune::home {

// What a home shell starts one turn after it is created, waiting on none of
// it: the signed-in user handed to the channels state, the servers list, the
// presence stream of the user's own identity and the friends load.
using StartupLoads = std::function<void(state::ProviderContainer&)>;

void defaultStartupLoads(state::ProviderContainer& container);

// Replaces the loads (tests count them); an empty function restores the default.
void setStartupLoads(StartupLoads loads);
void runStartupLoads(state::ProviderContainer& container);

}  // namespace marlune::home
