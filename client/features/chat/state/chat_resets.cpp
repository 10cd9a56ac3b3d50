/*
 * Registers by name what an account reset has to do for the chat: the pin and reaction states are
 * invalidated in the container passed in, and the thread and search states register their own
 * resets.
 */
#include "features/chat/state/chat_resets.h"

#include "features/auth/services/account_scope.h"
#include "features/chat/state/pin_state.h"
#include "features/chat/state/reaction_state.h"
#include "features/chat/state/thread_state.h"
#include "features/search/state/search_state.h"

namespace marlune {

void registerChatStateResets() {
  AccountScope::registerReset(QStringLiteral("pinProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(pinProvider); });
  AccountScope::registerReset(QStringLiteral("reactionProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(reactionProvider); });
  registerThreadStateResets();
  registerSearchStateResets();
}

}  // namespace marlune
