#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/friends/friend_models.h"
#include "core/models/servers/server_models.h"
#include "core/models/user.h"
#include "core/permissions/permissions.h"
#include "features/friends/state/friends_state.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace marlune {

// What the profile panel reads to show one user.
struct ProfileInputs {
  QString userId;
  QString callerName;
  QString callerAvatarUrl;
  std::optional<models::User> me;
  const FriendsState* friends = nullptr;
  QList<models::ChannelInfo> dmChannels;
  bool voiceConnected = false;
  std::optional<QString> voiceChannelName;
  QStringList voiceParticipantIds;  // the others in the signed-in user's voice channel
  // The loaded profile; none while it loads or when it failed.
  std::optional<models::UserProfileData> profile;
};

// One badge chip.
struct ProfileBadge {
  QString icon;
  QString label;
  QString color;  // "#RRGGBB"
  QString description;
  bool operator==(const ProfileBadge&) const = default;
};

// The profile panel's derived values.
struct ProfileView {
  bool isSelf = false;
  bool isFriend = false;
  bool requestSent = false;
  QString dmChannelId;  // "" for none (always for self)
  QString status;       // "online", "away", "busy", "offline"; "" when unknown
  QString statusLabel;  // "Online", "Away", "Busy", "Invisible"
  QString displayName;
  QString avatarUrl;
  QString discriminator;
  QList<ProfileBadge> badges;
  QString voiceChannel;  // "" when none
  QString description;   // the bio shown ("" for none)
  bool showBioHint = false;
  // "unfriend", "add" or "sent" for another user; "" for self.
  QString friendButton;
  bool operator==(const ProfileView&) const = default;
};
ProfileView profileView(const ProfileInputs& in);

// The badge's icon, label, colour and description.
ProfileBadge profileBadge(models::UserBadge badge);

// The servers the signed-in user may invite to, in the list's order: owner,
// Administrator (0x80) or Create Invite (0x1000).
QList<models::ServerInfo> invitableServers(
    const QList<models::ServerInfo>& servers,
    const std::function<ServerPermissions(const QString& serverId)>& permissionsOf);

// ----- the user context menu -----

// What the user context menu reads.
struct UserMenuInputs {
  QString userId;
  std::optional<models::User> me;
  const FriendsState* friends = nullptr;
  QList<models::ChannelInfo> dmChannels;
  std::optional<QString> selectedChannelId;
  bool inServer = false;
  ServerPermissions permissions;  // no bits and not owner without a server
};

// One row of the menu: an action ("openProfile", "changeProfile",
// "addFriend", "requestSent", "unfriend", "closeFriend", "message", "call",
// "manageRoles", "kick", "mute", "ban", "block", "report") or a "divider".
struct UserMenuEntry {
  QString action;
  QString label;
  bool operator==(const UserMenuEntry&) const = default;
};

// The friend's mood line; empty `text` when none is shown.
struct UserMenuMood {
  QString icon;
  QString text;
  bool operator==(const UserMenuMood&) const = default;
};

struct UserMenuView {
  QList<UserMenuEntry> entries;
  UserMenuMood mood;  // shown right after "Open Profile"
  bool closeFriend = false;
  QString dmChannelId;  // "" when none is known
  bool operator==(const UserMenuView&) const = default;
};
UserMenuView userMenuView(const UserMenuInputs& in);

// The rights the menu tests: owner, Administrator (0x80) or the bit itself.
bool mayKick(const ServerPermissions& p);
bool mayBan(const ServerPermissions& p);
bool mayManageRoles(const ServerPermissions& p);
bool mayMute(const ServerPermissions& p);

// The menu's top-left corner for a menu of `menu` opened at `at` in an
// overlay of `overlay`: to the left of or above the pointer when it would
// pass the far edge less 8, then held 8 inside the overlay; a menu too big
// for a side keeps its near edge at 8.
QPointF userMenuPlacement(QPointF at, QSizeF menu, QSizeF overlay);

// The profile panel's "More options" menu under (or, near the bottom,
// above) the button, its left edge at the button's right minus 200, at least 8.
QPointF profileMoreMenuPlacement(const QRectF& button, QSizeF overlay);
inline constexpr qreal kProfileMoreMenuHeight = 180;

}  // namespace marlune
