/*
 * Turns the protobuf messages for servers, members, roles, server events and the public server
 * list into client models. The event and list converters are built from the single-record ones,
 * and both member converters share one helper that differs only in the name used when the user is
 * missing. The two time helpers are also used by the moderation conversions.
 */
#include "core/models/servers/server_conversion.h"

#include "core/models/wire_values.h"

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

// Without a user the avatar stays absent and the description empty; the role ids are read either
// way, as they belong to the membership and not to the user.
MemberInfo convertMemberWithFallback(const ::marlune::ServerMember& wire,
                                     const QString& nameWithoutUser) {
  MemberInfo m;
  m.userId = text(wire.user_id());
  if (wire.has_user()) {
    const auto& user = wire.user();
    m.username = text(user.username());
    if (!user.avatar_url().empty()) m.avatarUrl = text(user.avatar_url());
    m.description = text(user.description());
  } else {
    m.username = nameWithoutUser;
  }
  m.roleIds = texts(wire.role_ids());
  return m;
}

}  // namespace

// Reads the seconds field alone, so any finer part of the timestamp is dropped.
QDateTime timestampToLocalSeconds(const ::marlune::Timestamp& wire) {
  return secondsToLocal(wire.seconds());
}

QDateTime secondsToLocal(qint64 seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds);
}

ServerEventType serverEventTypeFromProto(::marlune::ServerEventType type) {
  switch (type) {
    case ::marlune::SERVER_EVENT_TYPE_UPDATED:
      return ServerEventType::updated;
    case ::marlune::SERVER_EVENT_TYPE_DELETED:
      return ServerEventType::deleted;
    case ::marlune::SERVER_EVENT_TYPE_MEMBER_JOINED:
      return ServerEventType::memberJoined;
    case ::marlune::SERVER_EVENT_TYPE_MEMBER_LEFT:
      return ServerEventType::memberLeft;
    case ::marlune::SERVER_EVENT_TYPE_MEMBER_UPDATED:
      return ServerEventType::memberUpdated;
    // This catches the created type as well as any number this client does not list. A new wire
    // type is therefore handled as a creation until it gets its own case.
    default:
      return ServerEventType::created;
  }
}

ServerInfo convertServer(const ::marlune::Server& wire) {
  ServerInfo s;
  s.id = text(wire.id());
  s.name = text(wire.name());
  s.description = text(wire.description());
  // Protobuf strings are never null, so emptiness is the sign that there is no icon.
  if (!wire.icon_url().empty()) s.iconUrl = text(wire.icon_url());
  s.ownerId = text(wire.owner_id());
  s.isPublic = wire.is_public();
  s.memberCount = wire.member_count();
  s.createdAt = timestampToLocalSeconds(wire.created_at());
  return s;
}

MemberInfo convertMember(const ::marlune::ServerMember& wire) {
  return convertMemberWithFallback(wire, text(wire.user_id()));
}

// The empty name lets the receiver of an event see that no name came, where convertMember would
// hide that behind the id.
MemberInfo convertEventMember(const ::marlune::ServerMember& wire) {
  return convertMemberWithFallback(wire, QString());
}

ServerRoleInfo convertRole(const ::marlune::Role& wire) {
  ServerRoleInfo r;
  r.id = text(wire.id());
  r.name = text(wire.name());
  // 0 is read as "no colour", so a role cannot carry the colour value 0 itself.
  if (wire.color() != 0) r.color = wire.color();
  // The cast keeps the bit pattern. With the top bit set the number turns negative, but tests with
  // & still work.
  r.permissions = static_cast<qint64>(wire.permissions());
  r.position = wire.position();
  r.isDefault = wire.is_default();
  return r;
}

ServerEvent convertServerEvent(const ::marlune::ServerEvent& wire) {
  ServerEvent e;
  e.type = serverEventTypeFromProto(wire.event_type());
  // The three parts are independent, and each is checked because protobuf hands out a default
  // message for an unset one, which would become a server or member with empty fields.
  if (wire.has_server()) e.server = convertServer(wire.server());
  if (wire.has_server_id()) e.serverId = text(wire.server_id());
  if (wire.has_member()) e.member = convertEventMember(wire.member());
  return e;
}

PublicServerListResult convertPublicServerList(const ::marlune::PublicServerList& wire) {
  PublicServerListResult result;
  result.servers.reserve(wire.servers_size());
  for (const auto& s : wire.servers()) result.servers.append(convertServer(s));
  // Taken from the reply and not counted from the list above, so it can differ from
  // servers.size().
  result.totalCount = wire.total_count();
  result.hasMore = wire.has_more();
  return result;
}

}  // namespace marlune::models
