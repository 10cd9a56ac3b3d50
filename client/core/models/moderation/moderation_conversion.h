#pragma once

#include "core/models/moderation/moderation_models.h"

#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"

namespace marlune::models {

// Wire to client for server organisation, moderation, invites and the audit log. Times
// become local date-times of whole seconds.
ServerPrefInfo prefFromProto(const ::marlune::ServerPreference& wire);
ServerFolderInfo folderFromProto(const ::marlune::ServerFolder& wire);
ServerOrganizationInfo convertServerOrganization(const ::marlune::ServerOrganization& wire);
BanInfo convertBan(const ::marlune::Ban& wire);
MuteInfo convertMute(const ::marlune::Mute& wire);
InviteInfo convertInvite(const ::marlune::Invite& wire);
AuditLogEntryInfo convertAuditLogEntry(const ::marlune::AuditLogEntry& wire);

}  // namespace marlune::models
