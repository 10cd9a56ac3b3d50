/*
 * Decides how a message is grouped, dated, worded and previewed, from plain values passed in. Most
 * functions are stateless; three small caches keyed by message id spare repeated work for times,
 * time texts and mention highlighting. The two text caches store a stamp or hash beside each text
 * and recompute when it differs, while the moments cache keeps its first answer until the entry is
 * dropped. A reply preview picks its text first and then hands it, with the attachments, to the
 * function that chooses wording and icon.
 */
#include "features/chat/rules/message_rules.h"

#include "core/utils/safe_url.h"

#include <QLocale>
#include <QSet>

namespace marlune {

bool startsMessageGroup(const models::ChatMessage& message, const models::ChatMessage* older) {
  // Settled before either timestamp is converted, and the null check must come first because the
  // author is read through the pointer.
  if (older == nullptr || older->authorId != message.authorId) {
    return true;
  }
  return startsMessageGroup(message.authorId, message.timestamp.toMSecsSinceEpoch(),
                            older->authorId, older->timestamp.toMSecsSinceEpoch());
}

bool startsMessageGroup(const QString& author, qint64 ms, const QString& olderAuthor,
                        qint64 olderMs) {
  if (olderAuthor != author) {
    return true;
  }
  // A gap of 5 min 59 s is 359,000 ms and divides to 5, so the group goes on; 360,000 ms gives 6
  // and starts a new one. A negative gap never starts a group.
  const qint64 minutes = (ms - olderMs) / 60'000;  // truncated toward zero
  return minutes > 5;
}

// The moment is computed on the first request for an id and returned unchanged until retain or
// forget drops it. The reference points into the hash, so use it before another call inserts or
// removes entries.
const MessageMoments::Moment& MessageMoments::of(const models::ChatMessage& message) {
  auto found = entries_.find(message.id);
  if (found == entries_.end()) {
    found = entries_.insert(message.id, {message.timestamp.toMSecsSinceEpoch(),
                                         message.timestamp.toLocalTime().date()});
  }
  return *found;
}

bool isSameLocalDay(const QDateTime& a, const QDateTime& b) {
  return a.toLocalTime().date() == b.toLocalTime().date();
}

QString dayDividerLabel(const QDateTime& timestamp, const QDate& today) {
  const QDate day = timestamp.toLocalTime().date();
  if (day == today) {
    return QStringLiteral("Today");
  }
  if (day == today.addDays(-1)) {
    return QStringLiteral("Yesterday");
  }
  // Month names are English whatever the system's locale, in keeping with the fixed English words
  // above.
  return QLocale(QLocale::English).toString(day, QStringLiteral("d MMMM yyyy"));
}

QString formatMessageTime(const QDateTime& timestamp, const QDate& today) {
  const QDateTime local = timestamp.toLocalTime();
  const QString clock = local.time().toString(QStringLiteral("HH:mm"));
  const QDate day = local.date();
  if (day == today) {
    return QStringLiteral("Today at ") + clock;
  }
  if (day == today.addDays(-1)) {
    return QStringLiteral("Yesterday at ") + clock;
  }
  return QStringLiteral("%1/%2/%3 %4").arg(day.day()).arg(day.month()).arg(day.year()).arg(clock);
}

int dayStamp(const QDate& date) {
  // 3 March 2026 gives 20260303. Month and day each fit in two digits, so different days get
  // different stamps.
  return date.year() * 10000 + date.month() * 100 + date.day();
}

QString MessageTimeTexts::text(const QString& messageId, const QDateTime& timestamp,
                               const QDate& today) {
  const int stamp = dayStamp(today);
  const auto found = entries_.constFind(messageId);
  // The stamp is that of today, not of the message, because "Today" and "Yesterday" go stale at
  // midnight. After the day changes, each entry misses once and is overwritten under the same id.
  if (found != entries_.cend() && found->first == stamp) {
    return found->second;
  }
  if (entries_.size() >= kLimit) {
    entries_.clear();
  }
  QString text = formatMessageTime(timestamp, today);
  entries_.insert(messageId, {stamp, text});
  return text;
}

QString formatCallDuration(const QString& content) {
  bool ok = false;
  qint64 seconds = content.trimmed().toLongLong(&ok);
  // Text that is not a number and negative values both count as zero, so the remainder below is
  // never negative.
  if (!ok || seconds < 0) {
    seconds = 0;
  }
  // Minutes are not carried into hours: 3605 seconds gives 60 and 5, shown as "60:05".
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString callRowText(const models::ChatMessage& message, bool ownMessage) {
  switch (message.messageType) {
    case models::ChatMessageType::callMissed:
      return ownMessage ? QStringLiteral("Call not answered")
                        : QStringLiteral("Missed call from ") + message.authorName;
    case models::ChatMessageType::callEnded:
      return QStringLiteral("Call ended · ") + formatCallDuration(message.content);
    case models::ChatMessageType::normal:
      break;
  }
  return {};
}

namespace {

// A character that may continue a user name.
bool continuesName(QChar c) {
  // Marks count too, so a letter followed by a combining accent is not taken for the end of a
  // name.
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

}  // namespace

QString applyMentionHighlights(const QString& text, const QList<models::MentionInfo>& mentions) {
  QStringList names;
  QSet<QString> seen;
  for (const auto& m : mentions) {
    // An empty name would make the search text a bare "@" and match every one. A repeated name
    // would be wrapped again on its second pass, turning "**@bob**" into "****@bob****".
    if (!m.username.isEmpty() && !seen.contains(m.username)) {
      seen.insert(m.username);
      names << m.username;
    }
  }
  QString out = text;
  // Each name makes a full pass over the result of the previous one. For bob, "@bob, hi @bobby"
  // matches at 0, where the comma ends the name, and at 9, where "b" continues it; the result is
  // "**@bob**, hi @bobby".
  for (const QString& name : names) {
    const QString needle = QLatin1Char('@') + name;
    QString next;
    next.reserve(out.size() + 8);
    qsizetype from = 0;
    for (;;) {
      const qsizetype at = out.indexOf(needle, from);
      if (at < 0) {
        break;
      }
      const qsizetype end = at + needle.size();
      next += QStringView(out).mid(from, at - from);
      if (end < out.size() && continuesName(out.at(end))) {
        next += needle;  // a longer name that only begins with this one
      } else {
        next += QStringLiteral("**") + needle + QStringLiteral("**");
      }
      // Both branches have already copied the match, so the search resumes behind it and no text
      // is lost or seen twice.
      from = end;
    }
    next += QStringView(out).mid(from);
    out = std::move(next);
  }
  return out;
}

QString MentionHighlights::text(const QString& messageId, const QString& text,
                                const QList<models::MentionInfo>& mentions) {
  const size_t hash = qHash(text);
  const auto found = entries_.constFind(messageId);
  // An edited message keeps its id but its text hashes differently, so the old highlighting is not
  // reused.
  if (found != entries_.cend() && found->first == hash) {
    return found->second;
  }
  if (entries_.size() >= kLimit) {
    entries_.clear();
  }
  QString result = applyMentionHighlights(text, mentions);
  entries_.insert(messageId, {hash, result});
  return result;
}

ReplyPreviewContent buildReplyPreviewContent(const QList<models::FileAttachment>& attachments,
                                             const QString& text) {
  using Icon = ReplyPreviewContent::Icon;
  // Text wins over attachments, which are then not mentioned at all.
  if (!text.isEmpty()) {
    return {text, Icon::none, false};
  }
  if (attachments.isEmpty()) {
    return {QStringLiteral("Original message"), Icon::none, true};
  }
  // Starting from true is sound only because the empty list has already returned.
  bool allImages = true;
  for (const auto& a : attachments) {
    allImages = allImages && a.contentType.startsWith(QLatin1String("image/"));
  }
  const auto count = attachments.size();
  if (allImages) {
    return {
        count >= 2 ? QStringLiteral("%1 images").arg(count) : QStringLiteral("Click to see image"),
        Icon::image, true};
  }
  if (count >= 2) {
    return {QStringLiteral("%1 attachments").arg(count), Icon::attachment, true};
  }
  // Exactly one attachment is left at this point, and it is not an image.
  const QString name = attachments.front().filename;
  return {name.isEmpty() ? QStringLiteral("Attachment") : name, Icon::attachment, true};
}

ReplyPreview replyPreviewFor(const models::MessageReference& reference,
                             const std::optional<models::ChatMessage>& replied) {
  ReplyPreview preview;
  preview.messageId = reference.messageId;
  // Name and text fall back to the reference separately, when the replied message is absent or
  // that field is empty. A loaded message with only an image therefore shows the reference's text
  // if there is some, else the image wording.
  preview.authorName =
      replied && !replied->authorName.isEmpty() ? replied->authorName : reference.authorName;
  const QString text =
      replied && !replied->content.isEmpty() ? replied->content : reference.content;
  preview.line = buildReplyPreviewContent(
      replied ? replied->attachments : QList<models::FileAttachment>{}, text);
  return preview;
}

QList<models::LinkPreviewInfo> keptLinkPreviews(const QList<models::LinkPreviewInfo>& previews,
                                                int limit) {
  QList<models::LinkPreviewInfo> kept;
  QSet<QString> seen;
  for (const auto& p : previews) {
    // Checked against what was kept, so duplicates use up no places: links a, a, b, c with a limit
    // of 3 give a, b, c. A limit of zero gives an empty list.
    if (kept.size() >= limit) {
      break;
    }
    if (seen.contains(p.url)) {
      continue;
    }
    seen.insert(p.url);
    kept << p;
  }
  return kept;
}

QString linkPreviewCard(const QString& provider) {
  if (provider == QLatin1String("youtube")) {
    return QStringLiteral("youtube");
  }
  if (provider == QLatin1String("twitter")) {
    return QStringLiteral("twitter");
  }
  return QStringLiteral("generic");
}

QString safePreviewImageUrl(const QString& url) {
  const auto parsed = parseSafeHttpUrl(url);
  // The parsed address is written out again rather than the input being passed through.
  return parsed ? parsed->toString() : QString();
}

QString linkHost(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // Text such as "example.com/x" parses as a relative path without a host, so it is returned as it
  // stands.
  if (!parsed.isValid() || parsed.host().isEmpty()) {
    return url;
  }
  return parsed.host();
}

}  // namespace marlune
