#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/emoji_models.h"
#include "core/models/chat/chat_models.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/chat/rules/markdown_blocks.h"
#include "features/chat/rules/message_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace marlune {

class ChatNotifier;
struct ChatState;

// The wall clock of the chat views ("Today", "Yesterday"); tests set their own.
struct ChatViewClock {
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};
extern const state::Provider<ChatViewClock> chatViewClockProvider;

// What one item of the message list shows: the message as its bubble draws
// it, with the list's own decisions (group start, day divider).
struct MessageRowFacts {
  QString messageId;
  QString authorId;
  QString authorName;        // the display name: the resolved one, else the stored one
  QString storedAuthorName;  // as the message carries it
  QString avatarUrl;
  QString content;
  QString kind;          // "normal", "callMissed" or "callEnded"
  QString callText;      // the call row's line; empty for a normal message
  bool own = false;      // written by the signed-in user
  bool mayEdit = false;  // own, or the user is an admin or a moderator
  bool groupStart = true;
  bool dayDivider = false;
  QString dayLabel;
  QString timeText;
  bool pinned = false;
  bool isEdited = false;
  bool isDeleted = false;
  QString status;  // "sending", "sent" or "failed"
  QString clientRequestId;
  bool jumbo = false;       // drawn as large emoji, without Markdown
  QVariantList jumboSpans;  // [{isImage, text, imageUrl, tooltip}] of a large-emoji message
  QVariantList blocks;      // MessageBody::blocksForView
  QVariantList links;       // MessageBody::linksForView
  bool hasReply = false;
  QString replyMessageId;
  QString replyAuthorName;
  QString replyText;
  QString replyIcon;  // "", "image" or "attachment"
  bool replyItalic = false;
  QVariantList attachments;   // AttachmentInfo values, in order
  QVariantList linkPreviews;  // kept previews: [{url, title, description, imageUrl, faviconUrl,
                              // siteName, provider}]
  QString threadId;

  bool operator==(const MessageRowFacts&) const = default;
};

// One item of the message list, keyed by the message id. Copies share one
// set of facts, so the whole list is cheap to copy and compare.
struct MessageListRow {
  Q_GADGET
  Q_PROPERTY(QString messageId READ messageId CONSTANT)
  Q_PROPERTY(QString authorId READ authorId CONSTANT)
  Q_PROPERTY(QString authorName READ authorName CONSTANT)
  Q_PROPERTY(QString storedAuthorName READ storedAuthorName CONSTANT)
  Q_PROPERTY(QString avatarUrl READ avatarUrl CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(QString callText READ callText CONSTANT)
  Q_PROPERTY(bool own READ own CONSTANT)
  Q_PROPERTY(bool mayEdit READ mayEdit CONSTANT)
  Q_PROPERTY(bool groupStart READ groupStart CONSTANT)
  Q_PROPERTY(bool dayDivider READ dayDivider CONSTANT)
  Q_PROPERTY(QString dayLabel READ dayLabel CONSTANT)
  Q_PROPERTY(QString timeText READ timeText CONSTANT)
  Q_PROPERTY(bool pinned READ pinned CONSTANT)
  Q_PROPERTY(bool isEdited READ isEdited CONSTANT)
  Q_PROPERTY(bool isDeleted READ isDeleted CONSTANT)
  Q_PROPERTY(QString status READ status CONSTANT)
  Q_PROPERTY(QString clientRequestId READ clientRequestId CONSTANT)
  Q_PROPERTY(bool jumbo READ jumbo CONSTANT)
  Q_PROPERTY(QVariantList jumboSpans READ jumboSpans CONSTANT)
  Q_PROPERTY(QVariantList blocks READ blocks CONSTANT)
  Q_PROPERTY(QVariantList links READ links CONSTANT)
  Q_PROPERTY(bool hasReply READ hasReply CONSTANT)
  Q_PROPERTY(QString replyMessageId READ replyMessageId CONSTANT)
  Q_PROPERTY(QString replyAuthorName READ replyAuthorName CONSTANT)
  Q_PROPERTY(QString replyText READ replyText CONSTANT)
  Q_PROPERTY(QString replyIcon READ replyIcon CONSTANT)
  Q_PROPERTY(bool replyItalic READ replyItalic CONSTANT)
  Q_PROPERTY(QVariantList attachments READ attachments CONSTANT)
  Q_PROPERTY(QVariantList linkPreviews READ linkPreviews CONSTANT)
  Q_PROPERTY(QString threadId READ threadId CONSTANT)
 public:
  MessageListRow() : d_(std::make_shared<const MessageRowFacts>()) {}
  explicit MessageListRow(MessageRowFacts facts)
      : d_(std::make_shared<const MessageRowFacts>(std::move(facts))) {}
  const MessageRowFacts& facts() const { return *d_; }
  const MessageRowFacts* operator->() const { return d_.get(); }
  QString messageId() const { return d_->messageId; }
  QString authorId() const { return d_->authorId; }
  QString authorName() const { return d_->authorName; }
  QString storedAuthorName() const { return d_->storedAuthorName; }
  QString avatarUrl() const { return d_->avatarUrl; }
  QString content() const { return d_->content; }
  QString kind() const { return d_->kind; }
  QString callText() const { return d_->callText; }
  bool own() const { return d_->own; }
  bool mayEdit() const { return d_->mayEdit; }
  bool groupStart() const { return d_->groupStart; }
  bool dayDivider() const { return d_->dayDivider; }
  QString dayLabel() const { return d_->dayLabel; }
  QString timeText() const { return d_->timeText; }
  bool pinned() const { return d_->pinned; }
  bool isEdited() const { return d_->isEdited; }
  bool isDeleted() const { return d_->isDeleted; }
  QString status() const { return d_->status; }
  QString clientRequestId() const { return d_->clientRequestId; }
  bool jumbo() const { return d_->jumbo; }
  QVariantList jumboSpans() const { return d_->jumboSpans; }
  QVariantList blocks() const { return d_->blocks; }
  QVariantList links() const { return d_->links; }
  bool hasReply() const { return d_->hasReply; }
  QString replyMessageId() const { return d_->replyMessageId; }
  QString replyAuthorName() const { return d_->replyAuthorName; }
  QString replyText() const { return d_->replyText; }
  QString replyIcon() const { return d_->replyIcon; }
  bool replyItalic() const { return d_->replyItalic; }
  QVariantList attachments() const { return d_->attachments; }
  QVariantList linkPreviews() const { return d_->linkPreviews; }
  QString threadId() const { return d_->threadId; }

  QString key() const { return d_->messageId; }
  bool operator==(const MessageListRow& other) const { return d_ == other.d_ || *d_ == *other.d_; }

 private:
  std::shared_ptr<const MessageRowFacts> d_;
};

// What the rows are built from besides the messages.
struct MessageRowInputs {
  QDate today;
  std::optional<QString> currentUserId;
  bool moderates = false;  // the signed-in user is an admin or a moderator
  std::function<std::optional<QString>(const QString& userId)> displayName;
  std::function<QString(const QString& userId)> avatarUrl;
  std::function<bool(const QString& messageId)> pinned;
  // Known server emoji by id; their inline pictures are the only images a body draws.
  std::function<std::optional<models::CustomEmojiInfo>(const QString& id)> findEmoji;
  QSet<QString> emojiUrls;
  // Ids of server emoji a large-emoji message names that are not known yet.
  std::function<void(const QStringList& ids)> missingEmoji;
};

// How the rows of the last build become those of the next: `goneCount`
// rows at `goneAt` of the last rows go, then `added` are put in at
// `addedAt`, then the rows at the `changed` indices (of the next rows) are
// made again.
struct MessageRowEdit {
  qsizetype goneAt = 0;
  qsizetype goneCount = 0;
  qsizetype addedAt = 0;
  QList<MessageListRow> added;
  QList<std::pair<qsizetype, MessageListRow>> changed;
};

// The rows of `messages` (newest first), with the caches that keep the time
// texts, mention highlights and bodies between builds. A row is made again
// only when its message or its older neighbour's author or time changed, so
// an arrival in a full list builds one row; the others are shared copies of
// the rows made before. Rows made for another day are made again.
class MessageRowBuilder {
 public:
  QList<MessageListRow> rows(const QList<models::ChatMessage>& messages,
                             const MessageRowInputs& inputs);
  // The same rows as an edit of the last build's, when `messages` are the
  // last build's shifted by a few arrivals at one end and a few gone at the
  // other (a trimmed list), or a page added, with at most a few of the kept
  // ones changed; it reads the kept messages once and makes only the rows
  // that differ: the new ones, the changed ones, a row whose older neighbour
  // changed and a reply whose replied message came, changed or went. Empty
  // otherwise (then `rows` is what to use).
  std::optional<MessageRowEdit> edit(const QList<models::ChatMessage>& messages,
                                     const MessageRowInputs& inputs);
  // The inputs besides the messages and the day changed: make every row again.
  void forgetRows() {
    built_.clear();
    last_.reset();
  }
  void forgetBodies() {
    bodies_.clear();
    built_.clear();
    last_.reset();
  }
  // Rows made (not reused) by the builds so far.
  qsizetype rowsMade() const { return made_; }

 private:
  // A row with what it was made from, and the last build that listed it.
  struct Built {
    models::ChatMessage message;
    std::optional<std::pair<QString, QDateTime>> older;  // author id and time
    MessageListRow row;
    quint64 build = 0;
  };
  using Index = std::function<const QHash<QString, qsizetype>&()>;
  MessageRowFacts row(const QList<models::ChatMessage>& messages, qsizetype i,
                      const MessageRowInputs& inputs, const Index& byId);
  // Sets the reply preview of a message that answers another; true when it changed.
  static bool setReply(MessageRowFacts& r, const models::ChatMessage& m,
                       const QList<models::ChatMessage>& messages, const Index& byId);
  // Makes the row of messages[i] and keeps it as built.
  MessageListRow make(const QList<models::ChatMessage>& messages, qsizetype i,
                      const MessageRowInputs& inputs, const Index& byId);
  QHash<QString, Built> built_;
  // The messages of the last build or edit.
  std::optional<QList<models::ChatMessage>> last_;
  QDate builtFor_;
  quint64 build_ = 0;
  qsizetype made_ = 0;
  MessageMoments moments_;
  MessageTimeTexts times_;
  MentionHighlights mentions_;
  MessageBodies bodies_;
};

// Whether a jump found its message, and how.
enum class JumpOutcome { found, notFound, detached };

// The message list of one channel as its view uses it: the rows, the
// scroll rules (near the newest end, older pages), the jump to a message with
// its trim suspension and paging, the flash, and the notification scroll
// requests for this channel. It stays when its channel changes: the
// highlight is kept and the old channel's notifier is told the view left.
//   MessageListController { id: list; channelId: "c1"; attached: true }
//   list.scrollToMessage(id)   list.onScroll(offset, viewportHeight, maxExtent)
class MessageListController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(bool attached READ attached WRITE setAttached NOTIFY attachedChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)
  Q_PROPERTY(QString highlightedMessageId READ highlightedMessageId NOTIFY highlightChanged)
  Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY pagingChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY pagingChanged)
  Q_PROPERTY(double densityFactor READ densityFactor NOTIFY densityChanged)
  Q_PROPERTY(int jumps READ jumps NOTIFY jumpsChanged)

 public:
  static constexpr int kMaxJumpAttempts = 30;
  static constexpr int kFlashMs = 1500;
  static constexpr double kLoadMoreMargin = 200;

  explicit MessageListController(QObject* parent = nullptr);
  ~MessageListController() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  bool attached() const { return attached_; }
  void setAttached(bool attached);
  state::KeyedListModel* rows() { return &rows_; }
  const QList<MessageListRow>& rowList() const { return rows_.rows(); }
  QString highlightedMessageId() const { return highlighted_; }
  bool isLoadingMore() const;
  bool hasMore() const;
  double densityFactor() const;
  // Jumps that have ended, whatever their outcome (for tests and the view).
  int jumps() const { return jumps_; }

  // The list moved: tells the notifier whether this view is near the newest
  // end (offset below one viewport) and asks for older messages 200 px
  // before the oldest end.
  Q_INVOKABLE void onScroll(double offset, double viewportHeight, double maxExtent);
  // Scrolls to the message, loading older pages until it is found, nothing
  // is left or 30 attempts passed; flashes it when found. Does nothing while
  // the list is not attached.
  Q_INVOKABLE void scrollToMessage(const QString& messageId);
  // The footer's actions on this channel's notifier.
  // {authorId, authorName} of a loaded message, as the message stores them.
  Q_INVOKABLE QVariantMap authorOf(const QString& messageId) const;
  Q_INVOKABLE void retrySend(const QString& clientRequestId);
  Q_INVOKABLE void discardFailed(const QString& clientRequestId);

  QCoro::Task<JumpOutcome> jumpTo(QString messageId);

 signals:
  void channelIdChanged();
  void attachedChanged();
  void highlightChanged();
  void pagingChanged();
  void densityChanged();
  void jumpsChanged();
  // The view brings the row at `index` into sight, centred.
  void revealRequested(int index, const QString& messageId);

 private:
  void follow();
  void refresh();
  void flash(const QString& messageId);
  void onScrollRequest(const std::optional<struct PendingScrollTarget>& previous,
                       const std::optional<struct PendingScrollTarget>& next);
  ChatNotifier* notifier() const { return notifier_.data(); }

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  bool attached_ = false;
  QPointer<ChatNotifier> notifier_;
  QString serverId_;
  QString highlighted_;
  int jumps_ = 0;
  MessageRowBuilder builder_;
  state::KeyedListModelOf<MessageListRow> rows_;
  state::Subscription chat_;
  state::Subscription avatars_;
  std::vector<state::Subscription> inputs_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
