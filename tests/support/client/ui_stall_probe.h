#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace marlune::testing {

// Ticks every 5 ms on the thread that makes it (the UI thread in tests) and
// records the longest gap between two ticks, or between the start and the
// first tick: the longest time that thread's event loop could not run. On an
// idle loop the gap is the interval plus scheduling noise; anything that
// blocks the thread (a derivation run in place) shows up as its own length.
class UiStallProbe {
 public:
  UiStallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    clock_.start();
    last_ = 0;
    timer_.start();
  }

  // Ends the recording; the gap up to now counts too.
  void stop() {
    if (timer_.isActive()) {
      tick();
      timer_.stop();
    }
  }
  qint64 longestGapMs() const { return longest_; }
  int ticks() const { return ticks_; }

 private:
  void tick() {
    const qint64 now = clock_.elapsed();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
    ++ticks_;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  int ticks_ = 0;
};

}  // namespace marlune::testing
