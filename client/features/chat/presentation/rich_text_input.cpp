#include "rich_text_input.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/chat/composer/composer_document.h"
#include "features/servers/state/emoji_state.h"
#include "shared/widgets/frame_ui.h"

#include <QDateTime>
#include <QDebug>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QVariantMap>

namespace marlune {

namespace {

void debugPrint(const char* what, const QString& error) {
  qDebug().noquote() << QString::fromLatin1(what) + error;
}

}  // namespace

// ----- the controller -----

RichTextInputController::RichTextInputController(QObject* parent) : QObject(parent) {}

RichTextInputController::~RichTextInputController() = default;

QString RichTextInputController::markdownText() const {
  return engine_ ? engine_->markdownText() : QString();
}

int RichTextInputController::characterCount() const {
  return engine_ ? engine_->characterCount() : 0;
}

QList<models::MentionInfo> RichTextInputController::extractMentions() const {
  return marlune::extractMentions(markdownText(), picks_);
}

QVariantList RichTextInputController::mentions() const {
  QVariantList out;
  for (const auto& m : extractMentions()) {
    out.append(QVariantMap{{QStringLiteral("userId"), m.userId},
                           {QStringLiteral("username"), m.username},
                           {QStringLiteral("startIndex"), m.startIndex},
                           {QStringLiteral("length"), m.length}});
  }
  return out;
}

void RichTextInputController::setText(const QString& markdown) {
  if (engine_) {
    engine_->setText(markdown);
  }
}

void RichTextInputController::clear() {
  if (engine_) {
    engine_->clear();
  }
  picks_.clear();
}

void RichTextInputController::insertAtCursor(const QString& text) {
  if (engine_) {
    engine_->insertAtCursor(text);
  }
}

void RichTextInputController::requestFocus() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (engine_) {
          engine_->requestFocus();
        }
      },
      Qt::QueuedConnection);
}

void RichTextInputController::attach(RichTextInputEngine* engine) {
  if (engine_ == engine) {
    return;
  }
  engine_ = engine;
  emit attachedChanged();
  emit textChanged();
}

void RichTextInputController::detach(RichTextInputEngine* engine) {
  if (engine_ != engine) {
    return;
  }
  engine_ = nullptr;
  emit attachedChanged();
  emit textChanged();
}

void RichTextInputController::addPick(PickedMention pick) {
  picks_.append(std::move(pick));
}

// ----- reading pasted files -----

QList<PastedBlob> readClipboardFiles(const QMimeData* mime) {
  QList<PastedBlob> files;
  if (!mime) {
    return files;
  }
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) {
      continue;
    }
    const QString path = url.toLocalFile();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
      debugPrint("RichTextInput: fileUri read failed: ", path);
      continue;
    }
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty()) {
      name = QStringLiteral("pasted_file");
    }
    files.append(PastedBlob{name, file.readAll()});
  }
  if (!files.isEmpty()) {
    return files;
  }
  static const std::pair<const char*, const char*> formats[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},  {"image/gif", "gif"},
      {"image/webp", "webp"}, {"image/tiff", "tiff"}, {"image/bmp", "bmp"},
  };
  for (const auto& [format, ext] : formats) {
    const QString type = QString::fromLatin1(format);
    if (!mime->hasFormat(type)) {
      continue;
    }
    const QByteArray data = mime->data(type);
    if (data.isEmpty()) {
      debugPrint("RichTextInput: image read failed (", type + QStringLiteral("): empty"));
      continue;
    }
    files.append(PastedBlob{QStringLiteral("pasted_image_%1.%2")
                                .arg(QDateTime::currentMSecsSinceEpoch())
                                .arg(QString::fromLatin1(ext)),
                            data});
    break;
  }
  return files;
}

// ----- the engine -----

RichTextInputEngine::RichTextInputEngine(QObject* parent)
    : QObject(parent), scheduler_(&Scheduler::system()) {}

RichTextInputEngine::~RichTextInputEngine() {
  if (flushTimer_ != 0) {
    scheduler_->cancel(flushTimer_);  // a pending flush is dropped
  }
  if (controller_) {
    controller_->detach(this);
  }
  if (edit_) {
    edit_->removeEventFilter(this);
  }
}

void RichTextInputEngine::setScheduler(Scheduler& scheduler) {
  const bool pending = flushTimer_ != 0;
  if (pending) {
    scheduler_->cancel(flushTimer_);
    flushTimer_ = 0;
  }
  scheduler_ = &scheduler;
  if (pending) {
    restartFlushTimer();
  }
}

void RichTextInputEngine::setTextEdit(QQuickItem* edit) {
  if (edit == edit_) {
    return;
  }
  if (edit_) {
    edit_->removeEventFilter(this);
    disconnect(edit_, nullptr, this, nullptr);
  }
  if (document_) {
    disconnect(document_, nullptr, this, nullptr);
  }
  edit_ = edit;
  document_ = nullptr;
  if (edit_) {
    if (auto* handle = edit_->property("textDocument").value<QQuickTextDocument*>()) {
      document_ = handle->textDocument();
    }
    edit_->installEventFilter(this);
    // TextEdit's signals, by name: its C++ type is private to Qt.
    connect(edit_, SIGNAL(cursorPositionChanged()), this, SLOT(onCursorMoved()));
    connect(edit_, SIGNAL(selectedTextChanged()), this, SLOT(onCursorMoved()));
  }
  if (document_) {
    connect(document_, &QTextDocument::contentsChanged, this,
            &RichTextInputEngine::onContentsChanged);
  }
  emit textEditChanged();
  emit documentChanged();
}

void RichTextInputEngine::setController(RichTextInputController* controller) {
  if (controller == controller_) {
    return;
  }
  if (controller_) {
    controller_->detach(this);
  }
  controller_ = controller;
  if (controller_) {
    controller_->attach(this);
  }
  emit controllerChanged();
}

int RichTextInputEngine::cursorPosition() const {
  return edit_ ? edit_->property("cursorPosition").toInt() : 0;
}
int RichTextInputEngine::selectionStart() const {
  return edit_ ? edit_->property("selectionStart").toInt() : 0;
}
int RichTextInputEngine::selectionEnd() const {
  return edit_ ? edit_->property("selectionEnd").toInt() : 0;
}
void RichTextInputEngine::moveCursor(int position) {
  if (edit_) {
    edit_->setProperty("cursorPosition", position);
  }
}

bool RichTextInputEngine::isEmpty() const {
  if (!document_) {
    return true;
  }
  const QTextBlock first = document_->firstBlock();
  return document_->blockCount() == 1 && first.text().isEmpty() && !first.textList();
}

bool RichTextInputEngine::hasSelection() const {
  return selectionStart() != selectionEnd();
}

int RichTextInputEngine::activeFormats() const {
  if (!document_) {
    return 0;
  }
  QTextCursor c(document_);
  c.setPosition(selectionStart());
  c.setPosition(selectionEnd(), QTextCursor::KeepAnchor);
  int bits = 0;
  const std::pair<Format, InlineStyle> inlines[] = {
      {Underline, InlineStyle::underline}, {Bold, InlineStyle::bold},
      {Italic, InlineStyle::italic},       {Strikethrough, InlineStyle::strikethrough},
      {InlineCode, InlineStyle::code},
  };
  for (const auto& [format, style] : inlines) {
    if (c.hasSelection() && hasInlineStyle(c, style)) {
      bits |= 1 << format;
    }
  }
  const std::pair<Format, BlockStyle> blocks[] = {{BulletList, BlockStyle::bulletList},
                                                  {NumberedList, BlockStyle::numberedList},
                                                  {Quote, BlockStyle::quote}};
  for (const auto& [format, style] : blocks) {
    if (hasBlockStyle(c, style)) {
      bits |= 1 << format;
    }
  }
  return bits;
}

void RichTextInputEngine::toggleFormat(int format) {
  if (!document_) {
    return;
  }
  QTextCursor c(document_);
  c.setPosition(selectionStart());
  c.setPosition(selectionEnd(), QTextCursor::KeepAnchor);
  const auto inlineToggle = [&](InlineStyle style) {
    if (!c.hasSelection() && typingFormat_ && typingFormatAt_ == c.position()) {
      c.setCharFormat(*typingFormat_);
    }
    toggleInlineStyle(c, style);
    if (!c.hasSelection()) {
      typingFormat_ = c.charFormat();
      typingFormatAt_ = c.position();
    }
  };
  switch (format) {
    case Underline:
      inlineToggle(InlineStyle::underline);
      break;
    case Bold:
      inlineToggle(InlineStyle::bold);
      break;
    case Italic:
      inlineToggle(InlineStyle::italic);
      break;
    case Strikethrough:
      inlineToggle(InlineStyle::strikethrough);
      break;
    case InlineCode:
      inlineToggle(InlineStyle::code);
      break;
    case BulletList:
      toggleBlockStyle(c, BlockStyle::bulletList);
      break;
    case NumberedList:
      toggleBlockStyle(c, BlockStyle::numberedList);
      break;
    case Quote:
      toggleBlockStyle(c, BlockStyle::quote);
      break;
    default:
      return;
  }
  emit formatChanged();
}

QString RichTextInputEngine::markdownText() const {
  if (!document_) {
    return {};
  }
  QStringList names;
  if (controller_) {
    for (const auto& pick : controller_->pickedMentions()) {
      names.append(pick.username);
    }
  }
  return composerMarkdown(*document_, names).trimmed();
}

int RichTextInputEngine::characterCount() const {
  return document_ ? composerCharacterCount(*document_) : 0;
}

void RichTextInputEngine::restartFlushTimer() {
  if (flushTimer_ != 0) {
    scheduler_->cancel(flushTimer_);
  }
  flushTimer_ = scheduler_->schedule(kFlushDelayMs, [this] {
    flushTimer_ = 0;
    flushChanges();
  });
}

void RichTextInputEngine::flushChanges() {
  if (flushTimer_ != 0) {
    scheduler_->cancel(flushTimer_);
    flushTimer_ = 0;
  }
  QString markdown;
  int count = 0;
  try {
    markdown = markdownText();
    count = characterCount();
  } catch (const std::exception& e) {
    debugPrint("RichTextInput: markdown serialisation failed: ", errorText(e));
    markdown.clear();
    count = 0;
  }
  emit edited(markdown, count);
  if (controller_) {
    controller_->notifyTextChanged();
  }
}

void RichTextInputEngine::onContentsChanged() {
  emit documentChanged();
  if (replacing_) {
    return;
  }
  try {
    checkAutocomplete();
  } catch (const std::exception& e) {
    debugPrint("RichTextInput: autocomplete check failed: ", errorText(e));
  }
  restartFlushTimer();
}

void RichTextInputEngine::onCursorMoved() {
  emit formatChanged();
  if (!replacing_) {
    checkAutocomplete();
  }
}

void RichTextInputEngine::setText(const QString& markdown) {
  if (!document_) {
    return;
  }
  const QString text = firstCodePoints(markdown, kComposerMaxCodePoints);
  const QString trimmed = text.trimmed();
  if (flushTimer_ != 0) {
    scheduler_->cancel(flushTimer_);
    flushTimer_ = 0;
  }
  closeMentions();
  closeEmoji();
  replacing_ = true;
  if (trimmed.isEmpty()) {
    document_->clear();
  } else {
    setComposerMarkdown(*document_, text);
  }
  document_->clearUndoRedoStacks();
  moveCursor(document_->characterCount() - 1);
  replacing_ = false;
  emit documentChanged();
  emit edited(trimmed, characterCount());
  if (controller_) {
    controller_->notifyTextChanged();
  }
}

void RichTextInputEngine::clear() {
  if (!document_) {
    return;
  }
  QTextCursor c(document_);
  c.beginEditBlock();
  c.select(QTextCursor::Document);
  c.removeSelectedText();
  if (QTextList* list = c.currentList()) {
    list->remove(c.block());
  }
  c.setBlockFormat(QTextBlockFormat());
  c.setBlockCharFormat(QTextCharFormat());
  c.setCharFormat(QTextCharFormat());
  c.endEditBlock();
  moveCursor(0);
}

void RichTextInputEngine::insertAtCursor(const QString& text) {
  if (!document_) {
    return;
  }
  insertPlainAt(selectionEnd(), text);
}

void RichTextInputEngine::requestFocus() {
  if (edit_) {
    edit_->forceActiveFocus();
  }
}

void RichTextInputEngine::insertPlainAt(int position, const QString& text) {
  if (!document_ || text.isEmpty()) {
    return;
  }
  QTextCursor c(document_);
  c.setPosition(std::clamp(position, 0, document_->characterCount() - 1));
  c.insertText(text);
  moveCursor(c.position());
}

// ----- suggestion lists -----

void RichTextInputEngine::closeMentions() {
  mentionRows_.setRows({});
  mentionQuery_.clear();
  mentionOffset_ = -1;
  mentionBlock_ = -1;
}

void RichTextInputEngine::closeEmoji() {
  emojiRows_.setRows({});
  emojiQuery_.clear();
  emojiOffset_ = -1;
  emojiBlock_ = -1;
}

void RichTextInputEngine::checkAutocomplete() {
  if (!document_ || hasSelection()) {
    closeMentions();
    closeEmoji();
    return;
  }
  const QTextBlock block = document_->findBlock(cursorPosition());
  const int inBlock =
      std::clamp(cursorPosition() - block.position(), 0, static_cast<int>(block.text().size()));
  const AutocompleteTrigger trigger = autocompleteTrigger(block.text().left(inBlock));
  if (trigger.kind == AutocompleteTrigger::Kind::mention) {
    if (trigger.query != mentionQuery_ || trigger.offset != mentionOffset_) {
      mentionQuery_ = trigger.query;
      mentionOffset_ = trigger.offset;
      mentionBlock_ = block.blockNumber();
      spawn(fetchMentions(trigger.query));
    }
    closeEmoji();
    return;
  }
  closeMentions();
  if (trigger.kind != AutocompleteTrigger::Kind::emoji) {
    closeEmoji();
    return;
  }
  if (trigger.query == emojiQuery_ && trigger.offset == emojiOffset_) {
    return;
  }
  emojiQuery_ = trigger.query;
  emojiOffset_ = trigger.offset;
  emojiBlock_ = block.blockNumber();
  QList<models::CustomEmojiInfo> serverEmoji;
  if (auto* container = state::ProvidersQml::container()) {
    serverEmoji = container->read(emojiProvider).state().emojis;
  }
  emojiRows_.setRows(marlune::emojiSuggestions(trigger.query, serverEmoji));
}

QCoro::Task<> RichTextInputEngine::fetchMentions(QString query) {
  auto* container = state::ProvidersQml::container();
  if (!container) {
    co_return;
  }
  try {
    auto call = container->read(grpcClientProvider).getMentionableUsers(channelId_, query);
    const QList<models::User> users = co_await tasks_.guard(call);
    QList<UserSuggestionRow> rows;
    for (const auto& user : users) {
      rows.append(UserSuggestionRow{user.id, user.username});
    }
    // Only the reply to the query shown counts: replies may arrive out of
    // order, and one for a list closed meanwhile opens nothing.
    if (mentionOffset_ >= 0 && query == mentionQuery_) {
      mentionRows_.setRows(rows);
    }
  } catch (const std::exception&) {
    if (mentionOffset_ >= 0 && query == mentionQuery_) {
      mentionRows_.setRows({});
    }
  }
}

void RichTextInputEngine::replaceBeforeCursor(int blockNumber, int offset,
                                              const QString& replacement) {
  const QTextBlock block = document_->findBlockByNumber(blockNumber);
  if (!block.isValid() || offset < 0) {
    throw std::runtime_error("the block of the list is gone");
  }
  const int length = static_cast<int>(block.text().size());
  const int start = std::clamp(offset, 0, length);
  const int end = std::clamp(cursorPosition() - block.position(), start, length);
  QTextCursor c(document_);
  c.setPosition(block.position() + start);
  c.setPosition(block.position() + end, QTextCursor::KeepAnchor);
  c.insertText(replacement);
  moveCursor(c.position());
}

void RichTextInputEngine::pickMention(int row) {
  const auto& rows = mentionRows_.rows();
  if (row < 0 || row >= rows.size() || !document_) {
    return;
  }
  const UserSuggestionRow user = rows[row];
  const int offset = mentionOffset_;
  const int blockNumber = mentionBlock_;
  closeMentions();
  try {
    replaceBeforeCursor(blockNumber, offset, QLatin1Char('@') + user.username + QLatin1Char(' '));
  } catch (const std::exception& e) {
    debugPrint("RichTextInput: mention insert failed: ", errorText(e));
  }
  if (controller_) {
    controller_->addPick(PickedMention{user.userId, user.username});
  }
  closeMentions();  // the insert's own check may have opened it again
  requestFocus();
}

void RichTextInputEngine::pickEmoji(int row) {
  const auto& rows = emojiRows_.rows();
  if (row < 0 || row >= rows.size() || !document_) {
    return;
  }
  const EmojiSuggestionRow emoji = rows[row];
  const int offset = emojiOffset_;
  const int blockNumber = emojiBlock_;
  closeEmoji();
  try {
    replaceBeforeCursor(blockNumber, offset, emoji.insertText);
  } catch (const std::exception& e) {
    debugPrint("RichTextInput: emoji insert failed: ", errorText(e));
  }
  closeEmoji();
  requestFocus();
}

// ----- keys, pastes and drops -----

void RichTextInputEngine::guardedPaste(bool plain, QClipboard::Mode mode, bool allowFiles) {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData(mode);
  if (!mime) {
    debugPrint("RichTextInput: clipboard read failed: ", QStringLiteral("no data"));
    return;
  }
  if (allowFiles) {
    const QList<PastedBlob> files = readClipboardFiles(mime);
    if (!files.isEmpty()) {
      QVariantList list;
      for (const auto& f : files) {
        list.append(QVariant::fromValue(f));
      }
      emit filesPasted(list);
      return;
    }
  }
  const QString text = mime->text();
  if (text.isEmpty()) {
    return;
  }
  // A selected range is replaced by an ordinary paste; the count leaves it out.
  const int selected = selectionEnd() - selectionStart();
  const auto [clamped, cut] = clampPastedText(text, characterCount() - selected);
  if (cut) {
    insertPlainAt(selectionEnd(), clamped);
    showInfoSnack(QString::fromLatin1(kTrimmedNotice));
    return;
  }
  QTextCursor c(document_);
  c.setPosition(selectionStart());
  c.setPosition(selectionEnd(), QTextCursor::KeepAnchor);
  try {
    QTextDocumentFragment fragment;
    if (!plain && mime->hasFormat(QStringLiteral("text/markdown"))) {
      fragment = QTextDocumentFragment::fromMarkdown(
          QString::fromUtf8(mime->data(QStringLiteral("text/markdown"))),
          QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                          QTextDocument::MarkdownNoHTML));
    } else if (!plain && mime->hasHtml()) {
      fragment = QTextDocumentFragment::fromHtml(mime->html());
    }
    // A formatted copy whose text is not the plain text it offers goes in plain.
    if (!fragment.isEmpty() && codePointCount(fragment.toPlainText()) <= codePointCount(text)) {
      c.insertFragment(fragment);
    } else {
      c.insertText(text);
    }
    moveCursor(c.position());
  } catch (const std::exception& e) {
    debugPrint("RichTextInput: paste zone error: ", errorText(e));
    insertPlainAt(selectionEnd(), text);
  }
}

bool RichTextInputEngine::insertDropped(const QMimeData* mime, int position) {
  if (!mime || !mime->hasText()) {
    return false;
  }
  const auto [clamped, cut] = clampPastedText(mime->text(), characterCount());
  insertPlainAt(position, clamped);
  if (cut) {
    showInfoSnack(QString::fromLatin1(kTrimmedNotice));
  }
  return true;
}

bool RichTextInputEngine::handleKey(QKeyEvent* key) {
  const auto mods = key->modifiers() & ~Qt::KeypadModifier;
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (enter && mods == Qt::NoModifier) {
    flushChanges();
    emit submitted();
    return true;
  }
  QTextCursor c(document_);
  c.setPosition(selectionStart());
  c.setPosition(selectionEnd(), QTextCursor::KeepAnchor);
  if (enter && mods == Qt::ShiftModifier) {
    breakLine(c);
    moveCursor(c.position());
    return true;
  }
  if (key->key() == Qt::Key_V && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    guardedPaste(true, QClipboard::Clipboard, true);
    return true;
  }
  if (key->matches(QKeySequence::Paste)) {
    guardedPaste(false, QClipboard::Clipboard, true);
    return true;
  }
  if (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    const bool shift = mods & Qt::ShiftModifier;
    int format = -1;
    switch (key->key()) {
      case Qt::Key_B:
        format = shift ? -1 : Bold;
        break;
      case Qt::Key_I:
        format = shift ? -1 : Italic;
        break;
      case Qt::Key_U:
        format = shift ? -1 : Underline;
        break;
      case Qt::Key_X:
        format = shift ? Strikethrough : -1;
        break;
      case Qt::Key_E:
        format = shift ? -1 : InlineCode;
        break;
      default:
        break;
    }
    if (format >= 0) {
      toggleFormat(format);
      return true;
    }
  }
  if (key->key() == Qt::Key_Backspace && mods == Qt::NoModifier && unstyleAtBlockStart(c)) {
    return true;
  }
  // Printable keys reach the editor first; the typing rules then look at what it inserted.
  const QString text = key->text();
  if (!text.isEmpty() && !text[0].isNull() && text[0].isPrint() && edit_) {
    const int revision = document_->revision();
    if (typingFormat_ && typingFormatAt_ == cursorPosition() && !hasSelection()) {
      QTextCursor at(document_);
      at.setPosition(typingFormatAt_);
      at.insertText(text, *typingFormat_);
      typingFormatAt_ = at.position();
      moveCursor(at.position());
    } else if (hasSelection()) {
      // Typed over a selection, the text takes the format where the selection
      // starts; the editor's own would take the one before its end, so a
      // select-all and retype came out in the last word's style.
      typingFormat_.reset();
      const int from = selectionStart();
      QTextCursor first(document_);
      first.setPosition(from);
      if (!first.atBlockEnd()) {
        first.movePosition(QTextCursor::NextCharacter);
      }
      const QTextCharFormat format = first.charFormat();
      QTextCursor at(document_);
      at.setPosition(from);
      at.setPosition(selectionEnd(), QTextCursor::KeepAnchor);
      at.insertText(text, format);
      moveCursor(at.position());
    } else {
      typingFormat_.reset();
      forwarding_ = true;
      QCoreApplication::sendEvent(edit_, key);
      forwarding_ = false;
    }
    if (document_ && document_->revision() != revision) {
      QTextCursor at(document_);
      at.setPosition(cursorPosition());
      std::optional<InlineStyle> ended;
      if (applyTypingRules(at, &ended)) {
        moveCursor(at.position());
        if (ended) {
          typingFormat_ = formatWithout(at, *ended);
          typingFormatAt_ = at.position();
        }
        emit formatChanged();
      }
    }
    return true;
  }
  return false;
}

bool RichTextInputEngine::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_ || forwarding_ || !document_) {
    return QObject::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::ShortcutOverride: {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      if (enter || key->matches(QKeySequence::Paste)) {
        event->accept();
        return true;
      }
      break;
    }
    case QEvent::KeyPress:
      return handleKey(static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
        event->accept();
        return true;  // the X11 selection goes in through the guard, on release
      }
      break;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
        if (QGuiApplication::clipboard()->supportsSelection()) {
          guardedPaste(true, QClipboard::Selection, false);
        }
        event->accept();
        return true;
      }
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData()->hasUrls() || !drag->mimeData()->hasText()) {
        drag->ignore();  // files are the chat panel's
        return true;
      }
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->mimeData()->hasUrls()) {
        drop->ignore();
        return true;
      }
      int position = selectionEnd();
      QMetaObject::invokeMethod(edit_, "positionAt", Q_RETURN_ARG(int, position),
                                Q_ARG(qreal, drop->position().x()),
                                Q_ARG(qreal, drop->position().y()));
      if (insertDropped(drop->mimeData(), position)) {
        drop->acceptProposedAction();
      }
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace marlune
