#pragma once

#include "core/models/chat/chat_models.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

namespace marlune {

// What the message list and the bubble decide about one message, as plain
// functions over its values and the local calendar.

// Whether `message` starts a group (shows avatar and author line): false only
// when an older neighbour exists, has the same author and is at most 5 whole
// minutes (truncated) older.
bool startsMessageGroup(const models::ChatMessage& message, const models::ChatMessage* older);
// The same rule on the messages' epoch milliseconds.
bool startsMessageGroup(const QString& author, qint64 ms, const QString& olderAuthor,
                        qint64 olderMs);
// Year, month and day of both local times are equal.
bool isSameLocalDay(const QDateTime& a, const QDateTime& b);
// The divider's label: "Today", "Yesterday" (the calendar day before `today`,
// so a daylight-saving change in between does not matter) or "3 March 2026".
QString dayDividerLabel(const QDateTime& timestamp, const QDate& today);
// The author line's time: "Today at 08:05", "Yesterday at 23:59" or
// "3/7/2026 09:05" (day and month unpadded), from the local time.
QString formatMessageTime(const QDateTime& timestamp, const QDate& today);
// year × 10000 + month × 100 + day.
int dayStamp(const QDate& date);

// A message's creation time as epoch milliseconds and local calendar day, by
// message id. Local-time conversions ask the C library for the time zone each
// time, which a list of thousands of rows built again on every change cannot
// afford. `retain` drops the messages no longer listed.
class MessageMoments {
 public:
  struct Moment {
    qint64 ms = 0;
    QDate day;
  };
  const Moment& of(const models::ChatMessage& message);
  template <typename Keys>
  void retain(const Keys& keep) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = keep.contains(it.key()) ? std::next(it) : entries_.erase(it);
    }
  }
  void forget(const QString& messageId) { entries_.remove(messageId); }
  qsizetype size() const { return entries_.size(); }

 private:
  QHash<QString, Moment> entries_;
};

// The time texts by message id, each kept while its day stamp is today's;
// a miss with 4000 or more entries empties the cache first.
class MessageTimeTexts {
 public:
  static constexpr qsizetype kLimit = 4000;
  QString text(const QString& messageId, const QDateTime& timestamp, const QDate& today);
  qsizetype size() const { return entries_.size(); }

 private:
  QHash<QString, std::pair<int, QString>> entries_;
};

// A call notice's line: "Call not answered" (the user's own missed call),
// "Missed call from <author>", or "Call ended · <m:ss>"; empty for a normal message.
QString callRowText(const models::ChatMessage& message, bool ownMessage);
// Whole seconds in `content` (0 when it does not parse) as minutes, a colon
// and two-digit seconds: 0:07, 12:30, 75:00.
QString formatCallDuration(const QString& content);

// The body with every mention "@name" wrapped in "**" where the name ends
// (the next character cannot continue a name), so "@bob" is bold in
// "@bob, hi" but "@bobby" is not touched by a mention of bob. Names are
// taken once each, in order of first appearance.
QString applyMentionHighlights(const QString& text, const QList<models::MentionInfo>& mentions);
// The same, cached by message id while the text's hash is unchanged; a miss
// with 2000 or more entries empties the cache first.
class MentionHighlights {
 public:
  static constexpr qsizetype kLimit = 2000;
  QString text(const QString& messageId, const QString& text,
               const QList<models::MentionInfo>& mentions);
  qsizetype size() const { return entries_.size(); }

 private:
  QHash<QString, std::pair<size_t, QString>> entries_;
};

// The second line of a reply preview.
struct ReplyPreviewContent {
  enum class Icon { none, image, attachment };
  QString text;
  Icon icon = Icon::none;
  bool italic = false;
  bool operator==(const ReplyPreviewContent&) const = default;
};
ReplyPreviewContent buildReplyPreviewContent(const QList<models::FileAttachment>& attachments,
                                             const QString& text);

// The reply preview of a message answering `reference`, with the replied
// message when it is loaded.
struct ReplyPreview {
  QString messageId;
  QString authorName;
  ReplyPreviewContent line;
  bool operator==(const ReplyPreview&) const = default;
};
ReplyPreview replyPreviewFor(const models::MessageReference& reference,
                             const std::optional<models::ChatMessage>& replied);

// The link previews a message shows: the first preview of each link, in the
// server's order, at most `limit`.
QList<models::LinkPreviewInfo> keptLinkPreviews(const QList<models::LinkPreviewInfo>& previews,
                                                int limit = 3);
// "youtube", "twitter" or "generic": the card of a preview, by its exact provider.
QString linkPreviewCard(const QString& provider);
// The address of a preview image that may be loaded (http or https with a
// host), else empty.
QString safePreviewImageUrl(const QString& url);
// The host of a link, or the text itself when it does not parse.
QString linkHost(const QString& url);

}  // namespace marlune
