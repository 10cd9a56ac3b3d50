#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

namespace marlune {

// Single-shot timers behind an interface, so that code driven by time can be
// tested with a fake clock. The production scheduler uses QTimer on the
// calling thread's event loop.
class Scheduler {
 public:
  using TimerId = std::uint64_t;  // 0 never names a timer
  virtual ~Scheduler() = default;
  // Runs `callback` once after `delayMs`; the returned id cancels it.
  virtual TimerId schedule(int delayMs, std::function<void()> callback) = 0;
  // Cancels a pending timer; unknown or fired ids are ignored.
  virtual void cancel(TimerId id) = 0;
  // Milliseconds on this scheduler's monotonic clock.
  virtual std::int64_t nowMs() const = 0;

  // The process-wide QTimer scheduler.
  static Scheduler& system();
};

class QtScheduler final : public QObject, public Scheduler {
 public:
  TimerId schedule(int delayMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  std::int64_t nowMs() const override;

 private:
  TimerId next_ = 1;
  std::map<TimerId, QObject*> timers_;
};

// A scheduler whose time moves only when a test advances it.
class FakeScheduler final : public Scheduler {
 public:
  TimerId schedule(int delayMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  std::int64_t nowMs() const override { return now_; }

  // Moves time forward, firing every timer that falls due, in order.
  void advance(std::int64_t ms);
  std::size_t pendingCount() const { return timers_.size(); }
  // Delay until the earliest pending timer, or -1 when none is pending.
  std::int64_t nextDelay() const;

 private:
  struct Entry {
    std::int64_t due;
    TimerId id;
    std::function<void()> callback;
  };
  std::int64_t now_ = 0;
  TimerId next_ = 1;
  std::map<TimerId, Entry> timers_;
};

}  // namespace marlune
