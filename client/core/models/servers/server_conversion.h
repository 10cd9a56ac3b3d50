#pragma once

#include "core/models/servers/server_models.h"

#include "marlune/servers.pb.h"

namespace marlune::models {

// A wire Timestamp as the local date-time of its whole seconds; absent is the epoch.
QDateTime timestampToLocalSeconds(const ::marlune::Timestamp& wire);
// A count of seconds since the epoch as a local date-time.
QDateTime secondsToLocal(qint64 seconds);

// Unknown values give `created`.
ServerEventType serverEventTypeFromProto(::marlune::ServerEventType type);

ServerInfo convertServer(const ::marlune::Server& wire);
// A member of a member list: without its user, the name is the user id.
MemberInfo convertMember(const ::marlune::ServerMember& wire);
// The member of a server event: without its user, the name is empty.
MemberInfo convertEventMember(const ::marlune::ServerMember& wire);
ServerRoleInfo convertRole(const ::marlune::Role& wire);
ServerEvent convertServerEvent(const ::marlune::ServerEvent& wire);
PublicServerListResult convertPublicServerList(const ::marlune::PublicServerList& wire);

}  // namespace marlune::models
