// Fake services: key exchange, channel keys, MLS and user events.
#include "fake_api_server.h"

namespace marlune::fake {

void addFakeKeyServices(const std::shared_ptr<FakeApiState>& /*state*/, FakeServices& /*out*/) {}

}  // namespace marlune::fake
