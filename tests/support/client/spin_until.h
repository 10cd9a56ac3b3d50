#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace marlune::testing {

// One turn of a wait on the event loop: runs the events that are due or, with
// none due, sleeps until one is posted or `ms` pass. A condition that changes
// without an event (another thread's state) is seen at most `ms` late; a
// waiting test no longer keeps a core busy, which the code it waits on needs.
inline void processEventsOrSleep(int ms = 2) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs the event loop until `done` holds or `ms` pass. The default bound is
// generous: it only ends a wait that would hang, on a loaded machine too.
inline bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) {
      return false;
    }
    processEventsOrSleep();
  }
  return true;
}

// Runs the event loop for `ms`.
inline void spinFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    processEventsOrSleep();
  }
}

}  // namespace marlune::testing
