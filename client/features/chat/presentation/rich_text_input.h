#pragma once

#include "core/async/task_scope.h"
#include "core/models/chat/chat_models.h"
#include "core/state/keyed_list_model.h"
#include "core/utils/scheduler.h"
#include "features/chat/composer/composer_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QClipboard>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QVariantList>

#include <optional>

class QKeyEvent;
class QMimeData;

namespace marlune {

class RichTextInputEngine;

// A file or picture that a paste carried instead of text.
struct PastedBlob {
  Q_GADGET
  Q_PROPERTY(QString fileName MEMBER fileName CONSTANT)
  Q_PROPERTY(QByteArray bytes MEMBER bytes CONSTANT)
  Q_PROPERTY(int size READ size CONSTANT)
 public:
  QString fileName;
  QByteArray bytes;
  int size() const { return static_cast<int>(bytes.size()); }
};

// The host's handle on the composer; it outlives the composer view (which
// attaches itself while shown) and keeps the users picked from the "@" list.
//   RichTextInputController { id: composer }
//   composer.markdownText / composer.characterCount / composer.mentions()
//   composer.setText(md); composer.clear(); composer.insertAtCursor("🙂");
//   composer.requestFocus()
class RichTextInputController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString markdownText READ markdownText NOTIFY textChanged)
  Q_PROPERTY(int characterCount READ characterCount NOTIFY textChanged)
  Q_PROPERTY(bool attached READ attached NOTIFY attachedChanged)

 public:
  explicit RichTextInputController(QObject* parent = nullptr);
  ~RichTextInputController() override;

  // The trimmed Markdown of the document; "" while no composer is attached.
  QString markdownText() const;
  // Code points as the limit counts them; 0 while detached.
  int characterCount() const;
  bool attached() const { return engine_ != nullptr; }
  // The picked users present in `markdownText`, with their offsets.
  QList<models::MentionInfo> extractMentions() const;
  // The same for views: maps of userId, username, startIndex, length.
  Q_INVOKABLE QVariantList mentions() const;
  const QList<PickedMention>& pickedMentions() const { return picks_; }

  // Replaces the document with the Markdown (at most 4000 code points).
  Q_INVOKABLE void setText(const QString& markdown);
  // Empties the document and always forgets the picked users.
  Q_INVOKABLE void clear();
  // Inserts plain text at the cursor (after a selection, which stays).
  Q_INVOKABLE void insertAtCursor(const QString& text);
  // Gives the editor keyboard focus once the current events are through.
  Q_INVOKABLE void requestFocus();

  // Used by the composer.
  void attach(RichTextInputEngine* engine);
  void detach(RichTextInputEngine* engine);
  void addPick(PickedMention pick);
  void notifyTextChanged() { emit textChanged(); }

 signals:
  void textChanged();
  void attachedChanged();

 private:
  QPointer<RichTextInputEngine> engine_;
  QList<PickedMention> picks_;
};

// The composer's logic around a QML TextEdit: the document it drives, the
// keys it takes (Enter, Shift+Enter, the pastes, the format shortcuts, the
// Markdown typing rules), the guarded inserts (pastes, the X11 selection,
// drops), the change flush, the "@" and ":" lists and the toolbar's formats.
// RichTextInput.qml is its one user.
class RichTextInputEngine : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* textEdit READ textEdit WRITE setTextEdit NOTIFY textEditChanged)
  Q_PROPERTY(marlune::RichTextInputController* controller READ controller WRITE setController NOTIFY
                 controllerChanged)
  Q_PROPERTY(QString channelId MEMBER channelId_ NOTIFY channelIdChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* mentionSuggestions READ mentionSuggestions CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* emojiSuggestions READ emojiSuggestions CONSTANT)
  Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY documentChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY formatChanged)
  Q_PROPERTY(int activeFormats READ activeFormats NOTIFY formatChanged)

 public:
  // Toolbar entries, in the toolbar's order; `activeFormats` has bit 1 << entry.
  enum Format {
    Underline,
    Bold,
    Italic,
    Strikethrough,
    InlineCode,
    BulletList,
    NumberedList,
    Quote
  };
  Q_ENUM(Format)
  static constexpr int kFlushDelayMs = 150;
  static constexpr auto kTrimmedNotice = "Pasted text was trimmed to the 4000-character limit.";

  explicit RichTextInputEngine(QObject* parent = nullptr);
  ~RichTextInputEngine() override;

  QQuickItem* textEdit() const { return edit_; }
  void setTextEdit(QQuickItem* edit);
  RichTextInputController* controller() const { return controller_; }
  void setController(RichTextInputController* controller);
  state::KeyedListModel* mentionSuggestions() { return &mentionRows_; }
  state::KeyedListModel* emojiSuggestions() { return &emojiRows_; }
  bool isEmpty() const;
  bool hasSelection() const;
  int activeFormats() const;
  QTextDocument* document() const { return document_; }
  // The flush timer's clock (tests give a fake one).
  void setScheduler(Scheduler& scheduler);

  Q_INVOKABLE void toggleFormat(int format);
  Q_INVOKABLE void pickMention(int row);
  Q_INVOKABLE void pickEmoji(int row);

  QString markdownText() const;
  int characterCount() const;
  void setText(const QString& markdown);
  void clear();
  void insertAtCursor(const QString& text);
  void requestFocus();
  // Sends the pending change notification now.
  void flushChanges();

 signals:
  void textEditChanged();
  void controllerChanged();
  void channelIdChanged();
  void documentChanged();
  void formatChanged();
  // Enter was pressed (after the change notification went out).
  void submitted();
  // The document changed: its trimmed Markdown and its count.
  void edited(const QString& markdown, int characterCount);
  // A paste carried files or pictures (a list of PastedBlob); no text went in.
  void filesPasted(const QVariantList& files);

 private slots:
  void onCursorMoved();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int cursorPosition() const;
  int selectionStart() const;
  int selectionEnd() const;
  void moveCursor(int position);
  void onContentsChanged();
  void checkAutocomplete();
  void closeMentions();
  void closeEmoji();
  QCoro::Task<> fetchMentions(QString query);
  void replaceBeforeCursor(int blockNumber, int offset, const QString& replacement);
  // The guarded paste: files first, then text within the limit.
  void guardedPaste(bool plain, QClipboard::Mode mode, bool allowFiles);
  void insertPlainAt(int position, const QString& text);
  bool insertDropped(const QMimeData* mime, int position);
  bool handleKey(QKeyEvent* key);
  void restartFlushTimer();

  QPointer<QQuickItem> edit_;
  QPointer<QTextDocument> document_;
  QPointer<RichTextInputController> controller_;
  QString channelId_;
  Scheduler* scheduler_;
  Scheduler::TimerId flushTimer_ = 0;
  bool forwarding_ = false;
  // The format the next typed text takes at `typingFormatAt_` (after a
  // typed Markdown rule ended a style, or a style toggled at the cursor).
  std::optional<QTextCharFormat> typingFormat_;
  int typingFormatAt_ = -1;
  bool replacing_ = false;
  QMetaObject::Connection contentsConnection_;

  // The "@" list: rows, query, offset of the "@" in its block (-1: none) and that block.
  state::KeyedListModelOf<UserSuggestionRow> mentionRows_;
  QString mentionQuery_;
  int mentionOffset_ = -1;
  int mentionBlock_ = -1;
  // The ":" list.
  state::KeyedListModelOf<EmojiSuggestionRow> emojiRows_;
  QString emojiQuery_;
  int emojiOffset_ = -1;
  int emojiBlock_ = -1;
  TaskScope tasks_;  // last: ends first
};

// A clipboard's files or pictures as pasted files: local files by their own
// names, else the first picture format offered, named
// "pasted_image_<ms since the epoch>.<ext>".
QList<PastedBlob> readClipboardFiles(const QMimeData* mime);

}  // namespace marlune

Q_DECLARE_METATYPE(marlune::PastedBlob)
