#pragma once

#include "core/async/task_scope.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"
#include "features/chat/state/thread_view_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace marlune {

struct ActiveThreadState;

// The thread views' plain rules for QML.
class ThreadViewRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  // Where the threads popover goes for an anchor box on a screen (window) of `screen`.
  Q_INVOKABLE static QPointF popoverPosition(const QRectF& anchor, const QSizeF& screen) {
    return threadsPopoverPosition(anchor, screen);
  }
};

// A channel's thread panel for the view: the active-thread state's shape,
// its messages as a keyed list, and the send of the panel's composer.
//   ThreadPanelModel { id: panel; channelId: "c1" }   panel.send(name, text)
class ThreadPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY stateChanged)
  Q_PROPERTY(bool creating READ creating NOTIFY stateChanged)
  Q_PROPERTY(QString title READ title NOTIFY stateChanged)
  Q_PROPERTY(QString parentText READ parentText NOTIFY stateChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* messages READ messages CONSTANT)

 public:
  explicit ThreadPanelModel(QObject* parent = nullptr);
  ~ThreadPanelModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  bool shown() const;
  bool creating() const;
  QString title() const;
  QString parentText() const;
  bool sending() const { return sending_; }
  state::KeyedListModel* messages() { return &messages_; }

  // Sends the trimmed text into the open thread, creating the thread first in
  // create mode (with the trimmed name). False, and nothing sent, for blank
  // text, while a send runs, or in a channel that may be a direct message.
  // `sent` follows a sent message, `failed` carries the snack's text.
  Q_INVOKABLE bool send(const QString& name, const QString& text);
  Q_INVOKABLE void close();

 signals:
  void channelIdChanged();
  void stateChanged();
  void sendingChanged();
  void sent();
  void failed(const QString& text);

 private:
  QCoro::Task<> runSend(QString name, QString text);
  const ActiveThreadState& activeState() const;
  void refresh();
  void setSending(bool sending);

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  state::Subscription subscription_;
  state::KeyedListModelOf<ThreadMessageRow> messages_;
  bool sending_ = false;
  TaskScope tasks_;  // last: ends first
};

// A channel's threads for the popover: filtered by the query (names only,
// untrimmed), the content case, and opening a thread.
class ChannelThreadsPopoverModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(QString content READ content NOTIFY contentChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY contentChanged)
  Q_PROPERTY(QString noMatchText READ noMatchText NOTIFY contentChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)

 public:
  explicit ChannelThreadsPopoverModel(QObject* parent = nullptr);
  ~ChannelThreadsPopoverModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  QString query() const { return query_; }
  void setQuery(const QString& query);
  // "loading", "error", "noMatch", "noThreads" or "list".
  QString content() const { return content_; }
  QString errorText() const { return errorText_; }
  QString noMatchText() const { return threadsNoMatchText(query_); }
  state::KeyedListModel* rows() { return &rows_; }

  // Opens the thread in the channel's active-thread state.
  Q_INVOKABLE void open(const QString& threadId);

 signals:
  void channelIdChanged();
  void queryChanged();
  void contentChanged();

 private:
  void refresh();

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  QString query_;
  QString content_ = QStringLiteral("loading");
  QString errorText_;
  state::Subscription subscription_;
  state::KeyedListModelOf<ThreadRow> rows_;
};

// One parent message's thread links; rebuilt only when the parent's
// signature (ids, names and counts of its threads) changes.
class ThreadIndicatorModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(QString parentMessageId READ parentMessageId WRITE setParentMessageId NOTIFY
                 parentMessageIdChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY rebuilt)
  Q_PROPERTY(int rebuilds READ rebuilds NOTIFY rebuilt)
  Q_PROPERTY(marlune::state::KeyedListModel* links READ links CONSTANT)

 public:
  explicit ThreadIndicatorModel(QObject* parent = nullptr);
  ~ThreadIndicatorModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  QString parentMessageId() const { return parentMessageId_; }
  void setParentMessageId(const QString& parentMessageId);
  bool shown() const { return signature_.has_value(); }
  int rebuilds() const { return rebuilds_; }
  state::KeyedListModel* links() { return &links_; }

  Q_INVOKABLE void open(const QString& threadId);

 signals:
  void channelIdChanged();
  void parentMessageIdChanged();
  void rebuilt();

 private:
  void follow();
  void refresh(bool force);

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  QString parentMessageId_;
  std::optional<QString> signature_;
  int rebuilds_ = 0;
  state::Subscription subscription_;
  state::KeyedListModelOf<ThreadRow> links_;
};

}  // namespace marlune
