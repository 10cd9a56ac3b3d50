#pragma once

#include <QString>

namespace marlune::home {

// The narrow shell's tabs, in the navigation bar's order.
enum class MobileTab { home = 0, alerts = 1, you = 2 };

// What a back request (the Back key, the mouse's back button) does in the
// narrow shell when no page is pushed over it.
enum class BackAction { showHomeTab, selectNoServer, passOn };

// Another tab than Home goes back to Home; Home with a server selected goes
// to the direct messages; else the request goes on to the navigator.
BackAction backActionFor(MobileTab tab, bool serverSelected);

// The narrow shell's call page follows the call view's expanded flag.
enum class CallPageAction { none, push, close };

// Expanded while the page is closed pushes it; collapsed while it is open
// closes it; anything else leaves it.
CallPageAction callPageActionFor(bool callViewExpanded, bool callPageOpen);

// The Alerts entry's badge: the number of incoming friend requests, "" for none.
QString alertsBadgeText(int incomingFriendRequests);

// The name behind the You tab's avatar: the username, "?" when signed out.
QString navAvatarName(const QString& username);

}  // namespace marlune::home
