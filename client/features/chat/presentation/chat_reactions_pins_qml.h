#pragma once

#include "core/models/chat/chat_models.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/chat/state/chat_view_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>

namespace marlune {

class Answer;

// One message's reaction bar for the view: its chips (a keyed list, one row
// per emoji) follow only that message's list, the signed-in user, the server
// emoji and the profiles of the users named in the tooltips.
//   ReactionBarModel { id: bar; messageId: "m1" }   bar.toggle(emoji)
class ReactionBarModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* chips READ chips CONSTANT)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

 public:
  explicit ReactionBarModel(QObject* parent = nullptr);
  ~ReactionBarModel() override;

  QString messageId() const { return messageId_; }
  void setMessageId(const QString& messageId);
  state::KeyedListModel* chips() { return &chips_; }
  // Whether the message has any reaction (else the bar, add button included, is hidden).
  bool shown() const { return !chips_.rows().isEmpty(); }

  // Removes the user's reaction with the emoji when there is one, else adds
  // it. Not awaited: a failure only undoes the change.
  Q_INVOKABLE void toggle(const QString& emoji);

 signals:
  void messageIdChanged();
  void shownChanged();

 private:
  void refresh(bool force);
  ReactionChipInputs inputs();

  QPointer<state::ProviderContainer> container_;
  QString messageId_;
  QList<models::Reaction> source_;
  state::KeyedListModelOf<ReactionChipRow> chips_;
  state::Subscription reactions_;
  state::Subscription emoji_;
  std::map<QString, state::Subscription> profiles_;
};

// One channel's pins for the popover, newest pin first (a keyed list of
// tiles); it follows only that channel's list.
//   PinnedMessagesModel { id: pins; channelId: "c1" }   pins.unpin(messageId).then(…)
class PinnedMessagesModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* pins READ pins CONSTANT)

 public:
  explicit PinnedMessagesModel(QObject* parent = nullptr);
  ~PinnedMessagesModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  state::KeyedListModel* pins() { return &pins_; }

  // Unpins the message in this channel; a failure answers the text the
  // popover shows for it.
  Q_INVOKABLE marlune::Answer* unpin(const QString& messageId);

 signals:
  void channelIdChanged();

 private:
  void refresh(bool force);

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  QList<models::PinnedMessageInfo> source_;
  state::KeyedListModelOf<PinTileRow> pins_;
  state::Subscription subscription_;
};

}  // namespace marlune
