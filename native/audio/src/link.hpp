// A packet link to a voice server: the packet seam plus what a connected session asks of
// its transport (liveness, rebinding, media keys and their switches).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "packet.hpp"

namespace marlune::audio {

using MediaKey = std::array<uint8_t, 32>;

class SessionLink : public PacketLink {
 public:
  virtual bool connection_lost() const = 0;
  virtual bool rebind(std::string& error) = 0;
  virtual void set_media_key(const std::optional<MediaKey>& key) = 0;
  virtual void set_stage_mode(bool on) = 0;
  virtual void set_per_sender(bool on) = 0;
  virtual bool seed_sender(const std::array<uint8_t, 16>& sender_id,
                           const std::array<uint8_t, 32>& base_secret) = 0;
  virtual void close() = 0;
};

struct ConnectParams {
  std::string endpoint;
  std::string channel_id;
  std::string user_id;
  std::string voice_token;
  std::array<uint8_t, 48> fingerprint{};
};

// Opens a link for a connect; on failure returns null and sets the error text.
using LinkFactory =
    std::function<std::unique_ptr<SessionLink>(const ConnectParams&, std::string& error)>;

}  // namespace marlune::audio
