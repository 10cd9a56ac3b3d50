// The release manifest published by the release server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace marlune::launcher {

struct Manifest {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string release_notes;
  std::string min_launcher_version;
  std::string launcher_version;
  std::string launcher_url;
  std::string launcher_sha256;

  // Fetches RELEASE_BASE_URL + "/stable/latest-linux.json" (2 s to connect, 5 s in all).
  static Result<Manifest> fetch();
  static Result<Manifest> fetch_from(const std::string& url);

  // Decodes a manifest by the strict reading rules.
  static Result<Manifest> decode(std::string_view text);

  // A newer launcher is published (version and address given, version above ours).
  bool has_launcher_update() const;
  // This release needs a launcher newer than this one.
  bool requires_newer_launcher() const;
};

}  // namespace marlune::launcher
