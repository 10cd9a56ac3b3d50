/*
 * Turns the protobuf messages for server folders and preferences, bans, mutes, invites and audit
 * entries into the client's plain structs. Each converter builds a fresh value field by field and
 * returns it, so the functions share no state. Nested messages go through the converter of their
 * own type, and an invite's server and the date-times come from the server conversions.
 */
#include "core/models/moderation/moderation_conversion.h"

#include "core/models/wire_values.h"

#include "core/models/servers/server_conversion.h"

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

// The name and avatar of a banned or muted user; the user id names a user the reply
// does not carry.
void fillUser(bool hasUser, const ::marlune::User& user, const QString& userId, QString& username,
              std::optional<QString>& avatarUrl) {
  // Without a user, avatarUrl is left untouched, so callers pass a new record whose avatar is
  // still absent.
  if (!hasUser) {
    username = userId;
    return;
  }
  username = text(user.username());
  if (!user.avatar_url().empty()) avatarUrl = text(user.avatar_url());
}

}  // namespace

ServerPrefInfo prefFromProto(const ::marlune::ServerPreference& wire) {
  ServerPrefInfo p;
  p.serverId = text(wire.server_id());
  p.isFavorite = wire.is_favorite();
  // Protobuf returns 0 for an unset position, so the presence check keeps "no position" apart from
  // a real position 0.
  if (wire.has_position()) p.position = wire.position();
  return p;
}

ServerFolderInfo folderFromProto(const ::marlune::ServerFolder& wire) {
  ServerFolderInfo f;
  f.id = text(wire.id());
  f.name = text(wire.name());
  f.serverIds.reserve(wire.server_ids_size());
  for (const auto& id : wire.server_ids()) f.serverIds.append(text(id));
  f.position = wire.position();
  return f;
}

ServerOrganizationInfo convertServerOrganization(const ::marlune::ServerOrganization& wire) {
  ServerOrganizationInfo o;
  o.folders.reserve(wire.folders_size());
  for (const auto& f : wire.folders()) o.folders.append(folderFromProto(f));
  o.preferences.reserve(wire.preferences_size());
  for (const auto& p : wire.preferences()) o.preferences.append(prefFromProto(p));
  return o;
}

BanInfo convertBan(const ::marlune::Ban& wire) {
  BanInfo b;
  b.userId = text(wire.user_id());
  // The id must be set before this call, because fillUser copies b.userId as the fallback name.
  fillUser(wire.has_user(), wire.user(), b.userId, b.username, b.avatarUrl);
  b.reason = text(wire.reason());
  b.bannedAt = timestampToLocalSeconds(wire.banned_at());
  return b;
}

MuteInfo convertMute(const ::marlune::Mute& wire) {
  MuteInfo m;
  m.userId = text(wire.user_id());
  fillUser(wire.has_user(), wire.user(), m.userId, m.username, m.avatarUrl);
  m.reason = text(wire.reason());
  m.mutedAt = secondsToLocal(wire.muted_at());
  // An expiry of 0 or less counts as none. Converted, 0 would become a date in 1970 and the mute
  // would look long over.
  if (wire.has_expires_at() && wire.expires_at() > 0)
    m.expiresAt = secondsToLocal(wire.expires_at());
  return m;
}

InviteInfo convertInvite(const ::marlune::Invite& wire) {
  InviteInfo i;
  i.code = text(wire.code());
  i.uses = static_cast<int>(wire.uses());
  if (wire.has_max_uses()) i.maxUses = static_cast<int>(wire.max_uses());
  if (wire.has_expires_at()) i.expiresAt = timestampToLocalSeconds(wire.expires_at());
  if (wire.has_server()) i.server = convertServer(wire.server());
  return i;
}

AuditLogEntryInfo convertAuditLogEntry(const ::marlune::AuditLogEntry& wire) {
  AuditLogEntryInfo e;
  e.id = text(wire.id());
  e.actorName = text(wire.actor_name());
  // The bare number is kept, so an action this client has no name for still reaches actionName().
  e.action = static_cast<int>(wire.action());
  e.targetId = text(wire.target_id());
  e.targetType = text(wire.target_type());
  e.reason = text(wire.reason());
  // Stays a plain count of seconds, unlike the ban and mute times, which become QDateTime.
  e.createdAt = wire.created_at();
  return e;
}

}  // namespace marlune::models
