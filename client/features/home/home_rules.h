#pragma once

#include <QList>
#include <QString>

namespace marlune::home {

// What fills the home screen's content pane.
enum class ContentPane { callView, forum, chat, noChannel, friends, firstRunHero };

struct ContentPaneInputs {
  bool callViewExpanded = false;
  bool voiceConnected = false;
  bool serverSelected = false;  // false: the Home view (direct messages)
  QString selectedChannelId;    // "" when no selected channel exists
  QString selectedChannelType;  // "text", "voice", "stage", "forum", …
  int serverCount = 0;
  bool serversLoading = false;
  bool firstRunHeroDismissed = false;
};

// First match wins: an expanded call view while connected; a server or a
// selected channel (forum host, chat, or the no-channel placeholder); the
// friends panel once the user has servers, they load or the hero was
// dismissed; else the first-run hero.
ContentPane contentPaneFor(const ContentPaneInputs& in);

// What the server rail shows between its Home item and its add item.
enum class RailBody { skeleton, servers, retry };

// The skeleton while a first load runs with nothing listed; the servers
// unless a failure left the list empty; else the retry control.
RailBody railBodyFor(bool serversLoading, int serverCount, bool hasError);

// The channel column's header: "Direct Messages" under Home, else the
// selected server's name, or "Marlune" when that server is not listed.
QString channelColumnTitle(bool serverSelected, bool serverListed, const QString& serverName);

// The user's standing in the selected server, as the header reads it.
struct HeaderPermissions {
  bool serverFound = false;  // the selected id is in the server list
  bool isOwner = false;
  qint64 bits = 0;
  bool canOpenSettings = false;  // owner or any of the settings bits
};

// The header's "Create" button: a found server whose owner, administrator
// or channel manager the user is.
bool canCreateInServer(const HeaderPermissions& p);

// The server options menu, built each time it opens: "Server Settings",
// "Invite People", the notification entry, "Leave Server" (in that order,
// each when allowed). `action` is "settings", "invite", "notifications" or
// "leave".
struct MenuEntry {
  QString label;
  QString icon;
  QString action;
  bool destructive = false;
  bool operator==(const MenuEntry&) const = default;
};
QList<MenuEntry> serverOptionsEntries(const HeaderPermissions& p, int notificationLevel);

// A server notification level as the menu shows it: "All", "@mentions",
// "None", or "Default" for inherit and any other value (wire numbers).
QString notificationLevelLabel(int level);
QString notificationLevelIcon(int level);

// The "Friends" link is drawn active while no channel is selected.
bool friendsLinkActive(const QString& selectedChannelId);

// The create-channel dialog's name hint and leading icon for a channel type
// word ("text", "voice", "stage", "forum"); any other word looks like "text".
struct ChannelTypeLook {
  QString hint;
  QString icon;
};
ChannelTypeLook channelTypeLook(const QString& type);

// The channel column's width in logical pixels and its settings key.
inline constexpr double kSidebarMinWidth = 200;
inline constexpr double kSidebarMaxWidth = 400;
inline constexpr double kSidebarDefaultWidth = 240;
inline const QString kSidebarWidthKey = QStringLiteral("sidebar_width");

// Within kSidebarMinWidth..kSidebarMaxWidth; a NaN gives the default.
double clampSidebarWidth(double width);

}  // namespace marlune::home
