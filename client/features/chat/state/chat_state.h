#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/models/chat/chat_models.h"
#include "core/models/user.h"
#include "core/state/answer.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace marlune {
class ChatMessage;
class CryptoService;
struct EncryptedPayload;
enum class DecryptFailure;
}  // namespace marlune

namespace marlune::api {
class GrpcClient;
class GrpcError;
template <typename Item>
class ServerStream;
}  // namespace marlune::api

namespace marlune {

// One channel's loaded messages, newest first, with the load, paging and
// staleness flags and the composer's reply and edit targets. Replaced whole.
struct ChatState {
  Q_GADGET
  Q_PROPERTY(int count READ count CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(bool isLoadingMore MEMBER isLoadingMore CONSTANT)
  Q_PROPERTY(bool hasMore MEMBER hasMore CONSTANT)
  Q_PROPERTY(bool isStale MEMBER isStale CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(QString errorOperation READ errorOperationText CONSTANT)
  Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
  Q_PROPERTY(QString editingMessageId READ editingMessageId CONSTANT)
  Q_PROPERTY(bool isReplying READ isReplying CONSTANT)
  Q_PROPERTY(QString replyingToAuthorName READ replyingToAuthorName CONSTANT)
  Q_PROPERTY(QString replyingToContent READ replyingToContent CONSTANT)
 public:
  QList<models::ChatMessage> messages;  // always in compareMessagesForDisplay order
  bool isLoading = false;               // a load runs that found nothing cached
  bool isLoadingMore = false;
  bool hasMore = true;  // older messages exist beyond the oldest loaded one
  std::optional<QString> error;
  // "load", "send", "edit", "delete", or none.
  std::optional<QString> errorOperation;
  std::optional<models::ChatMessage> editingMessage;
  std::optional<models::MessageReference> replyingTo;
  bool isStale = false;  // cached messages the server has not confirmed

  // A field left out keeps its value, except `error` and `errorOperation`,
  // which become none unless given; a clear flag wins over a given value.
  struct Changes {
    std::optional<QList<models::ChatMessage>> messages;
    std::optional<bool> isLoading;
    std::optional<bool> isLoadingMore;
    std::optional<bool> hasMore;
    std::optional<QString> error;
    std::optional<QString> errorOperation;
    std::optional<models::ChatMessage> editingMessage;
    std::optional<models::MessageReference> replyingTo;
    std::optional<bool> isStale;
    bool clearEditingMessage = false;
    bool clearReplyingTo = false;
  };
  ChatState copyWith(Changes changes) const;

  int count() const { return static_cast<int>(messages.size()); }
  bool hasError() const { return error.has_value(); }
  QString errorText() const { return error.value_or(QString()); }
  QString errorOperationText() const { return errorOperation.value_or(QString()); }
  bool isEditing() const { return editingMessage.has_value(); }
  QString editingMessageId() const { return editingMessage ? editingMessage->id : QString(); }
  bool isReplying() const { return replyingTo.has_value(); }
  QString replyingToAuthorName() const { return replyingTo ? replyingTo->authorName : QString(); }
  QString replyingToContent() const { return replyingTo ? replyingTo->content : QString(); }
};

// One message as the list model shows it; the message id is the row's key.
struct ChatMessageRow {
  Q_GADGET
  Q_PROPERTY(QString messageId READ messageId CONSTANT)
  Q_PROPERTY(QString authorId READ authorId CONSTANT)
  Q_PROPERTY(QString authorName READ authorName CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
  Q_PROPERTY(QDateTime timestamp READ timestamp CONSTANT)
  Q_PROPERTY(QString status READ status CONSTANT)
  Q_PROPERTY(QString clientRequestId READ clientRequestId CONSTANT)
  Q_PROPERTY(bool isEdited READ isEdited CONSTANT)
  Q_PROPERTY(bool isDeleted READ isDeleted CONSTANT)
  Q_PROPERTY(QString replyToMessageId READ replyToMessageId CONSTANT)
  Q_PROPERTY(int attachmentCount READ attachmentCount CONSTANT)
 public:
  models::ChatMessage message;

  QString key() const { return message.id; }
  QString messageId() const { return message.id; }
  QString authorId() const { return message.authorId; }
  QString authorName() const { return message.authorName; }
  QString content() const { return message.content; }
  QDateTime timestamp() const { return message.timestamp; }
  // "sending", "sent" or "failed".
  QString status() const;
  QString clientRequestId() const { return message.clientRequestId; }
  bool isEdited() const { return message.isEdited; }
  bool isDeleted() const { return message.isDeleted; }
  QString replyToMessageId() const {
    return message.replyTo ? message.replyTo->messageId : QString();
  }
  int attachmentCount() const { return static_cast<int>(message.attachments.size()); }
  // Equal in every shown property.
  bool operator==(const ChatMessageRow& other) const;
};

// Owns one channel's ChatState ("chatState", keyed by channel id): the load
// from the cache and the newest page, older pages, the message stream with its
// fixed reopen delays, the merge of every arriving message, the trim, display
// decryption with its background key fetch, and the writes (send, retry,
// discard, edit, delete) with the reply and edit targets.
class ChatNotifier : public state::Notifier<ChatState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ChatState state READ state NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* messages READ messages CONSTANT)
  Q_PROPERTY(bool viewIsNearBottom READ viewIsNearBottom NOTIFY changed)

 public:
  static constexpr int kTrimLimit = 2000;
  static constexpr int kStreamEndReopenMs = 2000;
  static constexpr int kStreamErrorReopenMs = 3000;
  static inline const QString kKeysUnavailable =
      QStringLiteral("E2E keys not available yet. Please wait a moment and try again.");
  static inline const QString kEmptyEdit = QStringLiteral("Message cannot be empty");

  struct Services {
    api::GrpcClient* client = nullptr;
    Scheduler* scheduler = nullptr;  // reconnect timers and key-fetch waits
    // The wall clock: times of optimistic copies and of the channel's last message.
    std::function<QDateTime()> now;
    // The local cache; each may throw (DatabaseError).
    std::function<QList<models::ChatMessage>(const QString& channelId)> recentMessages;
    std::function<void(const models::ChatMessage&)> upsertMessage;
    std::function<void(const QList<models::ChatMessage>&)> upsertMessages;
    std::function<void(const QString& messageId)> markDeleted;
    std::function<bool()> offline;
    // The communities state's record of a channel.
    std::function<std::optional<models::ChannelInfo>(const QString& channelId)> channelById;
    std::function<void(const QString& channelId, qint64 timeMs)> bumpLastMessageAt;
    std::function<std::optional<models::User>()> currentUser;
    // Display decryption and the key cache (none: messages pass unchanged).
    CryptoService* crypto = nullptr;
    std::function<std::optional<EncryptedPayload>(const QString& channelId, const QString& text)>
        encrypt;
    std::function<QCoro::Task<>(QString channelId, QStringList members)> fetchOrCreateChannelKeys;
    // Never throws into the caller's loop on purpose; a failure is logged.
    std::function<QCoro::Task<>(QString channelId, std::optional<std::int64_t> requiredVersion)>
        fetchChannelKeys;
    // The reaction and pin states.
    std::function<void(const QString& channelId)> subscribeReactionsAndPins;
    std::function<void(const QHash<QString, QList<models::Reaction>>&)> seedReactions;
    std::function<void(const QStringList& messageIds)> pruneReactions;
    // The channel's typing state, when it exists: an author whose message arrived.
    std::function<void(const QString& userId)> removeTypist;
  };

  ChatNotifier(QString channelId, Services services, QObject* parent = nullptr);
  ~ChatNotifier() override;

  // Starts the load, the stream and the reaction and pin subscriptions on the
  // next turn of the event loop (the provider calls it once built).
  void start();
  // Cancels the stream, the reconnect timer and every waiting operation.
  void dispose();

  const QString& channelId() const { return channelId_; }
  // The messages as a list model. It follows the state from its first use on,
  // so a notifier no view lists pays nothing for it on each change.
  state::KeyedListModel* messages() { return &followedModel(); }
  const state::KeyedListModelOf<ChatMessageRow>& messageModel() { return followedModel(); }

  QCoro::Task<> reload();
  QCoro::Task<> loadMore();
  Q_INVOKABLE void clearError();
  std::optional<models::ChatMessage> findMessage(const QString& messageId) const;
  Q_INVOKABLE void suspendTrim();
  Q_INVOKABLE void resumeTrim();
  Q_INVOKABLE void setViewNearBottom(QObject* view, bool nearBottom);
  Q_INVOKABLE void detachView(QObject* view);
  bool viewIsNearBottom() const;

  // Writes.
  QCoro::Task<> sendMessage(QString text, std::optional<QStringList> attachmentIds = std::nullopt,
                            std::optional<QList<models::MentionInfo>> mentions = std::nullopt);
  QCoro::Task<> retrySend(QString clientRequestId);
  Q_INVOKABLE void discardFailed(const QString& clientRequestId);
  QCoro::Task<> saveEdit(QString newText);
  QCoro::Task<> deleteMessage(QString messageId);
  void startReply(models::MessageReference reference);
  Q_INVOKABLE void cancelReply();
  void startEditMessage(models::ChatMessage message);
  Q_INVOKABLE void cancelEdit();

  // For views: the same operations, answered through an Answer.
  Q_INVOKABLE marlune::Answer* reloadMessages();
  Q_INVOKABLE marlune::Answer* loadOlder();
  Q_INVOKABLE marlune::Answer* send(const QString& text, const QStringList& attachmentIds);
  Q_INVOKABLE marlune::Answer* retry(const QString& clientRequestId);
  Q_INVOKABLE marlune::Answer* edit(const QString& newText);
  Q_INVOKABLE marlune::Answer* remove(const QString& messageId);
  Q_INVOKABLE void replyTo(const QString& messageId);
  Q_INVOKABLE void editMessage(const QString& messageId);

  // The merge of one message (stream items, send answers, optimistic copies).
  void applyIncomingMessage(const models::ChatMessage& message);
  // The copy shown for a message: decrypted text or a placeholder; may start
  // the background key fetch.
  models::ChatMessage decryptIfNeeded(const models::ChatMessage& message, bool autoFetch = true);

  // For tests.
  qint64 newestSeenMs() const { return newestSeenMs_; }
  bool streamOpen() const { return static_cast<bool>(stream_); }
  bool reconnectPending() const { return reconnectTimer_ != 0; }
  int trimSuspensions() const { return trimSuspensions_; }
  bool keyFetchRunning() const { return keyFetchRunning_; }
  const std::set<std::int64_t>& lostKeyVersions() const { return lostVersions_; }

 private:
  struct PreEncrypted {
    QByteArray ciphertext;
    QByteArray nonce;
    int keyVersion = 0;
  };
  struct SendRequest {
    QStringList attachmentIds;
    QString clientRequestId;
    QString text;
    QList<models::MentionInfo> mentions;
    std::optional<QString> replyToMessageId;
    std::optional<QString> pendingMessageId;
    std::optional<PreEncrypted> preEncrypted;
  };

  void patch(ChatState::Changes changes) { setState(state().copyWith(std::move(changes))); }
  QCoro::Task<> loadMessages();
  void startMessageStream();
  void scheduleReconnect(int delayMs);
  void onStreamDone(const std::optional<api::GrpcError>& error);
  QCoro::Task<> fetchKeyAndRedecrypt(std::int64_t version);
  bool keyPresent(std::int64_t version) const;
  void seedReactionsFrom(const QList<models::ChatMessage>& messages);
  QCoro::Task<> sendInternal(SendRequest request);
  void markFailed(const QString& clientRequestId);
  QCoro::Task<> delay(int ms);
  void raiseNewestSeen(const models::ChatMessage& message);

  // The cache never stops the chat: failures are logged, a read counts as empty.
  QList<models::ChatMessage> readCache();
  void storeOne(const models::ChatMessage& message);
  state::KeyedListModelOf<ChatMessageRow>& followedModel();
  void storeAll(const QList<models::ChatMessage>& messages);

  QString channelId_;
  Services services_;
  qint64 newestSeenMs_ = 0;
  bool keyFetchRunning_ = false;
  bool disposed_ = false;
  QHash<const QObject*, bool> views_;
  int trimSuspensions_ = 0;
  std::set<std::int64_t> lostVersions_;
  std::unique_ptr<api::ServerStream<::marlune::ChatMessage>> stream_;
  Scheduler::TimerId reconnectTimer_ = 0;
  state::KeyedListModelOf<ChatMessageRow> model_;
  state::Subscription mirror_;
  TaskScope tasks_;  // last: ends first
};

// One notifier per channel id while something watches it.
extern const state::Family<ChatNotifier, QString> chatStateProvider;

void exposeChatProvidersToQml();

}  // namespace marlune
