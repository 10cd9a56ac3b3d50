#pragma once

#include "core/providers/desktop/update_state.h"
#include "core/state/provider.h"

namespace marlune {

// "update": built when the home screen first shows its banner or user card,
// then kept for the life of the client (signing out does not reset it).
extern const state::Provider<UpdateNotifier> updateProvider;

}  // namespace marlune
