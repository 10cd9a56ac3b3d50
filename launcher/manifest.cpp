/*
 * Fetches the release manifest, checks the HTTP status and decodes the body, then answers whether
 * its launcher versions rank above this one. Each failure comes back as an error that names the
 * address.
 */
#include "manifest.h"

#include "download.h"
#include "settings.h"
#include "version.h"

namespace marlune::launcher {

Result<Manifest> Manifest::fetch() {
  return fetch_from(manifest_url());
}

Result<Manifest> Manifest::fetch_from(const std::string& url) {
  auto reply = http_get(url, std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
                        "failed to fetch " + url, MAX_DOCUMENT_BYTES);
  if (!reply) return reply.error();
  const long status = reply.value().status;
  // Only 200 to 299 passes, so the body of an error page is never decoded.
  if (status < 200 || status > 299)
    return Error("HTTP " + status_text(status) + " fetching " + url);
  auto manifest = decode(reply.value().body);
  if (!manifest) return manifest.error().context("failed to parse manifest from " + url);
  return manifest;
}

bool Manifest::has_launcher_update() const {
  return !launcher_version.empty() && !launcher_url.empty() &&
         ranks_above_launcher(launcher_version);
}

// An empty minimum version means that the release makes no demand.
bool Manifest::requires_newer_launcher() const {
  return !min_launcher_version.empty() && ranks_above_launcher(min_launcher_version);
}

}  // namespace marlune::launcher
