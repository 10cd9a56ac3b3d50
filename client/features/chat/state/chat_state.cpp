/*
 * Keeps one channel's messages, newest first, and merges four sources into that list: the local
 * cache, pages from the server, the live stream and the user's own sends. start() queues the first
 * load and opens the stream; what arrives is decrypted, merged, cached if it came from the server,
 * and published through patch(). A send appears first as a local copy, which the server's message
 * replaces by its client request id. newestSeenMs_ holds the point from which a reopened stream
 * resumes. dispose() ends the tasks, the reconnect timer and the stream, and later callbacks then
 * do nothing.
 */
#include "features/chat/state/chat_state.h"

#include "core/async/scheduler_delay.h"
#include "core/async/task.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_service.h"
#include "core/utils/log.h"
#include "features/chat/state/message_order.h"

#include <QDebug>
#include <QMetaObject>
#include <QSet>
#include <QUuid>

#include <utility>

namespace marlune {
namespace {

const QString kChatStateTag = QStringLiteral("ChatNotifier");

qint64 msOf(const models::ChatMessage& m) {
  return m.timestamp.toMSecsSinceEpoch();
}

qsizetype indexOfId(const QList<models::ChatMessage>& list, const QString& id) {
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (list[i].id == id) {
      return i;
    }
  }
  return -1;
}

// Messages without a request id hold an empty one, so an empty id must match nothing; otherwise
// the first such message would be taken for the send being looked up.
qsizetype indexOfRequest(const QList<models::ChatMessage>& list, const QString& clientRequestId) {
  if (clientRequestId.isEmpty()) {
    return -1;
  }
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (list[i].clientRequestId == clientRequestId) {
      return i;
    }
  }
  return -1;
}

QByteArray bytesOf(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Only what came from the server or the cache is stored: the cache has no
// status, so a copy of a send would read back as sent after a restart.
QList<models::ChatMessage> storable(const QList<models::ChatMessage>& messages) {
  QList<models::ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    if (m.status == models::MessageStatus::sent) {
      out.append(m);
    }
  }
  return out;
}

}  // namespace

// Fields left out of changes keep their old value, except error and errorOperation: they are taken
// as given, so a copy that names no error drops the old one. clearError() relies on this by
// patching with no changes at all.
ChatState ChatState::copyWith(Changes changes) const {
  ChatState next;
  next.messages = changes.messages ? std::move(*changes.messages) : messages;
  next.isLoading = changes.isLoading.value_or(isLoading);
  next.isLoadingMore = changes.isLoadingMore.value_or(isLoadingMore);
  next.hasMore = changes.hasMore.value_or(hasMore);
  next.error = std::move(changes.error);
  next.errorOperation = std::move(changes.errorOperation);
  next.editingMessage = changes.clearEditingMessage ? std::nullopt
                        : changes.editingMessage    ? std::move(changes.editingMessage)
                                                    : editingMessage;
  next.replyingTo = changes.clearReplyingTo ? std::nullopt
                    : changes.replyingTo    ? std::move(changes.replyingTo)
                                            : replyingTo;
  next.isStale = changes.isStale.value_or(isStale);
  return next;
}

QString ChatMessageRow::status() const {
  switch (message.status) {
    case models::MessageStatus::sending:
      return QStringLiteral("sending");
    case models::MessageStatus::failed:
      return QStringLiteral("failed");
    case models::MessageStatus::sent:
      break;
  }
  return QStringLiteral("sent");
}

// Attachments are compared by count, and reactions and mentions not at all, so a change in those
// alone leaves two rows equal. A field whose change must make rows differ needs its own term here.
bool ChatMessageRow::operator==(const ChatMessageRow& other) const {
  const auto& a = message;
  const auto& b = other.message;
  return a.id == b.id && a.content == b.content && a.status == b.status &&
         a.timestamp == b.timestamp && a.authorId == b.authorId && a.authorName == b.authorName &&
         a.isEdited == b.isEdited && a.isDeleted == b.isDeleted &&
         a.clientRequestId == b.clientRequestId && replyToMessageId() == other.replyToMessageId() &&
         a.attachments.size() == b.attachments.size();
}

ChatNotifier::ChatNotifier(QString channelId, Services services, QObject* parent)
    : Notifier(ChatState{}, parent),
      channelId_(std::move(channelId)),
      services_(std::move(services)) {
  model_.setPaging({[this] { return state().hasMore && !state().isLoadingMore; },
                    [this] { spawn(loadMore()); }});
}

state::KeyedListModelOf<ChatMessageRow>& ChatNotifier::followedModel() {
  if (!mirror_.active()) {
    mirror_ = model_.follow(*this, [](const ChatState& s) {
      QList<ChatMessageRow> rows;
      rows.reserve(s.messages.size());
      for (const auto& m : s.messages) {
        rows.append(ChatMessageRow{m});
      }
      return rows;
    });
  }
  return model_;
}

ChatNotifier::~ChatNotifier() {
  dispose();
}

void ChatNotifier::start() {
  // Queued, so the work begins on a later turn of the event loop, once the code that built the
  // notifier has finished. A disposal in between is caught by the flag, and a destroyed notifier
  // drops the call.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (disposed_) {
          return;
        }
        // The load runs up to its first wait here, so the newest cached
        // message has raised the stream's since-time before it opens.
        spawn(loadMessages());
        startMessageStream();
        if (services_.subscribeReactionsAndPins) {
          services_.subscribeReactionsAndPins(channelId_);
        }
      },
      Qt::QueuedConnection);
}

void ChatNotifier::dispose() {
  if (disposed_) {
    return;
  }
  // Set before anything is torn down, so a stream callback or reconnect that still gets through
  // returns without touching the state.
  disposed_ = true;
  tasks_.close();
  if (reconnectTimer_ != 0 && services_.scheduler) {
    services_.scheduler->cancel(reconnectTimer_);
  }
  reconnectTimer_ = 0;
  stream_.reset();
}

// ----- cache -----

QList<models::ChatMessage> ChatNotifier::readCache() {
  if (!services_.recentMessages) {
    return {};
  }
  try {
    return services_.recentMessages(channelId_);
  } catch (...) {
    log(QStringLiteral("Reading cached messages failed for ") + channelId_, kChatStateTag,
        {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
    return {};
  }
}

void ChatNotifier::storeOne(const models::ChatMessage& message) {
  if (!services_.upsertMessage || message.status != models::MessageStatus::sent) {
    return;
  }
  try {
    services_.upsertMessage(message);
  } catch (...) {
    log(QStringLiteral("Caching message ") + message.id + QStringLiteral(" failed"), kChatStateTag,
        {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
  }
}

void ChatNotifier::storeAll(const QList<models::ChatMessage>& messages) {
  if (!services_.upsertMessages) {
    return;
  }
  const QList<models::ChatMessage> rows = storable(messages);
  if (rows.isEmpty()) {
    return;
  }
  try {
    services_.upsertMessages(rows);
  } catch (...) {
    log(QStringLiteral("Caching messages failed for ") + channelId_, kChatStateTag,
        {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
  }
}

void ChatNotifier::raiseNewestSeen(const models::ChatMessage& message) {
  // Copies of sends carry the local clock, which may run ahead of the server's.
  if (message.status != models::MessageStatus::sent) {
    return;
  }
  // The value never falls, whatever order messages arrive in: after 5000, a message of 3000 leaves
  // it at 5000. The stream is opened from this point.
  newestSeenMs_ = std::max(newestSeenMs_, msOf(message));
}

void ChatNotifier::seedReactionsFrom(const QList<models::ChatMessage>& messages) {
  QHash<QString, QList<models::Reaction>> seeded;
  for (const auto& m : messages) {
    if (!m.reactions.isEmpty()) {
      seeded.insert(m.id, m.reactions);
    }
  }
  if (!seeded.isEmpty() && services_.seedReactions) {
    services_.seedReactions(seeded);
  }
}

QCoro::Task<> ChatNotifier::delay(int ms) {
  SchedulerDelay wait{*services_.scheduler, ms};
  co_await tasks_.guard(wait);
}

// ----- load and pages -----

QCoro::Task<> ChatNotifier::reload() {
  return loadMessages();
}

QCoro::Task<> ChatNotifier::loadMessages() {
  // The cached messages are shown at once and their ids remembered, so that the merge after the
  // request can tell them from what arrived in the meantime.
  QList<models::ChatMessage> cached = readCache();
  QSet<QString> cachedIds;
  for (const auto& m : cached) {
    cachedIds.insert(m.id);
  }
  if (cached.isEmpty()) {
    patch({.isLoading = true});
  } else {
    sortMessagesForDisplay(cached);
    // Display order is newest first, so first() is the newest message and last(), which loadMore()
    // pages from, is the oldest.
    raiseNewestSeen(cached.first());
    patch({.messages = cached, .isLoading = false, .isStale = false});
    // Offline with something to show, the load ends here without a request, and hasMore goes off
    // so that scrolling asks for no older page. With an empty cache the request is tried anyway
    // and its failure reported.
    if (services_.offline && services_.offline()) {
      patch({.isLoading = false, .hasMore = false, .isStale = true});
      co_return;
    }
  }
  try {
    const auto channel = services_.channelById ? services_.channelById(channelId_) : std::nullopt;
    // The keys of a direct message are set up before the page is fetched, so its messages can be
    // decrypted as they are read. A failure here costs readability but does not stop the load.
    if (channel && channel->type == QLatin1String("dm") && services_.fetchOrCreateChannelKeys) {
      try {
        auto keys = services_.fetchOrCreateChannelKeys(channelId_, channel->members);
        co_await tasks_.guard(keys);
      } catch (const TaskCancelled&) {
        // Cancellation must get past the general handler below, which would treat it as a failed
        // key setup and go on to request the page.
        throw;
      } catch (...) {
        qDebug().noquote() << QStringLiteral(
                                  "[Chat] E2E key setup failed, loading messages without "
                                  "decryption: ") +
                                  errorText(std::current_exception());
      }
    }
    auto call = services_.client->getMessages(channelId_, 0);
    models::MessagePageResult page = co_await tasks_.guard(call);
    QList<models::ChatMessage> prepared;
    prepared.reserve(page.messages.size());
    QSet<QString> pageIds;
    for (const auto& m : page.messages) {
      prepared.append(decryptIfNeeded(m));
      pageIds.insert(m.id);
    }
    sortMessagesForDisplay(prepared);
    storeAll(prepared);
    seedReactionsFrom(prepared);
    if (!prepared.isEmpty()) {
      raiseNewestSeen(prepared.first());
    }
    // What the stream or a send brought meanwhile stays; cached messages the
    // page does not hold leave.
    QList<models::ChatMessage> merged = prepared;
    // Say 1, 2 and 3 were cached, the stream then brought 5, and the page holds 2, 3 and 4. Of the
    // shown messages, 2 and 3 are in the page, 1 was only cached and is dropped, and 5 is kept,
    // which gives 2, 3, 4 and 5.
    for (const auto& m : state().messages) {
      if (!pageIds.contains(m.id) && !cachedIds.contains(m.id)) {
        merged.append(m);
      }
    }
    sortMessagesForDisplay(merged);
    patch({.messages = std::move(merged),
           .isLoading = false,
           .hasMore = page.hasMore,
           .isStale = false});
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const QString text = errorText(std::current_exception());
    log(QStringLiteral("Loading messages failed for ") + channelId_, kChatStateTag,
        {.error = text, .level = LogLevels::kWarning});
    // With messages on screen a failed load just marks them stale; the error is set when there is
    // nothing to show.
    if (!state().messages.isEmpty()) {
      patch({.isLoading = false, .isStale = true});
    } else {
      patch({.isLoading = false, .error = text, .errorOperation = QStringLiteral("load")});
    }
  }
}

QCoro::Task<> ChatNotifier::loadMore() {
  const ChatState& now = state();
  if (now.isLoadingMore || !now.hasMore || now.messages.isEmpty()) {
    co_return;
  }
  // Whole seconds: the page's bound is not the stream's milliseconds.
  const qint64 beforeSeconds = msOf(now.messages.last()) / 1000;
  // An oldest message at 12,345 ms gives a bound of 12 seconds. The flag goes up before the first
  // wait, so an overlapping call ends at the check above.
  patch({.isLoadingMore = true});
  try {
    auto call = services_.client->getMessages(channelId_, beforeSeconds);
    models::MessagePageResult page = co_await tasks_.guard(call);
    QList<models::ChatMessage> prepared;
    prepared.reserve(page.messages.size());
    for (const auto& m : page.messages) {
      prepared.append(decryptIfNeeded(m));
    }
    storeAll(prepared);
    seedReactionsFrom(prepared);
    // The bound is a whole second, so a page may repeat what is loaded.
    QList<models::ChatMessage> list = state().messages;
    // The list was read after the wait, so messages that arrived meanwhile are kept. Each id added
    // below joins the set as well, so one repeated within the page is appended once.
    QSet<QString> ids;
    ids.reserve(list.size());
    for (const auto& m : list) {
      ids.insert(m.id);
    }
    for (auto& m : prepared) {
      if (!ids.contains(m.id)) {
        ids.insert(m.id);
        list.append(std::move(m));
      }
    }
    sortMessagesForDisplay(list);
    patch({.messages = std::move(list), .isLoadingMore = false, .hasMore = page.hasMore});
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    log(QStringLiteral("Loading older messages failed for ") + channelId_, kChatStateTag,
        {.error = errorText(std::current_exception())});
    // No error is published and hasMore stays as it was, so the same page can be asked for again.
    patch({.isLoadingMore = false});
  }
}

void ChatNotifier::clearError() {
  patch({});
}

std::optional<models::ChatMessage> ChatNotifier::findMessage(const QString& messageId) const {
  const qsizetype i = indexOfId(state().messages, messageId);
  if (i < 0) {
    return std::nullopt;
  }
  return state().messages[i];
}

// Suspensions are counted, so several callers can overlap: after two suspends and one resume the
// count is 1 and the list is still not trimmed.
void ChatNotifier::suspendTrim() {
  ++trimSuspensions_;
}

void ChatNotifier::resumeTrim() {
  if (trimSuspensions_ > 0) {
    --trimSuspensions_;
  }
}

void ChatNotifier::setViewNearBottom(QObject* view, bool nearBottom) {
  if (view != nullptr) {
    views_.insert(view, nearBottom);
  }
}

void ChatNotifier::detachView(QObject* view) {
  // A view has to leave when it goes away: an entry left at false would keep viewIsNearBottom()
  // false and the list untrimmed.
  views_.remove(view);
}

bool ChatNotifier::viewIsNearBottom() const {
  // One view scrolled up is enough to answer no. With no views at all the answer is yes, so a chat
  // nobody looks at can still be trimmed.
  for (auto it = views_.cbegin(); it != views_.cend(); ++it) {
    if (!it.value()) {
      return false;
    }
  }
  return true;
}

// ----- stream -----

void ChatNotifier::startMessageStream() {
  if (disposed_) {
    return;
  }
  if (reconnectTimer_ != 0) {
    services_.scheduler->cancel(reconnectTimer_);
    reconnectTimer_ = 0;
  }
  // Dropped first, because the assignment below would open the new stream while the old one still
  // existed.
  stream_.reset();
  // Resumes from the newest server message seen, so a reopened stream can bring what was missed. A
  // message it repeats is matched by id in applyIncomingMessage() and replaces its row.
  stream_ = services_.client->streamMessages(
      channelId_, newestSeenMs_,
      [this](const models::ChatMessage& message) {
        if (!disposed_) {
          applyIncomingMessage(decryptIfNeeded(message));
        }
      },
      [this](const std::optional<api::GrpcError>& error) { onStreamDone(error); });
}

void ChatNotifier::onStreamDone(const std::optional<api::GrpcError>& error) {
  if (disposed_) {
    return;
  }
  if (error) {
    log(QStringLiteral("Message stream error for ") + channelId_ + QStringLiteral(": ") +
            errorText(*error),
        kChatStateTag, {.level = LogLevels::kError});
    scheduleReconnect(kStreamErrorReopenMs);
  } else {
    log(QStringLiteral("Message stream closed for ") + channelId_ +
            QStringLiteral(", reconnecting..."),
        kChatStateTag);
    scheduleReconnect(kStreamEndReopenMs);
  }
}

void ChatNotifier::scheduleReconnect(int delayMs) {
  if (disposed_ || reconnectTimer_ != 0) {
    return;
  }
  reconnectTimer_ = services_.scheduler->schedule(delayMs, [this] {
    // Cleared first, as the timer has fired: startMessageStream() would otherwise cancel an id
    // that is no longer pending.
    reconnectTimer_ = 0;
    startMessageStream();
  });
}

// ----- merge -----

void ChatNotifier::applyIncomingMessage(const models::ChatMessage& message) {
  if (disposed_) {
    return;
  }
  raiseNewestSeen(message);
  QList<models::ChatMessage> list = state().messages;
  // Suppose a send with request id r1 waits as pending:r1 and the stream brings it back as message
  // 42. The id finds nothing, but the request id finds the copy, which is replaced. When the
  // answer to the send arrives, 42 is found by id, so the message is shown once, in either order.
  qsizetype found = indexOfId(list, message.id);
  if (found < 0) {
    found = indexOfRequest(list, message.clientRequestId);
  }
  if (found >= 0) {
    // Removed and inserted anew rather than overwritten, because the server's timestamp may differ
    // from the local one and move the message.
    list.removeAt(found);
    insertMessageForDisplay(list, message);
    storeOne(message);
    patch({.messages = std::move(list)});
    return;
  }
  storeOne(message);
  // Older than everything loaded while older pages remain: a page brings it.
  if (!list.isEmpty() && state().hasMore && msOf(message) < msOf(list.last())) {
    return;
  }
  seedReactionsFrom({message});
  insertMessageForDisplay(list, message);
  // Trimming cuts the oldest messages from the end and sets hasMore, so they can be paged in
  // again. It waits while a view is scrolled up, where the rows being read could vanish.
  if (list.size() > kTrimLimit && viewIsNearBottom() && trimSuspensions_ == 0) {
    list.resize(kTrimLimit);
    patch({.messages = std::move(list), .hasMore = true});
  } else {
    patch({.messages = std::move(list)});
  }
  // Reached only for messages new to the list, so an edit, or the server's version of a local
  // copy, does not end its author's typing.
  if (services_.removeTypist) {
    services_.removeTypist(message.authorId);
  }
}

// ----- decryption -----

models::ChatMessage ChatNotifier::decryptIfNeeded(const models::ChatMessage& message,
                                                  bool autoFetch) {
  if (!message.isEncrypted() || services_.crypto == nullptr) {
    return message;
  }
  auto [shown, failure] = decryptChatMessageIfNeeded(message, *services_.crypto, lostVersions_);
  const std::int64_t version = message.senderKeyVersion;
  // The flag is raised here and not in the task, so a page with 50 unreadable messages queues one
  // fetch. A version already given up on is not asked for again.
  if (failure == DecryptFailure::noKey && autoFetch && !keyFetchRunning_ &&
      !lostVersions_.contains(version)) {
    keyFetchRunning_ = true;
    // Queued, because callers are still building their list: by the time the fetch runs they have
    // published it, and the task decrypts the published messages again.
    QMetaObject::invokeMethod(
        this, [this, version] { spawn(fetchKeyAndRedecrypt(version)); }, Qt::QueuedConnection);
  }
  return shown;
}

bool ChatNotifier::keyPresent(std::int64_t version) const {
  if (services_.crypto == nullptr) {
    return false;
  }
  // Below 1 the message names no version, so the check is just whether the channel has a key.
  if (version < 1) {
    return services_.crypto->hasChannelKey(channelId_);
  }
  return services_.crypto->getChannelKeyForVersion(channelId_, version).has_value();
}

QCoro::Task<> ChatNotifier::fetchKeyAndRedecrypt(std::int64_t version) {
  // decryptIfNeeded() raised the flag before queuing this task, so leaving early has to lower it,
  // or no later key would be fetched.
  if (disposed_ || lostVersions_.contains(version)) {
    keyFetchRunning_ = false;
    co_return;
  }
  try {
    // Up to three tries, with 300 ms after the first, 600 ms after the second and no wait after
    // the last. The key is looked for before each try too, since it may have come by another way.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (keyPresent(version)) {
        break;
      }
      if (services_.fetchChannelKeys) {
        try {
          auto fetch = services_.fetchChannelKeys(
              channelId_, version < 1 ? std::nullopt : std::optional<std::int64_t>(version));
          co_await tasks_.guard(fetch);
        } catch (const TaskCancelled&) {
          throw;
        } catch (...) {
          log(QStringLiteral("fetchChannelKeys attempt %1 failed: ").arg(attempt) +
                  errorText(std::current_exception()),
              kChatStateTag);
        }
      }
      if (keyPresent(version)) {
        break;
      }
      if (attempt < 3) {
        co_await delay(attempt == 1 ? 300 : 600);
      }
    }
    if (!keyPresent(version)) {
      // From here on decryptIfNeeded() no longer asks for this version, which keeps each message
      // under it from starting another round.
      lostVersions_.insert(version);
      log(QStringLiteral("Key v%1 for %2 is unrecoverable after 3 attempts")
              .arg(version)
              .arg(channelId_),
          kChatStateTag);
    }
    // The messages are read after the waits, so those that came meanwhile are included. Fetching
    // is off for this pass, which keeps it from queuing another round for a key just tried.
    QList<models::ChatMessage> list;
    list.reserve(state().messages.size());
    for (const auto& m : state().messages) {
      list.append(decryptIfNeeded(m, false));
    }
    storeAll(list);
    patch({.messages = std::move(list)});
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    log(QStringLiteral("Key fetch for ") + channelId_ + QStringLiteral(" failed"), kChatStateTag,
        {.error = errorText(std::current_exception())});
  }
  keyFetchRunning_ = false;
}

// ----- writes -----

QCoro::Task<> ChatNotifier::sendMessage(QString text, std::optional<QStringList> attachmentIds,
                                        std::optional<QList<models::MentionInfo>> mentions) {
  const QStringList ids = attachmentIds.value_or(QStringList());
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() && ids.isEmpty()) {
    co_return;
  }
  // Names this send for its whole life: the local copy, the request and its retries share it, and
  // a server message that carries it takes the copy's place.
  const QString clientRequestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::optional<QString> replyTo;
  if (state().replyingTo) {
    replyTo = state().replyingTo->messageId;
  }
  // The reply target leaves the composer whatever the outcome.
  patch({.clearReplyingTo = true});
  SendRequest request{.attachmentIds = ids,
                      .clientRequestId = clientRequestId,
                      .text = trimmed,
                      .mentions = mentions.value_or(QList<models::MentionInfo>()),
                      .replyToMessageId = replyTo};
  auto send = sendInternal(std::move(request));
  co_await send;
}

// Serves first sends and retries; pendingMessageId marks a retry, whose copy is already in the
// list. The order matters: the channel type is settled, the text sealed if needed, the copy shown,
// and then the request made.
QCoro::Task<> ChatNotifier::sendInternal(SendRequest request) {
  const auto channel = services_.channelById ? services_.channelById(channelId_) : std::nullopt;
  const bool isDm = channel && channel->type == QLatin1String("dm");
  log(QStringLiteral("sendMessage: channelId=") + channelId_ + QStringLiteral(", isDm=") +
          boolText(isDm) + QStringLiteral(", channelFound=") + boolText(channel.has_value()) +
          QStringLiteral(", crid=") + request.clientRequestId,
      kChatStateTag);
  // A channel of unknown type might be a direct message: nothing leaves in plain.
  if (!channel) {
    log(QStringLiteral("sendMessage: channel not known, refusing to send to ") + channelId_,
        kChatStateTag);
    patch({.error = kKeysUnavailable, .errorOperation = QStringLiteral("send")});
    // retrySend() has put its copy back to sending, so it must be failed again here. A first send
    // has no copy yet and shows just the error.
    if (request.pendingMessageId) {
      markFailed(request.clientRequestId);
    }
    co_return;
  }
  std::optional<PreEncrypted> sealed = request.preEncrypted;
  // A retry of a sealed message brings its ciphertext along and needs no key. Otherwise a direct
  // message is encrypted with the key at hand, and if that yields nothing, keys are fetched and
  // the encryption is tried once more.
  if (!sealed && isDm) {
    auto payload = services_.encrypt ? services_.encrypt(channelId_, request.text) : std::nullopt;
    if (!payload) {
      log(QStringLiteral("sendMessage: no cached key, fetching/creating for ") + channelId_,
          kChatStateTag);
      bool fetched = false;
      if (services_.fetchOrCreateChannelKeys) {
        try {
          auto keys = services_.fetchOrCreateChannelKeys(channelId_, channel->members);
          co_await tasks_.guard(keys);
          fetched = true;
        } catch (const TaskCancelled&) {
          throw;
        } catch (...) {
          log(QStringLiteral("sendMessage: key setup failed for ") + channelId_, kChatStateTag,
              {.error = errorText(std::current_exception())});
        }
      }
      if (fetched && services_.encrypt) {
        payload = services_.encrypt(channelId_, request.text);
      }
      if (!payload) {
        log(QStringLiteral("sendMessage: encryption still null after key fetch for ") + channelId_,
            kChatStateTag);
        patch({.error = kKeysUnavailable, .errorOperation = QStringLiteral("send")});
        if (request.pendingMessageId) {
          markFailed(request.clientRequestId);
        }
        co_return;
      }
    }
    sealed = PreEncrypted{bytesOf(payload->ciphertext), bytesOf(payload->nonce),
                          static_cast<int>(payload->keyVersion)};
  }

  // Added after sealing, so that the copy holds the ciphertext, nonce and key version that a retry
  // sends again.
  if (!request.pendingMessageId) {
    models::ChatMessage copy;
    copy.id = QStringLiteral("pending:") + request.clientRequestId;
    copy.channelId = channelId_;
    if (const auto user = services_.currentUser ? services_.currentUser() : std::nullopt) {
      copy.authorId = user->id;
      copy.authorName = user->username;
    }
    copy.content = request.text;
    copy.timestamp = services_.now ? services_.now() : QDateTime::currentDateTime();
    copy.clientRequestId = request.clientRequestId;
    copy.status = models::MessageStatus::sending;
    if (sealed) {
      copy.encryptedContent = sealed->ciphertext;
      copy.nonce = sealed->nonce;
      copy.senderKeyVersion = sealed->keyVersion;
    }
    if (request.replyToMessageId) {
      copy.replyTo = models::MessageReference{*request.replyToMessageId, {}, {}, {}};
    }
    copy.mentions = request.mentions;
    // The ids stay on the copy so that a retry resends them.
    for (const auto& id : request.attachmentIds) {
      models::FileAttachment attachment;
      attachment.fileId = id;
      copy.attachments.append(attachment);
    }
    // Takes the same path as a server message, but its sending status keeps it out of the cache
    // and out of newestSeenMs_.
    applyIncomingMessage(copy);
  }

  api::SendMessageOptions options;
  options.attachmentIds = request.attachmentIds;
  options.replyToMessageId = request.replyToMessageId;
  // A sealed message is sent with an empty text, and its mentions stay on the local copy instead
  // of going into the request.
  if (sealed) {
    options.encryptedContent = sealed->ciphertext;
    options.nonce = sealed->nonce;
    options.senderKeyVersion = sealed->keyVersion;
  } else {
    options.mentions = request.mentions;
  }
  try {
    auto call = services_.client->sendMessage(channelId_, sealed ? QString() : request.text,
                                              request.clientRequestId, std::move(options));
    models::ChatMessage answer = co_await tasks_.guard(call);
    applyIncomingMessage(decryptIfNeeded(answer));
    log(QStringLiteral("sendMessage: success for ") + channelId_ + QStringLiteral(" crid=") +
            request.clientRequestId,
        kChatStateTag);
    if (services_.bumpLastMessageAt) {
      const QDateTime now = services_.now ? services_.now() : QDateTime::currentDateTime();
      services_.bumpLastMessageAt(channelId_, now.toMSecsSinceEpoch());
    }
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    log(QStringLiteral("sendMessage FAILED for ") + channelId_ + QStringLiteral(" crid=") +
            request.clientRequestId + QStringLiteral(": ") + errorText(std::current_exception()),
        kChatStateTag);
    // The failure shows on the message itself, whose failed status is what retrySend() and
    // discardFailed() look for; no error is published.
    markFailed(request.clientRequestId);
  }
}

void ChatNotifier::markFailed(const QString& clientRequestId) {
  QList<models::ChatMessage> list = state().messages;
  const qsizetype i = indexOfRequest(list, clientRequestId);
  if (i < 0) {
    return;
  }
  list[i] = list[i].copyWith(models::MessageStatus::failed);
  patch({.messages = std::move(list)});
}

QCoro::Task<> ChatNotifier::retrySend(QString clientRequestId) {
  QList<models::ChatMessage> list = state().messages;
  const qsizetype i = indexOfRequest(list, clientRequestId);
  // A second call finds the status already at sending and ends here, since the change below is
  // made before the first wait.
  if (i < 0 || list[i].status != models::MessageStatus::failed) {
    co_return;
  }
  const models::ChatMessage failed = list[i];
  list[i] = failed.copyWith(models::MessageStatus::sending);
  patch({.messages = std::move(list)});
  SendRequest request;
  for (const auto& attachment : failed.attachments) {
    request.attachmentIds.append(attachment.fileId);
  }
  request.clientRequestId = clientRequestId;
  request.text = failed.content;
  request.mentions = failed.mentions;
  if (failed.replyTo) {
    request.replyToMessageId = failed.replyTo->messageId;
  }
  // Tells sendInternal() that the copy exists, so that it adds no second one.
  request.pendingMessageId = failed.id;
  if (failed.isEncrypted()) {
    request.preEncrypted =
        PreEncrypted{failed.encryptedContent, failed.nonce, failed.senderKeyVersion};
  }
  auto send = sendInternal(std::move(request));
  co_await send;
}

void ChatNotifier::discardFailed(const QString& clientRequestId) {
  QList<models::ChatMessage> list = state().messages;
  const qsizetype removed = list.removeIf([&](const models::ChatMessage& m) {
    // The status is checked as well, so a message with this request id that is still being sent or
    // has arrived is kept.
    return m.clientRequestId == clientRequestId && m.status == models::MessageStatus::failed;
  });
  if (removed > 0) {
    patch({.messages = std::move(list)});
  }
}

QCoro::Task<> ChatNotifier::saveEdit(QString newText) {
  if (!state().editingMessage) {
    co_return;
  }
  const QString trimmed = newText.trimmed();
  if (trimmed.isEmpty()) {
    patch({.error = kEmptyEdit});
    co_return;
  }
  // A copy, because the user may cancel or start another edit while the requests below are
  // waiting.
  const models::ChatMessage target = *state().editingMessage;
  try {
    const auto channel = services_.channelById ? services_.channelById(channelId_) : std::nullopt;
    if (!channel) {
      log(QStringLiteral("saveEdit: channel not known, refusing to edit in ") + channelId_,
          kChatStateTag);
      patch({.error = kKeysUnavailable});
      co_return;
    }
    std::optional<EncryptedPayload> payload;
    if (channel->type == QLatin1String("dm")) {
      payload = services_.encrypt ? services_.encrypt(channelId_, trimmed) : std::nullopt;
      if (!payload && services_.fetchOrCreateChannelKeys) {
        auto keys = services_.fetchOrCreateChannelKeys(channelId_, channel->members);
        co_await tasks_.guard(keys);
        payload = services_.encrypt ? services_.encrypt(channelId_, trimmed) : std::nullopt;
      }
      if (!payload) {
        patch({.error = kKeysUnavailable});
        co_return;
      }
    }
    auto call = payload ? services_.client->editMessage(
                              target.id, QString(), bytesOf(payload->ciphertext),
                              bytesOf(payload->nonce), static_cast<int>(payload->keyVersion))
                        : services_.client->editMessage(target.id, trimmed);
    models::ChatMessage answer = co_await tasks_.guard(call);
    answer = decryptIfNeeded(answer);
    storeOne(answer);
    // Read again after the wait, so messages that arrived meanwhile are kept. The answer replaces
    // the old version in place, and the list is not sorted anew.
    QList<models::ChatMessage> list = state().messages;
    for (auto& m : list) {
      if (m.id == target.id) {
        m = answer;
      }
    }
    // The edit is closed on success; after a failure editingMessage remains, and the edit can be
    // saved again.
    patch({.messages = std::move(list), .clearEditingMessage = true});
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const QString text = errorText(std::current_exception());
    log(QStringLiteral("saveEdit failed for ") + target.id, kChatStateTag, {.error = text});
    patch({.error = text, .errorOperation = QStringLiteral("edit")});
  }
}

QCoro::Task<> ChatNotifier::deleteMessage(QString messageId) {
  try {
    auto call = services_.client->deleteMessage(messageId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const QString text = errorText(std::current_exception());
    log(QStringLiteral("deleteMessage failed for ") + messageId, kChatStateTag, {.error = text});
    patch({.error = text, .errorOperation = QStringLiteral("delete")});
    co_return;
  }
  if (services_.markDeleted) {
    try {
      services_.markDeleted(messageId);
    } catch (...) {
      log(QStringLiteral("Marking message ") + messageId + QStringLiteral(" deleted failed"),
          kChatStateTag,
          {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
    }
  }
  if (services_.pruneReactions) {
    services_.pruneReactions({messageId});
  }
  QList<models::ChatMessage> list = state().messages;
  for (auto& m : list) {
    if (m.id != messageId) {
      continue;
    }
    // Built anew from the fields named here, so reactions, mentions, the reply reference, the
    // ciphertext and the request id are not carried over. A field that a deleted message must keep
    // has to be copied below.
    models::ChatMessage gone;
    gone.id = m.id;
    gone.channelId = m.channelId;
    gone.authorId = m.authorId;
    gone.authorName = m.authorName;
    gone.content = m.content;
    gone.timestamp = m.timestamp;
    gone.attachments = m.attachments;
    gone.authorRole = m.authorRole;
    gone.isEdited = m.isEdited;
    gone.editedAt = m.editedAt;
    gone.messageType = m.messageType;
    gone.isDeleted = true;
    m = std::move(gone);
  }
  patch({.messages = std::move(list)});
}

void ChatNotifier::startReply(models::MessageReference reference) {
  patch({.replyingTo = std::move(reference)});
}

void ChatNotifier::cancelReply() {
  patch({.clearReplyingTo = true});
}

void ChatNotifier::startEditMessage(models::ChatMessage message) {
  patch({.editingMessage = std::move(message)});
}

void ChatNotifier::cancelEdit() {
  patch({.clearEditingMessage = true});
}

// ----- for views -----

Answer* ChatNotifier::reloadMessages() {
  return Answer::run(this, [this] { return reload(); });
}

Answer* ChatNotifier::loadOlder() {
  return Answer::run(this, [this] { return loadMore(); });
}

Answer* ChatNotifier::send(const QString& text, const QStringList& attachmentIds) {
  return Answer::run(this, [this, text, attachmentIds] {
    return sendMessage(
        text, attachmentIds.isEmpty() ? std::nullopt : std::optional<QStringList>(attachmentIds));
  });
}

Answer* ChatNotifier::retry(const QString& clientRequestId) {
  return Answer::run(this, [this, clientRequestId] { return retrySend(clientRequestId); });
}

Answer* ChatNotifier::edit(const QString& newText) {
  return Answer::run(this, [this, newText] { return saveEdit(newText); });
}

Answer* ChatNotifier::remove(const QString& messageId) {
  return Answer::run(this, [this, messageId] { return deleteMessage(messageId); });
}

void ChatNotifier::replyTo(const QString& messageId) {
  // The reference holds the text as it is now and does not follow later edits. For an id that is
  // not loaded nothing happens.
  if (const auto m = findMessage(messageId)) {
    startReply({m->id, m->authorId, m->authorName, m->content});
  }
}

void ChatNotifier::editMessage(const QString& messageId) {
  if (auto m = findMessage(messageId)) {
    startEditMessage(std::move(*m));
  }
}

}  // namespace marlune
