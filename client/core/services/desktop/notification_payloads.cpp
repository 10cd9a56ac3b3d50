#include "core/services/desktop/notification_payloads.h"

#include <QRegularExpression>

namespace marlune {

QString NotificationPayloads::sanitizeId(const std::optional<QString>& id) {
  static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return id && safe.match(*id).hasMatch() ? *id : QString();
}

QString NotificationPayloads::mention(const QString& channelId, const QString& messageId,
                                      const std::optional<QString>& serverId) {
  return QStringLiteral("mention:%1:%2:%3")
      .arg(sanitizeId(channelId), sanitizeId(serverId), sanitizeId(messageId));
}

QString NotificationPayloads::reply(const QString& channelId, const QString& messageId,
                                    const std::optional<QString>& serverId) {
  return QStringLiteral("reply:%1:%2:%3")
      .arg(sanitizeId(channelId), sanitizeId(serverId), sanitizeId(messageId));
}

QString NotificationPayloads::dm(const QString& channelId) {
  return QStringLiteral("dm:") + sanitizeId(channelId);
}

QString NotificationPayloads::serverChannel(const QString& channelId,
                                            const std::optional<QString>& serverId) {
  return QStringLiteral("channel:%1:%2").arg(sanitizeId(channelId), sanitizeId(serverId));
}

QString NotificationPayloads::friendAccepted(const QString& dmChannelId) {
  return QStringLiteral("friend_accepted:") + sanitizeId(dmChannelId);
}

QString NotificationPayloads::friendOnline(const QString& userId) {
  return QStringLiteral("friend_online:") + sanitizeId(userId) + QLatin1Char(':');
}

NotificationText messageNotificationText(const MessageNotification& n) {
  using Kind = MessageNotification::Kind;
  const QString inChannel =
      QStringLiteral("in #") + n.channelName + QStringLiteral(": ") + n.preview;
  switch (n.kind) {
    case Kind::mention:
      return {n.messageId.isEmpty() ? QStringLiteral("mention_") + n.channelId : n.messageId,
              n.authorName + QStringLiteral(" mentioned you"), inChannel,
              n.messageId.isEmpty()
                  ? NotificationPayloads::serverChannel(n.channelId, n.serverId)
                  : NotificationPayloads::mention(n.channelId, n.messageId, n.serverId)};
    case Kind::reply:
      return {n.messageId.isEmpty() ? QStringLiteral("reply_") + n.channelId : n.messageId,
              n.authorName + QStringLiteral(" replied to you"), inChannel,
              NotificationPayloads::reply(n.channelId, n.messageId, n.serverId)};
    case Kind::message:
      break;
  }
  const QString key = n.messageId.isEmpty() ? n.channelId : n.messageId;
  if (n.isDm) {
    return {key, QStringLiteral("Message from ") + n.authorName, n.preview,
            NotificationPayloads::dm(n.channelId)};
  }
  return {key, QStringLiteral("#") + n.channelName, n.authorName + QStringLiteral(": ") + n.preview,
          NotificationPayloads::serverChannel(n.channelId, n.serverId)};
}

}  // namespace marlune
