#pragma once

#include "core/models/servers/server_models.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace marlune {

// One permission a role can carry: its bit (one bit set), what the role and
// channel editors show, and where it may be granted. The table's order is
// the display order, not the bit order.
struct Permission {
  std::int64_t bit;
  const char* name;
  const char* description;
  const char* group;
  bool roleAssignable;
  bool channelOverridable;

  static constexpr std::int64_t sendMessages = 1;
  static constexpr std::int64_t attachFiles = 2;
  static constexpr std::int64_t manageMessages = 4;
  static constexpr std::int64_t manageChannels = 8;
  static constexpr std::int64_t manageRoles = 16;
  static constexpr std::int64_t kickMembers = 32;
  static constexpr std::int64_t banMembers = 64;
  static constexpr std::int64_t administrator = 128;
  static constexpr std::int64_t manageEmojis = 256;
  static constexpr std::int64_t manageServer = 512;
  static constexpr std::int64_t muteMembers = 1024;
  static constexpr std::int64_t viewAuditLog = 2048;
  static constexpr std::int64_t createInvite = 4096;
  static constexpr std::int64_t mentionEveryone = 8192;
  static constexpr std::int64_t mentionRoles = 16384;
  static constexpr std::int64_t viewChannel = 32768;
  static constexpr std::int64_t connect = 65536;
  static constexpr std::int64_t speak = 131072;

  // Every row, in display order.
  static const std::array<Permission, 18>& all();
  // The OR of every bit of the table (0x3FFFF).
  static const std::int64_t knownBits;
  // The rows the role editor offers, in table order.
  static const std::vector<Permission>& roleAssignableList();
  // The rows the channel override editor offers, in table order.
  static const std::vector<Permission>& channelOverridableList();
  // The row of `bit`; none for a bit outside the table.
  static std::optional<Permission> byBit(std::int64_t bit);
};

// The bits that open the server settings: Manage Channels, Manage Roles,
// Kick, Ban, Administrator, Manage Emojis, Manage Server, Mute, View Audit Log.
inline constexpr std::int64_t kSettingsBits = 0xFF8;

// The current user's effective permissions in one server.
struct ServerPermissions {
  Q_GADGET
  Q_PROPERTY(qint64 bits MEMBER bits CONSTANT)
  Q_PROPERTY(bool isOwner MEMBER isOwner CONSTANT)
  Q_PROPERTY(bool canOpenSettings READ canOpenSettings CONSTANT)
 public:
  qint64 bits = 0;
  bool isOwner = false;

  // The owner, or any of kSettingsBits.
  bool canOpenSettings() const { return isOwner || (bits & kSettingsBits) != 0; }
  // Whether every bit of `mask` is granted.
  Q_INVOKABLE bool has(qint64 mask) const { return (bits & mask) == mask; }
  bool operator==(const ServerPermissions&) const = default;
};

// What the computation reads of the member and role lists: each is present
// only when its fetch has answered (absent while loading or after a failure).
struct PermissionInputs {
  std::optional<QString> userId;         // none: nobody is signed in
  std::optional<QString> serverOwnerId;  // none: the server is not in the list
  const QList<models::MemberInfo>* members = nullptr;
  const QList<models::ServerRoleInfo>* roles = nullptr;
};

// The owner flag from the server's owner; the bits of the default role and
// of every role the user's member entry names, limited to the table's bits;
// no bits until both lists are there. Nobody signed in: the empty value.
ServerPermissions computeServerPermissions(const PermissionInputs& inputs);

}  // namespace marlune
