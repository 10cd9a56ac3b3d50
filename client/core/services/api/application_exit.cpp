/*
 * Ends the program through a replaceable handler held in one process-wide slot, or through Qt's
 * event loop while that slot is empty.
 */
#include "core/services/api/application_exit.h"

#include <QCoreApplication>

namespace marlune {
namespace {

std::function<void(int)>& route() {
  static std::function<void(int)> exit;
  return exit;
}

}  // namespace

void setApplicationExit(std::function<void(int exitCode)> exit) {
  route() = std::move(exit);
}

void requestApplicationExit(int exitCode) {
  if (route()) {
    route()(exitCode);
  } else {
    QCoreApplication::exit(exitCode);
  }
}

}  // namespace marlune
