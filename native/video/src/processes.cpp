/*
 * Turns the numeric entries of a proc directory into process names and paths, and a list of them
 * into JSON text. listProcesses collects and sorts the pids first, then opens each entry and
 * passes its descriptor to readEntry, which tries the "exe" link, then the command line, then
 * "comm". executableNameOf goes through readEntry for a single pid, so both give a process the
 * same name. No state is kept between calls, and an entry that cannot be opened is dropped without
 * an error.
 */
#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

namespace marlune::video::engine {

namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the number was reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A pid from an entry name made only of digits; none otherwise.
std::optional<int> pidOf(const char* name) {
  if (*name == '\0') return std::nullopt;
  long long value = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + (*c - '0');
    // Tested after each digit, so value cannot overflow: "2147483648" is refused at its tenth
    // digit, while still far below the range of long long.
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}

// Up to `limit` bytes of a file under the entry; empty when unreadable.
std::string readSmall(int dirFd, const char* file, std::size_t limit) {
  Fd fd(::openat(dirFd, file, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string out;
  char buffer[4096];
  while (out.size() < limit) {
    // Asks for no more than is left of the limit, so the result never exceeds it; with a limit of
    // 64 the first read asks for 64 bytes, not 4096.
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string lastComponent(const std::string& path) {
  const auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The entry of one process, read through its directory descriptor.
std::optional<ProcessInfo> readEntry(int dirFd, int pid) {
  ProcessInfo p;
  p.pid = pid;
  char target[PATH_MAX];
  // readlinkat adds no terminating null, so the path is built from the returned length.
  const ssize_t n = ::readlinkat(dirFd, "exe", target, sizeof target);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      path.resize(path.size() - kDeleted.size());
    }
    p.executableName = lastComponent(path);
    p.executablePath = std::move(path);
    return p;
  }
  // ENOENT: a kernel thread (or a process that has ended); EACCES: another
  // user's process, whose command line is still readable.
  const bool noExecutable = n == 0 || errno == ENOENT || errno == ESRCH || errno == ENOTDIR;
  // errno is judged before this call, because the reads in it can overwrite errno.
  const std::string cmdline = readSmall(dirFd, "cmdline", PATH_MAX);
  if (noExecutable && cmdline.empty()) return std::nullopt;
  // Null bytes separate the arguments: "/usr/bin/python3", null, "a.py" gives "python3". Without a
  // null the whole text is the first field.
  const std::string first = lastComponent(cmdline.substr(0, cmdline.find('\0')));
  if (!first.empty()) {
    p.executableName = first;
    return p;
  }
  std::string comm = readSmall(dirFd, "comm", 64);
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  if (!comm.empty()) p.executableName = std::move(comm);
  return p;
}

}  // namespace

std::vector<ProcessInfo> listProcesses(const std::string& procRoot) {
  std::vector<int> pids;
  if (DIR* dir = ::opendir(procRoot.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      if (const auto pid = pidOf(e->d_name)) pids.push_back(*pid);
    }
    ::closedir(dir);
  }
  // readdir promises no order, so sorting is what makes the list run by pid.
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessInfo> out;
  out.reserve(pids.size());
  for (const int pid : pids) {
    const std::string entry = procRoot + "/" + std::to_string(pid);
    Fd dirFd(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) continue;  // gone since the directory was read
    if (auto p = readEntry(dirFd.get(), pid)) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<std::string> executableNameOf(int pid, const std::string& procRoot) {
  const std::string entry = procRoot + "/" + std::to_string(pid);
  Fd dirFd(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return std::nullopt;
  auto p = readEntry(dirFd.get(), pid);
  return p ? p->executableName : std::nullopt;
}

std::string processesText(const std::vector<ProcessInfo>& processes) {
  auto orNull = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& p : processes)
    a.push_back({{"pid", p.pid},
                 {"executable_name", orNull(p.executableName)},
                 {"executable_path", orNull(p.executablePath)}});
  // Bytes that are not UTF-8 become U+FFFD, so the text always decodes.
  return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace marlune::video::engine
