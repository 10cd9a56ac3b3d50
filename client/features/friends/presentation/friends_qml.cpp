/*
 * Feeds the friends panel from the friends state. Each new state passes through refresh, which
 * rebuilds three row lists and derives the tab contents, the badge and the error text. A second
 * subscription turns a rising counter into a request to show the Pending tab.
 */
#include "features/friends/presentation/friends_qml.h"

#include "core/providers/desktop/notification_requests.h"

namespace marlune {

FriendsPanelModel::FriendsPanelModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  // Without a container nothing is subscribed, and the lists and texts keep their defaults.
  if (!container_) {
    return;
  }
  friends_ =
      container_->listen(friendsStateProvider,
                         [this](const FriendsState&, const FriendsState& next) { refresh(next); });
  // Only a rise seen while the panel exists moves the tab; the counter is never reset here.
  pendingTab_ = container_->listen(friendsPendingTabRequestProvider,
                                   [this](const qint64& prev, const qint64& next) {
                                     // A step from 2 to 3 emits; a fall from 3 to 0 does not.
                                     if (next > prev) {
                                       emit pendingTabRequested();
                                     }
                                   });
  refresh(container_->read(friendsStateProvider).state());
}

FriendsPanelModel::~FriendsPanelModel() = default;

void FriendsPanelModel::refresh(const FriendsState& state) {
  // The rows are set on every call, before the early return below, because viewChanged does not
  // cover the three lists.
  online_.setRows(friendGroupRows(state, true));
  all_.setRows(friendGroupRows(state, false));
  requests_.setRows(marlune::requestRows(state));
  QString online = friendsTabContent(state, FriendsTab::online);
  QString all = friendsTabContent(state, FriendsTab::all);
  QString pending = friendsTabContent(state, FriendsTab::pending);
  PendingBadge badge = pendingBadge(static_cast<int>(state.pendingRequests.size()),
                                    static_cast<int>(state.outgoingRequests.size()));
  const QString error = state.errorText();
  // The signal is one for all these properties, so it is held back unless at least one of them
  // differs.
  if (online == onlineContent_ && all == allContent_ && pending == pendingContent_ &&
      badge == badge_ && error == errorText_) {
    return;
  }
  onlineContent_ = std::move(online);
  allContent_ = std::move(all);
  pendingContent_ = std::move(pending);
  badge_ = std::move(badge);
  errorText_ = error;
  emit viewChanged();
}

}  // namespace marlune
