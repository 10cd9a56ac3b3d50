/*
 * Works out what the home screen shows from plain values: the content pane, the rail body, the
 * column title, menu entries, channel hints and the column width. Results depend only on the
 * arguments and the constants, so the functions keep no state and can be called in any order.
 * Where several conditions hold at once, the order of the early returns decides, so moving a check
 * changes the result. The notification entry of the options menu takes its text and icon from two
 * switches over the same level constants.
 */
#include "features/home/home_rules.h"

#include <algorithm>
#include <cmath>

namespace marlune::home {

ContentPane contentPaneFor(const ContentPaneInputs& in) {
  // An expanded flag that is still set after voice disconnects falls through to the checks below.
  if (in.callViewExpanded && in.voiceConnected) {
    return ContentPane::callView;
  }
  const bool hasChannel = !in.selectedChannelId.isEmpty();
  // A channel id is enough without a server: serverSelected false with a "text" channel gives
  // chat. serverSelected true with an empty id gives noChannel.
  if (in.serverSelected || hasChannel) {
    if (!hasChannel) {
      return ContentPane::noChannel;
    }
    return in.selectedChannelType == QStringLiteral("forum") ? ContentPane::forum
                                                             : ContentPane::chat;
  }
  // Loading counts as having servers, so the hero stays hidden until a load has ended with none.
  if (in.serverCount > 0 || in.serversLoading || in.firstRunHeroDismissed) {
    return ContentPane::friends;
  }
  return ContentPane::firstRunHero;
}

RailBody railBodyFor(bool serversLoading, int serverCount, bool hasError) {
  // Tested before the error, so a retry that is loading with 0 servers shows the skeleton even if
  // hasError is still set. A reload with 3 servers listed keeps them on screen.
  if (serversLoading && serverCount == 0) {
    return RailBody::skeleton;
  }
  // No error with 0 servers also lands here and shows an empty list; only an error with 0 servers
  // reaches retry.
  if (!hasError || serverCount > 0) {
    return RailBody::servers;
  }
  return RailBody::retry;
}

QString channelColumnTitle(bool serverSelected, bool serverListed, const QString& serverName) {
  if (!serverSelected) {
    return QStringLiteral("Direct Messages");
  }
  return serverListed ? serverName : QStringLiteral("Marlune");
}

namespace {

// Permission bits the header reads.
constexpr qint64 kManageChannels = 8;
constexpr qint64 kAdministrator = 128;
constexpr qint64 kCreateInvite = 4096;

// Wire notification levels.
constexpr int kLevelNone = 1;
constexpr int kLevelMentionsOnly = 2;
constexpr int kLevelAll = 3;

}  // namespace

bool canCreateInServer(const HeaderPermissions& p) {
  // The mask is 128 | 8 = 136, so bits = 8 passes, while bits = 4096 (invite only) gives 0 and
  // fails unless the user is the owner.
  return p.serverFound && (p.isOwner || (p.bits & (kAdministrator | kManageChannels)) != 0);
}

QList<MenuEntry> serverOptionsEntries(const HeaderPermissions& p, int notificationLevel) {
  QList<MenuEntry> entries;
  if (p.serverFound && (p.isOwner || p.canOpenSettings)) {
    entries.append({QStringLiteral("Server Settings"), QStringLiteral("settings"),
                    QStringLiteral("settings")});
  }
  if (p.serverFound && (p.isOwner || (p.bits & (kAdministrator | kCreateInvite)) != 0)) {
    entries.append(
        {QStringLiteral("Invite People"), QStringLiteral("person-add"), QStringLiteral("invite")});
  }
  if (p.serverFound) {
    entries.append({QStringLiteral("Notifications: ") + notificationLevelLabel(notificationLevel),
                    notificationLevelIcon(notificationLevel), QStringLiteral("notifications")});
  }
  // Added outside the checks above, so the menu has at least this entry even when the server was
  // not found. The trailing true sets `destructive`.
  entries.append(
      {QStringLiteral("Leave Server"), QStringLiteral("logout"), QStringLiteral("leave"), true});
  return entries;
}

QString notificationLevelLabel(int level) {
  switch (level) {
    case kLevelAll:
      return QStringLiteral("All");
    case kLevelMentionsOnly:
      return QStringLiteral("@mentions");
    case kLevelNone:
      return QStringLiteral("None");
    default:
      return QStringLiteral("Default");
  }
}

QString notificationLevelIcon(int level) {
  switch (level) {
    case kLevelAll:
      return QStringLiteral("bell-active");
    case kLevelMentionsOnly:
      return QStringLiteral("at-sign");
    case kLevelNone:
      return QStringLiteral("bell-off");
    default:
      return QStringLiteral("turn-right");
  }
}

bool friendsLinkActive(const QString& selectedChannelId) {
  return selectedChannelId.isEmpty();
}

ChannelTypeLook channelTypeLook(const QString& type) {
  if (type == QStringLiteral("voice")) {
    return {QStringLiteral("e.g., voice-chat"), QStringLiteral("headphones")};
  }
  if (type == QStringLiteral("stage")) {
    return {QStringLiteral("e.g., town-hall"), QStringLiteral("megaphone")};
  }
  if (type == QStringLiteral("forum")) {
    return {QStringLiteral("e.g., questions"), QStringLiteral("forum")};
  }
  return {QStringLiteral("e.g., general"), QStringLiteral("hash")};
}

double clampSidebarWidth(double width) {
  // NaN compares false with both bounds, so std::clamp would hand it back unchanged. Other values
  // are pulled to the nearer bound: 150 gives 200 and 500 gives 400.
  if (std::isnan(width)) {
    return kSidebarDefaultWidth;
  }
  return std::clamp(width, kSidebarMinWidth, kSidebarMaxWidth);
}

}  // namespace marlune::home
