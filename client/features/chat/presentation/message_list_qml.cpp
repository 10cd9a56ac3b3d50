/*
 * Turns the loaded messages of one channel into the rows its view draws, and keeps those rows
 * current. A change in the chat state, the user, friends, pins, emoji or avatars ends in
 * refresh(), which gathers the inputs and asks the builder for an edit of the previous rows, or
 * for a whole build when no edit fits. An edit is relative to the list the builder saw last, so
 * whatever makes the shown rows differ from it must make the builder forget first. Scrolling and
 * jumps work on the same notifier: they load older pages, and the new rows come back through the
 * subscription.
 */
#include "features/chat/presentation/message_list_qml.h"

#include "core/async/task.h"
#include "core/providers/desktop/notification_requests.h"
#include "core/providers/desktop/theme_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/emoji/custom_emoji.h"
#include "features/chat/presentation/attachment_views_qml.h"
#include "features/chat/state/chat_identity.h"
#include "features/chat/state/chat_state.h"
#include "features/chat/state/pin_state.h"
#include "features/friends/state/friends_providers.h"
#include "features/friends/state/friends_state.h"
#include "features/servers/state/emoji_state.h"

#include <QTimer>
#include <QVariantMap>

namespace marlune {

// refresh() reads this clock once per build, so the rows of one build agree on which day is today.
const state::Provider<ChatViewClock> chatViewClockProvider(
    QStringLiteral("chatViewClock"), [](state::Ref&) { return std::make_unique<ChatViewClock>(); });

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added; a value outside
// the enum falls through to "normal".
QString kindName(models::ChatMessageType type) {
  switch (type) {
    case models::ChatMessageType::callMissed:
      return QStringLiteral("callMissed");
    case models::ChatMessageType::callEnded:
      return QStringLiteral("callEnded");
    case models::ChatMessageType::normal:
      break;
  }
  return QStringLiteral("normal");
}

QString statusName(models::MessageStatus status) {
  switch (status) {
    case models::MessageStatus::sending:
      return QStringLiteral("sending");
    case models::MessageStatus::failed:
      return QStringLiteral("failed");
    case models::MessageStatus::sent:
      break;
  }
  return QStringLiteral("sent");
}

QString iconName(ReplyPreviewContent::Icon icon) {
  switch (icon) {
    case ReplyPreviewContent::Icon::image:
      return QStringLiteral("image");
    case ReplyPreviewContent::Icon::attachment:
      return QStringLiteral("attachment");
    case ReplyPreviewContent::Icon::none:
      break;
  }
  return {};
}

QVariantList attachmentsForView(const QList<models::FileAttachment>& attachments) {
  QVariantList out;
  for (const auto& a : attachments) {
    out << QVariant::fromValue(AttachmentInfo::from(a));
  }
  return out;
}

// The view gets just what keptLinkPreviews returns, so a position here need not be the position in
// the message's own list.
QVariantList previewsForView(const QList<models::LinkPreviewInfo>& previews) {
  QVariantList out;
  for (const auto& p : keptLinkPreviews(previews)) {
    out << QVariantMap{{QStringLiteral("url"), p.url},
                       {QStringLiteral("title"), p.title},
                       {QStringLiteral("description"), p.description},
                       {QStringLiteral("imageUrl"), safePreviewImageUrl(p.imageUrl)},
                       {QStringLiteral("faviconUrl"), safePreviewImageUrl(p.faviconUrl)},
                       {QStringLiteral("siteName"), p.siteName},
                       {QStringLiteral("provider"), linkPreviewCard(p.provider)},
                       {QStringLiteral("host"), linkHost(p.url)}};
  }
  return out;
}

// The size test comes first because the loop indexes `b` by the length of `a`.
template <typename T, typename Same>
bool sameList(const QList<T>& a, const QList<T>& b, Same same) {
  if (a.size() != b.size()) {
    return false;
  }
  // Implicitly shared copies point at the same data, so an untouched list is settled here without
  // reading its elements; two empty lists also end early.
  if (a.constData() == b.constData()) {
    return true;
  }
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

// Texts of a message copied along with the list share their data: the same
// data and size are the same text without reading it.
bool sameText(const QString& a, const QString& b) {
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Whether `a` and `b` read the same as rows: every field a row takes from its message.
bool sameRowSource(const models::ChatMessage& a, const models::ChatMessage& b) {
  // Two absent references are equal, one absent and one present differ, and the fields are read
  // when both exist.
  const auto sameReference = [](const std::optional<models::MessageReference>& x,
                                const std::optional<models::MessageReference>& y) {
    if (!x || !y) {
      return x.has_value() == y.has_value();
    }
    return x->messageId == y->messageId && x->authorId == y->authorId &&
           x->authorName == y->authorName && x->content == y->content;
  };
  const auto sameAttachment = [](const models::FileAttachment& x, const models::FileAttachment& y) {
    return x.fileId == y.fileId && x.filename == y.filename && x.fileUrl == y.fileUrl &&
           x.fileSize == y.fileSize && x.contentType == y.contentType &&
           x.isEncrypted == y.isEncrypted && x.nonce == y.nonce && x.keyVersion == y.keyVersion;
  };
  const auto samePreview = [](const models::LinkPreviewInfo& x, const models::LinkPreviewInfo& y) {
    return x.url == y.url && x.title == y.title && x.description == y.description &&
           x.imageUrl == y.imageUrl && x.faviconUrl == y.faviconUrl && x.siteName == y.siteName &&
           x.provider == y.provider;
  };
  const auto sameMention = [](const models::MentionInfo& x, const models::MentionInfo& y) {
    return x.userId == y.userId && x.username == y.username && x.startIndex == y.startIndex &&
           x.length == y.length;
  };
  // The builder reuses a row on the strength of this test. A message field newly read by row() has
  // to be compared here too, or a change of that field alone leaves the old row on screen.
  return sameText(a.id, b.id) && sameText(a.authorId, b.authorId) &&
         sameText(a.authorName, b.authorName) && sameText(a.content, b.content) &&
         a.timestamp == b.timestamp && a.messageType == b.messageType && a.isEdited == b.isEdited &&
         a.isDeleted == b.isDeleted && a.status == b.status &&
         sameText(a.clientRequestId, b.clientRequestId) && sameText(a.threadId, b.threadId) &&
         sameReference(a.replyTo, b.replyTo) && sameList(a.mentions, b.mentions, sameMention) &&
         sameList(a.attachments, b.attachments, sameAttachment) &&
         sameList(a.linkPreviews, b.linkPreviews, samePreview);
}

// The messages' indices by id, built in `index` on the first call.
std::function<const QHash<QString, qsizetype>&()> lazyIndex(
    const QList<models::ChatMessage>& messages, std::optional<QHash<QString, qsizetype>>& index) {
  // The closure holds references to the caller's list and hash, so it must not outlive the build
  // that made it.
  return [&messages, &index]() -> const QHash<QString, qsizetype>& {
    if (!index) {
      index.emplace();
      index->reserve(messages.size());
      for (qsizetype i = 0; i < messages.size(); ++i) {
        // If an id occurs twice, the later index, that of the older message, replaces the first.
        index->insert(messages[i].id, i);
      }
    }
    return *index;
  };
}

}  // namespace

// ----- rows -----

QList<MessageListRow> MessageRowBuilder::rows(const QList<models::ChatMessage>& messages,
                                              const MessageRowInputs& inputs) {
  // Message indices by id, made only when a reply or a new row asks.
  std::optional<QHash<QString, qsizetype>> index;
  const Index byId = lazyIndex(messages, index);
  // Day labels and time texts depend on today, so after midnight no earlier row may be reused. On
  // the first build the stored date is null and this clears an empty hash.
  if (inputs.today != builtFor_) {
    built_.clear();
    builtFor_ = inputs.today;
  }
  // Rows listed in this build get the new number; an entry still carrying a lower one belongs to a
  // message that is gone.
  ++build_;
  bool made = false;
  QList<MessageListRow> out;
  out.reserve(messages.size());
  for (qsizetype i = 0; i < messages.size(); ++i) {
    const models::ChatMessage& m = messages[i];
    // The newest message comes first, so the older neighbour is at i + 1 and the last message has
    // none.
    const models::ChatMessage* older = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
    auto found = built_.find(m.id);
    // Group start and day divider depend on the older neighbour's author and time, so those two
    // are compared along with the message itself, as is whether a neighbour exists. Other changes
    // of the neighbour leave this row as it is.
    const bool same = found != built_.end() && sameRowSource(found->message, m) &&
                      found->older.has_value() == (older != nullptr) &&
                      (!older || (found->older->first == older->authorId &&
                                  found->older->second == older->timestamp));
    if (!same) {
      ++made_;
      made = true;
      Built b{m, older ? std::optional(std::pair(older->authorId, older->timestamp)) : std::nullopt,
              MessageListRow(row(messages, i, inputs, byId)), build_};
      found = built_.insert(m.id, std::move(b));
    } else {
      found->build = build_;
      if (m.replyTo) {
        // The replied message may have been loaded, changed or gone meanwhile.
        MessageRowFacts facts = found->row.facts();
        // The facts are a copy, because rows share theirs and may not change them. If the preview
        // is unchanged the copy is dropped and the row keeps its pointer, which lets a later row
        // comparison end without reading fields.
        if (setReply(facts, m, messages, byId)) {
          found->row = MessageListRow(std::move(facts));
        }
      }
    }
    out << found->row;
  }
  // Rows, bodies and moments of messages no longer listed go.
  if (built_.size() > messages.size()) {
    for (auto it = built_.begin(); it != built_.end();) {
      if (it->build == build_) {
        ++it;
        continue;
      }
      // The key lives in the hash entry, so the two caches are told before erase() destroys it.
      bodies_.forget(it.key());
      moments_.forget(it.key());
      it = built_.erase(it);
    }
  }
  // forgetRows() empties the built rows but keeps bodies and moments, so a message that left in
  // between is missed by the sweep above. Comparing the sizes finds such entries, and retain()
  // drops those without a built row.
  if (made && (bodies_.size() > built_.size() || moments_.size() > built_.size())) {
    bodies_.retain(built_);
    moments_.retain(built_);
  }
  // This shares the list's data instead of copying the messages, and becomes the base for the next
  // edit().
  last_ = messages;
  return out;
}

MessageListRow MessageRowBuilder::make(const QList<models::ChatMessage>& messages, qsizetype i,
                                       const MessageRowInputs& inputs, const Index& byId) {
  const models::ChatMessage& m = messages[i];
  const models::ChatMessage* older = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
  // Unlike rows(), this does not test for reuse: the caller has already decided that the row must
  // be made. It is stamped with the current build number, so that number has to be raised
  // beforehand.
  ++made_;
  Built b{m, older ? std::optional(std::pair(older->authorId, older->timestamp)) : std::nullopt,
          MessageListRow(row(messages, i, inputs, byId)), build_};
  return built_.insert(m.id, std::move(b))->row;
}

std::optional<MessageRowEdit> MessageRowBuilder::edit(const QList<models::ChatMessage>& messages,
                                                      const MessageRowInputs& inputs) {
  // Rows put in or gone at the ends, and kept rows changed, beyond which a
  // whole build is as cheap.
  constexpr qsizetype kEnds = 64;
  constexpr qsizetype kChanged = 8;
  // There is nothing to edit before a first build, after a forget, or when the day has changed,
  // since then the kept rows are stale as well.
  if (!last_ || inputs.today != builtFor_) {
    return std::nullopt;
  }
  // This refers into last_, so last_ may be replaced only at the very end, after the old messages
  // have been read for the last time.
  const QList<models::ChatMessage>& last = *last_;
  MessageRowEdit edit;
  // Same data means same messages: the edit stays empty and the model has nothing to do, for
  // instance when just the loading flag changed in a state that still shares its list.
  if (messages.isSharedWith(last)) {
    return edit;
  }
  const qsizetype n = last.size();
  const qsizetype m = messages.size();
  // Lining up the lists needs a first message on both sides.
  if (n == 0 || m == 0) {
    return std::nullopt;
  }
  // last[lastFrom + t] is messages[from + t] for t < kept.
  qsizetype from = -1;
  qsizetype lastFrom = 0;
  // Looks for the old newest message among the new ones. With 50 before and 50 now, and last[0]
  // found at messages[2], two arrived, 48 were kept and the two oldest went.
  for (qsizetype a = 0; a < std::min(m, kEnds) && from < 0; ++a) {
    if (sameText(messages[a].id, last[0].id) && m - a <= n && n - (m - a) <= kEnds) {
      from = a;  // a arrived before, the oldest n - (m - a) went
    }
  }
  // The opposite shift: messages[0] is looked for further down the old list. With 50 before and 60
  // now, and messages[0] equal to last[5], five newest went, 45 were kept and 15 older ones were
  // added.
  for (qsizetype g = 1; g < std::min(n, kEnds) && from < 0; ++g) {
    if (sameText(messages[0].id, last[g].id) && m >= n - g && m - (n - g) <= kEnds) {
      from = 0;  // g went before, m - (n - g) came after
      lastFrom = g;
    }
  }
  // Growth from 50 to 100 with the same newest message adds 50 at the old end and passes; a page
  // of more than 64 is left to a whole build.
  if (from < 0 && sameText(messages[0].id, last[0].id) && m >= n && m - n <= kEnds) {
    from = 0;  // an older page
  }
  if (from < 0) {
    return std::nullopt;
  }
  // At most one of the two offsets is above zero, so the kept messages form a single unbroken run
  // in both lists.
  const qsizetype kept = std::min(n - lastFrom, m - from);
  QList<qsizetype> changed;  // indices into messages
  for (qsizetype t = 0; t < kept; ++t) {
    const models::ChatMessage& was = last[lastFrom + t];
    const models::ChatMessage& is = messages[from + t];
    if (sameRowSource(was, is)) {
      continue;
    }
    // The alignment was a guess from one id. A different id inside the run means something was
    // inserted or removed in the middle, so the guess fails. Eight changed rows are accepted; the
    // ninth ends the attempt.
    if (!sameText(was.id, is.id) || changed.size() == kChanged) {
      return std::nullopt;
    }
    changed << from + t;
    // The moment cached under this id belongs to the old time, and both this row and its newer
    // neighbour would be grouped and dated by it.
    if (was.timestamp != is.timestamp) {
      moments_.forget(is.id);
    }
  }
  // The ids that went and came; one in both is a move, left to a whole build.
  QSet<QString> touched;
  // Whatever went or came sits before the kept run if its offset is above zero, and otherwise
  // right after it. For two arrivals and two trimmed in a list of 50, goneAt is 48 with a count of
  // 2, and addedAt is 0 with a count of 2.
  const qsizetype goneAt = lastFrom > 0 ? 0 : kept;
  const qsizetype goneCount = n - kept;
  const qsizetype addedAt = from > 0 ? 0 : kept;
  const qsizetype addedCount = m - kept;
  for (qsizetype g = goneAt; g < goneAt + goneCount; ++g) {
    touched.insert(last[g].id);
  }
  for (qsizetype a = addedAt; a < addedAt + addedCount; ++a) {
    if (touched.contains(messages[a].id)) {
      return std::nullopt;
    }
  }
  // A loop of its own, because during the check above the set must hold nothing but ids that went.
  for (qsizetype a = addedAt; a < addedAt + addedCount; ++a) {
    touched.insert(messages[a].id);
  }
  for (const qsizetype c : std::as_const(changed)) {
    touched.insert(messages[c].id);
  }

  // Rows made again besides the changed ones: the oldest kept row when its
  // older neighbour went or came, the newer neighbour of a changed row whose
  // author or time changed, and replies to a message touched.
  QSet<qsizetype> again(changed.cbegin(), changed.cend());
  const qsizetype oldestKept = from + kept - 1;
  // When two oldest messages are trimmed after two arrivals in a list of 50, the row at 49 becomes
  // the last. It has no older neighbour any more, so it now needs a day divider and starts a
  // group.
  if (kept > 0 && ((goneCount > 0 && goneAt == kept) || (addedCount > 0 && addedAt == kept))) {
    again.insert(oldestKept);
  }
  for (const qsizetype c : std::as_const(changed)) {
    // Translates an index in the new list back into the old one.
    const models::ChatMessage& was = last[c - from + lastFrom];
    // At c == from the newer neighbour is an added row, which is made below anyway, or does not
    // exist.
    if (c > from &&
        (!sameText(was.authorId, messages[c].authorId) || was.timestamp != messages[c].timestamp)) {
      again.insert(c - 1);
    }
  }
  for (qsizetype t = 0; t < kept; ++t) {
    const models::ChatMessage& is = messages[from + t];
    // A reply shows text of another message, so its own fields can be equal while its preview is
    // out of date.
    if (is.replyTo && touched.contains(is.replyTo->messageId)) {
      again.insert(from + t);
    }
  }

  std::optional<QHash<QString, qsizetype>> index;
  const Index byId = lazyIndex(messages, index);
  // No return of "no edit" follows from here on. The builder now changes its own state, so the
  // caller has to apply the edit it gets, or the next one will not match the shown rows.
  ++build_;
  for (qsizetype g = goneAt; g < goneAt + goneCount; ++g) {
    built_.remove(last[g].id);
    bodies_.forget(last[g].id);
    moments_.forget(last[g].id);
  }
  edit.goneAt = goneAt;
  edit.goneCount = goneCount;
  edit.addedAt = addedAt;
  edit.added.reserve(addedCount);
  for (qsizetype a = addedAt; a < addedAt + addedCount; ++a) {
    // Built in message order, so the rows can go in at addedAt as one block.
    edit.added << make(messages, a, inputs, byId);
  }
  // The set has removed rows picked for more than one reason, but it has no order; sorting lists
  // the changes from newest to oldest.
  QList<qsizetype> order(again.cbegin(), again.cend());
  std::sort(order.begin(), order.end());
  for (const qsizetype i : std::as_const(order)) {
    edit.changed.append({i, make(messages, i, inputs, byId)});
  }
  last_ = messages;
  return edit;
}

bool MessageRowBuilder::setReply(MessageRowFacts& r, const models::ChatMessage& m,
                                 const QList<models::ChatMessage>& messages, const Index& byId) {
  // rows() calls this for reused rows too, after checking nothing but replyTo, so deleted messages
  // and call rows have to be turned away here as well.
  if (m.isDeleted || m.messageType != models::ChatMessageType::normal || !m.replyTo) {
    return false;
  }
  // The first call of byId builds the index, so a list without replies to preview does not pay for
  // it.
  const auto found = byId().constFind(m.replyTo->messageId);
  // A replied message that is not loaded leaves this empty, and the preview then has just the
  // reference stored in the reply to go by.
  const std::optional<models::ChatMessage> replied =
      found != byId().cend() ? std::optional(messages[*found]) : std::nullopt;
  const ReplyPreview preview = replyPreviewFor(*m.replyTo, replied);
  const QString icon = iconName(preview.line.icon);
  // A new row has hasReply false and so gets past this test; a reused row with the same preview
  // reports no change and stays shared.
  if (r.hasReply && r.replyMessageId == preview.messageId &&
      r.replyAuthorName == preview.authorName && r.replyText == preview.line.text &&
      r.replyIcon == icon && r.replyItalic == preview.line.italic) {
    return false;
  }
  r.hasReply = true;
  r.replyMessageId = preview.messageId;
  r.replyAuthorName = preview.authorName;
  r.replyText = preview.line.text;
  r.replyIcon = icon;
  r.replyItalic = preview.line.italic;
  return true;
}

MessageRowFacts MessageRowBuilder::row(const QList<models::ChatMessage>& messages, qsizetype i,
                                       const MessageRowInputs& in, const Index& byId) {
  const models::ChatMessage& m = messages[i];
  const models::ChatMessage* older = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
  MessageRowFacts r;
  r.messageId = m.id;
  r.authorId = m.authorId;
  r.storedAuthorName = m.authorName;
  // Falls back to the name stored in the message both when no resolver was given and when the
  // resolver does not know the author.
  r.authorName =
      (in.displayName ? in.displayName(m.authorId) : std::nullopt).value_or(m.authorName);
  r.avatarUrl = in.avatarUrl ? in.avatarUrl(m.authorId) : QString();
  r.content = m.content;
  r.kind = kindName(m.messageType);
  // Without a signed-in user no message counts as own, and since moderates is then false as well,
  // none may be edited.
  r.own = in.currentUserId && *in.currentUserId == m.authorId;
  r.mayEdit = r.own || in.moderates;
  r.callText = callRowText(m, r.own);
  const MessageMoments::Moment now = moments_.of(m);
  const std::optional<MessageMoments::Moment> before =
      older ? std::optional(moments_.of(*older)) : std::nullopt;
  r.groupStart = !before || startsMessageGroup(m.authorId, now.ms, older->authorId, before->ms);
  // The calendar day decides, not the distance: 23:59 followed by 00:01 gets a divider although
  // two minutes lie between them. The oldest loaded message gets one too.
  r.dayDivider = !before || before->day != now.day;
  r.dayLabel = r.dayDivider ? dayDividerLabel(m.timestamp, in.today) : QString();
  r.timeText = times_.text(m.id, m.timestamp, in.today);
  r.pinned = in.pinned && in.pinned(m.id);
  r.isEdited = m.isEdited;
  r.isDeleted = m.isDeleted;
  r.status = statusName(m.status);
  r.clientRequestId = m.clientRequestId;
  r.threadId = m.threadId;
  if (m.isDeleted || m.messageType != models::ChatMessageType::normal) {
    return r;  // drawn without body, reply, previews or attachments
  }
  r.jumbo = isJumboEmojiMessage(m.content);
  if (r.jumbo) {
    // Drawn as it is, pictures for the known tokens; no Markdown, no mentions.
    const FindEmoji find = in.findEmoji ? in.findEmoji : FindEmoji([](const QString&) {
      return std::optional<models::CustomEmojiInfo>();
    });
    // refresh() hands these ids to the emoji notifier's resolve queue; a later change of the emoji
    // state makes the constructor's listener rebuild the rows.
    const auto missing = [&in](const QStringList& ids) {
      if (in.missingEmoji) {
        in.missingEmoji(ids);
      }
    };
    for (const EmojiSpan& span : buildEmojiSpans(m.content, find, missing)) {
      r.jumboSpans << QVariantMap{{QStringLiteral("isImage"), span.isImage},
                                  {QStringLiteral("text"), span.text},
                                  {QStringLiteral("imageUrl"), span.imageUrl},
                                  {QStringLiteral("tooltip"), span.tooltip}};
    }
  }
  QString text = in.findEmoji ? replaceCustomEmoji(m.content, in.findEmoji) : m.content;
  if (!m.mentions.isEmpty()) {
    text = mentions_.text(m.id, text, m.mentions);
  }
  if (!r.jumbo) {
    // The entry is a reference into the cache, so its lists are copied into the row straight away.
    const MessageBodies::Entry& body = bodies_.body(m.id, text, in.emojiUrls);
    r.blocks = body.blocks;
    r.links = body.links;
  }
  setReply(r, m, messages, byId);
  r.attachments = attachmentsForView(m.attachments);
  r.linkPreviews = previewsForView(m.linkPreviews);
  return r;
}

// ----- the controller -----

MessageListController::MessageListController(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  // Without a container there is nothing to listen to: the list stays empty and the density factor
  // stays 1.0.
  if (!container_) {
    return;
  }
  // The reuse test compares messages, not names or ownership, so a new user or friend list would
  // go unnoticed. The rows must be forgotten before the refresh; the other way round, the old ones
  // would be used again.
  const auto again = [this](const auto&, const auto&) {
    builder_.forgetRows();
    refresh();
  };
  inputs_.push_back(container_->listen(currentUserProvider, again));
  inputs_.push_back(container_->listen(friendsStateProvider, again));
  inputs_.push_back(container_->listen(pinProvider, [this](const PinState& a, const PinState& b) {
    // Rows take nothing but the pinned ids from this state, so its other changes cost no rebuild.
    if (a.pinnedMessageIds != b.pinnedMessageIds) {
      builder_.forgetRows();
      refresh();
    }
  }));
  inputs_.push_back(container_->listen(emojiProvider, [this](const auto&, const auto&) {
    // A body is built with the known emoji and their picture addresses, so here the cached bodies
    // have to go along with the rows.
    builder_.forgetBodies();
    refresh();
  }));
  inputs_.push_back(container_->listen(
      densityProvider, [this](const auto&, const auto&) { emit densityChanged(); }));
  inputs_.push_back(container_->listen(
      pendingScrollMessageIdProvider,
      [this](const std::optional<PendingScrollTarget>& previous,
             const std::optional<PendingScrollTarget>& next) { onScrollRequest(previous, next); }));
}

MessageListController::~MessageListController() {
  // The notifier knows this view by its address from onScroll(), so it is told before that address
  // stops being valid.
  if (notifier_) {
    notifier_->detachView(this);
  }
}

void MessageListController::setChannelId(const QString& channelId) {
  if (channelId == channelId_) {
    return;
  }
  // Must come before follow(), which replaces the pointer to the old channel's notifier.
  if (notifier_) {
    notifier_->detachView(this);
  }
  channelId_ = channelId;
  follow();
  emit channelIdChanged();
}

void MessageListController::setAttached(bool attached) {
  if (attached == attached_) {
    return;
  }
  attached_ = attached;
  emit attachedChanged();
}

void MessageListController::follow() {
  // The old subscriptions go first, so a late change in the previous channel cannot refresh this
  // one.
  chat_ = {};
  avatars_ = {};
  notifier_ = nullptr;
  if (!container_ || channelId_.isEmpty()) {
    rows_.setRows({});
    emit pagingChanged();
    return;
  }
  notifier_ = &container_->read(chatStateProvider(channelId_));
  chat_ = container_->listen(
      chatStateProvider(channelId_), [this](const ChatState& previous, const ChatState& next) {
        // Read again on each change, so that refresh() works on the notifier the provider holds
        // now.
        notifier_ = &container_->read(chatStateProvider(channelId_));
        refresh();
        if (previous.isLoadingMore != next.isLoadingMore || previous.hasMore != next.hasMore) {
          emit pagingChanged();
        }
      });
  const auto channel = container_->read(channelsStateProvider).state().channelById(channelId_);
  // Kept in a field so that refresh() reads the same avatar map that is listened to below. An
  // unknown channel, or one without a server, leaves it empty.
  serverId_ = channel && channel->serverId ? *channel->serverId : QString();
  avatars_ = container_->listen(chatAvatarMapProvider(serverId_), [this](const auto&, const auto&) {
    builder_.forgetRows();
    refresh();
  });
  // The model may be empty or still show another channel, so an edit against the builder's last
  // list would not fit it. Forgetting makes the next refresh set the whole list.
  builder_.forgetRows();
  refresh();
  emit pagingChanged();
}

void MessageListController::refresh() {
  if (!container_ || !notifier_) {
    return;
  }
  auto* container = container_.data();
  MessageRowInputs in;
  in.today = container->read(chatViewClockProvider).now().toLocalTime().date();
  const auto& user = container->read(currentUserProvider).state();
  in.currentUserId = user ? std::optional(user->id) : std::nullopt;
  in.moderates =
      user && (user->role == models::UserRole::admin || user->role == models::UserRole::moderator);
  const QList<models::FriendInfo>& friends = container->read(friendsStateProvider).state().friends;
  // These closures refer to provider state and to locals of this call. That holds because the
  // builder uses the inputs during the call and does not store them.
  in.displayName = [&user, &friends](const QString& id) {
    return chatAuthorName(id, user, friends);
  };
  const QHash<QString, QString>& avatars =
      container->read(chatAvatarMapProvider(serverId_)).state();
  in.avatarUrl = [&avatars](const QString& id) { return avatars.value(id); };
  const PinState& pins = container->read(pinProvider).state();
  in.pinned = [&pins](const QString& id) { return pins.pinnedMessageIds.contains(id); };
  EmojiNotifier* emoji = &container->read(emojiProvider);
  for (const auto& e : emoji->state().emojis) {
    in.emojiUrls.insert(e.inlineUrl());
  }
  in.findEmoji = [emoji](const QString& id) { return emoji->findById(id); };
  in.missingEmoji = [emoji](const QStringList& ids) { emoji->queueResolve(ids); };
  // An arrival, a trim, an edit or a page changes the rows in place; anything
  // else builds the list again.
  const QList<models::ChatMessage>& messages = notifier_->state().messages;
  // Tried first because it makes just the rows that differ. After a forget it yields nothing, and
  // the whole list is set instead.
  if (auto edit = builder_.edit(messages, in)) {
    rows_.edit(edit->goneAt, edit->goneCount, edit->addedAt, std::move(edit->added), edit->changed);
  } else {
    rows_.setRows(builder_.rows(messages, in));
  }
}

bool MessageListController::isLoadingMore() const {
  return notifier_ && notifier_->state().isLoadingMore;
}

bool MessageListController::hasMore() const {
  return notifier_ && notifier_->state().hasMore;
}

double MessageListController::densityFactor() const {
  if (!container_) {
    return 1.0;
  }
  return DensityNotifier::spacingScale(container_->read(densityProvider).state());
}

void MessageListController::onScroll(double offset, double viewportHeight, double maxExtent) {
  ChatNotifier* n = notifier();
  if (n == nullptr) {
    return;
  }
  // The offset counts from the newest end: with a viewport of 800, an offset of 500 is near it and
  // 800 is not.
  n->setViewNearBottom(this, offset < viewportHeight);
  const ChatState& s = n->state();
  // With a maxExtent of 3000, loading starts at 2800. A list shorter than the margin asks on its
  // first movement. The two flags prevent a second request while one is running and requests past
  // the oldest page.
  if (offset >= maxExtent - kLoadMoreMargin && !s.isLoadingMore && s.hasMore) {
    spawn(n->loadMore());
  }
}

void MessageListController::scrollToMessage(const QString& messageId) {
  if (!attached_ || !notifier_) {
    return;
  }
  // The lambda captures nothing on purpose: captures would die with the temporary lambda at the
  // end of this statement, while parameters are copied into the coroutine's frame and last until
  // it ends.
  spawn([](QPointer<MessageListController> self, QString id) -> QCoro::Task<> {
    auto task = self->jumpTo(std::move(id));
    co_await task;
  }(this, messageId));
}

QCoro::Task<JumpOutcome> MessageListController::jumpTo(QString messageId) {
  if (!attached_ || !notifier_) {
    co_return JumpOutcome::detached;
  }
  // The suspension ends with the search, also when it fails or the list goes.
  struct Suspension {
    // A weak pointer, because the notifier can go away while a page is awaited; the destructor
    // then has nothing to resume.
    QPointer<ChatNotifier> notifier;
    explicit Suspension(ChatNotifier* n) : notifier(n) { notifier->suspendTrim(); }
    ~Suspension() {
      if (notifier) {
        notifier->resumeTrim();
      }
    }
  } suspension(notifier_.data());
  // Declared after the suspension and so destroyed before it: the jump is counted first, then
  // trimming resumes. This also runs when the coroutine ends by an exception, but not for a call
  // turned away above as detached.
  struct Count {
    QPointer<MessageListController> self;
    ~Count() {
      if (self) {
        ++self->jumps_;
        emit self->jumpsChanged();
      }
    }
  } count{this};
  // Each pass searches what is loaded and then loads at most one more page.
  for (int attempt = 0; attempt < kMaxJumpAttempts; ++attempt) {
    ChatNotifier* n = suspension.notifier.data();
    if (n == nullptr || n != notifier_) {
      co_return JumpOutcome::notFound;  // the channel changed meanwhile
    }
    // Fetched anew in each pass, because the awaited page has changed the list.
    const QList<models::ChatMessage>& messages = n->state().messages;
    for (qsizetype i = 0; i < messages.size(); ++i) {
      if (messages[i].id == messageId) {
        // Rows stand in the order of the messages, so this index also names the row.
        emit revealRequested(static_cast<int>(i), messageId);
        flash(messageId);
        co_return JumpOutcome::found;
      }
    }
    // The search ends unfound when nothing older is left, and also when another page load is
    // already running.
    if (!n->state().hasMore || n->state().isLoadingMore) {
      break;
    }
    try {
      auto page = n->loadMore();
      // Bound to the controller's task scope, so the wait is cancelled when that scope ends.
      co_await tasks_.guard(page);
    } catch (const TaskCancelled&) {
      // Cancellation is passed on before the general handler can log it as a failed load.
      throw;
    } catch (const std::exception& e) {
      log(QStringLiteral("Jump to message stopped: ") + QString::fromUtf8(e.what()),
          QStringLiteral("chat"));
      break;
    }
  }
  co_return JumpOutcome::notFound;
}

void MessageListController::flash(const QString& messageId) {
  highlighted_ = messageId;
  emit highlightChanged();
  // Without a scheduler nothing ends the highlight, so it stays until another flash replaces it.
  if (!container_) {
    return;
  }
  // Each flash ends its own 1.5 s later, whatever is highlighted by then.
  QPointer<MessageListController> self(this);
  container_->read(schedulerProvider).get().schedule(kFlashMs, [self] {
    // After a flash at 0 s and another at 1 s, the first timer clears the second highlight at 1.5
    // s; the timer at 2.5 s then finds it empty and sends no signal.
    if (self && !self->highlighted_.isEmpty()) {
      self->highlighted_.clear();
      emit self->highlightChanged();
    }
  });
}

void MessageListController::onScrollRequest(const std::optional<PendingScrollTarget>& previous,
                                            const std::optional<PendingScrollTarget>& next) {
  // An empty request also arrives when the pending one is cleared below, and must not scroll.
  if (!next || next->channelId != channelId_ || channelId_.isEmpty()) {
    return;
  }
  // The sequence tells requests apart, not the message: asking for the same message again under a
  // new number scrolls again.
  if (previous && previous->sequence == next->sequence) {
    return;
  }
  scrollToMessage(next->messageId);
  const qint64 sequence = next->sequence;
  // Clearing waits for the next turn of the event loop, so the provider is not changed from within
  // its own notification. With `this` as context, the call is dropped if the controller is
  // destroyed first.
  QTimer::singleShot(0, this, [this, sequence] {
    if (!container_) {
      return;
    }
    auto& pending = container_->read(pendingScrollMessageIdProvider);
    // If request 8 has arrived by the time 7 is to be cleared, the numbers differ and 8 stays
    // pending.
    if (pending.state() && pending.state()->sequence == sequence) {
      pending.clear();
    }
  });
}

QVariantMap MessageListController::authorOf(const QString& messageId) const {
  // Searches the rows rather than the notifier's messages, so an id that has no row gives an empty
  // map.
  for (const auto& r : rows_.rows()) {
    if (r->messageId == messageId) {
      return {{QStringLiteral("authorId"), r->authorId},
              {QStringLiteral("authorName"), r->storedAuthorName}};
    }
  }
  return {};
}

void MessageListController::retrySend(const QString& clientRequestId) {
  if (notifier_) {
    spawn(notifier_->retrySend(clientRequestId));
  }
}

void MessageListController::discardFailed(const QString& clientRequestId) {
  if (notifier_) {
    notifier_->discardFailed(clientRequestId);
  }
}

}  // namespace marlune
