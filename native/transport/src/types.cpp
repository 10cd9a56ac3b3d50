/*
 * Turns user ids into fixed-size binary sender ids and splits endpoint text into host and port. A
 * user id that reads as a UUID supplies its own bytes; other text is hashed with SHA-256, so equal
 * text gives an equal id in every process. A third function changes how OpenSSL shuts down and has
 * to run before OpenSSL is first used.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include "marlune/transport/types.h"

namespace marlune::transport {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a UUID written 8-4-4-4-12 in hexadecimal, else none.
std::optional<SenderId> uuidBytes(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  SenderId out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
      continue;
    }
    // Digits go in pairs and the extra ++i skips the second: "7f" gives 7 * 16 + 15 = 127. A dash
    // inside a pair reads as -1 and is refused.
    const int hi = hexValue(s[i]);
    const int lo = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    ++i;
  }
  return out;
}

}  // namespace

void keepCryptoUntilExit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

SenderId senderIdForUser(std::string_view userId) {
  if (auto id = uuidBytes(userId)) return *id;
  static const char kLabel[] = "marlune-sender-id";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, kLabel, sizeof(kLabel) - 1);
  EVP_DigestUpdate(ctx, userId.data(), userId.size());
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  SenderId out{};
  // Keeps only the front of the 32-byte digest.
  std::memcpy(out.data(), digest, out.size());
  return out;
}

std::optional<HostPort> parseHostPort(std::string_view endpoint) {
  HostPort hp;
  std::string_view port;
  if (!endpoint.empty() && endpoint.front() == '[') {
    const auto close = endpoint.find(']');
    // For "[::1]:443" close is 4, so the host is the 3 characters from index 1 and the port starts
    // at index 6.
    if (close == std::string_view::npos || close + 1 >= endpoint.size() ||
        endpoint[close + 1] != ':') {
      return std::nullopt;
    }
    hp.host = std::string(endpoint.substr(1, close - 1));
    port = endpoint.substr(close + 2);
  } else {
    const auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    hp.host = std::string(endpoint.substr(0, colon));
    port = endpoint.substr(colon + 1);
  }
  // Five digits at most keep value at or below 99999, so it cannot overflow before the range
  // check.
  if (hp.host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  hp.port = static_cast<std::uint16_t>(value);
  return hp;
}

}  // namespace marlune::transport
