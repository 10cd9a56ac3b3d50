#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "features/channels/state/categories_state.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/channels_views.h"

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

namespace marlune {

// The channel column's two lists: `rows`, the selected server's categories
// and channels as a flat tree (`channelListRows`), and `dms`, the visible
// direct messages newest first. Both are keyed models fed by diffs from the
// channels and categories states; a server whose categories are not the
// loaded ones lists its channels without headers.
class ChannelListModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      marlune::ChannelsNotifier* channels READ channels WRITE setChannels NOTIFY channelsChanged)
  Q_PROPERTY(marlune::CategoriesNotifier* categories READ categories WRITE setCategories NOTIFY
                 categoriesChanged)
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* dms READ dms CONSTANT)

 public:
  explicit ChannelListModel(QObject* parent = nullptr);
  ~ChannelListModel() override;

  ChannelsNotifier* channels() const { return channels_; }
  void setChannels(ChannelsNotifier* channels);
  CategoriesNotifier* categories() const { return categories_; }
  void setCategories(CategoriesNotifier* categories);
  QString serverId() const { return serverId_; }
  void setServerId(const QString& serverId);
  state::KeyedListModel* rows() { return &rows_; }
  state::KeyedListModel* dms() { return &dms_; }

 signals:
  void channelsChanged();
  void categoriesChanged();
  void serverIdChanged();

 private:
  void refresh();

  QPointer<ChannelsNotifier> channels_;
  QPointer<CategoriesNotifier> categories_;
  QString serverId_;
  QMetaObject::Connection channelsChange_;
  QMetaObject::Connection categoriesChange_;
  state::Subscription hidden_;
  state::KeyedListModelOf<ChannelListRow> rows_;
  state::KeyedListModelOf<DmRow> dms_;
};

}  // namespace marlune
