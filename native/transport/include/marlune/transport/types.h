// Value types shared by the media transport's client, its server side and the
// frame protection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlune::transport {

// Which media a connection carries; each engine opens its own connection.
enum class MediaKind : std::uint8_t { Audio = 0, Video = 1 };

inline constexpr std::size_t kSenderIdBytes = 16;
inline constexpr std::size_t kEpochKeyBytes = 32;
inline constexpr std::size_t kSenderSecretBytes = 32;
inline constexpr std::size_t kFingerprintBytes = 48;  // SHA-384 of the server certificate

using SenderId = std::array<std::uint8_t, kSenderIdBytes>;
using Fingerprint = std::array<std::uint8_t, kFingerprintBytes>;

// The 16-byte sender id of a user: the bytes of a UUID user id (any case), else
// the first 16 bytes of SHA-256("marlune-sender-id" || user id).
SenderId senderIdForUser(std::string_view userId);

// Keeps OpenSSL's state until the process is gone: an engine's threads run on
// during exit, and OpenSSL's own exit handler would free what they still use.
// Takes effect when called before OpenSSL is first used in the process.
void keepCryptoUntilExit();

// A parsed "host:port" or "[v6]:port"; none when the port is not 1..65535 or the
// host is empty.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<HostPort> parseHostPort(std::string_view endpoint);

}  // namespace marlune::transport
