// The tray as the desktop sees it: the probe process under Xvfb with the
// StatusNotifierItem protocol spoken to a watcher double on the session bus.
#include "dbus_barrier.h"
#include "spin_until.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <memory>

namespace marlune {
namespace {

using testing::spinUntil;

// org.kde.StatusNotifierWatcher with a host registered: it keeps the items
// that register.
class FakeStatusNotifierWatcher : public QDBusVirtualObject {
 public:
  // Public and static, so that the test without a watcher can ask the bus about the same name
  // without creating one.
  static inline const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
  static inline const QString kPath = QStringLiteral("/StatusNotifierWatcher");

  // A connection name of its own makes the watcher a bus peer separate from
  // QDBusConnection::sessionBus(), which the tests use for their calls, and lets it be
  // disconnected alone.
  explicit FakeStatusNotifierWatcher(const QString& connectionName)
      : name_(connectionName),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    // The object goes up before the service name, so a client that reacts to the name appearing
    // finds something to call. registered_ stays false when the name could not be taken, and the
    // tests assert on it.
    bus_.registerVirtualObject(kPath, this);
    registered_ = bus_.registerService(kService);
  }
  // Gives up the name first, then the object, then the connection. The test that needs a bus
  // without a watcher relies on the name being free again after the others.
  ~FakeStatusNotifierWatcher() override {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(name_);
  }
  bool registered() const { return registered_; }
  QDBusConnection& bus() { return bus_; }
  // The senders and service names of RegisterStatusNotifierItem.
  std::vector<std::pair<QString, QString>> items;

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg type=\"s\" direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierHostRegistered\"/>"
        "</interface>");
  }

  // Returning true tells Qt D-Bus that the message was dealt with. Every path therefore sends a
  // reply or an error first; a caller left without one would block until its timeout.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QVariantList a = message.arguments();
    // introspect() returns the interface element alone, so the full introspection document needs
    // the node element around it.
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) {
      connection.send(message.createReply(QStringLiteral("<node>") + introspect(kPath) +
                                          QStringLiteral("</node>")));
      return true;
    }
    if (message.member() == QLatin1String("RegisterStatusNotifierItem") && !a.isEmpty()) {
      // For a received message, service() is the sender's unique bus name. It is kept beside the
      // argument because an item may register with an object path, which does not say whom to
      // call.
      items.emplace_back(message.service(), a.at(0).toString());
      connection.send(message.createReply());
      return true;
    }
    if (message.member() == QLatin1String("RegisterStatusNotifierHost")) {
      connection.send(message.createReply());
      return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
      // The host is reported as present although none ever registers here. The item list stays
      // empty even after a registration; tests look at `items` instead.
      const QVariantMap all{
          {QStringLiteral("RegisteredStatusNotifierItems"), QStringList()},
          {QStringLiteral("IsStatusNotifierHostRegistered"), true},
          {QStringLiteral("ProtocolVersion"), 0},
      };
      // Properties.Get returns a D-Bus variant, hence the QDBusVariant wrapper. GetAll returns the
      // map itself, whose values are marshalled as variants already.
      if (message.member() == QLatin1String("Get") && a.size() == 2) {
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(all.value(a.at(1).toString())))));
        return true;
      }
      if (message.member() == QLatin1String("GetAll")) {
        connection.send(message.createReply(all));
        return true;
      }
    }
    // Properties.Set and unknown methods end up here and get an error at once.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
  }

 private:
  QString name_;
  QDBusConnection bus_;
  bool registered_ = false;
};

// Xvfb on a display of its own choosing and the probe on it.
class TrayUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() also skips the test body. TearDown() still runs, and finds neither process
    // started.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    }
    // With -displayfd 1, Xvfb picks a free display and writes its number to stdout, so parallel
    // runs do not compete for a fixed one.
    xvfb_.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                 QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("800x600x24")});
    ASSERT_TRUE(xvfb_.waitForStarted(20000));
    QByteArray number;
    // The number may arrive in pieces, and the newline marks it as complete: "99\n" becomes
    // display ":99". Xvfb writes it once it accepts connections, so the probe can start straight
    // afterwards.
    ASSERT_TRUE(spinUntil([&] {
      number += xvfb_.readAllStandardOutput();
      return number.contains('\n');
    }));
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  }
  void TearDown() override {
    // The probe goes first because it is a client of Xvfb and would lose its display if the server
    // died before it. Processes that have already ended are passed over.
    for (QProcess* p : {&probe_, &xvfb_}) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(20000);
      }
    }
  }
  void startProbe(const QStringList& arguments = {}) {
    // The probe inherits the environment, including the session bus address where the watcher
    // listens. The platform is forced to xcb so that a Wayland session is not used, and the
    // desktop name is removed so that Qt does not adapt to the desktop of whoever runs the test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    probe_.setProcessEnvironment(env);
    probe_.start(QString::fromUtf8(::marlune::testing::builtFile(MARLUNE_TRAY_PROBE)), arguments);
    // A failure here returns from startProbe() alone; the test goes on and then fails at its wait
    // for the "ready" line.
    ASSERT_TRUE(probe_.waitForStarted(20000));
  }
  // Waits for a line of the probe's output that starts with `prefix`.
  QString line(const QString& prefix) {
    // Stays empty when the wait ends without a match, so callers that compare the result with an
    // expected line fail on it.
    QString found;
    spinUntil([&] {
      out_ += QString::fromUtf8(probe_.readAllStandardOutput());
      // stderr is drained along with stdout, so that errors() can later show the messages that
      // came out during the wait.
      err_ += QString::fromUtf8(probe_.readAllStandardError());
      for (const QString& l : out_.split(QLatin1Char('\n'))) {
        if (l.startsWith(prefix)) {
          found = l;
          // Drops the match and everything before it, so a later call cannot find the same line
          // again. From "ready tray=on\nstate visible=0 active=0\n", line("state") leaves just
          // "\n", and a later line("ready") would find nothing. Lines must therefore be asked for
          // in the order they are printed.
          out_.remove(0, out_.indexOf(l) + l.size());
          return true;
        }
      }
      // Stops early once the probe has ended and its output is used up, as no further line can
      // come.
      return probe_.state() == QProcess::NotRunning && probe_.bytesAvailable() == 0;
    });
    return found;
  }
  QString state() {
    // The probe treats whatever one read returns as a single command. Waiting for the answer
    // before the next write keeps two commands from merging into one.
    probe_.write("state\n");
    return line(QStringLiteral("state"));
  }
  bool ended() {
    // A crash, a kill or a non-zero exit code gives false, just as a probe that is still running
    // when the wait runs out.
    return spinUntil([this] { return probe_.state() == QProcess::NotRunning; }) &&
           probe_.exitStatus() == QProcess::NormalExit && probe_.exitCode() == 0;
  }
  QString errors() {
    // err_ is added to and never trimmed, so repeated calls return everything seen so far.
    err_ += QString::fromUtf8(probe_.readAllStandardError());
    return err_;
  }

  QProcess xvfb_;
  QProcess probe_;
  QString display_;
  QString out_;
  QString err_;
};

QVariant property(const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << interface << name;
  // The reply holds one variant, which is unwrapped to the plain value. A reply without arguments
  // gives an invalid QVariant, so callers see an empty string or path.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 20000);
  return reply.arguments().isEmpty() ? QVariant()
                                     : reply.arguments().first().value<QDBusVariant>().variant();
}

// The dbusmenu id of the item labelled `label` among the first ids.
int menuItemId(const QString& service, const QString& path, const QString& label) {
  // The ids are the probe's own choice, so the test asks for 0 to 31 and searches the answer by
  // label. An item with a higher id would not be found and would give -1.
  QList<int> ids;
  for (int id = 0; id < 32; ++id) {
    ids << id;
  }
  QDBusMessage get =
      QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"),
                                     QStringLiteral("GetGroupProperties"));
  get << QVariant::fromValue(ids) << QStringList{QStringLiteral("label")};
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 20000);
  if (reply.arguments().isEmpty()) {
    return -1;
  }
  // The reply is an array of (id, property map) structures. Values must be taken in exactly that
  // order, between matching begin and end calls.
  const QDBusArgument items = reply.arguments().first().value<QDBusArgument>();
  items.beginArray();
  while (!items.atEnd()) {
    int id = -1;
    QVariantMap props;
    items.beginStructure();
    items >> id >> props;
    items.endStructure();
    // Mnemonic markers are dropped before comparing, so "&Quit Marlune" matches "Quit Marlune".
    if (props.value(QStringLiteral("label")).toString().remove(QLatin1Char('&')) == label) {
      return id;
    }
  }
  items.endArray();
  return -1;
}

TEST_F(TrayUnderXvfb, TheItemRegistersActivatesTheWindowAndItsQuitItemEndsTheProcess) {
  // The watcher must be on the bus before the probe starts, because the probe decides during
  // init() whether there is a tray.
  FakeStatusNotifierWatcher watcher(QStringLiteral("tray-watcher"));
  ASSERT_TRUE(watcher.registered());
  startProbe();
  ASSERT_EQ(line(QStringLiteral("ready")), QStringLiteral("ready tray=on"))
      << errors().toStdString();
  // "ready" comes through a pipe and the registration over D-Bus, so one having arrived says
  // nothing about the other.
  ASSERT_TRUE(spinUntil([&watcher] { return !watcher.items.empty(); })) << errors().toStdString();
  // If the registered string is a path such as "/StatusNotifierItem", the service to call is the
  // sender, for example ":1.42". Otherwise the string is itself the service name.
  const QString item = watcher.items.front().second.startsWith(QLatin1Char('/'))
                           ? watcher.items.front().first
                           : watcher.items.front().second;
  const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
  const QString itemPath = QStringLiteral("/StatusNotifierItem");

  // Tooltip and menu as the item publishes them.
  const QVariant toolTip = property(item, itemPath, sni, QStringLiteral("ToolTip"));
  QString toolTipTitle;
  {
    // The tooltip is a structure of icon name, pixmap array, title and text. The pixmaps are read
    // and thrown away because the title can be reached only by going past them.
    const QDBusArgument arg = toolTip.value<QDBusArgument>();
    QString icon, text;
    arg.beginStructure();
    arg >> icon;
    arg.beginArray();
    while (!arg.atEnd()) {
      arg.beginStructure();
      int w = 0, h = 0;
      QByteArray bytes;
      arg >> w >> h >> bytes;
      arg.endStructure();
    }
    arg.endArray();
    arg >> toolTipTitle >> text;
    arg.endStructure();
  }
  EXPECT_EQ(toolTipTitle, QStringLiteral("Marlune"));
  const QString menuPath =
      property(item, itemPath, sni, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
  ASSERT_FALSE(menuPath.isEmpty());
  const int open = menuItemId(item, menuPath, QStringLiteral("Open Marlune"));
  const int quit = menuItemId(item, menuPath, QStringLiteral("Quit Marlune"));
  EXPECT_GE(open, 0);
  ASSERT_GE(quit, 0);

  // Close to tray (on): hidden, still running; Activate brings it back with focus.
  probe_.write("close\n");
  // A close that the tray turns into hiding leaves the event unaccepted, so the probe answers
  // "close" with a state line. An accepted close would print "closed" and exit.
  EXPECT_TRUE(line(QStringLiteral("state")).startsWith(QStringLiteral("state visible=0")));
  QDBusMessage activate =
      QDBusMessage::createMethodCall(item, itemPath, sni, QStringLiteral("Activate"));
  activate << 0 << 0;
  QDBusConnection::sessionBus().call(activate, QDBus::Block, 20000);
  QString now;
  // Showing and focusing a window complete asynchronously through the X server, so the state is
  // asked for again until both flags are set. `now` keeps the last answer for the failure message.
  ASSERT_TRUE(spinUntil([&] {
    return (now = state()) == QStringLiteral("state visible=1 active=1");
  })) << now.toStdString();

  // "Quit Marlune" ends the process.
  QDBusMessage event = QDBusMessage::createMethodCall(
      item, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
  // The dbusmenu Event call takes item id, event type, a variant of data and an unsigned
  // timestamp. The U suffix matters: a plain 0 would be sent as a signed integer and change the
  // call's signature.
  event << quit << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0U;
  QDBusConnection::sessionBus().call(event, QDBus::Block, 20000);
  EXPECT_EQ(line(QStringLiteral("quit")), QStringLiteral("quit"));
  EXPECT_TRUE(ended());
}

TEST_F(TrayUnderXvfb, CloseToTrayOffQuits) {
  FakeStatusNotifierWatcher watcher(QStringLiteral("tray-watcher-off"));
  ASSERT_TRUE(watcher.registered());
  startProbe({QStringLiteral("--close-to-tray=off")});
  ASSERT_EQ(line(QStringLiteral("ready")), QStringLiteral("ready tray=on"))
      << errors().toStdString();
  probe_.write("close\n");
  // The tray is active here too, but the close now runs the callback given to attachWindow(),
  // which prints "quit" and exits with 0.
  EXPECT_EQ(line(QStringLiteral("quit")), QStringLiteral("quit"));
  EXPECT_TRUE(ended());
}

TEST_F(TrayUnderXvfb, WithoutAWatcherTheTrayIsSkippedAndCloseQuits) {
  // A watcher already on this bus, such as a real desktop's, would give the probe a tray and make
  // the rest of the test meaningless.
  ASSERT_FALSE(QDBusConnection::sessionBus()
                   .interface()
                   ->isServiceRegistered(FakeStatusNotifierWatcher::kService)
                   .value());
  startProbe();
  ASSERT_EQ(line(QStringLiteral("ready")), QStringLiteral("ready tray=off"))
      << errors().toStdString();
  EXPECT_TRUE(errors().contains(QStringLiteral(
      "Tray icon load failed (assets/icons/app_icon.png): no system tray is available on this "
      "desktop — skipping tray")))
      << errors().toStdString();
  probe_.write("close\n");
  // Without a tray the window accepts the close event itself, so the probe reports "closed" from
  // its own handler and the "quit" callback is not what ends it.
  EXPECT_EQ(line(QStringLiteral("closed")), QStringLiteral("closed"));
  EXPECT_TRUE(ended());
}

}  // namespace
}  // namespace marlune
