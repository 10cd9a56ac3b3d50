// The launcher's own log: launcher.log in the installation directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marlune::launcher::log {

inline constexpr std::uintmax_t ROTATE_ABOVE_BYTES = 1048576;

// Rotates launcher.log to launcher.log.old when it is larger than 1 MiB, then
// sets the log path. Only the first call sets the path.
void init(const std::filesystem::path& install_dir);

// Appends one line; does nothing before init. Every failure is ignored.
void write(std::string_view level, std::string_view message);

inline void info(std::string_view message) {
  write("INFO", message);
}
inline void error(std::string_view message) {
  write("ERROR", message);
}

// The current log path, if set.
std::optional<std::filesystem::path> path();

// Moves `file` to `file` + ".old" when it is larger than ROTATE_ABOVE_BYTES.
void rotate_if_large(const std::filesystem::path& file);

// One log line; a time before 1970 is written as 0.
std::string format_line(std::int64_t unix_seconds, std::string_view level,
                        std::string_view message);

}  // namespace marlune::launcher::log
