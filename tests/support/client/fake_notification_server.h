#pragma once

#include "dbus_barrier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace marlune::testing {

// A freedesktop notification server on its own connection to the session bus
// (org.freedesktop.Notifications at /org/freedesktop/Notifications). It keeps
// every Notify it is sent, gives ids from 100 up, and sends ActionInvoked and
// NotificationClosed when the test asks. Tests that make one own a well-known
// name on the shared bus: give them the `session_bus_names` resource lock.
class FakeNotificationServer : public QDBusVirtualObject {
 public:
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
  static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

  struct Shown {
    uint id = 0;
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
  };

  // `connectionName` names the bus connection made for the server; it is
  // closed again when the server goes.
  explicit FakeNotificationServer(const QString& connectionName,
                                  QStringList capabilities = {QStringLiteral("actions"),
                                                              QStringLiteral("body")})
      : name_(connectionName),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)),
        capabilities_(std::move(capabilities)) {
    bus_.registerVirtualObject(kPath, this);
    registered_ = bus_.registerService(kService);
  }
  ~FakeNotificationServer() override {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(name_);
  }
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool registered() const { return registered_; }
  QDBusConnection& bus() { return bus_; }

  // The user clicks the notification `id` (the "default" action).
  void activate(uint id, const QString& action = QStringLiteral("default")) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    signal << id << action;
    bus_.send(signal);
  }
  // The notification `id` goes from the desktop (2: dismissed by the user).
  void close(uint id, uint reason = 2) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    bus_.send(signal);
  }

  std::vector<Shown> shown;

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"u\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
        "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
        "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
        "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kInterface) {
      return false;
    }
    const QVariantList a = message.arguments();
    if (message.member() == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QVariant(capabilities_)));
      return true;
    }
    if (message.member() == QLatin1String("Notify") && a.size() == 8) {
      Shown s;
      s.appName = a.at(0).toString();
      s.replacesId = a.at(1).toUInt();
      s.icon = a.at(2).toString();
      s.summary = a.at(3).toString();
      s.body = a.at(4).toString();
      s.actions = a.at(5).toStringList();
      s.hints = qdbus_cast<QVariantMap>(a.at(6));
      s.expireTimeout = a.at(7).toInt();
      s.id = s.replacesId != 0 ? s.replacesId : next_++;
      shown.push_back(s);
      connection.send(message.createReply(QVariant(s.id)));
      return true;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
  }

 private:
  QString name_;
  QDBusConnection bus_;
  QStringList capabilities_;
  bool registered_ = false;
  uint next_ = 100;
};

}  // namespace marlune::testing
