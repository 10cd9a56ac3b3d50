// Unread and mention counts, last-message times, the all-messages and mention
// streams and the message notifications of the channels state.
#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/models/chat/chat_models.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "core/services/desktop/notification_payloads.h"
#include "core/utils/log.h"
#include "features/channels/state/channels_state.h"

#include "marlune/chat.pb.h"

#include <utility>

namespace marlune {
namespace {

const QString kChannelsCountingTag = QStringLiteral("ChannelsProvider");
constexpr int kPreviewLength = 50;
constexpr std::int64_t kSummaryIntervalMs = 10'000;

void logCounting(const QString& message, int level = LogLevels::kDefault) {
  log(message, kChannelsCountingTag, {.level = level});
}

QString previewOf(const QString& content) {
  return content.size() <= kPreviewLength ? content
                                          : content.left(kPreviewLength) + QStringLiteral("...");
}

}  // namespace

std::optional<QString> ChannelsNotifier::myUserId() const {
  if (!currentUserId_.isEmpty()) {
    return currentUserId_;
  }
  auto user = services_.currentUser ? services_.currentUser() : std::nullopt;
  return user ? std::optional<QString>(user->id) : std::nullopt;
}

// ----- counts and times -----

void ChannelsNotifier::incrementUnread(const QString& channelId) {
  if (state().selectedChannelId == channelId) {
    return;
  }
  auto counts = state().unreadCounts;
  counts.insert(channelId, counts.value(channelId, 0) + 1);
  setState(state().copyWith({.unreadCounts = std::move(counts)}));
}

void ChannelsNotifier::incrementMention(const QString& channelId) {
  if (state().selectedChannelId == channelId) {
    return;
  }
  auto counts = state().mentionCounts;
  counts.insert(channelId, counts.value(channelId, 0) + 1);
  setState(state().copyWith({.mentionCounts = std::move(counts)}));
}

void ChannelsNotifier::bumpLastMessageAt(const QString& channelId, qint64 timeMs) {
  if (state().lastMessageAt.value(channelId, 0) >= timeMs) {
    return;
  }
  auto times = state().lastMessageAt;
  times.insert(channelId, timeMs);
  setState(state().copyWith({.lastMessageAt = std::move(times)}));
  if (services_.cache != nullptr) {
    services_.cache->bumpCachedDmLastMessageAt(channelId, timeMs);
  }
}

// ----- the all-messages stream -----

void ChannelsNotifier::startAllMessagesStream() {
  if (allMessages_) {
    return;
  }
  allReconnect_.cancelPending();
  logCounting(QStringLiteral("Starting all messages stream (catch-up: ") +
              (lastSeen_ ? QString::number(*lastSeen_) : QStringLiteral("none")) +
              QStringLiteral(")"));
  allMessages_ = services_.client->streamAllMessages(
      lastSeen_, [this](const models::ChatMessage& message) { handleMessage(message); },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          logCounting(QStringLiteral("All messages stream error: ") + errorText(*error),
                      LogLevels::kError);
        } else {
          logCounting(QStringLiteral("All messages stream closed, reconnecting..."));
        }
        allMessages_.reset();
        allReconnect_.scheduleReconnect([this] { startAllMessagesStream(); });
      });
}

void ChannelsNotifier::restartAllMessagesStream() {
  // Dropping the stream cancels its call at once; none of its callbacks runs after.
  allMessages_.reset();
  startAllMessagesStream();
}

void ChannelsNotifier::handleMessage(const models::ChatMessage& message) {
  const std::optional<QString> me = myUserId();
  const bool own = me && message.authorId == *me;
  logCounting(QStringLiteral("StreamAllMessages received: from=") + message.authorName +
              QStringLiteral(" channel=") + message.channelId + QStringLiteral(" (own=") +
              (own ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
  const qint64 time = message.timestamp.toMSecsSinceEpoch();
  lastSeen_ = time;  // the last one received, also when older than the one before
  bumpLastMessageAt(message.channelId, time);
  if (!me || own) {
    return;
  }

  const auto channel = state().channelById(message.channelId);
  const bool isDm = channel ? channel->type == QStringLiteral("dm")
                            : locallyAddedDms_.contains(message.channelId);
  const QString displayName = channel ? channel->name : message.authorName;
  const std::optional<QString> serverId = channel ? channel->serverId : std::nullopt;
  if (isDm) {
    unhide(message.channelId);  // a hidden conversation comes back with its message
  }
  const bool focused = services_.windowFocused && services_.windowFocused();
  const bool viewing = state().selectedChannelId == message.channelId && focused;
  const NotificationLevelValue effective =
      services_.effectiveLevel ? services_.effectiveLevel(message.channelId, serverId, isDm)
                               : NotificationLevelValue::all;
  const QString content = !message.encryptedContent.isEmpty() && services_.decryptedContent
                              ? services_.decryptedContent(message)
                              : message.content;
  const bool mentioned =
      !currentUsername_.isEmpty() && content.contains(QStringLiteral("@") + currentUsername_);
  const bool replyToMe =
      message.replyTo && !message.replyTo->authorId.isEmpty() && message.replyTo->authorId == *me;

  if (!viewing && channel && (effective != NotificationLevelValue::none || mentioned)) {
    incrementUnread(message.channelId);
  }
  if (viewing) {
    return;
  }
  logCounting(QStringLiteral("New message notification from ") + message.authorName +
              QStringLiteral(" in ") + displayName);
  const NotificationSwitches switches =
      services_.switches ? services_.switches() : NotificationSwitches{};
  if (switches.dndMode || !switches.enableNotifications) {
    return;
  }
  NotificationLevelValue level = effective;
  const models::Mood mood = services_.mood ? services_.mood() : models::Mood::none;
  if (effective != NotificationLevelValue::none) {
    if (mood == models::Mood::deeplyFocused) {
      level = NotificationLevelValue::none;
    } else if (mood == models::Mood::focused) {
      if (isDm) {
        const bool close = services_.isCloseFriend && services_.isCloseFriend(message.authorId);
        level = close ? effective : NotificationLevelValue::none;
      } else if (effective == NotificationLevelValue::all) {
        level = NotificationLevelValue::mentionsOnly;
      }
    }
  }
  if (level == NotificationLevelValue::none ||
      (level == NotificationLevelValue::mentionsOnly && !mentioned)) {
    return;
  }
  if (isDm && !switches.dmNotifications) {
    return;
  }
  if (mentioned && !switches.mentionNotifications) {
    return;
  }
  const QString preview = previewOf(content);
  QString payload;
  if (mentioned) {
    payload = NotificationPayloads::mention(message.channelId, message.id, serverId);
  } else if (replyToMe) {
    payload = NotificationPayloads::reply(message.channelId, message.id, serverId);
  } else if (isDm) {
    payload = NotificationPayloads::dm(message.channelId);
  } else {
    payload = NotificationPayloads::serverChannel(message.channelId, serverId.value_or(QString()));
  }
  if (services_.toast) {
    services_.toast(QStringLiteral("chat_bubble"),
                    QStringLiteral("New message from ") + message.authorName, preview, payload);
  }
  if (focused || !services_.desktop) {
    return;
  }
  MessageNotification n;
  n.kind = mentioned   ? MessageNotification::Kind::mention
           : replyToMe ? MessageNotification::Kind::reply
                       : MessageNotification::Kind::message;
  n.channelId = message.channelId;
  n.channelName = displayName;
  n.isDm = isDm;
  n.messageId = message.id;
  n.preview = preview;
  n.authorName = message.authorName;
  n.serverId = serverId;
  services_.desktop(n);
}

// ----- the mention stream -----

void ChannelsNotifier::startMentionStream() {
  mentions_.reset();
  mentionReconnect_.cancelPending();
  logCounting(QStringLiteral("Starting mention events stream"));
  mentions_ = services_.client->streamMentions(
      [this](const models::MentionEvent& mention) { handleMention(mention); },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          logCounting(QStringLiteral("Mention stream error: ") + errorText(*error));
        } else {
          logCounting(QStringLiteral("Mention stream closed, reconnecting..."));
        }
        mentions_.reset();
        mentionReconnect_.scheduleReconnect([this] { startMentionStream(); });
      });
}

void ChannelsNotifier::handleMention(const models::MentionEvent& mention) {
  logCounting(QStringLiteral("Mention from ") + mention.authorName + QStringLiteral(" in ") +
              mention.channelId);
  const std::optional<QString> me = myUserId();
  if (me && mention.authorId == *me) {
    return;
  }
  const bool focused = services_.windowFocused && services_.windowFocused();
  const bool selected = state().selectedChannelId == mention.channelId;
  if (!selected || !focused) {
    incrementMention(mention.channelId);
  }
  const NotificationSwitches switches =
      services_.switches ? services_.switches() : NotificationSwitches{};
  if (switches.dndMode || !switches.enableNotifications || !switches.mentionNotifications) {
    return;
  }
  const auto channel = state().channelById(mention.channelId);
  const bool isDm = channel && channel->type == QStringLiteral("dm");
  const std::optional<QString> serverId = channel ? channel->serverId : std::nullopt;
  const NotificationLevelValue effective =
      services_.effectiveLevel ? services_.effectiveLevel(mention.channelId, serverId, isDm)
                               : NotificationLevelValue::all;
  const models::Mood mood = services_.mood ? services_.mood() : models::Mood::none;
  if (effective == NotificationLevelValue::none || mood == models::Mood::deeplyFocused) {
    return;
  }
  if (selected && focused) {
    return;
  }
  const QString preview = previewOf(mention.contentPreview);
  const QString payload =
      NotificationPayloads::mention(mention.channelId, mention.messageId, serverId);
  if (services_.toast) {
    services_.toast(QStringLiteral("alternate_email"),
                    mention.authorName + QStringLiteral(" mentioned you"), preview, payload);
  }
  if (!focused && services_.desktop) {
    MessageNotification n;
    n.kind = MessageNotification::Kind::mention;
    n.channelId = mention.channelId;
    n.channelName = channel ? channel->name : QStringLiteral("channel");
    n.messageId = mention.messageId;
    n.preview = preview;
    n.authorName = mention.authorName;
    n.serverId = serverId;
    services_.desktop(n);
  }
}

// ----- the focus summary -----

void ChannelsNotifier::moodChanged(models::Mood previous, models::Mood next) {
  if (previous != models::Mood::deeplyFocused || next == models::Mood::deeplyFocused ||
      !signedIn() || !myUserId()) {
    return;
  }
  qint64 sum = 0;
  for (qint64 count : state().unreadCounts) {
    sum += count;
  }
  if (sum == 0) {
    return;
  }
  const std::int64_t now = services_.scheduler->nowMs();
  if (lastSummaryMs_ && now - *lastSummaryMs_ < kSummaryIntervalMs) {
    return;
  }
  lastSummaryMs_ = now;
  if (services_.toast) {
    services_.toast(QStringLiteral("mark_chat_unread"),
                    QString::number(sum) + QStringLiteral(" unread message") +
                        (sum == 1 ? QString() : QStringLiteral("s")) +
                        QStringLiteral(" while you were focused"),
                    QString(), std::nullopt);
  }
}

}  // namespace marlune
