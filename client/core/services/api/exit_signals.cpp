/*
 * Turns SIGTERM and SIGINT into event loop work: the handler writes a byte to a socket pair, a
 * notifier on the other end wakes the loop, and signalArrived starts the exit request. The end of
 * the desktop session comes through commitDataRequest instead and waits for the request to finish.
 * Both paths share exiting_, so an instance makes the request at most once.
 */
#include "core/services/api/exit_signals.h"

#include "core/async/task.h"

#include <QCoroTask>
#include <QDebug>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace marlune::api {
namespace {

constexpr std::array<int, 2> kRoutedSignals = {SIGTERM, SIGINT};

// The signal handler's only work: one byte into the socket the event loop reads.
int gWriteEnd = -1;
// Both ends are -1 while no instance routes the signals; the constructor tests for that.
int gReadEnd = -1;
std::array<struct sigaction, kRoutedSignals.size()> gPrevious{};

void onSignal(int number) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals(ExitRequest requestExit, QObject* parent)
    : QObject(parent), requestExit_(std::move(requestExit)) {
  int fds[2];
  // Non-blocking, so a full socket cannot stall the handler and the draining read loop ends once
  // the socket is empty.
  if (gWriteEnd < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) == 0) {
    gWriteEnd = fds[0];
    gReadEnd = fds[1];
    notifier_ = new QSocketNotifier(gReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ExitSignals::signalArrived);
    for (std::size_t i = 0; i < kRoutedSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = onSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(kRoutedSignals[i], &action, &gPrevious[i]);
    }
  } else {
    qWarning().noquote() << QStringLiteral(
        "[Session] exit signals already routed elsewhere; only the session's end is handled");
  }
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { sessionEnding(); });
  }
}

ExitSignals::~ExitSignals() {
  if (notifier_ == nullptr) {
    return;
  }
  // The old handlers return before the descriptors close, so onSignal no longer writes to a closed
  // one.
  for (std::size_t i = 0; i < kRoutedSignals.size(); ++i) {
    ::sigaction(kRoutedSignals[i], &gPrevious[i], nullptr);
  }
  delete notifier_;
  ::close(gWriteEnd);
  ::close(gReadEnd);
  gWriteEnd = -1;
  gReadEnd = -1;
}

void ExitSignals::signalArrived() {
  char bytes[16];
  // Unread bytes would keep the notifier firing. Two quick SIGINTs leave two bytes, drained here
  // for one exit request.
  while (::read(gReadEnd, bytes, sizeof bytes) > 0) {
  }
  if (exiting_) {
    return;
  }
  exiting_ = true;
  qDebug().noquote() << QStringLiteral("[Session] exit signal received; draining before exit");
  spawn(requestExit_());
}

void ExitSignals::sessionEnding() {
  if (exiting_) {
    return;
  }
  exiting_ = true;
  qDebug().noquote() << QStringLiteral("[Session] desktop session ending; draining before exit");
  QCoro::waitFor(requestExit_());
}

}  // namespace marlune::api
