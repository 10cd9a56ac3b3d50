// Fake services: friends and presence.
#include "fake_api_server.h"

namespace marlune::fake {

void addFakePeopleServices(const std::shared_ptr<FakeApiState>& /*state*/, FakeServices& /*out*/) {}

}  // namespace marlune::fake
