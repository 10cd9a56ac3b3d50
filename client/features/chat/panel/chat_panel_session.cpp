/*
 * Links a chat panel's composer to the open channel's ChatNotifier: input arrives through method
 * calls, and text to show goes back through signals. It also keeps the unsent draft and the
 * pending attachments. Call open first, since it supplies the services, then installEditListener
 * to follow edits and replies; switchChannel saves and resets before it attaches the next channel,
 * and close is final. Sends, edits and uploads run as coroutines that remember the channel they
 * began in and compare it after waiting, because the panel may have moved on or closed meanwhile.
 */
#include "features/chat/panel/chat_panel_session.h"

#include "core/async/task.h"
#include "core/services/crypto/crypto_service.h"
#include "core/utils/attachment_files.h"
#include "core/utils/log.h"
#include "features/chat/panel/chat_drafts.h"
#include "features/chat/panel/chat_panel_rules.h"
#include "features/chat/state/chat_state.h"

#include <exception>
#include <stdexcept>

namespace marlune {
namespace {

const QString kChatPanelSessionTag = QStringLiteral("ChatPanel");

// Content and edit time count besides the id, so a target whose message changed is put into the
// composer afresh. Two absent targets are equal.
bool sameEditTarget(const std::optional<models::ChatMessage>& a,
                    const std::optional<models::ChatMessage>& b) {
  if (!a || !b) {
    return a.has_value() == b.has_value();
  }
  return a->id == b->id && a->content == b->content && a->editedAt == b->editedAt;
}

}  // namespace

ChatPanelSession::ChatPanelSession(QObject* parent) : QObject(parent) {}

// The timer's callback captures this, so it must not outlive the object. No draft is saved here;
// close does that, as it is given the composer's text.
ChatPanelSession::~ChatPanelSession() {
  cancelDraftTimer();
  tasks_.close();
}

void ChatPanelSession::open(Services services, const models::ChannelInfo& channel) {
  services_ = std::move(services);
  if (services_.drafts != nullptr) {
    // A sealed draft asked for before its key was read gave no text, so it is asked for again when
    // the key status changes. The flag keeps later changes from reloading a draft already
    // answered.
    keyStatusConnection_ = connect(services_.drafts, &DraftStore::keyStatusChanged, this, [this] {
      if (draftWaitingForKey_) {
        loadDraft();
      }
    });
  }
  attach(channel);
  loadDraft();
}

// Replaces both the channel and the held chat, so whatever needs the previous ones must be done
// before this call.
void ChatPanelSession::attach(const models::ChannelInfo& channel) {
  channel_ = channel;
  chat_ = services_.chat ? services_.chat(channel.id) : HeldChat{};
  emit channelChanged();
}

void ChatPanelSession::installEditListener() {
  // Dropping the earlier subscription first lets this be called again after each channel switch.
  editSubscription_.reset();
  if (closed_ || chat_.notifier == nullptr) {
    return;
  }
  editSubscription_ =
      chat_.notifier->listen([this](const ChatState&, const ChatState&) { onChatChanged(); });
  // Applies the state as it stands, so an edit or reply begun before the subscription reaches the
  // composer without waiting for another change.
  onChatChanged();
}

void ChatPanelSession::onChatChanged() {
  if (chat_.notifier == nullptr) {
    return;
  }
  const auto& editing = chat_.notifier->state().editingMessage;
  // The listener runs for changes of any kind. Comparing with the target already applied keeps an
  // unrelated one, such as a new message, from overwriting what the user has typed into the edit.
  if (editing && !sameEditTarget(editing, appliedEditingMessage_)) {
    emit composerTextSet(editing->content);
    appliedEditingMessage_ = editing;
    setShown(true, charCount_);
    emit composerFocusRequested();
  } else if (!editing && appliedEditingMessage_) {
    // Resetting the applied target makes this run once per ended edit, and lets the same message
    // be edited again later.
    emit composerCleared();
    appliedEditingMessage_.reset();
    setShown(false, charCount_);
  }
  // A new reply target hands the keyboard to the composer, so what is typed
  // next goes into the reply.
  const auto& replying = chat_.notifier->state().replyingTo;
  const QString replyId = replying ? replying->messageId : QString();
  if (replying && replyId != appliedReplyId_) {
    emit composerFocusRequested();
  }
  // Stored also when there is no reply: replying to m1, cancelling and replying to m1 again asks
  // for focus both times.
  appliedReplyId_ = replyId;
}

void ChatPanelSession::switchChannel(const models::ChannelInfo& channel,
                                     const QString& composerText) {
  if (closed_ || channel.id == channel_.id) {
    if (!closed_) {
      channel_ = channel;  // a renamed channel keeps its state
      emit channelChanged();
    }
    return;
  }
  cancelDraftTimer();
  // Must run before attach: channel_ still names the channel the text belongs to, and its type
  // decides whether the draft is sealed.
  saveDraft(channel_.id, sealedDrafts(), composerText);
  ChatNotifier* old = chat_.notifier;
  if (old != nullptr) {
    old->detachView(this);
  }
  // The old edit ends on the next turn, while the old notifier is still held.
  if (services_.scheduler != nullptr && old != nullptr) {
    // The callback takes over the hold and releases it only after cancelEdit. It does not capture
    // this, so it does not depend on the panel still existing.
    auto keep = std::make_shared<state::Subscription>(std::move(chat_.hold));
    services_.scheduler->schedule(0, [old, keep] {
      old->cancelEdit();
      keep->reset();
    });
  }
  // Ended before the scheduled cancelEdit runs, so that change on the old notifier does not reach
  // onChatChanged.
  editSubscription_.reset();
  emit composerCleared();
  setShown(false, charCount_);
  appliedEditingMessage_.reset();
  appliedReplyId_.clear();
  draftWaitingForKey_ = false;
  setPending({});
  attach(channel);
  // The draft goes in before the listener is installed, so an edit already under way in the new
  // channel replaces the draft text, not the reverse.
  loadDraft();
  installEditListener();
}

// Saves the draft at once instead of leaving it to the timer. A second call returns early, and its
// text is not saved.
void ChatPanelSession::close(const QString& composerText) {
  if (closed_) {
    return;
  }
  cancelDraftTimer();
  saveDraft(channel_.id, sealedDrafts(), composerText);
  editSubscription_.reset();
  closed_ = true;
  if (chat_.notifier != nullptr) {
    chat_.notifier->detachView(this);
  }
  disconnect(keyStatusConnection_);
  tasks_.close();
  // Released last, since detachView above needs the notifier. A send under way has a hold of its
  // own.
  chat_ = {};
}

bool ChatPanelSession::counterVisible() const {
  return chatpanel::counterVisible(charCount_);
}
bool ChatPanelSession::counterOverLimit() const {
  return chatpanel::counterOverLimit(charCount_);
}
QString ChatPanelSession::counterText() const {
  return chatpanel::counterText(charCount_);
}

void ChatPanelSession::setShown(bool hasText, int charCount) {
  if (hasText == hasText_ && charCount == charCount_) {
    return;
  }
  // Compared before the fields are overwritten, and signalled after, so a handler that reads
  // counterText gets the new count. Going from 120 to 121 characters is stored without a signal.
  const bool shows = chatpanel::changeShows(hasText_, hasText, charCount_, charCount);
  hasText_ = hasText;
  charCount_ = charCount;
  if (shows) {
    emit shownChanged();
  }
}

void ChatPanelSession::inputChanged(const QString& text, int characterCount) {
  if (closed_) {
    return;
  }
  const bool hasText = !text.trimmed().isEmpty();
  setShown(hasText, characterCount);
  // Blank text sends no typing notice, but its save is still scheduled below, because saving a
  // blank text is what removes the stored draft.
  if (hasText && services_.sendTyping) {
    services_.sendTyping(channel_.id);
  }
  scheduleDraftSave(text);
}

void ChatPanelSession::sendMessage(const QString& markdownText, int characterCount) {
  sendMessage(markdownText, characterCount, {});
}

void ChatPanelSession::sendMessage(const QString& markdownText, int characterCount,
                                   QList<models::MentionInfo> mentions) {
  if (closed_ || chat_.notifier == nullptr) {
    return;
  }
  // Refused before anything is cleared, so the text stays in the composer.
  if (characterCount > chatpanel::kMaxMessageLength) {
    if (services_.showComposedError) {
      services_.showComposedError(chatpanel::tooLongText(characterCount));
    }
    return;
  }
  const auto& editing = chat_.notifier->state().editingMessage;
  if (!editing) {
    QStringList fileIds;
    for (const auto& row : pending_.rows()) {
      fileIds << row.fileId;
    }
    // Attachments alone are enough to send; blank text without them is ignored.
    if (markdownText.trimmed().isEmpty() && fileIds.isEmpty()) {
      return;
    }
    // Copied before the rows are cleared, so doSend can put them back if the send fails.
    const QList<PendingAttachmentRow> kept = pending_.rows();
    emit composerCleared();
    setShown(false, 0);
    setPending({});
    // The timer goes first: a save still waiting would write the sent text back as a draft after
    // clearDraft.
    cancelDraftTimer();
    clearDraft();
    emit composerFocusRequested();
    emit sent();
    const auto user = services_.userId ? services_.userId() : std::nullopt;
    if (user && services_.removeTypist) {
      services_.removeTypist(channel_.id, *user);
    }
    spawn(doSend(markdownText, fileIds, kept, std::move(mentions)));
    return;
  }
  // The id is passed along so that doSaveEdit can later tell whether this message is still the one
  // being edited. Pending attachments are neither sent nor dropped by an edit.
  spawn(doSaveEdit(markdownText, editing->id));
  emit composerCleared();
  setShown(false, 0);
  cancelDraftTimer();
  clearDraft();
  emit composerFocusRequested();
}

// The composer is already empty when this runs, so a failed send has to restore both text and
// attachments. Parameters are taken by value because the coroutine outlives the caller's
// variables.
QCoro::Task<> ChatPanelSession::doSend(QString text, QStringList fileIds,
                                       QList<PendingAttachmentRow> kept,
                                       QList<models::MentionInfo> mentions) {
  const QString channelId = channel_.id;
  // Held for the whole send, also when the panel moves on meanwhile.
  HeldChat held = services_.chat(channelId);
  ChatNotifier* chat = held.notifier;
  if (chat == nullptr) {
    co_return;
  }
  // Clears any older error, so that it is not taken for a failure of this send.
  chat->clearError();
  auto send = chat->sendMessage(
      text, fileIds.isEmpty() ? std::nullopt : std::optional<QStringList>(fileIds),
      mentions.isEmpty() ? std::nullopt : std::optional<QList<models::MentionInfo>>(mentions));
  co_await tasks_.guard(send);
  // Without this check a failed send would put its text into another channel's composer.
  if (closed_ || channel_.id != channelId) {
    co_return;
  }
  const ChatState& st = chat->state();
  // The state has one error for all operations, so the operation is checked too.
  if (st.error && st.errorOperation == QLatin1String("send")) {
    emit composerTextSet(text);
    setShown(true, charCount_);
    QList<PendingAttachmentRow> rows = pending_.rows();
    // Files attached during the send stay, and the returned ones follow: one new row and two kept
    // ones make three, the new one first.
    rows.append(kept);
    setPending(std::move(rows));
  }
}

QCoro::Task<> ChatPanelSession::doSaveEdit(QString text, QString targetId) {
  const QString channelId = channel_.id;
  HeldChat held = services_.chat(channelId);
  ChatNotifier* chat = held.notifier;
  if (chat == nullptr) {
    co_return;
  }
  auto save = chat->saveEdit(text);
  co_await tasks_.guard(save);
  if (closed_ || channel_.id != channelId) {
    co_return;
  }
  // A refused edit keeps its target: its text comes back as a refused send's does.
  const ChatState& st = chat->state();
  // If the user has meanwhile begun editing another message, the ids differ and the refused text
  // does not overwrite that edit.
  if (st.error && st.editingMessage && st.editingMessage->id == targetId) {
    emit composerTextSet(text);
    setShown(true, charCount_);
  }
}

void ChatPanelSession::cancelEdit() {
  if (chat_.notifier == nullptr) {
    return;
  }
  chat_.notifier->cancelEdit();
  // Cleared here directly, so the result does not depend on the edit listener being installed.
  emit composerCleared();
  setShown(false, charCount_);
  emit composerFocusRequested();
}

void ChatPanelSession::cancelReply() {
  if (chat_.notifier != nullptr) {
    chat_.notifier->cancelReply();
  }
}

// ----- drafts -----

bool ChatPanelSession::sealedDrafts() const {
  return channel_.type == QLatin1String("dm");
}

void ChatPanelSession::cancelDraftTimer() {
  if (draftTimer_ != 0 && services_.scheduler != nullptr) {
    services_.scheduler->cancel(draftTimer_);
  }
  // Zero stands for no timer, so calling this repeatedly does no harm.
  draftTimer_ = 0;
}

// Each change restarts the wait: input at 0, 300 and 600 ms gives a single save at 1100 ms.
void ChatPanelSession::scheduleDraftSave(const QString& text) {
  cancelDraftTimer();
  if (services_.scheduler == nullptr) {
    return;
  }
  draftTimer_ = services_.scheduler->schedule(chatpanel::kDraftSaveDelayMs, [this, text] {
    // The timer has fired, so its id is dropped before anything could try to cancel it.
    draftTimer_ = 0;
    // Reading channel_ this late is right only because switchChannel cancels the timer before it
    // changes the channel.
    saveDraft(channel_.id, sealedDrafts(), text);
  });
}

void ChatPanelSession::saveDraft(const QString& channelId, bool sealed, const QString& text) {
  const auto user = services_.userId ? services_.userId() : std::nullopt;
  // The key serves only as a test for a usable user id; DraftStore is given the ids themselves.
  if (!chatpanel::draftKey(user, channelId) || services_.drafts == nullptr) {
    return;
  }
  // DraftStore lets settings faults through. They end in the log, so a draft that cannot be
  // written does not stop typing, switching or closing.
  try {
    services_.drafts->save(*user, channelId, text, sealed);
  } catch (...) {
    log(QStringLiteral("_saveDraft failed: ") + errorText(std::current_exception()),
        kChatPanelSessionTag);
  }
}

void ChatPanelSession::loadDraft() {
  // Reset first, so an early return or a fault does not leave a retry pending.
  draftWaitingForKey_ = false;
  const auto user = services_.userId ? services_.userId() : std::nullopt;
  if (closed_ || !chatpanel::draftKey(user, channel_.id) || services_.drafts == nullptr) {
    return;
  }
  try {
    const DraftStore::Loaded loaded = services_.drafts->load(*user, channel_.id, sealedDrafts());
    draftWaitingForKey_ = loaded.waitingForKey;
    // A missing or blank draft leaves the composer untouched.
    if (loaded.text && !loaded.text->trimmed().isEmpty()) {
      emit composerTextSet(*loaded.text);
      setShown(true, charCount_);
    }
  } catch (...) {
    log(QStringLiteral("_loadDraft failed: ") + errorText(std::current_exception()),
        kChatPanelSessionTag);
  }
}

void ChatPanelSession::clearDraft() {
  const auto user = services_.userId ? services_.userId() : std::nullopt;
  if (!chatpanel::draftKey(user, channel_.id) || services_.drafts == nullptr) {
    return;
  }
  try {
    services_.drafts->clear(*user, channel_.id);
  } catch (...) {
    log(QStringLiteral("_clearDraft failed: ") + errorText(std::current_exception()),
        kChatPanelSessionTag);
  }
}

// ----- attachments -----

void ChatPanelSession::setPending(QList<PendingAttachmentRow> rows) {
  pending_.setRows(std::move(rows));
}

void ChatPanelSession::appendPending(PendingAttachmentRow row) {
  // Rows from an upload arrive with serial 0 and get their number here. Rows that a failed send
  // brings back bypass this and keep theirs.
  row.serial = nextSerial_++;
  QList<PendingAttachmentRow> rows = pending_.rows();
  rows.append(std::move(row));
  setPending(std::move(rows));
}

void ChatPanelSession::addPendingAttachment(const QString& fileId, const QString& url,
                                            const QString& fileName) {
  appendPending({fileId, url, fileName, 0});
}

void ChatPanelSession::addUploadedAttachment(const QString& channelId, const QString& fileId,
                                             const QString& url, const QString& fileName) {
  // The upload may have been started for a channel the panel has since left; its file must not
  // join this one's message.
  if (closed_ || channelId != channel_.id) {
    return;
  }
  addPendingAttachment(fileId, url, fileName);
}

void ChatPanelSession::removePendingAttachment(const QString& fileId) {
  QList<PendingAttachmentRow> rows = pending_.rows();
  // Removes every row with this id, not just the first.
  rows.removeIf([&](const PendingAttachmentRow& r) { return r.fileId == fileId; });
  setPending(std::move(rows));
}

void ChatPanelSession::clearPendingAttachments() {
  setPending({});
}

void ChatPanelSession::setDragging(bool dragging) {
  if (dragging != isDragging_) {
    isDragging_ = dragging;
    emit overlaysChanged();
  }
}

void ChatPanelSession::beginUploads() {
  if (!isUploading_) {
    isUploading_ = true;
    emit overlaysChanged();
  }
}

void ChatPanelSession::endUploads() {
  // After close the flag stays as it is and no signal goes out.
  if (!closed_ && isUploading_) {
    isUploading_ = false;
    emit overlaysChanged();
  }
}

void ChatPanelSession::showCaught(const std::exception_ptr& error) {
  if (!closed_ && services_.showError) {
    services_.showError(errorText(error));
  }
}

QCoro::Task<std::optional<PendingAttachmentRow>> ChatPanelSession::uploadAttachmentBytes(
    QString fileName, QByteArray bytes) {
  // Exactly 10,485,760 bytes still passes. A file too large is reported here and gives nullopt,
  // while other failures throw, so callers show a message only for what they catch.
  if (bytes.size() > chatpanel::kMaxUploadBytes) {
    if (!closed_ && services_.showComposedError) {
      services_.showComposedError(chatpanel::withPeriod(chatpanel::tooLargeText(fileName)));
    }
    co_return std::nullopt;
  }
  const QString type = services_.mimeType ? services_.mimeType(fileName, bytes)
                                          : QStringLiteral("application/octet-stream");
  // Copied because channel_ may change during the waits below; key, encryption and upload must all
  // concern the same channel.
  const QString channelId = channel_.id;
  const auto channel = services_.channelById ? services_.channelById(channelId) : std::nullopt;
  if (!channel) {
    // Whether the file must be sealed is not known: nothing leaves.
    throw std::runtime_error(ChatNotifier::kKeysUnavailable.toStdString());
  }
  models::UploadResult result;
  if (channel->type == QLatin1String("dm")) {
    // Keys are fetched only when missing, then looked up again, since the fetch may end without
    // one. With no key or no payload the upload is given up, so a direct message's file is not
    // sent unencrypted.
    if (!services_.hasChannelKey(channelId)) {
      auto fetch = services_.fetchOrCreateChannelKeys(channelId, channel->members);
      co_await tasks_.guard(fetch);
    }
    std::optional<EncryptedPayload> payload;
    if (services_.hasChannelKey(channelId)) {
      payload =
          services_.encryptBytes(channelId, asBytes(bytes.constData(), std::size_t(bytes.size())));
    }
    if (!payload) {
      throw std::runtime_error(ChatNotifier::kKeysUnavailable.toStdString());
    }
    auto call =
        services_.upload(fileName, type,
                         QByteArray(reinterpret_cast<const char*>(payload->ciphertext.data()),
                                    qsizetype(payload->ciphertext.size())),
                         true,
                         QByteArray(reinterpret_cast<const char*>(payload->nonce.data()),
                                    qsizetype(payload->nonce.size())),
                         static_cast<int>(payload->keyVersion));
    result = co_await tasks_.guard(call);
  } else {
    auto call = services_.upload(fileName, type, bytes, false, {}, 0);
    result = co_await tasks_.guard(call);
  }
  co_return PendingAttachmentRow{result.fileId, result.fileUrl, fileName, 0};
}

void ChatPanelSession::dropUrls(const QList<QUrl>& urls) {
  QList<IncomingFile> items;
  for (const QUrl& url : urls) {
    // Addresses that are not local files are kept as text and take the same path through
    // handleDroppedFiles.
    items.append({url.isLocalFile() ? url.toLocalFile() : url.toString(), std::nullopt, false});
  }
  setDragging(false);
  spawn(handleDroppedFiles(std::move(items)));
}

QCoro::Task<> ChatPanelSession::handleDroppedFiles(QList<IncomingFile> items) {
  if (items.isEmpty() || closed_) {
    co_return;
  }
  QList<IncomingFile> files;
  QStringList folders;
  for (const IncomingFile& item : items) {
    const bool folder = item.isDirectory || (!item.path.isEmpty() && services_.isDirectory &&
                                             services_.isDirectory(item.path));
    if (folder) {
      const QString name = chatpanel::fileNameOf(item.path);
      // For "/home/docs/" the name after the last slash is empty, so the whole path is shown.
      folders << (name.isEmpty() ? item.path : name);
    } else {
      files << item;
    }
  }
  if (!folders.isEmpty() && services_.showComposedError) {
    // Folders are refused without stopping the drop: files that came with them are still uploaded.
    services_.showComposedError(folderRejectedMessage(folders));
  }
  if (files.isEmpty()) {
    co_return;
  }
  const QString channelId = channel_.id;
  beginUploads();
  for (const IncomingFile& file : files) {
    if (closed_ || channel_.id != channelId) {
      break;  // the rest belonged to the channel the panel left
    }
    // Files go one after another, each with its own try, so a file that cannot be read or uploaded
    // is reported and the next one still gets its turn.
    try {
      const QByteArray bytes = file.bytes ? *file.bytes : services_.readFile(file.path);
      auto upload = uploadAttachmentBytes(chatpanel::fileNameOf(file.path), bytes);
      const auto row = co_await tasks_.guard(upload);
      // Checked again after the wait: a file uploaded for a channel since left gets no row here.
      if (row && !closed_ && channel_.id == channelId) {
        appendPending(*row);
      }
    } catch (const TaskCancelled&) {
      // Cancellation has to end the coroutine; the handler below would show it as an error and go
      // on with the next file.
      throw;
    } catch (...) {
      if (channel_.id == channelId) {
        showCaught(std::current_exception());
      }
    }
  }
  // Also reached after the break, so leaving the channel midway does not keep the upload overlay
  // up.
  endUploads();
}

// Follows the same rules per file as handleDroppedFiles, but the bytes are already in memory, so
// there is no folder check and nothing to read.
QCoro::Task<> ChatPanelSession::handlePastedFiles(QList<std::pair<QString, QByteArray>> files) {
  if (files.isEmpty() || closed_) {
    co_return;
  }
  const QString channelId = channel_.id;
  beginUploads();
  for (const auto& [name, bytes] : files) {
    if (closed_ || channel_.id != channelId) {
      break;
    }
    try {
      auto upload = uploadAttachmentBytes(name, bytes);
      const auto row = co_await tasks_.guard(upload);
      if (row && !closed_ && channel_.id == channelId) {
        appendPending(*row);
      }
    } catch (const TaskCancelled&) {
      throw;
    } catch (...) {
      // A failure that belongs to a channel the panel has left is dropped without a message.
      if (channel_.id == channelId) {
        showCaught(std::current_exception());
      }
    }
  }
  endUploads();
}

}  // namespace marlune
