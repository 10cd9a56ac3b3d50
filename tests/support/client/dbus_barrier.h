#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include "spin_until.h"

namespace marlune::testing {

// Everything `from` sent to this process before the call has been delivered
// once this returns: a round trip to the process's session-bus connection
// (the bus keeps one sender's messages in order), then the events it queued.
inline bool busBarrier(QDBusConnection from) {
  QDBusMessage ping = QDBusMessage::createMethodCall(
      QDBusConnection::sessionBus().baseService(), QStringLiteral("/"),
      QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
  QDBusPendingCall call = from.asyncCall(ping, 20000);
  QElapsedTimer timer;
  timer.start();
  while (!call.isFinished() && timer.elapsed() < 20000) {
    processEventsOrSleep();
  }
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  return call.isFinished() && !call.isError();
}

}  // namespace marlune::testing
