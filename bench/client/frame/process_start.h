// Starting a program for a start-up measurement: its standard error on a
// pipe this process reads line by line, its standard output discarded.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marlune::bench {

class StartedProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `program` with `environment` (and in `workingDir` when given);
  // `failure` says why when it could not be started.
  StartedProcess(const std::string& program, const std::vector<std::string>& environment,
                 const std::string& workingDir, std::string& failure) {
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      failure = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    start_ = Clock::now();
    const int rc =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
      ::close(pipeFds[0]);
      pid_ = -1;
      failure = "could not start " + program + ": " + std::strerror(rc);
      return;
    }
    fd_ = pipeFds[0];
  }
  ~StartedProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Just before the start.
  Clock::time_point startedAt() const { return start_; }

  // Hands each line of standard error to `onLine` with its arrival time until
  // it answers true, the program ends or `limit` passes; true when it answered true.
  bool readLinesUntil(const std::function<bool(const std::string&, Clock::time_point)>& onLine,
                      Clock::time_point limit) {
    while (Clock::now() < limit) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;  // the program ended
      const Clock::time_point at = Clock::now();
      pending_.append(buffer, std::size_t(n));
      for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        if (onLine(line, at)) return true;
      }
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  Clock::time_point start_;
  std::string pending_;
};

// Qt's render-loop line of a frame rendered and swapped.
inline bool isFrameLine(const std::string& line) {
  return line.find("rendered") != std::string::npos &&
         (line.find("renderloop") != std::string::npos || line.find("frame") != std::string::npos ||
          line.find("Frame") != std::string::npos);
}

}  // namespace marlune::bench
