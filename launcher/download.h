// HTTPS transfers: the manifest fetch's GET, the streamed, hashed download, and
// the installation of a client payload.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace marlune::launcher {

struct Manifest;

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long code);

struct HttpReply {
  long status = 0;
  std::string body;
};

// One GET without a body or extra headers, the whole body kept in memory up
// to `body_limit` bytes. Errors: "failed to build HTTP client", a body above
// the limit (whatever the status), or `transport_failure` over the
// transport's own text.
Result<HttpReply> http_get(const std::string& url, std::chrono::milliseconds connect_limit,
                           std::chrono::milliseconds total_limit,
                           const std::string& transport_failure, std::size_t body_limit);

// Limits of download_and_verify: 2 s to connect, 300 s for the whole transfer.
struct TransferLimits {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds total{300000};
};

// Streams `url` into `dest` in chunks of at most 64 KiB, hashing while it writes,
// and checks the SHA-256 against `expected_sha256` (hexadecimal, any case).
Status download_and_verify(const std::string& url, const std::filesystem::path& dest,
                           const std::string& expected_sha256, TransferLimits limits = {});

// The whole installation of the manifest's payload: temp, download, extraction,
// swap, version.json, and the client start with `args`.
Status perform_update(const std::filesystem::path& install_dir, const Manifest& manifest,
                      const std::filesystem::path& app_dir, const std::vector<std::string>& args);

}  // namespace marlune::launcher
