#pragma once

namespace marlune {

// Registers the account-scoped resets of the notification levels, forums,
// server settings, invites and the public server directory. Called once from a unit every
// build links (the sign-in providers), so the registrations are never dropped
// with an otherwise unreferenced object file.
void registerServerContentResets();

}  // namespace marlune
