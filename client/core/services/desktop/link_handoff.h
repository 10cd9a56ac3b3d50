#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace marlune {

// One running client per user session takes the links the desktop opens: it
// owns a name on the session bus, and a later start that carries a link hands
// the link to it there and ends instead of starting a second client; a later
// start without a link asks it to bring its window forward.
class LinkHandoff : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "app.marlune.Links")
 public:
  static inline const QString kService = QStringLiteral("app.marlune.Marlune");
  static inline const QString kPath = QStringLiteral("/app/marlune/Links");
  static inline const QString kInterface = QStringLiteral("app.marlune.Links");
  // Longer texts are no link the client could use.
  static constexpr int kMaxLinkLength = 2048;
  static constexpr int kHandOverTimeoutMs = 2000;

  using Receiver = std::function<void(const QUrl&)>;
  using Activator = std::function<void()>;

  // `activate` defaults to showing and focusing the main window.
  explicit LinkHandoff(Receiver receiver, QDBusConnection bus = QDBusConnection::sessionBus(),
                       Activator activate = {});
  ~LinkHandoff() override;

  // Takes the bus name; false when another client holds it or there is no bus.
  bool start();
  bool active() const { return active_; }

  // Hands `link` to the running client; true when it took it.
  static bool handOver(const QUrl& link, QDBusConnection bus = QDBusConnection::sessionBus());
  // Asks the running client to bring its window forward; true when it did.
  static bool askToActivate(QDBusConnection bus = QDBusConnection::sessionBus());

 public slots:
  Q_SCRIPTABLE void OpenLink(const QString& link);
  Q_SCRIPTABLE void Activate();

 private:
  Receiver receiver_;
  QDBusConnection bus_;
  Activator activate_;
  bool active_ = false;
};

}  // namespace marlune
