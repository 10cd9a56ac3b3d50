// Fake services: channels, categories, emoji, permission overrides and notification levels.
#include "fake_api_server.h"

namespace marlune::fake {

void addFakeChannelServices(const std::shared_ptr<FakeApiState>& /*state*/, FakeServices& /*out*/) {
}

}  // namespace marlune::fake
