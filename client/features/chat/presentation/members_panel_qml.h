/*
 * Offers a view the members of one channel as keyed rows, with a status text and a badge number
 * beside them. The model is idle until channelId is set, as the constructor only looks up the
 * container. After that, changes in the states it listens to run refresh(), which updates the rows
 * and the stored view together.
 */
#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/chat/rules/members_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace marlune {

// The members panel of one channel for the view.
//   MembersPanelModel { channelId: "c1" }   rows, status, badge, serverId
class MembersPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)
  Q_PROPERTY(QString status READ status NOTIFY viewChanged)
  Q_PROPERTY(int badge READ badge NOTIFY viewChanged)
  Q_PROPERTY(QString serverId READ serverId NOTIFY viewChanged)

 public:
  explicit MembersPanelModel(QObject* parent = nullptr);
  ~MembersPanelModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  // The same object for the model's whole life, owned by it; only its contents change.
  state::KeyedListModel* rows() { return &rows_; }
  QString status() const { return view_.status; }
  int badge() const { return view_.badge; }
  QString serverId() const { return serverId_; }

 signals:
  void channelIdChanged();
  void viewChanged();

 private:
  void refresh();

  // Guarded, as the container may be missing or go first; refresh() then does nothing.
  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  QString serverId_;
  // The last computed view, which the next one is compared with.
  MembersPanelView view_;
  state::KeyedListModelOf<MemberRow> rows_;
  state::Subscription channels_;
  state::Subscription members_;
  bool followingMembers_ = false;
};

}  // namespace marlune
