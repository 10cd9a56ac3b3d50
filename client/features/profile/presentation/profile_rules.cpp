/*
 * Works out what the profile panel and the user context menu show, and where menus go, from plain
 * inputs. The functions keep no state and read no providers: callers gather the data and pass it
 * in, permissions for several servers through a callback. profileView() and userMenuView() start
 * alike, finding out whether the user is oneself, a friend or already asked, and which DM channel
 * exists, and then derive their texts and rows from that. The rights tests share one helper, so
 * ownership and the administrator bit count the same in each.
 */
#include "features/profile/presentation/profile_rules.h"

#include <algorithm>

namespace marlune {
namespace {

// The switch has no default, so a compiler can warn about a new status without a case. Offline
// leaves it and reads "Invisible".
QString statusLabel(models::UserStatus status) {
  switch (status) {
    case models::UserStatus::online:
      return QStringLiteral("Online");
    case models::UserStatus::away:
      return QStringLiteral("Away");
    case models::UserStatus::busy:
      return QStringLiteral("Busy");
    case models::UserStatus::offline:
      break;
  }
  return QStringLiteral("Invisible");
}

}  // namespace

ProfileView profileView(const ProfileInputs& in) {
  ProfileView v;
  // isSelf can be true only when `me` is set, so the later uses of in.me under isSelf need no test
  // of their own.
  v.isSelf = in.me && in.me->id == in.userId;
  std::optional<models::FriendInfo> friendInfo;
  if (in.friends != nullptr) {
    friendInfo = in.friends->friendById(in.userId);
    for (const auto& r : in.friends->outgoingRequests) {
      if (r.toUserId == in.userId) {
        v.requestSent = true;
        break;
      }
    }
  }
  v.isFriend = friendInfo.has_value();
  if (!v.isSelf) {
    // The first channel in list order that has the user as a member wins.
    for (const auto& c : in.dmChannels) {
      if (c.members.contains(in.userId)) {
        v.dmChannelId = c.id;
        break;
      }
    }
  }
  // A status is known only for oneself and friends; for others both status texts stay empty, which
  // differs from a friend who is "offline".
  std::optional<models::UserStatus> status;
  if (v.isSelf) {
    status = in.me->status;
  } else if (friendInfo) {
    status = friendInfo->status;
  }
  if (status) {
    v.status = models::userStatusName(*status);
    v.statusLabel = statusLabel(*status);
  }
  const auto& p = in.profile;
  // An empty username in the profile counts as missing, while an avatar only has to be present to
  // replace the caller's.
  v.displayName = p && !p->username.isEmpty() ? p->username : in.callerName;
  v.avatarUrl = p && p->avatarUrl ? *p->avatarUrl : in.callerAvatarUrl;
  // The profile comes first, then one's own account or the friend entry; for a stranger without a
  // loaded profile it stays empty.
  if (p && !p->discriminator.isEmpty()) {
    v.discriminator = p->discriminator;
  } else if (v.isSelf) {
    v.discriminator = in.me->discriminator;
  } else if (friendInfo) {
    v.discriminator = friendInfo->discriminator;
  }
  if (p) {
    for (models::UserBadge b : p->badges) {
      v.badges.append(profileBadge(b));
    }
  }
  // The participants are those of the signed-in user's own channel, so its name holds for this
  // user only if they are among them.
  if (!v.isSelf && in.voiceConnected && in.voiceChannelName &&
      in.voiceParticipantIds.contains(in.userId)) {
    v.voiceChannel = *in.voiceChannelName;
  }
  // A loaded profile decides even when its description is empty. For oneself that brings up the
  // hint, although the account may still hold an older text.
  v.description = p ? p->description : (v.isSelf ? in.me->description : QString());
  v.showBioHint = v.isSelf && v.description.isEmpty();
  if (!v.isSelf) {
    // Friendship is tested first, so a friend with an outgoing request still listed gets
    // "unfriend", not "sent".
    v.friendButton = v.isFriend      ? QStringLiteral("unfriend")
                     : v.requestSent ? QStringLiteral("sent")
                                     : QStringLiteral("add");
  }
  return v;
}

// Early Supporter sits after the switch, so a value without a case of its own gets that chip too.
ProfileBadge profileBadge(models::UserBadge badge) {
  switch (badge) {
    case models::UserBadge::marluneTeam:
      return {QStringLiteral("security-high-symbolic"), QStringLiteral("Marlune Team"),
              QStringLiteral("#7C4DFF"), QStringLiteral("Works on Marlune")};
    case models::UserBadge::marluneTester:
      return {QStringLiteral("emblem-ok-symbolic"), QStringLiteral("Tester"),
              QStringLiteral("#00BFA5"), QStringLiteral("Tests new Marlune versions")};
    case models::UserBadge::earlySupporter:
      break;
  }
  return {QStringLiteral("starred-symbolic"), QStringLiteral("Early Supporter"),
          QStringLiteral("#FFB300"), QStringLiteral("Joined Marlune early")};
}

QList<models::ServerInfo> invitableServers(
    const QList<models::ServerInfo>& servers,
    const std::function<ServerPermissions(const QString& serverId)>& permissionsOf) {
  QList<models::ServerInfo> kept;
  for (const auto& s : servers) {
    const ServerPermissions p = permissionsOf(s.id);
    // One condition is enough: an owner with no bits is kept, as is 0x1000 alone, while 0x20 alone
    // is dropped.
    if (p.isOwner || (p.bits & 0x80) != 0 || (p.bits & 0x1000) != 0) {
      kept.append(s);
    }
  }
  return kept;
}

namespace {

constexpr std::int64_t kAdministrator = 0x80;

// Owner and administrator pass whatever bit is asked for: with bits 0x80, the test for 0x20 is
// true though that bit is unset.
bool holds(const ServerPermissions& p, std::int64_t bit) {
  return p.isOwner || (p.bits & kAdministrator) != 0 || (p.bits & bit) != 0;
}

UserMenuMood moodLine(const models::FriendInfo& f) {
  UserMenuMood line;
  switch (f.mood) {
    case models::Mood::none:
      // Returns before the custom label is read, so a label without a mood shows nothing. With a
      // mood, the label replaces the text and the icon stays: happy with "On holiday" gives the
      // mood-happy icon and "On holiday".
      return line;
    case models::Mood::happy:
      line = {QStringLiteral("mood-happy"), QStringLiteral("Happy")};
      break;
    case models::Mood::focused:
      line = {QStringLiteral("mood-focused"), QStringLiteral("Focused")};
      break;
    case models::Mood::deeplyFocused:
      line = {QStringLiteral("do-not-disturb"), QStringLiteral("Deeply Focused")};
      break;
  }
  if (!f.moodLabel.isEmpty()) {
    line.text = f.moodLabel;
  }
  return line;
}

}  // namespace

// For a plain member each bit stands alone: 0x30 is 0x20 plus 0x10, so mayKick and mayManageRoles
// hold while mayBan and mayMute do not.
bool mayKick(const ServerPermissions& p) {
  return holds(p, 0x20);
}
bool mayBan(const ServerPermissions& p) {
  return holds(p, 0x40);
}
bool mayManageRoles(const ServerPermissions& p) {
  return holds(p, 0x10);
}
bool mayMute(const ServerPermissions& p) {
  return holds(p, 0x400);
}

// Rows are appended in display order, so moving a block moves its rows. A stranger outside a
// server, with no DM and no request, gets openProfile, addFriend, message, call, divider, block,
// report.
UserMenuView userMenuView(const UserMenuInputs& in) {
  UserMenuView v;
  const bool self = in.me && in.me->id == in.userId;
  std::optional<models::FriendInfo> friendInfo;
  bool requestSent = false;
  if (in.friends != nullptr) {
    friendInfo = in.friends->friendById(in.userId);
    requestSent =
        std::any_of(in.friends->outgoingRequests.begin(), in.friends->outgoingRequests.end(),
                    [&](const auto& r) { return r.toUserId == in.userId; });
  }
  if (!self) {
    for (const auto& c : in.dmChannels) {
      if (c.members.contains(in.userId)) {
        v.dmChannelId = c.id;
        break;
      }
    }
  }
  v.closeFriend = friendInfo && friendInfo->isCloseFriend;
  if (friendInfo) {
    v.mood = moodLine(*friendInfo);
  }
  const auto add = [&v](const char* action, const QString& label) {
    v.entries.append({QString::fromLatin1(action), label});
  };
  add("openProfile", QStringLiteral("Open Profile"));
  if (self) {
    add("changeProfile", QStringLiteral("Change Profile"));
  } else if (!friendInfo) {
    // A pending request keeps its row but under another action, so the menu can tell it from one
    // that sends a request.
    add(requestSent ? "requestSent" : "addFriend",
        requestSent ? QStringLiteral("Friend request sent") : QStringLiteral("Add Friend"));
  }
  if (friendInfo) {
    add("unfriend", QStringLiteral("Unfriend"));
    add("closeFriend", v.closeFriend ? QStringLiteral("Remove from close friends")
                                     : QStringLiteral("Mark as close friend"));
  }
  if (!self) {
    // The test for an empty id keeps a missing DM from matching an empty selected id. With DM "d1"
    // selected the message row is left out; with "d2" selected it reads "Open DM".
    const bool dmOpen = !v.dmChannelId.isEmpty() && in.selectedChannelId == v.dmChannelId;
    if (!dmOpen) {
      add("message",
          v.dmChannelId.isEmpty() ? QStringLiteral("Message") : QStringLiteral("Open DM"));
    }
    add("call", QStringLiteral("Call"));
  }
  if (in.inServer) {
    const ServerPermissions& p = in.permissions;
    if (mayKick(p) || mayBan(p) || mayManageRoles(p) || mayMute(p)) {
      add("divider", QString());
    }
    // Stands outside the test for self, so one's own roles can be managed, while kick, mute and
    // ban are offered for others only.
    if (mayManageRoles(p)) {
      add("manageRoles", QStringLiteral("Manage Roles"));
    }
    if (!self) {
      if (mayKick(p)) add("kick", QStringLiteral("Kick"));
      if (mayMute(p)) add("mute", QStringLiteral("Mute"));
      if (mayBan(p)) add("ban", QStringLiteral("Ban"));
    }
  }
  if (!self) {
    add("divider", QString());
    add("block", QStringLiteral("Block"));
    add("report", QStringLiteral("Report"));
  }
  return v;
}

// Each axis is handled alone: first flip to the other side of the pointer, then hold inside the
// margins. A 200 by 300 menu at (750, 100) in an 800 by 600 overlay would end at 950, past 792, so
// left becomes 550; its bottom at 400 fits, giving (550, 100).
QPointF userMenuPlacement(QPointF at, QSizeF menu, QSizeF overlay) {
  constexpr qreal kMargin = 8;
  qreal left = at.x();
  qreal top = at.y();
  // The flip can pass the near edge: a menu 300 wide at x 100 in an overlay 350 wide goes to -200,
  // and the hold below brings it back to 8.
  if (left + menu.width() > overlay.width() - kMargin) {
    left -= menu.width();
  }
  if (top + menu.height() > overlay.height() - kMargin) {
    top -= menu.height();
  }
  // std::clamp needs a non-empty range; a menu wider or taller than the
  // overlay less the margins keeps its near edge at the margin.
  left = std::max(kMargin, std::min(left, overlay.width() - menu.width() - kMargin));
  top = std::max(kMargin, std::min(top, overlay.height() - menu.height() - kMargin));
  return {left, top};
}

QPointF profileMoreMenuPlacement(const QRectF& button, QSizeF overlay) {
  // The explicit qreal is needed because std::max cannot deduce one type from an int and a qreal.
  // A right edge at 150 gives -50, so 8 is used.
  const qreal left = std::max<qreal>(8, button.right() - 200);
  qreal top = button.bottom() + 4;
  // The height is a constant, not measured, so it has to match the real menu or the gap above the
  // button is off. In an overlay 600 high, a button from 500 to 532 gives 536 + 180 = 716, past
  // 592, so top becomes 500 - 180 - 4 = 316.
  if (top + kProfileMoreMenuHeight > overlay.height() - 8) {
    top = button.top() - kProfileMoreMenuHeight - 4;
  }
  return {left, top};
}

}  // namespace marlune
