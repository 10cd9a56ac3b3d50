// Bounded waits for tests. A wait ends as soon as its condition holds; it is
// woken by what the code under test does (a callback, a double recording
// something, a descriptor becoming readable). The bound is only a safety net
// for a stuck run on a loaded machine, never what a test measures.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace marlune::testing_support {

inline constexpr std::chrono::milliseconds kWaitBound{20000};

// A change signal: callbacks of the code under test call notify(), a waiting
// test checks its condition again after each one.
class Changes {
 public:
  void notify() {
    {
      std::lock_guard lock(m_);
      ++generation_;
    }
    cv_.notify_all();
  }

  // True once `done()` holds; false when the bound passes first. `done` runs
  // without the signal's lock held, so it may take other locks or notify.
  template <class Pred>
  bool waitUntil(Pred done, std::chrono::milliseconds bound = kWaitBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(m_);
    for (;;) {
      const std::uint64_t seen = generation_;
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (!cv_.wait_until(lock, until, [&] { return generation_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};

// For state nothing announces (a library's snapshot read through its C
// interface): checks again after waits that grow from 1 ms to 20 ms.
template <class Pred>
bool pollUntil(Pred done, std::chrono::milliseconds bound = kWaitBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::mutex m;
  std::condition_variable never;
  std::chrono::milliseconds step{1};
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    std::unique_lock lock(m);
    never.wait_until(lock, std::min(until, now + step));
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
  return true;
}

// Waits until `fd` is readable (or hung up); false when the bound passes first.
inline bool waitReadable(int fd, std::chrono::milliseconds bound = kWaitBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Waits for the child `pid` to end and reaps it into `status`; false (the
// child still running) when the bound passes first. Woken by the child's pidfd;
// a kernel without pidfds is polled instead.
inline bool waitForExit(pid_t pid, int* status, std::chrono::milliseconds bound = kWaitBound) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    const bool ended = waitReadable(fd, bound);
    ::close(fd);
    return ended && ::waitpid(pid, status, 0) == pid;
  }
  return pollUntil([&] { return ::waitpid(pid, status, WNOHANG) == pid; }, bound);
}

}  // namespace marlune::testing_support
