#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

namespace marlune {

// Desktop notifications through the freedesktop notification service on the
// session bus. One process-wide instance; until init succeeds every show
// does nothing. Activating a notification hands its payload to the tap handler.
class NativeNotificationService : public QObject {
  Q_OBJECT
 public:
  using TapHandler = std::function<void(const QString& payload)>;
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
  static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kDefaultActionLabel = QStringLiteral("Open notification");

  static NativeNotificationService& instance();
  explicit NativeNotificationService(QDBusConnection bus, QObject* parent = nullptr);

  // Once: stores the handler and reaches the notification service. Never
  // throws; a failure is logged and leaves desktop notifications off.
  QCoro::Task<> init(TapHandler onTap);
  bool initialized() const { return initialized_; }

  // Shows a notification under the id of `key`, replacing the one of the same
  // key still on the desktop. Failures are swallowed.
  QCoro::Task<> show(const QString& key, const QString& title, const QString& body,
                     const QString& payload);

  // The stable id of a key: a non-negative value below 2^31.
  static quint32 notificationId(const QString& key);

 private slots:
  void onActionInvoked(uint desktopId, const QString& action);
  void onNotificationClosed(uint desktopId, uint reason);

 private:
  void handleNotificationResponse(const QString& payload);

  QDBusConnection bus_;
  bool started_ = false;
  bool initialized_ = false;
  TapHandler onTap_;
  std::map<quint32, uint> desktopIds_;  // notification id -> the server's id
  std::map<uint, QString> payloads_;    // the server's id -> payload
};

}  // namespace marlune
