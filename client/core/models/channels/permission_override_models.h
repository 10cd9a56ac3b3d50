#pragma once

#include <QString>

namespace marlune::models {

enum class PermissionTargetType { role, user };

// One override on a channel, keyed by its target (a role id or a user id). The bits keep
// the wire's 64-bit pattern, so bit 63 makes a value negative.
struct ChannelPermissionOverrideInfo {
  QString targetId;
  qint64 allowBits = 0;
  qint64 denyBits = 0;
};

}  // namespace marlune::models
