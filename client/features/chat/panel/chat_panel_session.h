#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/models/chat/chat_models.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/utils/scheduler.h"
#include "core/utils/secret_bytes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace marlune {

class ChatNotifier;
class DraftStore;
struct EncryptedPayload;

// One uploaded file waiting to be sent with the next message.
struct PendingAttachmentRow {
  Q_GADGET
  Q_PROPERTY(QString fileId MEMBER fileId CONSTANT)
  Q_PROPERTY(QString url MEMBER url CONSTANT)
  Q_PROPERTY(QString fileName MEMBER fileName CONSTANT)
 public:
  QString fileId;
  QString url;
  QString fileName;
  quint64 serial = 0;  // one file id may be pending twice

  quint64 key() const { return serial; }
  bool operator==(const PendingAttachmentRow& o) const {
    return serial == o.serial && fileId == o.fileId && url == o.url && fileName == o.fileName;
  }
};

// One file of a drop or a paste: a path to read, or bytes in memory.
struct IncomingFile {
  QString path;  // the name is the part after the last "/"
  std::optional<QByteArray> bytes;
  bool isDirectory = false;  // as the drop reports it
};

// The chat panel's own logic for the channel it shows: the composer's
// reports, the send path with its restore, the edit listener, the drafts with
// their timing, and the pending attachments with their uploads. The view owns
// the composer; this object tells it what to show through signals.
class ChatPanelSession : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasText READ hasText NOTIFY shownChanged)
  Q_PROPERTY(int charCount READ charCount NOTIFY shownChanged)
  Q_PROPERTY(bool counterVisible READ counterVisible NOTIFY shownChanged)
  Q_PROPERTY(bool counterOverLimit READ counterOverLimit NOTIFY shownChanged)
  Q_PROPERTY(QString counterText READ counterText NOTIFY shownChanged)
  Q_PROPERTY(bool isDragging READ isDragging NOTIFY overlaysChanged)
  Q_PROPERTY(bool isUploading READ isUploading NOTIFY overlaysChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* pendingAttachments READ pendingAttachments CONSTANT)

 public:
  struct HeldChat {
    ChatNotifier* notifier = nullptr;
    state::Subscription hold;
  };
  struct Services {
    Scheduler* scheduler = nullptr;
    std::function<std::optional<QString>()> userId;
    DraftStore* drafts = nullptr;
    // The channel's chat notifier, kept while `hold` lives.
    std::function<HeldChat(const QString& channelId)> chat;
    std::function<void(const QString& channelId)> sendTyping;
    std::function<void(const QString& channelId, const QString& userId)> removeTypist;
    // The communities state's record of a channel.
    std::function<std::optional<models::ChannelInfo>(const QString& channelId)> channelById;
    // Uploads: (name, type, bytes, encrypted, nonce, key version) -> (file id, url).
    std::function<QCoro::Task<models::UploadResult>(QString name, QString type, QByteArray bytes,
                                                    bool encrypted, QByteArray nonce,
                                                    int keyVersion)>
        upload;
    std::function<bool(const QString& channelId)> hasChannelKey;
    std::function<std::optional<EncryptedPayload>(const QString& channelId, ByteView bytes)>
        encryptBytes;
    std::function<QCoro::Task<>(QString channelId, QStringList members)> fetchOrCreateChannelKeys;
    std::function<QString(const QString& name, const QByteArray& bytes)> mimeType;
    std::function<QByteArray(const QString& path)> readFile;  // throws
    std::function<bool(const QString& path)> isDirectory;
    // Snack bars: a caught error (reworded), a composed text (as it is).
    std::function<void(const QString& error)> showError;
    std::function<void(const QString& text)> showComposedError;
  };

  explicit ChatPanelSession(QObject* parent = nullptr);
  ~ChatPanelSession() override;

  // Starts on a channel (loads its draft); call once.
  void open(Services services, const models::ChannelInfo& channel);
  // Installs the edit listener (after the view's first frame).
  Q_INVOKABLE void installEditListener();
  // Another channel: the old draft saved with `composerText`, the old
  // channel's edit cancelled on the next turn, the pending files dropped, the
  // new draft loaded. The same id changes nothing.
  void switchChannel(const models::ChannelInfo& channel, const QString& composerText);
  // The view goes: the draft saved with `composerText`, the listener closed.
  Q_INVOKABLE void close(const QString& composerText);

  const QString& channelId() const { return channel_.id; }
  const models::ChannelInfo& channelInfo() const { return channel_; }
  ChatNotifier* chat() const { return chat_.notifier; }
  bool hasText() const { return hasText_; }
  int charCount() const { return charCount_; }
  bool counterVisible() const;
  bool counterOverLimit() const;
  QString counterText() const;
  bool isDragging() const { return isDragging_; }
  bool isUploading() const { return isUploading_; }
  state::KeyedListModel* pendingAttachments() { return &pending_; }
  const QList<PendingAttachmentRow>& pendingRows() const { return pending_.rows(); }

  // The composer's change report: its trimmed markdown and its count.
  Q_INVOKABLE void inputChanged(const QString& text, int characterCount);
  // Enter or the send button, with what the composer holds now.
  Q_INVOKABLE void sendMessage(const QString& markdownText, int characterCount);
  void sendMessage(const QString& markdownText, int characterCount,
                   QList<models::MentionInfo> mentions);
  Q_INVOKABLE void cancelEdit();
  Q_INVOKABLE void cancelReply();

  Q_INVOKABLE void addPendingAttachment(const QString& fileId, const QString& url,
                                        const QString& fileName);
  // The attach button's upload, made for `channelId`: dropped when the panel
  // has moved to another channel since.
  Q_INVOKABLE void addUploadedAttachment(const QString& channelId, const QString& fileId,
                                         const QString& url, const QString& fileName);
  Q_INVOKABLE void removePendingAttachment(const QString& fileId);
  Q_INVOKABLE void clearPendingAttachments();
  Q_INVOKABLE void setDragging(bool dragging);
  // The drop target's items (file URLs).
  Q_INVOKABLE void dropUrls(const QList<QUrl>& urls);
  QCoro::Task<> handleDroppedFiles(QList<IncomingFile> items);
  // The composer's pasted files: names and bytes.
  QCoro::Task<> handlePastedFiles(QList<std::pair<QString, QByteArray>> files);
  // Uploads one file for the panel's channel: none when refused for its size;
  // throws when the upload fails or a direct-message file cannot be sealed.
  QCoro::Task<std::optional<PendingAttachmentRow>> uploadAttachmentBytes(QString fileName,
                                                                         QByteArray bytes);

  // For tests.
  bool draftSavePending() const { return draftTimer_ != 0; }

 signals:
  void channelChanged();
  void shownChanged();
  void overlaysChanged();
  // What the composer must do.
  void composerTextSet(const QString& text);
  void composerCleared();
  void composerFocusRequested();
  // A send went out: the list may move to its newest end.
  void sent();

 private:
  void attach(const models::ChannelInfo& channel);
  void setShown(bool hasText, int charCount);
  void scheduleDraftSave(const QString& text);
  void cancelDraftTimer();
  void saveDraft(const QString& channelId, bool sealed, const QString& text);
  void loadDraft();
  void clearDraft();
  void onChatChanged();
  QCoro::Task<> doSend(QString text, QStringList fileIds, QList<PendingAttachmentRow> kept,
                       QList<models::MentionInfo> mentions);
  QCoro::Task<> doSaveEdit(QString text, QString targetId);
  void appendPending(PendingAttachmentRow row);
  void setPending(QList<PendingAttachmentRow> rows);
  void beginUploads();
  void endUploads();
  bool sealedDrafts() const;
  // The error of a caught upload or read failure, shown when still open.
  void showCaught(const std::exception_ptr& error);

  Services services_;
  models::ChannelInfo channel_;
  HeldChat chat_;
  bool closed_ = false;
  bool hasText_ = false;
  int charCount_ = 0;
  bool isDragging_ = false;
  bool isUploading_ = false;
  std::optional<models::ChatMessage> appliedEditingMessage_;
  // The reply target the composer was last focused for.
  QString appliedReplyId_;
  Scheduler::TimerId draftTimer_ = 0;
  // A sealed draft asked for before the draft key was read.
  bool draftWaitingForKey_ = false;
  quint64 nextSerial_ = 1;
  state::KeyedListModelOf<PendingAttachmentRow> pending_;
  state::Subscription editSubscription_;
  QMetaObject::Connection keyStatusConnection_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
