#pragma once

#include "core/async/task_scope.h"
#include "core/state/provider.h"
#include "features/chat/rules/message_menu_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariantList>

namespace marlune {

class Answer;

// What a message's context menu and hover toolbar do in one channel.
//   MessageActions { id: actions; channelId: "c1" }
//   actions.entries(messageId)   actions.pinToggle(messageId).then(text => …)
class MessageActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)

 public:
  explicit MessageActions(QObject* parent = nullptr);
  ~MessageActions() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);

  // The flags read now (the menu reads them once when it opens).
  MessageMenuFlags flags(const QString& messageId) const;
  // [{entry, label, destructive}] of the menu, top to bottom.
  Q_INVOKABLE QVariantList entries(const QString& messageId) const;
  Q_INVOKABLE bool mayEdit(const QString& messageId) const;
  Q_INVOKABLE static QPointF menuPosition(QPointF at, QSizeF window);

  // The message's text with its server emoji as ":name:" on the clipboard.
  Q_INVOKABLE void copy(const QString& messageId);
  Q_INVOKABLE void reply(const QString& messageId);
  Q_INVOKABLE void edit(const QString& messageId);
  Q_INVOKABLE void createThread(const QString& messageId);
  // Deletes after the view asked; a failure answers its text.
  Q_INVOKABLE marlune::Answer* remove(const QString& messageId);
  // Pins or unpins as `pinned` (read when the menu opened) says; answers
  // the snack text of a failure, or "" when it went through.
  Q_INVOKABLE marlune::Answer* togglePin(const QString& messageId, bool pinned);
  // Adds the user's reaction (not awaited: a failure only undoes it).
  Q_INVOKABLE void react(const QString& messageId, const QString& emoji);

 signals:
  void channelIdChanged();

 private:
  QCoro::Task<QString> pinTask(QString messageId, bool pinned);

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
