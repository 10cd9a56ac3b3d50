/*
 * Holds the small amount of logic that the moderation models carry: copying a folder with changes,
 * testing an invite's expiry and naming an audit action. The methods are const and work only on
 * the record and their arguments.
 */
#include "core/models/moderation/moderation_models.h"

namespace marlune::models {

// Starts from a full copy and overwrites just the arguments that hold a value. An empty value
// still counts as given: copyWith(std::nullopt, QStringList()) keeps the name and empties the
// folder.
ServerFolderInfo ServerFolderInfo::copyWith(std::optional<QString> newName,
                                            std::optional<QStringList> newServerIds) const {
  ServerFolderInfo next = *this;
  if (newName) next.name = std::move(*newName);
  if (newServerIds) next.serverIds = std::move(*newServerIds);
  return next;
}

// With an expiry of 12:00:00, a `now` of exactly 12:00:00 gives false and one millisecond later
// gives true.
bool InviteInfo::isExpired(const QDateTime& now) const {
  return expiresAt && now > *expiresAt;
}

// The case numbers must match the wire enum, since convertAuditLogEntry stores its number
// unchanged. The numbering has gaps, and a number in a gap falls to the default: 4 gives "Unknown
// (4)".
QString AuditLogEntryInfo::actionName() const {
  switch (action) {
    case 1:
      return QStringLiteral("Channel Created");
    case 2:
      return QStringLiteral("Channel Updated");
    case 3:
      return QStringLiteral("Channel Deleted");
    case 10:
      return QStringLiteral("Role Created");
    case 11:
      return QStringLiteral("Role Updated");
    case 12:
      return QStringLiteral("Role Deleted");
    case 13:
      return QStringLiteral("Role Assigned");
    case 14:
      return QStringLiteral("Role Revoked");
    case 20:
      return QStringLiteral("Member Kicked");
    case 21:
      return QStringLiteral("Member Banned");
    case 22:
      return QStringLiteral("Member Unbanned");
    case 23:
      return QStringLiteral("Member Muted");
    case 24:
      return QStringLiteral("Member Unmuted");
    case 30:
      return QStringLiteral("Server Updated");
    case 31:
      return QStringLiteral("Server Transferred");
    case 40:
      return QStringLiteral("Invite Created");
    case 41:
      return QStringLiteral("Invite Deleted");
    case 50:
      return QStringLiteral("Permission Override Set");
    case 51:
      return QStringLiteral("Permission Override Deleted");
    case 60:
      return QStringLiteral("Category Created");
    case 61:
      return QStringLiteral("Category Updated");
    case 62:
      return QStringLiteral("Category Deleted");
    case 70:
      return QStringLiteral("Emoji Uploaded");
    case 71:
      return QStringLiteral("Emoji Deleted");
    case 80:
      return QStringLiteral("Message Deleted");
    case 81:
      return QStringLiteral("Message Pinned");
    case 82:
      return QStringLiteral("Message Unpinned");
    default:
      return QStringLiteral("Unknown (%1)").arg(action);
  }
}

}  // namespace marlune::models
