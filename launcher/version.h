// Version values and the installed-version record version.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace marlune::launcher {

// A Semantic Versioning 2.0.0 value.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, without the "-"
  std::string build;  // build identifiers, without the "+"

  static std::optional<SemVer> parse(std::string_view text);
};

// True when `text` parses and ranks above LAUNCHER_VERSION.
bool ranks_above_launcher(std::string_view text);

// Parses one JSON object by the reading rules shared by the manifest and the
// record: a named key given twice and anything after the closing brace are
// errors; keys not named are ignored. The error is the parser's own text.
Result<nlohmann::json> parse_strict_object(std::string_view text,
                                           std::initializer_list<std::string_view> named_keys);

// A required string field, or an optional one (absent gives the empty text).
Result<std::string> required_string(const nlohmann::json& object, const char* key);
Result<std::string> optional_string(const nlohmann::json& object, const char* key);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// A string in JSON syntax with the escapes JSON requires.
std::string json_quote(std::string_view text);

// The installed-version record, version.json in the installation directory.
struct LocalVersion {
  std::string version;
  std::string channel;
  std::string installed_at;
  std::string sha256;

  static LocalVersion absent();
  static Result<LocalVersion> read(const std::filesystem::path& install_dir);
  static Result<LocalVersion> decode(std::string_view text);

  // The file's text: four keys, two-space indentation, no final line feed.
  std::string render() const;

  // Writes version.json through a synced temporary file renamed over the old
  // record, so an interrupted write never leaves a torn record.
  Status write(const std::filesystem::path& install_dir) const;

  bool operator==(const LocalVersion&) const = default;
};

// The whole of a small file; one longer than `limit` bytes is refused without
// keeping more than `limit` of it. The error is the system's text or the limit.
Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit);

// Replaces `file` by `text`: written to `file` + ".tmp", synced, renamed over
// `file`, and the rename synced, so a reader finds the old text or the new.
// The error is the system's text.
Status replace_file(const std::filesystem::path& file, std::string_view text);

// Makes the entries of `dir` (renames, creations, removals) durable.
void sync_directory(const std::filesystem::path& dir);

}  // namespace marlune::launcher
