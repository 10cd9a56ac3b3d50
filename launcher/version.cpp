#include "version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>

#include "settings.h"

namespace marlune::launcher {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers; numeric pre-release identifiers have no leading zero.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
    }
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
  }
  const auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(core.substr(0, d1));
  const auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1));
  const auto patch = parse_number(core.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

bool ranks_above_launcher(std::string_view text) {
  const auto v = SemVer::parse(text);
  const auto own = SemVer::parse(LAUNCHER_VERSION);
  if (!v || !own) return false;
  const auto a = std::tie(v->major, v->minor, v->patch);
  const auto b = std::tie(own->major, own->minor, own->patch);
  if (a != b) return a > b;
  // Same numbers: a pre-release ranks below, build metadata alone ranks above.
  return v->pre.empty() && !v->build.empty();
}

Result<nlohmann::json> parse_strict_object(std::string_view text,
                                           std::initializer_list<std::string_view> named_keys) {
  const std::set<std::string_view> named(named_keys);
  std::set<std::string> seen;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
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

Result<std::string> optional_string(const nlohmann::json& object, const char* key) {
  if (object.find(key) == object.end()) return std::string();
  return required_string(object, key);
}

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
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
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

LocalVersion LocalVersion::absent() {
  return LocalVersion{"0.0.0", RELEASE_CHANNEL, "", ""};
}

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

Result<LocalVersion> LocalVersion::read(const std::filesystem::path& install_dir) {
  const auto file = install_dir / "version.json";
  std::error_code ec;
  const auto st = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(st)) return absent();
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno)).context("failed to read " + file.string());
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error(std::strerror(err)).context("failed to read " + file.string());
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) {
    return Error("stream did not contain valid UTF-8").context("failed to read " + file.string());
  }
  auto decoded = decode(text);
  if (!decoded) return decoded.error().context("failed to parse " + file.string());
  return decoded;
}

std::string LocalVersion::render() const {
  return "{\n  \"version\": " + json_quote(version) + ",\n  \"channel\": " + json_quote(channel) +
         ",\n  \"installed_at\": " + json_quote(installed_at) +
         ",\n  \"sha256\": " + json_quote(sha256) + "\n}";
}

Status LocalVersion::write(const std::filesystem::path& install_dir) const {
  const auto file = install_dir / "version.json";
  const auto tmp = install_dir / "version.json.tmp";
  const std::string text = render();
  const auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return Error(std::strerror(err)).context("failed to write " + file.string());
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  if (const int dir = ::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace marlune::launcher
