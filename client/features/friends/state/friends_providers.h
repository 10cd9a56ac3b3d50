#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/friends/state/friends_notifier.h"

namespace marlune {

// The number of incoming friend requests, told to watchers only when it changes.
class PendingFriendRequestsCountNotifier : public state::Notifier<int> {
  Q_OBJECT
  Q_PROPERTY(int state READ value NOTIFY changed)
 public:
  explicit PendingFriendRequestsCountNotifier(FriendsNotifier& friends);
  int value() const { return state(); }

 private:
  state::Subscription subscription_;
};

// The signed-in account's friends ("friendsState"); the account reset
// disposes it, and the next reader builds it from that account's cache.
extern const state::Provider<FriendsNotifier> friendsStateProvider;
extern const state::Provider<PendingFriendRequestsCountNotifier> pendingFriendRequestsCountProvider;

// What the in-app toast shows for a friend notice.
struct FriendToastText {
  QString icon;
  QString title;
  QString body;
};
FriendToastText friendToastText(const FriendNotice& notice);

void exposeFriendsProvidersToQml();

}  // namespace marlune
