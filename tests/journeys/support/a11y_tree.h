/*
 * Finds a process on the accessibility bus by its process id and flattens its remote objects into
 * a list, whose nodes callers hand back to read text, find a place or run an action. The
 * constructor gets the bus address over the session bus and opens the one connection that the
 * later calls share. snapshot yields an empty list without that connection, but text, extents,
 * actions and act use it unchecked, so connected() must hold first. Nodes are copies holding a
 * service and an object path, so they keep their old states when the client changes.
 */
#pragma once

// The accessibility tree of a running client, as a screen reader reads it
// from the session's AT-SPI bus: every showing object with its name, role,
// states and (for text objects) text, and its place on the screen. A snapshot
// is taken level by level with all the calls of a level in flight at once.
//   A11yTree tree;   QList<A11yNode> all = tree.snapshot(pid);
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace marlune::journeys {

// AT-SPI state bits (the first of the two 32-bit words, then the second).
enum class A11yState : int {
  Active = 1,
  Checked = 4,
  Editable = 7,
  Enabled = 8,
  Expanded = 10,
  Focusable = 11,
  Focused = 12,
  Pressed = 20,
  Selectable = 22,
  Selected = 23,
  Sensitive = 24,
  Showing = 25,
  Visible = 30,
};

// snapshot builds the root by position, so service and path must stay the first two members.
struct A11yNode {
  QString service;
  QString path;
  QString name;
  QString description;
  QString role;  // AT-SPI's role name: "push button", "text", "label", …
  std::uint64_t states = 0;
  int depth = 0;
  // While snapshot walks, this indexes its raw list; it is rewritten to index the returned list
  // before that is handed out.
  int parent = -1;  // index in the snapshot, -1 for the application

  bool has(A11yState state) const {
    // The enum holds bit positions, so Showing (25) tests 1 << 25. The one is 64 bits wide before
    // the shift because positions from 32 up lie in the second word.
    return (states & (std::uint64_t{1} << static_cast<int>(state))) != 0;
  }
  bool showing() const { return has(A11yState::Showing); }
};

class A11yTree {
 public:
  A11yTree() {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      error_ = reply.errorMessage();
      return;
    }
    // Qt keeps connections by name for the whole process, so two trees alive at once would share
    // this one; keep one at a time.
    bus_.emplace(QDBusConnection::connectToBus(reply.arguments().first().toString(),
                                               QStringLiteral("marlune-journey-a11y")));
    if (!bus_->isConnected()) error_ = bus_->lastError().message();
  }
  ~A11yTree() {
    if (bus_) {
      // The handle goes first: Qt closes a named connection only once no QDBusConnection object
      // refers to it.
      bus_.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("marlune-journey-a11y"));
    }
  }
  A11yTree(const A11yTree&) = delete;
  A11yTree& operator=(const A11yTree&) = delete;

  bool connected() const { return bus_ && bus_->isConnected(); }
  QString error() const { return error_; }

  // Every showing object of process `pid` (objects inside a hidden one are
  // left out), parents before children; empty while the process has no
  // objects on the bus.
  QList<A11yNode> snapshot(qint64 pid) {
    QList<A11yNode> out;
    const QString service = serviceOf(pid);
    if (service.isEmpty()) return out;
    // Indexes into `out` rather than pointers, because appending children can move the list's
    // storage.
    QList<int> level;
    out.append(A11yNode{service, QStringLiteral("/org/a11y/atspi/accessible/root")});
    level.append(0);
    // The bound ends the walk even if objects name each other as children in a circle. Objects
    // found at depth 200 are never queried, so their states stay 0 and the last pass drops them.
    for (int depth = 0; !level.isEmpty() && depth < 200; ++depth) {
      struct Pending {
        QDBusPendingCall name, description, role, state, children;
      };
      // The first loop only sends and the second only waits, so a level of 40 objects puts 200
      // calls on the bus before the first answer is awaited. pending[k] belongs to level[k].
      QList<Pending> pending;
      for (const int i : level) {
        const A11yNode& node = out[i];
        pending.append(Pending{property(node, QStringLiteral("Name")),
                               property(node, QStringLiteral("Description")),
                               accessible(node, QStringLiteral("GetRoleName")),
                               accessible(node, QStringLiteral("GetState")),
                               accessible(node, QStringLiteral("GetChildren"))});
      }
      QList<int> next;
      for (int k = 0; k < level.size(); ++k) {
        A11yNode& node = out[level[k]];
        Pending& p = pending[k];
        // A failed call leaves its field empty. An object that vanishes during the walk thus ends
        // with states 0 and counts as hidden.
        node.name = variantOf(p.name).toString();
        node.description = variantOf(p.description).toString();
        p.role.waitForFinished();
        const QDBusMessage role = p.role.reply();
        if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty()) {
          node.role = role.arguments().first().toString();
        }
        p.state.waitForFinished();
        const QDBusMessage state = p.state.reply();
        if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
          QList<uint> words;
          state.arguments().first().value<QDBusArgument>() >> words;
          if (!words.isEmpty()) node.states = words[0];
          // The words {0x02000000, 1} give bits 25 and 32: Showing from the first word, the lowest
          // bit of the second above it.
          if (words.size() > 1) node.states |= std::uint64_t{words[1]} << 32;
        }
        // The root and application objects are kept whatever their states say; pruning one would
        // lose everything beneath it.
        const bool root = node.depth == 0 || node.role == QLatin1String("application");
        if (!root && !node.showing()) continue;
        p.children.waitForFinished();
        const QDBusMessage children = p.children.reply();
        if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty()) {
          continue;
        }
        // Must be const: on a non-const QDBusArgument, beginStructure and endStructure pick the
        // overloads that write a message instead of reading one.
        const QDBusArgument list = children.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
          A11yNode child;
          QDBusObjectPath path;
          list.beginStructure();
          list >> child.service >> path;
          list.endStructure();
          child.path = path.path();
          child.depth = depth + 1;
          child.parent = level[k];
          next.append(static_cast<int>(out.size()));
          // This may reallocate `out` and leave `node` dangling, so `node` must not be used from
          // here on in this pass; the parent is taken from level[k] for that reason.
          out.append(std::move(child));
        }
        list.endArray();
      }
      level = std::move(next);
    }
    // In document order (each object followed by its children), without the
    // hidden ones and what they hold.
    QList<QList<int>> children(out.size());
    // Starts at 1 because the root's parent is -1, which is no index.
    for (int i = 1; i < out.size(); ++i) children[out[i].parent].append(i);
    QList<A11yNode> shown;
    QList<std::pair<int, int>> stack = {{0, -1}};  // (node, its parent's place in `shown`)
    while (!stack.isEmpty()) {
      const auto [i, parent] = stack.takeLast();
      const A11yNode& node = out[i];
      // Children are pushed only further down, so skipping an object here drops its whole subtree.
      if (i != 0 && node.role != QLatin1String("application") && !node.showing()) continue;
      shown.append(node);
      // Places shift when hidden objects fall out. With raw entries root 0, hidden 1, window 2 and
      // button 3 (parent 2), the button lands at place 2 and its parent becomes 1.
      shown.last().parent = parent;
      const int place = static_cast<int>(shown.size()) - 1;
      // Pushed last to first, so the first child is popped next and its whole subtree is listed
      // before its sibling.
      for (auto it = children[i].crbegin(); it != children[i].crend(); ++it) {
        stack.append({*it, place});
      }
    }
    return shown;
  }

  // The text of a text object (an entry's contents, a label's text).
  QString text(const A11yNode& node) {
    // Takes two calls, as GetText wants an end offset: a count of 5 asks for 0 to 5. A failed call
    // gives an empty string, the same as an object with no text.
    QDBusMessage count = QDBusMessage::createMethodCall(
        node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    count.setArguments({QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CharacterCount")});
    const QDBusMessage n = bus_->call(count, QDBus::Block, 10000);
    if (n.type() != QDBusMessage::ReplyMessage || n.arguments().isEmpty()) return {};
    const int length = n.arguments().first().value<QDBusVariant>().variant().toInt();
    QDBusMessage get = QDBusMessage::createMethodCall(
        node.service, node.path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
    get.setArguments({0, length});
    const QDBusMessage reply = bus_->call(get, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().first().toString()
               : QString();
  }

  // Where the object is on the screen (empty when the bridge does not say).
  QRect extents(const A11yNode& node) {
    QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path,
                                                      QStringLiteral("org.a11y.atspi.Component"),
                                                      QStringLiteral("GetExtents"));
    // The explicit uint matters: D-Bus types arguments, and a plain 0 would go out as a signed
    // integer.
    ask.setArguments({QVariant::fromValue(uint{0})});  // screen coordinates
    const QDBusMessage reply = bus_->call(ask, QDBus::Block, 10000);
    // The default QRect is invalid, which lets callers test isValid() for an object without a
    // place.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    int x = 0, y = 0, w = 0, h = 0;
    const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
    box.beginStructure();
    box >> x >> y >> w >> h;
    box.endStructure();
    return QRect(x, y, w, h);
  }

  // The object's actions by name ("Press", "SetFocus", "Toggle", …).
  QStringList actions(const A11yNode& node) {
    QStringList out;
    const QDBusMessage reply =
        bus_->call(QDBusMessage::createMethodCall(node.service, node.path,
                                                  QStringLiteral("org.a11y.atspi.Action"),
                                                  QStringLiteral("GetActions")),
                   QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString name, description, keys;
      list.beginStructure();
      // All three strings are read to use up the structure, though only the name is kept.
      list >> name >> description >> keys;
      list.endStructure();
      out.append(name);
    }
    list.endArray();
    return out;
  }

  // Runs the action named `action` of the object; false when it has none.
  bool act(const A11yNode& node, const QString& action) {
    // DoAction takes a position, not a name, so actions() must keep the bus's order. With
    // {"SetFocus", "Press"}, "Press" runs action 1; the match is exact, and the first of equal
    // names wins.
    const int index = static_cast<int>(actions(node).indexOf(action));
    if (index < 0) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path,
                                                      QStringLiteral("org.a11y.atspi.Action"),
                                                      QStringLiteral("DoAction"));
    ask.setArguments({index});
    const QDBusMessage reply = bus_->call(ask, QDBus::Block, 10000);
    // A failed call or an answer of false from the object also counts as not done.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
  }

 private:
  QString serviceOf(qint64 pid) {
    if (!connected()) return {};
    if (auto it = services_.find(pid); it != services_.end()) {
      // A remembered name is used only while it is still on the bus; otherwise the search below
      // runs again.
      if (bus_->interface()->isServiceRegistered(it->second).value()) return it->second;
    }
    QDBusConnectionInterface* names = bus_->interface();
    for (const QString& service : names->registeredServiceNames().value()) {
      // Names starting with a colon are the unique ones, one for each connection; well-known names
      // are only aliases of these. The first one owned by the process is taken.
      if (service.startsWith(QLatin1Char(':')) &&
          static_cast<qint64>(names->servicePid(service).value()) == pid) {
        // Overwrites, since a name that has left the bus may still be stored for this pid. A
        // search that finds nothing stores nothing, so callers can poll until the client appears.
        services_.insert_or_assign(pid, service);
        return service;
      }
    }
    return {};
  }
  QDBusPendingCall property(const A11yNode& node, const QString& name) {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    ask.setArguments({QStringLiteral("org.a11y.atspi.Accessible"), name});
    // Returns at once; the 10 second limit makes an unanswered call finish as an error, so the
    // wait in snapshot ends even if the client hangs.
    return bus_->asyncCall(ask, 10000);
  }
  QDBusPendingCall accessible(const A11yNode& node, const QString& method) {
    return bus_->asyncCall(
        QDBusMessage::createMethodCall(node.service, node.path,
                                       QStringLiteral("org.a11y.atspi.Accessible"), method),
        10000);
  }
  static QVariant variantOf(QDBusPendingCall& call) {
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Properties.Get wraps its value in a D-Bus variant, which is unpacked here; a failed call
    // gives an invalid QVariant, read as an empty string by snapshot.
    return reply.arguments().first().value<QDBusVariant>().variant();
  }

  QString error_;
  // Empty when no bus address was obtained; error_ then holds the reply's message.
  std::optional<QDBusConnection> bus_;
  std::map<qint64, QString> services_;
};

}  // namespace marlune::journeys
