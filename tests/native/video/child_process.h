// A child process with a line protocol on its stdin and stdout.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace marlune::video::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the parent's ends: holding the write end of its own stdin, it would
    // never see end of file there.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int r = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // With the parent's copy of the write end closed, read on from_ returns 0 once the child is
    // gone, which line() reports as ended.
    close(out[1]);
    if (r != 0) throw std::runtime_error("cannot start " + program);
    to_ = in[1];
    from_ = out[0];
  }
  ~ChildProcess() {
    // End of input asks the child to finish. After ten seconds it is killed, and waitpid collects
    // it so that no zombie remains.
    closeInput();
    if (!wait(10'000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string l = line + "\n";
    if (to_ >= 0 && write(to_, l.data(), l.size()) < 0) closeInput();
  }
  void closeInput() {
    if (to_ >= 0) close(to_);
    // The -1 marks the pipe closed, so a second call, such as the destructor's, does not close a
    // descriptor number that may be in use again.
    to_ = -1;
  }
  // Waits at most the bound for the process to end.
  bool wait(int boundMs) {
    // A child can be collected only once; a later waitpid would fail, so the end is remembered.
    if (ended_) return true;
    for (int waited = 0; waited < boundMs; waited += 10) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return ended_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The next line, waiting at most the bound; "<no answer>" or "<ended>" otherwise.
  std::string line(int boundMs = 30'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (true) {
      // One read may bring several lines, so buffered ones are handed out before the deadline or
      // the pipe is looked at.
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "<no answer>";
      pollfd p{from_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check above.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(from_, buf, sizeof buf);
      // A last line without its newline stays in buffer_ and is not returned.
      if (n <= 0) return "<ended>";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

}  // namespace marlune::video::testing
