#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/chat/chat_models.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <exception>
#include <optional>

namespace marlune {

// One thread in the popover's list or under its parent message.
struct ThreadRow {
  Q_GADGET
  Q_PROPERTY(QString threadId MEMBER threadId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString countLabel MEMBER countLabel CONSTANT)
 public:
  QString threadId;
  QString name;  // "Thread" when unnamed
  QString countLabel;

  QString key() const { return threadId; }
  bool operator==(const ThreadRow&) const = default;
};
ThreadRow threadRow(const models::ThreadInfo& thread);

// One message of the open thread in the panel.
struct ThreadMessageRow {
  Q_GADGET
  Q_PROPERTY(QString messageId MEMBER messageId CONSTANT)
  Q_PROPERTY(QString authorName MEMBER authorName CONSTANT)
  Q_PROPERTY(QString time MEMBER time CONSTANT)
  Q_PROPERTY(QString content MEMBER content CONSTANT)
 public:
  QString messageId;
  QString authorName;
  QString time;
  QString content;

  QString key() const { return messageId; }
  bool operator==(const ThreadMessageRow&) const = default;
};
ThreadMessageRow threadMessageRow(const models::ChatMessage& message);

// A thread's name as the lists show it: "Thread" when it has none.
QString threadDisplayName(const QString& name);
// "1 message", else the count and " messages" ("0 messages").
QString threadMessageCountLabel(qint64 count);

// The threads whose lower-cased name holds the lower-cased query, untrimmed;
// all of them, in order, for an empty query.
QList<models::ThreadInfo> filterThreadsByName(const QList<models::ThreadInfo>& threads,
                                              const QString& query);

// What the threads popover shows, in this order of tests.
enum class ThreadsPopoverContent { loading, error, noMatch, noThreads, list };
ThreadsPopoverContent threadsPopoverContent(bool isLoading, bool hasError, bool filteredEmpty,
                                            bool channelHasThreads, const QString& query);
// "No threads match \"query\"."
QString threadsNoMatchText(const QString& query);

// The change key of a parent's threads: per thread its id, U+0001, name,
// U+0001, message count, U+0002; none without threads.
std::optional<QString> threadSignatureFor(const QList<models::ThreadInfo>& threads);

// The popover's top-left: under the anchor's right edge, kept 8 inside the
// screen (pinned at 8 when the screen is too small for it).
inline constexpr qreal kThreadsPopoverWidth = 360;
inline constexpr qreal kThreadsPopoverHeight = 480;
QPointF threadsPopoverPosition(const QRectF& anchor, const QSizeF& screen);

// The thread panel's message time: local hour and minute, "HH:mm".
QString threadMessageTime(const QDateTime& timestamp);

// Whether the thread panel may send into the channel: only a channel the
// communities state holds as a server channel (a direct message, or one it
// does not know, could be a direct message and would go out in plain).
bool threadPanelMaySend(const std::optional<models::ChannelInfo>& channel);

// The snack after a failed send: the status message, or "Failed to send
// message" without one; for any other error "Failed to send message: " + it.
QString threadSendFailureText(const std::exception_ptr& error);

}  // namespace marlune
