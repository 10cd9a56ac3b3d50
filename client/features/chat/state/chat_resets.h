#pragma once

namespace marlune {

// Registers the account reset of the client-wide reaction and pin states.
void registerChatStateResets();

}  // namespace marlune
