#pragma once

// Presses controls of a running client through AT-SPI, as assistive tools do.
// The client runs on an X server with Qt's accessibility bridge on
// (environmentFor() gives it the bus), and the driver finds its controls on
// the session's accessibility bus by accessible name.
//   AtspiDriver a11y;   env = a11y.environmentFor(env);   a11y.press(pid, "Update Now")
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <utility>

namespace marlune::testing {

class AtspiDriver {
 public:
  // Starts the session's accessibility bus if it is not running and connects to it.
  AtspiDriver() {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      error_ = reply.errorMessage();
      return;
    }
    address_ = reply.arguments().first().toString();
    bus_.emplace(QDBusConnection::connectToBus(address_, QStringLiteral("marlune-test-a11y")));
    if (!bus_->isConnected()) {
      error_ = bus_->lastError().message();
    }
  }
  ~AtspiDriver() {
    if (bus_) {
      bus_.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("marlune-test-a11y"));
    }
  }
  AtspiDriver(const AtspiDriver&) = delete;
  AtspiDriver& operator=(const AtspiDriver&) = delete;

  bool connected() const { return bus_ && bus_->isConnected(); }
  QString error() const { return error_; }

  // A client environment with the bridge on. The client finds the bus
  // through the session bus, where it is running now (an address given
  // through AT_SPI_BUS_ADDRESS leaves Qt's bridge without its objects).
  QProcessEnvironment environmentFor(QProcessEnvironment env) const {
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
  }

  // Presses the first showing control named `name` of process `pid`; false
  // when there is none (yet) or it takes no press.
  bool press(qint64 pid, const QString& name) {
    const std::optional<Node> found = find(pid, name);
    if (!found) {
      return false;
    }
    const QDBusMessage actions =
        call(*found, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
    if (actions.type() != QDBusMessage::ReplyMessage || actions.arguments().isEmpty()) {
      return false;
    }
    int index = -1;
    const QDBusArgument list = actions.arguments().first().value<QDBusArgument>();
    list.beginArray();
    for (int i = 0; !list.atEnd(); ++i) {
      QString actionName, description, keys;
      list.beginStructure();
      list >> actionName >> description >> keys;
      list.endStructure();
      if (index < 0 && actionName.compare(QStringLiteral("Press"), Qt::CaseInsensitive) == 0) {
        index = i;
      }
    }
    list.endArray();
    if (index < 0) {
      return false;
    }
    const QDBusMessage done = call(*found, QStringLiteral("org.a11y.atspi.Action"),
                                   QStringLiteral("DoAction"), {QVariant::fromValue(index)});
    return done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty() &&
           done.arguments().first().toBool();
  }

 private:
  struct Node {
    QString service;
    QString path;
  };

  QDBusMessage call(const Node& node, const QString& interface, const QString& method,
                    const QList<QVariant>& args = {}) const {
    QDBusMessage message =
        QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    message.setArguments(args);
    return bus_->call(message, QDBus::Block, 10000);
  }

  QString nameOf(const Node& node) const {
    const QDBusMessage reply =
        call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
  }

  // AT-SPI's "showing" state: the object and all its ancestors are shown.
  bool showing(const Node& node) const {
    const QDBusMessage reply =
        call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return false;
    }
    QList<uint> words;
    reply.arguments().first().value<QDBusArgument>() >> words;
    constexpr uint kShowing = 25;
    return !words.isEmpty() && (words.first() & (1U << kShowing)) != 0;
  }

  QList<Node> childrenOf(const Node& node) const {
    QList<Node> out;
    const QDBusMessage reply =
        call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return out;
    }
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      Node child;
      QDBusObjectPath path;
      list.beginStructure();
      list >> child.service >> path;
      list.endStructure();
      child.path = path.path();
      out.append(std::move(child));
    }
    list.endArray();
    return out;
  }

  std::optional<Node> find(qint64 pid, const QString& name) const {
    if (!connected()) {
      return std::nullopt;
    }
    QDBusConnectionInterface* names = bus_->interface();
    const QStringList services = names->registeredServiceNames().value();
    for (const QString& service : services) {
      if (!service.startsWith(QLatin1Char(':')) ||
          static_cast<qint64>(names->servicePid(service).value()) != pid) {
        continue;
      }
      QList<Node> queue = {{service, QStringLiteral("/org/a11y/atspi/accessible/root")}};
      while (!queue.isEmpty()) {
        const Node next = queue.takeFirst();
        if (nameOf(next) == name && showing(next)) {
          return next;
        }
        queue.append(childrenOf(next));
      }
    }
    return std::nullopt;
  }

  QString address_;
  QString error_;
  std::optional<QDBusConnection> bus_;
};

}  // namespace marlune::testing
