// Opens the session link to a voice server over the media transport.
#pragma once

#include "link.hpp"

namespace marlune::audio {

std::unique_ptr<SessionLink> open_transport_link(const ConnectParams& params, std::string& error);

}  // namespace marlune::audio
