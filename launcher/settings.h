// Built-in settings of the launcher.
#pragma once

#include <cstddef>
#include <string>

namespace marlune::launcher {

inline constexpr const char* LAUNCHER_VERSION = "0.2.0";
inline constexpr const char* RELEASE_CHANNEL = "stable";
inline constexpr const char* TARGET_PLATFORM = "linux";
inline constexpr const char* DEFAULT_RELEASE_BASE_URL = "https://releases.marlune.app";
inline constexpr const char* DOWNLOAD_PAGE_URL = "https://marlune.app/download";

// The largest manifest, version record or journal read: a longer one is refused
// before more of it is kept.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 1048576;

// Environment variable that points the launcher at another release server
// (tests and local trials). Only https addresses are ever fetched.
inline constexpr const char* RELEASE_URL_ENV = "MARLUNE_RELEASE_URL";

// The release server's base address, without a trailing slash.
std::string release_base_url();

// The manifest address: base + "/stable/latest-linux.json".
std::string manifest_url();

}  // namespace marlune::launcher
