/*
 * Appends timestamped lines to a file whose path is set once per process. Each write opens and
 * closes the file, and a line is dropped while no path is set. The path is read without a lock, so
 * init has to finish before a second thread logs.
 */
#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <system_error>

namespace marlune::launcher::log {
namespace {

std::once_flag g_path_once;
std::optional<std::filesystem::path> g_path;

}  // namespace

void rotate_if_large(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // A missing file sets ec and ends here; a file of exactly 1048576 bytes stays.
  if (ec || size <= ROTATE_ABOVE_BYTES) return;
  std::filesystem::path old = file;
  old += ".old";
  // This replaces an earlier .old file, so only one former log is kept.
  std::filesystem::rename(file, old, ec);
}

void init(const std::filesystem::path& install_dir) {
  const auto file = install_dir / "launcher.log";
  rotate_if_large(file);
  std::call_once(g_path_once, [&] { g_path = file; });
}

std::optional<std::filesystem::path> path() {
  return g_path;
}

std::string format_line(std::int64_t unix_seconds, std::string_view level,
                        std::string_view message) {
  // Time -5, level INFO and message hi give "[0] [INFO] hi" and a newline.
  if (unix_seconds < 0) unix_seconds = 0;
  std::string line = "[" + std::to_string(unix_seconds) + "] [";
  line += level;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void write(std::string_view level, std::string_view message) {
  if (!g_path) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const std::string line = format_line(secs, level, message);
  const int fd = ::open(g_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write call per line keeps lines from two threads whole.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // An error ends the loop, and the rest of the line is lost.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace marlune::launcher::log
