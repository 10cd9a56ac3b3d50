#pragma once

namespace marlune {

// Makes the servers, organisation, rail and permission providers readable
// from QML; called once at start-up.
void exposeServersProvidersToQml();

}  // namespace marlune
