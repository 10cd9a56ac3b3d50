/*
 * Pure functions that turn thread and message models into what the popover and the panel show:
 * labels, rows, filtering, position and error texts. They hold no state, so the same input gives
 * the same result, apart from message times, which follow the local time zone. The row builders go
 * through the same label functions that other callers can use, which keeps the wording alike.
 */
#include "features/chat/state/thread_view_rules.h"

#include "core/services/api/grpc_error.h"
#include "core/utils/log.h"

#include <algorithm>

namespace marlune {

QString threadDisplayName(const QString& name) {
  return name.isEmpty() ? QStringLiteral("Thread") : name;
}

QString threadMessageCountLabel(qint64 count) {
  return count == 1 ? QStringLiteral("1 message")
                    : QString::number(count) + QStringLiteral(" messages");
}

QList<models::ThreadInfo> filterThreadsByName(const QList<models::ThreadInfo>& threads,
                                              const QString& query) {
  if (query.isEmpty()) {
    return threads;
  }
  const QString needle = query.toLower();
  QList<models::ThreadInfo> out;
  for (const auto& t : threads) {
    if (t.name.toLower().contains(needle)) out.append(t);
  }
  return out;
}

// The order decides when several conditions hold. An error shows only when there is nothing to
// list, so a failed reload with threads still at hand gives the list. An error also comes before
// noMatch, and noMatch needs a query and a channel that has threads.
ThreadsPopoverContent threadsPopoverContent(bool isLoading, bool hasError, bool filteredEmpty,
                                            bool channelHasThreads, const QString& query) {
  if (isLoading) return ThreadsPopoverContent::loading;
  if (hasError && filteredEmpty) return ThreadsPopoverContent::error;
  if (filteredEmpty && channelHasThreads && !query.isEmpty()) return ThreadsPopoverContent::noMatch;
  if (filteredEmpty) return ThreadsPopoverContent::noThreads;
  return ThreadsPopoverContent::list;
}

ThreadRow threadRow(const models::ThreadInfo& thread) {
  return {thread.id, threadDisplayName(thread.name), threadMessageCountLabel(thread.messageCount)};
}

ThreadMessageRow threadMessageRow(const models::ChatMessage& message) {
  return {message.id, message.authorName, threadMessageTime(message.timestamp), message.content};
}

QString threadsNoMatchText(const QString& query) {
  return QStringLiteral("No threads match \"") + query + QStringLiteral("\".");
}

// The separators keep neighbouring fields apart: without them name "a1" with count 2 and name "a"
// with count 12 would both read "a12". The order of the threads counts as well, so a reordered
// list gives a different key.
std::optional<QString> threadSignatureFor(const QList<models::ThreadInfo>& threads) {
  if (threads.isEmpty()) {
    return std::nullopt;
  }
  QString key;
  for (const auto& t : threads) {
    key += t.id + QChar(0x0001) + t.name + QChar(0x0001) + QString::number(t.messageCount) +
           QChar(0x0002);
  }
  return key;
}

QPointF threadsPopoverPosition(const QRectF& anchor, const QSizeF& screen) {
  // The inner max keeps the upper bound from falling below 8 on a small screen, and the outer one
  // holds the left or top margin.
  const auto clampTo = [](qreal value, qreal upper) {
    return std::max<qreal>(8, std::min(value, std::max<qreal>(8, upper)));
  };
  // 368 is the width of 360 plus the margin of 8, and 488 is 480 plus 8. On a screen 1000 wide, an
  // anchor ending at 1000 asks for 640 and gets 632.
  return {clampTo(anchor.right() - kThreadsPopoverWidth, screen.width() - 368),
          clampTo(anchor.bottom() + 4, screen.height() - 488)};
}

QString threadMessageTime(const QDateTime& timestamp) {
  return timestamp.toLocalTime().toString(QStringLiteral("HH:mm"));
}

bool threadPanelMaySend(const std::optional<models::ChannelInfo>& channel) {
  return channel && channel->type != QLatin1String("dm") && channel->serverId.has_value();
}

// Rethrows to get at the error's type, so the pointer must not be null.
QString threadSendFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const api::GrpcError& e) {
    const QString message = QString::fromStdString(e.message());
    return message.isEmpty() ? QStringLiteral("Failed to send message") : message;
  } catch (...) {
    return QStringLiteral("Failed to send message: ") + errorText(std::current_exception());
  }
}

}  // namespace marlune
