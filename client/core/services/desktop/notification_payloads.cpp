/*
 * Builds the key, title, body and payload of notifications and reads payloads back. A payload is a
 * kind word followed by ids, separated by ':', and an id is known only by its position, so the
 * builders and ParsedNotificationPayload::parse must agree on the order. sanitizeId is applied on
 * both sides. The key decides which notifications replace each other, the payload what a tap
 * refers to.
 */
#include "core/services/desktop/notification_payloads.h"

#include <QRegularExpression>
#include <QStringList>

namespace marlune {

// An absent id, one over 64 characters or one like "a:b" becomes empty. Since no ':' gets through,
// an id cannot shift the parts after it.
QString NotificationPayloads::sanitizeId(const std::optional<QString>& id) {
  static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return id && safe.match(*id).hasMatch() ? *id : QString();
}

// The payload puts the server before the message, unlike the parameters. Channel "c1" and message
// "m9" without a server give "mention:c1::m9"; the empty part keeps the message in fourth place.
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

QString NotificationPayloads::call(const QString& callId, const QString& callerId) {
  return QStringLiteral("call:%1:%2").arg(sanitizeId(callId), sanitizeId(callerId));
}

QString NotificationPayloads::friendAccepted(const QString& dmChannelId) {
  return QStringLiteral("friend_accepted:") + sanitizeId(dmChannelId);
}

QString NotificationPayloads::friendOnline(const QString& userId) {
  return QStringLiteral("friend_online:") + sanitizeId(userId) + QLatin1Char(':');
}

// Splitting a text that is not empty yields at least one part, so parts.first() is valid. Ids are
// checked again here because a payload need not come from the builders:
// NotificationTexts::friendOnline passes on its caller's text as it is.
std::optional<ParsedNotificationPayload> ParsedNotificationPayload::parse(const QString& payload) {
  if (payload.isEmpty()) {
    return std::nullopt;
  }
  const QStringList parts = payload.split(QLatin1Char(':'));
  // Part n counts the kind word as part 1; a missing part reads as "".
  auto part = [&parts](int n) {
    // For "dm" alone there is one part, so part(2) reads as empty instead of running past the
    // list.
    return n <= parts.size() ? NotificationPayloads::sanitizeId(parts.at(n - 1)) : QString();
  };
  const QString& kind = parts.first();
  ParsedNotificationPayload parsed{kind, {}, {}, {}};
  if (kind == QLatin1String("dm") || kind == QLatin1String("friend_accepted")) {
    parsed.targetId = part(2);
  } else if (kind == QLatin1String("channel")) {
    parsed.targetId = part(2);
    parsed.serverId = part(3);
  } else if (kind == QLatin1String("mention") || kind == QLatin1String("reply")) {
    parsed.targetId = part(2);
    parsed.serverId = part(3);
    parsed.messageId = part(4);
  } else if (kind == QLatin1String("friend_online") || kind == QLatin1String("call")) {
    // For a call the target is the caller, not the call: "call:k1:u2" gives the targetId "u2".
    parsed.targetId = part(3);
  } else if (kind != NotificationPayloads::kFriendRequest &&
             kind != NotificationPayloads::kUpdate) {
    parsed.kind = QStringLiteral("unknown");
  }
  return parsed;
}

// The key is made from the caller's name, so a second call under the same name replaces the first
// notification even though its callId differs.
NotificationText NotificationTexts::call(const QString& callId, const QString& callerName,
                                         const QString& callerId) {
  return {QStringLiteral("incoming_call_") + callerName, QStringLiteral("Incoming Call"),
          callerName + QStringLiteral(" is calling you"),
          NotificationPayloads::call(callId, callerId)};
}

NotificationText NotificationTexts::friendRequest(const QString& senderName) {
  return {QStringLiteral("friend_request_") + senderName, QStringLiteral("Friend Request"),
          senderName + QStringLiteral(" sent you a friend request"),
          NotificationPayloads::kFriendRequest};
}

// Without a DM channel the payload is empty, and NativeNotificationService then stores none, so a
// tap does nothing.
NotificationText NotificationTexts::friendAccepted(const QString& dmChannelId,
                                                   const QString& friendName) {
  return {QStringLiteral("friend_accepted_") + friendName,
          QStringLiteral("Friend Request Accepted"),
          friendName + QStringLiteral(" is now your friend"),
          dmChannelId.isEmpty() ? QString() : NotificationPayloads::friendAccepted(dmChannelId)};
}

NotificationText NotificationTexts::friendOnline(const QString& payload,
                                                 const QString& friendName) {
  return {QStringLiteral("friend_online_") + friendName, QStringLiteral("Friend Online"),
          friendName + QStringLiteral(" is now online"), payload};
}

// The key is fixed, so the notice of a newer version replaces an older one still on the desktop.
NotificationText NotificationTexts::update(const QString& version) {
  return {QStringLiteral("app_update"), QStringLiteral("Update Available"),
          QStringLiteral("Marlune v") + version + QStringLiteral(" is ready to install."),
          NotificationPayloads::kUpdate};
}

// The key is the message id where there is one, so two notifications about the same message share
// a place. Without it the channel id stands in, prefixed for mentions and replies so that they do
// not replace the channel's plain messages.
NotificationText messageNotificationText(const MessageNotification& n) {
  using Kind = MessageNotification::Kind;
  const QString inChannel =
      QStringLiteral("in #") + n.channelName + QStringLiteral(": ") + n.preview;
  switch (n.kind) {
    case Kind::mention:
      // A mention without a message id can only lead to the channel, so it takes the "channel:"
      // payload.
      return {n.messageId.isEmpty() ? QStringLiteral("mention_") + n.channelId : n.messageId,
              n.authorName + QStringLiteral(" mentioned you"), inChannel,
              n.messageId.isEmpty()
                  ? NotificationPayloads::serverChannel(n.channelId, n.serverId)
                  : NotificationPayloads::mention(n.channelId, n.messageId, n.serverId)};
    case Kind::reply:
      // A reply keeps its kind even without a message id: channel "c1" on server "s1" gives
      // "reply:c1:s1:", which parses to an empty messageId.
      return {n.messageId.isEmpty() ? QStringLiteral("reply_") + n.channelId : n.messageId,
              n.authorName + QStringLiteral(" replied to you"), inChannel,
              NotificationPayloads::reply(n.channelId, n.messageId, n.serverId)};
    case Kind::message:
      break;
  }
  const QString key = n.messageId.isEmpty() ? n.channelId : n.messageId;
  // A direct message names the author in its title and shows the bare preview; in a channel the
  // title is the channel, so the author moves into the body.
  if (n.isDm) {
    return {key, QStringLiteral("Message from ") + n.authorName, n.preview,
            NotificationPayloads::dm(n.channelId)};
  }
  return {key, QStringLiteral("#") + n.channelName, n.authorName + QStringLiteral(": ") + n.preview,
          NotificationPayloads::serverChannel(n.channelId, n.serverId)};
}

}  // namespace marlune
