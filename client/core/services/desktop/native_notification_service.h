#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QDBusServiceWatcher;

namespace marlune {

struct MessageNotification;
struct NotificationText;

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
  // key still on the desktop. Failures are swallowed. The title and body are
  // plain text: a server that renders body markup gets the body escaped.
  QCoro::Task<> show(QString key, QString title, QString body, QString payload);
  QCoro::Task<> show(const NotificationText& text);

  // One show per kind, with its texts, payload and key.
  QCoro::Task<> showMessageNotification(const QString& channelId, const QString& channelName,
                                        bool isDm, const QString& messageId, const QString& preview,
                                        const QString& authorName,
                                        const std::optional<QString>& serverId);
  QCoro::Task<> showMentionNotification(const QString& channelId, const QString& channelName,
                                        const QString& messageId, const QString& preview,
                                        const QString& authorName,
                                        const std::optional<QString>& serverId);
  QCoro::Task<> showReplyNotification(const QString& channelId, const QString& channelName,
                                      const QString& messageId, const QString& preview,
                                      const QString& authorName,
                                      const std::optional<QString>& serverId);
  // The message, mention or reply that `n` describes.
  QCoro::Task<> showMessage(const MessageNotification& n);
  QCoro::Task<> showCallNotification(const QString& callId, const QString& callerName,
                                     const QString& callerId);
  QCoro::Task<> showFriendRequestNotification(const QString& senderName);
  QCoro::Task<> showFriendAcceptedNotification(const QString& dmChannelId,
                                               const QString& friendName);
  QCoro::Task<> showFriendOnlineNotification(const QString& payload, const QString& friendName);
  QCoro::Task<> showUpdateNotification(const QString& version);

  // The server's id of the notification shown under `key`; 0 when none is.
  uint desktopIdOf(const QString& key) const {
    const auto found = desktopIds_.find(notificationId(key));
    return found != desktopIds_.end() ? found->second : 0;
  }
  // What the notification server said it can do (GetCapabilities).
  const QStringList& capabilities() const { return capabilities_; }

  // "&", "<" and ">" as entities, for a body the server reads as markup.
  static QString escapeMarkup(const QString& text);

  // The stable id of a key: a non-negative value below 2^31.
  static quint32 notificationId(const QString& key);

 private slots:
  void onActionInvoked(const QDBusMessage& message);
  void onNotificationClosed(const QDBusMessage& message);

 private:
  void handleNotificationResponse(const QString& payload);
  // Signals count only from the connection that owns the service name now.
  bool fromServer(const QDBusMessage& message) const;
  void ownerChanged(const QString& newOwner);
  QCoro::Task<> readCapabilities();

  QDBusConnection bus_;
  bool started_ = false;
  bool initialized_ = false;
  TapHandler onTap_;
  QString owner_;  // the unique bus name of the notification server
  QStringList capabilities_;
  QDBusServiceWatcher* watcher_ = nullptr;
  std::map<quint32, uint> desktopIds_;  // notification id -> the server's id
  std::map<uint, QString> payloads_;    // the server's id -> payload
};

}  // namespace marlune
