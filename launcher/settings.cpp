/*
 * Builds the manifest address from the built-in server or the environment's replacement; a
 * variable that is set but empty counts as unset.
 */
#include "settings.h"

#include <cstdlib>

namespace marlune::launcher {

std::string release_base_url() {
  std::string base = DEFAULT_RELEASE_BASE_URL;
  if (const char* env = std::getenv(RELEASE_URL_ENV); env != nullptr && *env != '\0') {
    base = env;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string manifest_url() {
  return release_base_url() + "/" + RELEASE_CHANNEL + "/latest-" + TARGET_PLATFORM + ".json";
}

}  // namespace marlune::launcher
