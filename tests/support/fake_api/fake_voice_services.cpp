// Fake services: voice signaling and direct calls.
#include "fake_api_server.h"

namespace marlune::fake {

void addFakeVoiceServices(const std::shared_ptr<FakeApiState>& /*state*/, FakeServices& /*out*/) {}

}  // namespace marlune::fake
