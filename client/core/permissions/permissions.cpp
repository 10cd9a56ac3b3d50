/*
 * Defines the table of permissions and works out what the current user may do in a server. The
 * known-bits mask, the two editor lists and the lookup by bit are all derived from that one table,
 * so a new row reaches them without further edits here. The computation combines the bits of the
 * user's roles and cuts the result down to the bits of the table.
 */
#include "core/permissions/permissions.h"

#include <QSet>

namespace marlune {

const std::array<Permission, 18>& Permission::all() {
  // Built on the first call, which lets the initialiser of knownBits use it during start-up. The
  // last two values of a row are roleAssignable and channelOverridable. The array size must grow
  // with the rows.
  static const std::array<Permission, 18> table = {{
      {sendMessages, "Send Messages", "Send messages in channels", "Text", true, true},
      {attachFiles, "Attach Files", "Upload files and images in channels", "Text", true, true},
      {manageMessages, "Manage Messages", "Delete or edit other members' messages", "Text", true,
       true},
      {manageChannels, "Manage Channels", "Create, edit, and delete channels", "General", true,
       true},
      {createInvite, "Create Invite", "Create shareable invite links", "General", true, false},
      {manageRoles, "Manage Roles", "Create roles and assign them to members", "Roles", true,
       false},
      {kickMembers, "Kick Members", "Remove members from the server", "Moderation", true, false},
      {banMembers, "Ban Members", "Permanently ban members from the server", "Moderation", true,
       false},
      {muteMembers, "Mute Members", "Prevent members from sending messages temporarily",
       "Moderation", true, false},
      {manageEmojis, "Manage Emojis", "Upload, edit, and delete custom emojis", "Expression", true,
       false},
      {viewAuditLog, "View Audit Log", "See a log of moderation actions and server changes",
       "General", true, false},
      {manageServer, "Manage Server", "Edit server name, description, icon, and public visibility",
       "General", true, false},
      {administrator, "Administrator", "Full access to all settings and actions", "Advanced", true,
       false},
      {mentionEveryone, "Mention Everyone", "Use @everyone and @here to ping all members", "Text",
       true, true},
      {mentionRoles, "Mention Roles", "Use @role mentions to ping role members", "Text", true,
       true},
      {viewChannel, "View Channel", "See this channel and its messages", "General", false, true},
      {connect, "Connect", "Join voice channels", "Voice", false, true},
      {speak, "Speak", "Transmit audio and video in voice channels", "Voice", false, true},
  }};
  return table;
}

// Computed during static initialisation. The rows cover bits 0 to 17, so the result is 2^18 - 1 =
// 262143. An initialiser in another source file may run earlier and still see 0.
const std::int64_t Permission::knownBits = [] {
  std::int64_t bits = 0;
  for (const auto& row : Permission::all()) {
    bits |= row.bit;
  }
  return bits;
}();

// Filtered once on first use and then shared, so callers get a reference that stays valid while
// the program runs.
const std::vector<Permission>& Permission::roleAssignableList() {
  static const std::vector<Permission> rows = [] {
    std::vector<Permission> out;
    for (const auto& row : all()) {
      if (row.roleAssignable) {
        out.push_back(row);
      }
    }
    return out;
  }();
  return rows;
}

const std::vector<Permission>& Permission::channelOverridableList() {
  static const std::vector<Permission> rows = [] {
    std::vector<Permission> out;
    for (const auto& row : all()) {
      if (row.channelOverridable) {
        out.push_back(row);
      }
    }
    return out;
  }();
  return rows;
}

// Matches a whole value, not a mask: 4 finds Manage Messages, but 3 combines two bits and finds
// nothing.
std::optional<Permission> Permission::byBit(std::int64_t bit) {
  for (const auto& row : all()) {
    if (row.bit == bit) {
      return row;
    }
  }
  return std::nullopt;
}

ServerPermissions computeServerPermissions(const PermissionInputs& inputs) {
  ServerPermissions result;
  if (!inputs.userId) {
    return result;
  }
  // Set before the lists are checked, so an owner can already open the settings while members and
  // roles are still loading. With no known owner the flag is false.
  result.isOwner = inputs.serverOwnerId && *inputs.serverOwnerId == *inputs.userId;
  if (inputs.members == nullptr || inputs.roles == nullptr) {
    return result;  // a list still loading, or failed: no bits
  }
  const models::MemberInfo* me = nullptr;
  for (const auto& member : *inputs.members) {
    if (member.userId == *inputs.userId) {
      me = &member;
      break;
    }
  }
  QSet<QString> mine;
  if (me != nullptr) {
    // A user without a member entry leaves this set empty, and then only default roles count
    // below.
    mine = QSet<QString>(me->roleIds.begin(), me->roleIds.end());
  }
  qint64 bits = 0;
  for (const auto& role : *inputs.roles) {
    // The default role applies without being named in the member entry. If it carries 3 and the
    // user also has a role with 32, the bits become 3 | 32 = 35.
    if (role.isDefault || mine.contains(role.id)) {
      bits |= role.permissions;
    }
  }
  // Bits the table does not know are dropped. Administrator and ownership are not expanded into
  // other bits: a single role with 128 gives 128, so has(1) is false.
  result.bits = bits & Permission::knownBits;
  return result;
}

}  // namespace marlune
