#include "manifest.h"

#include "download.h"
#include "settings.h"
#include "version.h"

namespace marlune::launcher {

Result<Manifest> Manifest::decode(std::string_view text) {
  auto doc = parse_strict_object(
      text, {"version", "url", "sha256", "size", "release_notes", "min_launcher_version",
             "launcher_version", "launcher_url", "launcher_sha256"});
  if (!doc) return doc.error();
  const auto& o = doc.value();
  Manifest m;
  struct Field {
    const char* key;
    std::string Manifest::*member;
    bool required;
  };
  static const Field fields[] = {
      {"version", &Manifest::version, true},
      {"url", &Manifest::url, true},
      {"sha256", &Manifest::sha256, true},
      {"release_notes", &Manifest::release_notes, false},
      {"min_launcher_version", &Manifest::min_launcher_version, false},
      {"launcher_version", &Manifest::launcher_version, false},
      {"launcher_url", &Manifest::launcher_url, false},
      {"launcher_sha256", &Manifest::launcher_sha256, false},
  };
  for (const auto& f : fields) {
    auto value = f.required ? required_string(o, f.key) : optional_string(o, f.key);
    if (!value) return value.error();
    m.*f.member = std::move(value.value());
  }
  const auto size = o.find("size");
  if (size == o.end()) return Error("missing field `size`");
  // Negative, fractional, exponent-written and over-large values are not unsigned integers here.
  if (!size->is_number_unsigned()) return Error("invalid value for `size`, expected a u64");
  m.size = size->get<std::uint64_t>();
  return m;
}

Result<Manifest> Manifest::fetch() {
  return fetch_from(manifest_url());
}

Result<Manifest> Manifest::fetch_from(const std::string& url) {
  auto reply = http_get(url, std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
                        "failed to fetch " + url);
  if (!reply) return reply.error();
  const long status = reply.value().status;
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

bool Manifest::requires_newer_launcher() const {
  return !min_launcher_version.empty() && ranks_above_launcher(min_launcher_version);
}

}  // namespace marlune::launcher
