/*
 * Builds the members panel by going from a channel id to its server and from there to the server's
 * member list. setChannelId() starts listening to the channels state, and refresh(), run by either
 * listener, reads the current states anew and recomputes the whole view.
 */
#include "features/chat/presentation/members_panel_qml.h"

#include "core/state/qml_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/servers/state/server_permissions.h"

namespace marlune {

MembersPanelModel::MembersPanelModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

MembersPanelModel::~MembersPanelModel() = default;

void MembersPanelModel::setChannelId(const QString& channelId) {
  if (channelId == channelId_) {
    return;
  }
  channelId_ = channelId;
  emit channelIdChanged();
  members_ = {};
  channels_ = {};
  if (container_) {
    channels_ =
        container_->listen(channelsStateProvider, [this](const auto&, const auto&) { refresh(); });
  }
  refresh();
}

void MembersPanelModel::refresh() {
  if (!container_ || channelId_.isEmpty()) {
    return;
  }
  const auto channel = container_->read(channelsStateProvider).state().channelById(channelId_);
  // A channel not in the state is replaced by a default one, so membersPanelView() still has
  // something to work from.
  models::ChannelInfo shown = channel.value_or(models::ChannelInfo{});
  const QString serverId = shown.serverId.value_or(QString());
  if (serverId != serverId_ || (!serverId.isEmpty() && !followingMembers_)) {
    serverId_ = serverId;
    members_ = {};
    followingMembers_ = !serverId_.isEmpty();
    if (followingMembers_) {
      members_ = container_->listen(serverMembersProvider(serverId_),
                                    [this](const auto&, const auto&) { refresh(); });
    }
  }
  // Null tells membersPanelView() that there is no server. The pointer looks into the notifier's
  // own state and is used only within this call.
  const state::AsyncValue<QList<models::MemberInfo>>* members =
      serverId_.isEmpty() ? nullptr : &container_->read(serverMembersProvider(serverId_)).state();
  MembersPanelView next = membersPanelView(shown, members);
  rows_.setRows(next.rows);
  // Compared before next is moved into view_; the signal waits until rows and view are both in
  // place.
  const bool changed = next.status != view_.status || next.badge != view_.badge;
  view_ = std::move(next);
  if (changed) {
    emit viewChanged();
  }
}

}  // namespace marlune
