// The reading rules of the release manifest and the installed-version record,
// shared by the launcher and the client (which checks for updates by them).
// Only the JSON library is needed here: the client builds without the
// launcher's network and archive libraries.
#include <set>
#include <stdexcept>

#include "manifest.h"
#include "version.h"

namespace marlune::launcher {

// Parses text into an object and refuses a repeated top-level key if it is one of named_keys; the
// JSON library alone would silently keep a single value. Other keys may repeat. Parser errors and
// the callback's own exception both come back as an Error, so callers need no try block.
Result<nlohmann::json> parse_strict_object(std::string_view text,
                                           std::initializer_list<std::string_view> named_keys) {
  const std::set<std::string_view> named(named_keys);
  std::set<std::string> seen;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 means a key of the outermost object, so the same name inside a nested object does
    // not count as a repeat.
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (named.count(key) != 0 && !seen.insert(key).second) {
        throw std::runtime_error("duplicate field `" + key + "`");
      }
    }
    return true;
  };
  try {
    nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), callback);
    // A bare array, string or number is valid JSON and parses without an exception, so it has to
    // be refused here.
    if (!doc.is_object()) return Error("expected a JSON object");
    return doc;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

Result<std::string> required_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return Error(std::string("missing field `") + key + "`");
  if (!it->is_string())
    return Error(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

// Only an absent key gives the empty string. A key that is present with null or a number still
// fails, as in required_string.
Result<std::string> optional_string(const nlohmann::json& object, const char* key) {
  if (object.find(key) == object.end()) return std::string();
  return required_string(object, key);
}

// Decodes each sequence to its code point, since correct bit patterns alone do not make valid
// UTF-8. For E2 82 AC the lead byte gives length 3 and value 2, then the two continuation bytes
// add six bits each: 0x82, then 0x20AC.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF. C0 80, for example, decodes to
    // 0 with length 2, which is below 0x80.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string json_quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up, and those would then
    // pass the test for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Version and channel must be present; the other two default to empty. Unknown keys are ignored.
Result<LocalVersion> LocalVersion::decode(std::string_view text) {
  auto doc = parse_strict_object(text, {"version", "channel", "installed_at", "sha256"});
  if (!doc) return doc.error();
  LocalVersion v;
  auto version = required_string(doc.value(), "version");
  if (!version) return version.error();
  auto channel = required_string(doc.value(), "channel");
  if (!channel) return channel.error();
  auto installed_at = optional_string(doc.value(), "installed_at");
  if (!installed_at) return installed_at.error();
  auto sha = optional_string(doc.value(), "sha256");
  if (!sha) return sha.error();
  return LocalVersion{version.value(), channel.value(), installed_at.value(), sha.value()};
}

// Writes all four fields, empty ones too, in a fixed order and without a final newline. Valid
// UTF-8 values read back unchanged through decode.
std::string LocalVersion::render() const {
  return "{\n  \"version\": " + json_quote(version) + ",\n  \"channel\": " + json_quote(channel) +
         ",\n  \"installed_at\": " + json_quote(installed_at) +
         ",\n  \"sha256\": " + json_quote(sha256) + "\n}";
}

Result<Manifest> Manifest::decode(std::string_view text) {
  auto doc = parse_strict_object(
      text, {"version", "url", "sha256", "size", "release_notes", "min_launcher_version",
             "launcher_version", "launcher_url", "launcher_sha256"});
  if (!doc) return doc.error();
  const auto& o = doc.value();
  Manifest m;
  // Ties a JSON key to the string member it fills, so one loop can read every text field.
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
  // Stops at the first bad field in table order, and size is checked only after all of them, so a
  // manifest with several faults reports just one.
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

}  // namespace marlune::launcher
