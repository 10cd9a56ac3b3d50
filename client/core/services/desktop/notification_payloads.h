#pragma once

#include <QString>

#include <optional>

namespace marlune {

// The payload texts a tapped notification hands to the router; every id is
// written only when it is 1 to 64 ASCII letters, digits, "_" or "-", else as
// "" (so splitting a payload on ":" gives its parts back).
namespace NotificationPayloads {
QString sanitizeId(const std::optional<QString>& id);
// "mention:<channelId>:<serverId>:<messageId>"
QString mention(const QString& channelId, const QString& messageId,
                const std::optional<QString>& serverId);
// "reply:<channelId>:<serverId>:<messageId>"
QString reply(const QString& channelId, const QString& messageId,
              const std::optional<QString>& serverId);
// "dm:<channelId>"
QString dm(const QString& channelId);
// "channel:<channelId>:<serverId>"
QString serverChannel(const QString& channelId, const std::optional<QString>& serverId);
// "call:<callId>:<callerId>"
QString call(const QString& callId, const QString& callerId);
// "friend_accepted:<dmChannelId>"
QString friendAccepted(const QString& dmChannelId);
// "friend_online:<userId>:" (the direct-message part is always empty)
QString friendOnline(const QString& userId);
inline const QString kFriendRequest = QStringLiteral("friend_request");
inline const QString kUpdate = QStringLiteral("update");
}  // namespace NotificationPayloads

// A payload read back: the kind word ("unknown" for one not known) and its ids,
// each "" when absent or unsafe.
struct ParsedNotificationPayload {
  QString kind;
  QString targetId;
  QString serverId;
  QString messageId;
  bool operator==(const ParsedNotificationPayload&) const = default;

  // None for an empty payload; never fails.
  static std::optional<ParsedNotificationPayload> parse(const QString& payload);
};

// A desktop notification of a message, by kind, as the notification service shows it.
struct MessageNotification {
  enum class Kind { message, mention, reply };
  Kind kind = Kind::message;
  QString channelId;
  QString channelName;
  bool isDm = false;
  QString messageId;
  QString preview;
  QString authorName;
  std::optional<QString> serverId;
};

// What the desktop shows for it: the replacement key, title, body and payload.
struct NotificationText {
  QString key;
  QString title;
  QString body;
  QString payload;
  bool operator==(const NotificationText&) const = default;
};
NotificationText messageNotificationText(const MessageNotification& n);

// The texts of the other kinds of desktop notification; an empty payload means none.
namespace NotificationTexts {
NotificationText call(const QString& callId, const QString& callerName, const QString& callerId);
NotificationText friendRequest(const QString& senderName);
NotificationText friendAccepted(const QString& dmChannelId, const QString& friendName);
NotificationText friendOnline(const QString& payload, const QString& friendName);
NotificationText update(const QString& version);
}  // namespace NotificationTexts

}  // namespace marlune
