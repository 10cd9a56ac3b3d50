// Helpers of the launcher tests: temporary directories, files, processes and
// the local HTTPS release server.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace marlune::launcher::test {

namespace fs = std::filesystem;

// A fresh directory below the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& content, fs::perms mode = fs::perms(0644));
std::vector<std::string> read_lines(const fs::path& p);
std::string sha256_hex(const std::string& data);

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `argv` with extra environment entries and waits (at most `limit`).
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const fs::path& cwd = {},
                          std::chrono::seconds limit = std::chrono::seconds(60));

// Like run_process, but `argv` leads a process group of its own, and the call
// returns only once every process of that group has ended: what the program
// started without waiting (a client, a re-executed launcher) is reaped too, as
// the test process is made their subreaper. `killed` tells a SIGKILL ending.
struct GroupResult {
  int exit_code = -1;
  bool killed = false;
  std::string err;
};
GroupResult run_process_group(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env,
                              std::chrono::seconds limit = std::chrono::seconds(120));

// Runs a shell command; fails the test when it exits non-zero.
void run_checked(const std::string& command);

// Changes to the files of one directory (created, written, closed, moved in,
// removed), told through inotify.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const fs::path& dir);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  // Waits for the next change; false when `until` passes first.
  bool next(std::chrono::steady_clock::time_point until);

 private:
  int fd_ = -1;
};

// Waits until `pred` holds, checking it again whenever a file in `dir`
// changes, at most `limit` (generous: a loaded machine is slow, and a
// condition that holds ends the wait at once).
template <class Pred>
bool wait_until(const fs::path& dir, Pred pred,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  DirectoryWatch watch(dir);  // before the first check, so no change slips by
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (!watch.next(until)) return pred();
  }
  return true;
}

// The tests' HTTPS server on 127.0.0.1 with a throw-away CA made by openssl.
class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // https://127.0.0.1:<port>
  std::string base() const;
  std::string url(const std::string& path) const { return base() + path; }
  int port() const { return port_; }
  // The CA bundle that trusts the server.
  fs::path ca_file() const { return dir_.path() / "ca.pem"; }
  // Files served: root()/<path>.
  fs::path root() const { return dir_.path() / "root"; }
  void put(const std::string& path, const std::string& content);
  // Every request path so far, in order.
  std::vector<std::string> requests() const;
  // Every request that reached the plain-http listener (the target of
  // /redirect-http/), in order.
  std::vector<std::string> plain_requests() const;

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};

// Path of a source file of the tests.
fs::path source_path(const std::string& rel);

}  // namespace marlune::launcher::test
