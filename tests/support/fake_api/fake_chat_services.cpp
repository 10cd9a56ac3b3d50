// Fake services: chat.
#include "fake_api_server.h"

namespace marlune::fake {

void addFakeChatServices(const std::shared_ptr<FakeApiState>& /*state*/, FakeServices& /*out*/) {}

}  // namespace marlune::fake
