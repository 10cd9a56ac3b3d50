#include "transport_link.hpp"

namespace marlune::audio {

std::unique_ptr<SessionLink> open_transport_link(const ConnectParams&, std::string& error) {
  error = "Media transport unavailable";
  return nullptr;
}

}  // namespace marlune::audio
