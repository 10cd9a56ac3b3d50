// A child process driven through lines on its stdin and stdout.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace marlune::testing {

class ChildProcess {
 public:
  // `farewell`, when given, is the line sent before the input closes at the end.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               std::string farewell = {})
      : farewell_(std::move(farewell)) {
    // A child that has ended makes a write fail rather than end the test.
    static const bool pipeSignalIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeSignalIgnored;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int r = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (r != 0) {
      close(in[1]);
      close(out[0]);
      throw std::runtime_error("cannot start " + program);
    }
    to_ = in[1];
    from_ = out[0];
  }
  // The child ends on its farewell or its closed input; ctest's time-out bounds a hang.
  ~ChildProcess() {
    if (!farewell_.empty()) send(farewell_);
    closeInput();
    wait();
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
    to_ = -1;
  }
  // Reaps the child (blocking); true once it has ended.
  bool wait() {
    if (!ended_) ended_ = waitpid(pid_, nullptr, 0) == pid_;
    return ended_;
  }
  // The next line, waiting at most the bound; "<no answer>" or "<ended>" otherwise.
  std::string line(int boundMs = 30'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (true) {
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
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return "<ended>";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string ask(const std::string& command) {
    send(command);
    return line();
  }

 private:
  std::string farewell_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

}  // namespace marlune::testing
