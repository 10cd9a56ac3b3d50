/*
 * Decides how the narrow shell reacts and what its badge and avatar show from the arguments alone;
 * acting on a returned value is left to the caller.
 */
#include "features/home/shell_rules.h"

namespace marlune::home {

BackAction backActionFor(MobileTab tab, bool serverSelected) {
  if (tab != MobileTab::home) {
    return BackAction::showHomeTab;
  }
  return serverSelected ? BackAction::selectNoServer : BackAction::passOn;
}

CallPageAction callPageActionFor(bool callViewExpanded, bool callPageOpen) {
  if (callViewExpanded && !callPageOpen) {
    return CallPageAction::push;
  }
  if (!callViewExpanded && callPageOpen) {
    return CallPageAction::close;
  }
  // Expanded with an open page, or collapsed with none, is already in step.
  return CallPageAction::none;
}

QString alertsBadgeText(int incomingFriendRequests) {
  // Zero and negative counts both give an empty badge.
  return incomingFriendRequests >= 1 ? QString::number(incomingFriendRequests) : QString();
}

QString navAvatarName(const QString& username) {
  return username.isEmpty() ? QStringLiteral("?") : username;
}

}  // namespace marlune::home
