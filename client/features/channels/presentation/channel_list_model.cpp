#include "channel_list_model.h"

#include "core/state/qml_providers.h"
#include "features/settings/state/hidden_dms.h"

namespace marlune {

ChannelListModel::ChannelListModel(QObject* parent) : QObject(parent) {
  rows_.setParent(this);
  dms_.setParent(this);
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    hidden_ = container->listen(hiddenDmsProvider,
                                [this](const QSet<QString>&, const QSet<QString>&) { refresh(); });
  }
}

ChannelListModel::~ChannelListModel() {
  hidden_.reset();
}

void ChannelListModel::setChannels(ChannelsNotifier* channels) {
  if (channels_ == channels) {
    return;
  }
  disconnect(channelsChange_);
  channels_ = channels;
  if (channels_) {
    channelsChange_ =
        connect(channels_, &state::NotifierBase::changed, this, &ChannelListModel::refresh);
  }
  refresh();
  emit channelsChanged();
}

void ChannelListModel::setCategories(CategoriesNotifier* categories) {
  if (categories_ == categories) {
    return;
  }
  disconnect(categoriesChange_);
  categories_ = categories;
  if (categories_) {
    categoriesChange_ =
        connect(categories_, &state::NotifierBase::changed, this, &ChannelListModel::refresh);
  }
  refresh();
  emit categoriesChanged();
}

void ChannelListModel::setServerId(const QString& serverId) {
  if (serverId_ == serverId) {
    return;
  }
  serverId_ = serverId;
  refresh();
  emit serverIdChanged();
}

void ChannelListModel::refresh() {
  if (!channels_) {
    rows_.setRows({});
    dms_.setRows({});
    return;
  }
  const ChannelsState& s = channels_->state();
  if (serverId_.isEmpty()) {
    rows_.setRows({});
  } else {
    QList<models::CategoryInfo> categories;
    QSet<QString> collapsed;
    if (categories_ && categories_->serverId() == serverId_) {
      categories = categories_->state().categories;
      collapsed = categories_->state().collapsedIds;
    }
    rows_.setRows(channelListRows(s.channelsFor(serverId_), categories, collapsed, s.unreadCounts,
                                  s.mentionCounts));
  }
  QSet<QString> hidden;
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    hidden = container->read(hiddenDmsProvider).state();
  }
  dms_.setRows(dmRows(s, hidden));
}

}  // namespace marlune
