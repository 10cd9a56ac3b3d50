/*
 * Parses version strings into comparable numbers, loads and stores the version.json record, and
 * supplies the POSIX file helpers beneath it. Loading goes through a size-limited read, a UTF-8
 * check and then decoding, and each failure gains the file's path as context. Storing renders the
 * record and hands it to the replacement helper, which writes a temporary file, syncs it, renames
 * it over the old one and syncs the directory, in that order.
 */
#include "version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Accepts "0" and "10" but not "", "01" or "1a". A value too large for 64 bits gives nothing
// instead of wrapping around.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the next line cannot overflow: after 1844674407370955161 a
    // digit 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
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
    // Also catches a trailing dot: for "a." the second round starts at the end of the text and
    // finds an empty identifier.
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
  // The build part is cut off first because it may itself contain a hyphen: in "1.2.3+a-b" the
  // search for "-" would otherwise find a pre-release inside it.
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
  // Tuples compare as numbers from left to right, so 1.10.0 ranks above 1.9.9.
  const auto a = std::tie(v->major, v->minor, v->patch);
  const auto b = std::tie(own->major, own->minor, own->patch);
  if (a != b) return a > b;
  // Same numbers: a pre-release ranks below, build metadata alone ranks above.
  return v->pre.empty() && !v->build.empty();
}

LocalVersion LocalVersion::absent() {
  return LocalVersion{"0.0.0", RELEASE_CHANNEL, "", ""};
}

Result<LocalVersion> LocalVersion::read(const std::filesystem::path& install_dir) {
  const auto file = install_dir / "version.json";
  std::error_code ec;
  const auto st = std::filesystem::status(file, ec);
  // A missing record, or one whose status cannot be queried, reads as version 0.0.0 and not as an
  // error.
  if (ec || !std::filesystem::exists(st)) return absent();
  auto text = read_small_file(file, MAX_DOCUMENT_BYTES);
  if (!text) return text.error().context("failed to read " + file.string());
  if (!is_valid_utf8(text.value())) {
    return Error("stream did not contain valid UTF-8").context("failed to read " + file.string());
  }
  auto decoded = decode(text.value());
  if (!decoded) return decoded.error().context("failed to parse " + file.string());
  return decoded;
}

Status LocalVersion::write(const std::filesystem::path& install_dir) const {
  const auto file = install_dir / "version.json";
  if (auto st = replace_file(file, render()); !st) {
    return st.error().context("failed to write " + file.string());
  }
  return {};
}

Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Error(std::strerror(err));
    }
    // Checked before appending, so the text never grows past the limit; a file of exactly that
    // size is still accepted.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return Error("larger than " + std::to_string(limit) + " bytes");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Status replace_file(const std::filesystem::path& file, std::string_view text) {
  auto tmp = file;
  tmp += ".tmp";
  // The error number arrives by value, so the unlink cannot change what is reported.
  const auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return Error(std::strerror(err));
  };
  // Truncation discards what an interrupted run left behind, and a symbolic link at the temporary
  // name makes the open fail instead of being followed.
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
    // A write may take only part of the text; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, since otherwise a crash could leave the new name on contents that
  // never reached the disk.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(errno);
  // A bare file name has an empty parent path, which stands for the current directory.
  sync_directory(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace marlune::launcher
