/*
 * Gives the launcher tests real files, child processes and a local HTTPS server to work with.
 * Programs are started through one spawn function that sends their output to files, which the
 * callers read back once the process has ended. ReleaseServer builds on the same parts: it makes
 * its certificates in a TempDir, spawns a script and waits for the port file through a
 * DirectoryWatch. Broken setup is thrown as an exception, whereas a program that overruns its time
 * is killed and recorded as a test failure, so its caller still gets a result.
 */
#include "support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "wait_until.h"

extern char** environ;

namespace marlune::launcher::test {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = fs::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    // A name that is already taken makes create_directory return false, and the next round draws
    // another number.
    auto candidate = base / ("marlune-launcher-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // Symbolic links are resolved once here, so paths built from this one compare equal to those
      // a program reports after resolving them itself.
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // Errors are collected and ignored, as an exception leaving a destructor would end the test
  // program.
  std::error_code ec;
  // Directories a test made unwritable must not block the removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The rights are added before the iterator moves on, since it is the increment that opens this
    // directory.
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& content, fs::perms mode) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the content is on file
  // before the mode is set. Setting the mode last also allows read-only files and makes the result
  // independent of the umask.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(p, mode, fs::perm_options::replace);
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  // A final newline adds no empty line: "a\nb\n" gives two entries. A missing file gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high half of the byte comes first, so 0x4F becomes "4f"; the 32 bytes of the digest give
    // 64 lower-case digits.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

namespace {

// Starts a program without waiting for it; the caller has to reap the returned pid. `argv` must
// not be empty. The entries of `env` are added to the inherited environment and win over it.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& out, const fs::path& err, bool own_group = false) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // An inherited variable that `env` sets again is left out, as with two entries of one name it
    // would be unclear which the program sees.
    if (env.count(entry.substr(0, eq)) == 0) envs.push_back(entry);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // The pointers lead into the strings of `envs`, so they are taken only once that vector is
  // complete; a later push_back could move the strings.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added. The output files are opened before the
  // directory changes, so relative names for them refer to the caller's directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which lets run_process_group
    // address all of it as -pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  // The error number is the return value here, not errno; the attributes are released before it is
  // checked, so the exception leaks nothing.
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

DirectoryWatch::DirectoryWatch(const fs::path& dir) {
  // Non-blocking, because next() reads until the queue is empty and would otherwise hang on its
  // last read.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(),
                                   IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                       IN_ATTRIB | IN_DELETE) < 0) {
    throw std::runtime_error("cannot watch " + dir.string());
  }
}

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectoryWatch::next(std::chrono::steady_clock::time_point until) {
  // The cast cuts off fractions, so less than a whole millisecond left already counts as time
  // passed.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  if (left.count() <= 0 || !testing_support::waitReadable(fd_, left)) return false;
  char events[4096];
  // Drains what is queued, so several changes are reported as one. The events are not looked at:
  // the caller has to check its own condition again, as wait_until does.
  while (::read(fd_, events, sizeof(events)) > 0) {
  }
  return true;
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const fs::path& cwd,
                          std::chrono::seconds limit) {
  // Output goes to files and not to pipes, so a program that prints a lot cannot block on a full
  // pipe while this process waits for it.
  TempDir io;
  const pid_t pid = spawn(argv, env, cwd, io / "out", io / "err");
  ProcessResult result;
  int status = 0;
  if (!testing_support::waitForExit(pid, &status, limit)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << argv[0] << " did not finish in time";
  }
  // An ending by signal has no exit code and is reported as -1, which includes the kill after a
  // timeout.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(io / "out");
  result.err = read_file(io / "err");
  return result;
}

GroupResult run_process_group(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env,
                              std::chrono::seconds limit) {
  // The setting applies to the whole process and stays on, so it is made once, on the first call.
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  if (!subreaper) ADD_FAILURE() << "cannot become a subreaper";
  TempDir io;
  const pid_t pid = spawn(argv, env, {}, io / "out", io / "err", true);
  GroupResult result;
  int status = 0;
  // On a timeout the negative pid kills the whole group, not just its leader.
  if (!testing_support::waitForExit(pid, &status, limit)) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << argv[0] << " did not finish in time";
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // This is also true when the kill above ended the program, so after a timeout it says nothing
  // about the program's own behaviour.
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // Each process of the group is reparented to this one before its parent can
  // be reaped, so an empty group means every one has ended.
  const bool drained = testing_support::pollUntil(
      [&] {
        int st = 0;
        while (true) {
          // A positive result is one reaped process, so the loop goes on to the next. Zero means
          // that some are still running, and the poll tries again later; ECHILD means that none is
          // left.
          const pid_t got = ::waitpid(-pid, &st, WNOHANG);
          if (got > 0) continue;
          return got < 0 && errno == ECHILD;
        }
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  // The drain gets the full limit again, so the call can take about twice `limit`.
  if (!drained) {
    ::kill(-pid, SIGKILL);
    ADD_FAILURE() << "processes started by " << argv[0] << " did not end in time";
  }
  // Read only after the drain, as processes the program left behind may have inherited its error
  // output and still be writing to it.
  result.err = read_file(io / "err");
  return result;
}

void run_checked(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

fs::path source_path(const std::string& rel) {
  const char* src = std::getenv("MARLUNE_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("MARLUNE_SOURCE_DIR is not set");
  return fs::path(src) / "tests" / "launcher" / rel;
}

ReleaseServer::ReleaseServer() {
  const auto d = dir_.path();
  fs::create_directories(root());
  // Each command runs in a shell of its own and therefore has to change the directory again. The
  // quotes keep a path with spaces in one piece.
  const std::string q = "cd '" + d.string() + "' && ";
  run_checked(q +
              "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
              "ca.key -out ca.pem "
              "-days 2 -subj '/CN=Marlune Test CA' -addext basicConstraints=critical,CA:TRUE "
              "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null");
  run_checked(
      q +
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
      "-out server.csr -subj /CN=127.0.0.1 2>/dev/null");
  write_file(
      d / "ext.cnf",
      "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run_checked(q +
              "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out "
              "server.pem -days 2 "
              "-extfile ext.cnf 2>/dev/null");
  const char* src = std::getenv("MARLUNE_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("MARLUNE_SOURCE_DIR is not set");
  const fs::path script = fs::path(src) / "tests" / "support" / "file_server.py";
  pid_ = spawn(
      {"python3", script.string(), "--root", root().string(), "--cert", (d / "server.pem").string(),
       "--key", (d / "server.key").string(), "--port-file", (d / "port").string(), "--log",
       (d / "requests.log").string(), "--plain-log", (d / "plain-requests.log").string()},
      {}, {}, d / "server.out", d / "server.err");
  // The port file is the sign that the server is up; the port is not known before, as the script
  // is given no number, only the file to write it to.
  if (!wait_until(
          d, [&] { return fs::exists(d / "port"); }, std::chrono::milliseconds(10000))) {
    throw std::runtime_error("release server did not start: " + read_file(d / "server.err"));
  }
  port_ = std::stoi(read_file(d / "port"));
}

ReleaseServer::~ReleaseServer() {
  // Without a started server pid_ is -1, and kill(-1) would signal every process this user may
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // The server is waited for here, before dir_ is destroyed, so it is no longer writing its logs
    // while the directory is removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string ReleaseServer::base() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

// `path` must be relative: joining an absolute path would drop root() and write elsewhere.
void ReleaseServer::put(const std::string& path, const std::string& content) {
  write_file(root() / path, content);
}

// Reads the log anew on each call, so a later call can return more; before the log exists the list
// is empty.
std::vector<std::string> ReleaseServer::requests() const {
  return read_lines(dir_.path() / "requests.log");
}

std::vector<std::string> ReleaseServer::plain_requests() const {
  return read_lines(dir_.path() / "plain-requests.log");
}

}  // namespace marlune::launcher::test
