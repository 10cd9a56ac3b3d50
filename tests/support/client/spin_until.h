#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace marlune::testing {

// Runs the event loop until `done` holds or `ms` pass. The default bound is
// generous: it only ends a wait that would hang, on a loaded machine too.
inline bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace marlune::testing
