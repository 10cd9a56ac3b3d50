/*
 * Runs callbacks once after a delay, either on Qt timers or on a clock moved by hand. Both
 * schedulers hand out ids counting up from 1 and keep pending timers in a map by id, and both
 * remove an entry before its callback runs. A callback can therefore schedule new timers or cancel
 * its own id without disturbing the one being fired.
 */
#include "core/utils/scheduler.h"

#include "core/async/uncaught.h"

#include <QElapsedTimer>
#include <QTimer>

#include <limits>

namespace marlune {

Scheduler& Scheduler::system() {
  static QtScheduler* scheduler = new QtScheduler();  // lives for the process
  return *scheduler;
}

Scheduler::TimerId QtScheduler::schedule(int delayMs, std::function<void()> callback) {
  const TimerId id = next_++;
  // The timer is a child of the scheduler, and Qt requires parent and child to share a thread, so
  // calls belong on the thread the scheduler lives in.
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  timers_[id] = timer;
  QObject::connect(timer, &QTimer::timeout, this, [this, id, timer, cb = std::move(callback)] {
    // Erasing first makes a cancel of this id from inside the callback do nothing. Otherwise it
    // would delete the timer while its signal is still being delivered, which is also why
    // deleteLater is used.
    timers_.erase(id);
    timer->deleteLater();
    runGuarded(cb);
  });
  timer->start(std::max(0, delayMs));
  return id;
}

void QtScheduler::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) {
    return;
  }
  QObject* timer = it->second;
  timers_.erase(it);
  delete timer;
}

std::int64_t QtScheduler::nowMs() const {
  // The clock starts at the first call, so readings count from then and are useful for differences
  // only.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

Scheduler::TimerId FakeScheduler::schedule(int delayMs, std::function<void()> callback) {
  const TimerId id = next_++;
  timers_[id] = Entry{now_ + std::max(0, delayMs), id, std::move(callback)};
  return id;
}

void FakeScheduler::cancel(TimerId id) {
  timers_.erase(id);
}

std::int64_t FakeScheduler::nextDelay() const {
  std::int64_t best = -1;
  for (const auto& [id, entry] : timers_) {
    // A negative best means no timer has been seen yet, and it is also the result for an empty
    // map.
    if (best < 0 || entry.due - now_ < best) {
      best = entry.due - now_;
    }
  }
  return best;
}

void FakeScheduler::advance(std::int64_t ms) {
  const std::int64_t target = now_ + ms;
  // The map is searched afresh after each callback, so timers added by callbacks fire too if they
  // fall within the window. From time 0, advance(5000) runs a timer that keeps rescheduling itself
  // by 1000 ms five times, at 1000 through 5000.
  for (;;) {
    // Earliest due timer, ties broken by scheduling order.
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // Ids ascend in the map, and the strict comparison keeps the lower id when two timers are
      // due together.
      if (it->second.due <= target &&
          (best == timers_.end() || it->second.due < best->second.due)) {
        best = it;
      }
    }
    if (best == timers_.end()) {
      break;
    }
    // The clock stands at the due time during the callback, so delays it requests count from there
    // and not from the target.
    now_ = best->second.due;
    auto callback = std::move(best->second.callback);
    timers_.erase(best);
    callback();
  }
  now_ = target;
}

}  // namespace marlune
