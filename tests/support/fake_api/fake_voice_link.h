// Puts a voice-server double behind the fake API server: joins and calls are
// offered its endpoint with tokens it accepts, and the signaling service's
// subscriptions, keyframe requests, quality readings and active speakers go
// to and come from it.
#pragma once

#include "fake_api_state.h"
#include "sfu_double.h"

#include <cstdint>
#include <vector>

namespace marlune::fake {

// `tokenKey` is the key the double was started with. The double must outlive
// the server's use of it: call detachVoiceServer before it goes.
void attachVoiceServer(FakeApiState& state, sfu_double::SfuDouble& sfu,
                       std::vector<std::uint8_t> tokenKey, const std::string& region = "local");
void detachVoiceServer(FakeApiState& state, sfu_double::SfuDouble& sfu);

}  // namespace marlune::fake
