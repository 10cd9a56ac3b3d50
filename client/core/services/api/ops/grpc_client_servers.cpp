// GrpcClient operations: Servers, organisation, roles, moderation, invites, audit log and reports.
#include "core/services/api/ops/ops_support.h"

#include "marlune/moderation.grpc.pb.h"
#include "marlune/servers.grpc.pb.h"

namespace marlune::api {
namespace {

using AuditLogApi = AsyncApi<::marlune::AuditLogService>;
using InviteApi = AsyncApi<::marlune::InviteService>;
using ModerationApi = AsyncApi<::marlune::ModerationService>;
using ReportApi = AsyncApi<::marlune::ReportService>;
using RoleApi = AsyncApi<::marlune::RoleService>;
using ServerApi = AsyncApi<::marlune::ServerService>;
using ServerOrganizationApi = AsyncApi<::marlune::ServerOrganizationService>;

using opsupport::convertAll;

}  // namespace

// ----- ServerService -----

QCoro::Task<QList<models::ServerInfo>> GrpcClient::listUserServers() {
  // The only operation in this group that passes a duration of its own, 10 seconds; the others
  // leave that argument to converted's default.
  return converted<::marlune::ServerService>(
      &ServerApi::ListUserServers, ::marlune::ListUserServersRequest(),
      [](const ::marlune::UserServerList& reply) {
        // List replies in this group share this shape: the lambda picks out the repeated field and
        // convertAll applies the single-item converter to its entries.
        return convertAll<models::ServerInfo>(reply.servers(), models::convertServer);
      },
      std::chrono::seconds(10));
}

QCoro::Task<models::ServerInfo> GrpcClient::getServer(QString serverId) {
  ::marlune::GetServerRequest request;
  request.set_server_id(opsupport::text(serverId));
  // The reply is the server message itself, so the converter can be passed directly without a
  // lambda to unwrap it.
  return converted<::marlune::ServerService>(&ServerApi::GetServer, std::move(request),
                                             models::convertServer);
}

// Name, description and visibility are all sent, even when empty; unlike updateServer, there is no
// way to leave one out.
QCoro::Task<models::ServerInfo> GrpcClient::createServer(QString name, QString description,
                                                         bool isPublic) {
  ::marlune::CreateServerRequest request;
  request.set_name(opsupport::text(name));
  request.set_description(opsupport::text(description));
  request.set_is_public(isPublic);
  return converted<::marlune::ServerService>(&ServerApi::CreateServer, std::move(request),
                                             models::convertServer);
}

QCoro::Task<models::ServerInfo> GrpcClient::updateServer(QString serverId,
                                                         std::optional<QString> name,
                                                         std::optional<QString> description,
                                                         std::optional<bool> isPublic,
                                                         std::optional<QByteArray> iconData,
                                                         std::optional<QString> iconContentType) {
  ::marlune::UpdateServerRequest request;
  request.set_server_id(opsupport::text(serverId));
  // Only the fields the caller gave are set. An absent name leaves the field untouched, while a
  // present but empty name still calls the setter, so callers should pass nullopt and not "" to
  // mean no change.
  if (name) request.set_name(opsupport::text(*name));
  if (description) request.set_description(opsupport::text(*description));
  if (isPublic) request.set_is_public(*isPublic);
  // An empty array counts the same as no icon, so this method cannot send a zero-length icon. The
  // content type depends on the data: given alone it is ignored, and data without a type goes out
  // with an empty one.
  if (iconData && !iconData->isEmpty()) {
    request.set_icon_data(iconData->toStdString());
    request.set_icon_content_type(opsupport::text(iconContentType.value_or(QString())));
  }
  return converted<::marlune::ServerService>(&ServerApi::UpdateServer, std::move(request),
                                             models::convertServer);
}

QCoro::Task<> GrpcClient::deleteServer(QString serverId) {
  ::marlune::DeleteServerRequest request;
  request.set_server_id(opsupport::text(serverId));
  return acknowledged<::marlune::ServerService>(&ServerApi::DeleteServer, std::move(request));
}

// Leaving, joining and deleting take just the server id; the request does not name the user it
// acts for.
QCoro::Task<> GrpcClient::leaveServer(QString serverId) {
  ::marlune::LeaveServerRequest request;
  request.set_server_id(opsupport::text(serverId));
  return acknowledged<::marlune::ServerService>(&ServerApi::LeaveServer, std::move(request));
}

QCoro::Task<models::ServerInfo> GrpcClient::joinServer(QString serverId) {
  ::marlune::JoinServerRequest request;
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::ServerService>(&ServerApi::JoinServer, std::move(request),
                                             [](const ::marlune::JoinServerResponse& reply) {
                                               // Here the server comes inside a response message
                                               // and is unwrapped first. An unset field reads as
                                               // protobuf's default message, so the result would be
                                               // a blank server and not a null access.
                                               return models::convertServer(reply.server());
                                             });
}

// Both ids are strings, so a swapped pair would compile: the server comes first, then the new
// owner. The result is the server as the reply describes it, which can replace a cached copy.
QCoro::Task<models::ServerInfo> GrpcClient::transferOwnership(QString serverId,
                                                              QString newOwnerId) {
  ::marlune::TransferOwnershipRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_new_owner_id(opsupport::text(newOwnerId));
  return converted<::marlune::ServerService>(&ServerApi::TransferOwnership, std::move(request),
                                             models::convertServer);
}

// The request carries no limit or offset, so there is no paging on the client side: the result is
// whatever single list the server returns.
QCoro::Task<QList<models::MemberInfo>> GrpcClient::getServerMembers(QString serverId) {
  ::marlune::GetServerMembersRequest request;
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::ServerService>(&ServerApi::GetServerMembers, std::move(request),
                                             [](const ::marlune::ServerMemberList& reply) {
                                               return convertAll<models::MemberInfo>(
                                                   reply.members(), models::convertMember);
                                             });
}

QCoro::Task<models::PublicServerListResult> GrpcClient::listPublicServers(QString query,
                                                                          int offset) {
  ::marlune::ListPublicServersRequest request;
  request.set_query(opsupport::text(query));
  // The page size is fixed at 20, so callers page by moving the offset in steps of 20: 0, then 20,
  // then 40 for the third page.
  request.set_limit(20);
  request.set_offset(offset);
  return converted<::marlune::ServerService>(&ServerApi::ListPublicServers, std::move(request),
                                             models::convertPublicServerList);
}

std::unique_ptr<ServerEventStream> GrpcClient::streamServerEvents(
    std::function<void(const models::ServerEvent&)> onEvent, ServerEventStream::OnDone onDone) {
  // The empty braces stand for a request without fields: no server id is given, so the stream is
  // not narrowed to one server here. Events are converted before onEvent gets them, and the caller
  // owns the returned stream.
  return openStream<::marlune::ServerService>(&ServerApi::StreamServerEvents, {},
                                              &models::convertServerEvent, std::move(onEvent),
                                              std::move(onDone));
}

// ----- RoleService -----

QCoro::Task<QList<models::ServerRoleInfo>> GrpcClient::listRoles(QString serverId) {
  ::marlune::ListRolesRequest request;
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::RoleService>(
      &RoleApi::ListRoles, std::move(request), [](const ::marlune::RoleList& reply) {
        // Roles keep the order of the reply; nothing here sorts them.
        return convertAll<models::ServerRoleInfo>(reply.roles(), models::convertRole);
      });
}

QCoro::Task<models::ServerRoleInfo> GrpcClient::createRole(QString serverId, QString name,
                                                           quint32 color, qint64 permissions) {
  ::marlune::CreateRoleRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_name(opsupport::text(name));
  request.set_color(color);
  // The wire field is unsigned while the model uses a signed value. The cast keeps all 64 bits, so
  // a mask with the top bit set, negative as qint64, goes out with the same bits; a mask of 5
  // stays 5.
  request.set_permissions(static_cast<std::uint64_t>(permissions));
  return converted<::marlune::RoleService>(&RoleApi::CreateRole, std::move(request),
                                           models::convertRole);
}

// Name, colour and permissions are all sent each time; there are no optionals as in updateServer.
// To change only the colour, pass the role's current name and permissions along with it.
QCoro::Task<models::ServerRoleInfo> GrpcClient::updateRole(QString roleId, QString name,
                                                           quint32 color, qint64 permissions) {
  ::marlune::UpdateRoleRequest request;
  request.set_role_id(opsupport::text(roleId));
  request.set_name(opsupport::text(name));
  request.set_color(color);
  // Same bit-preserving cast as in createRole, so a mask means the same in both calls.
  request.set_permissions(static_cast<std::uint64_t>(permissions));
  return converted<::marlune::RoleService>(&RoleApi::UpdateRole, std::move(request),
                                           models::convertRole);
}

// A role is addressed by its own id alone when updated or deleted; the server id is needed only to
// list, create, assign or remove roles.
QCoro::Task<> GrpcClient::deleteRole(QString roleId) {
  ::marlune::DeleteRoleRequest request;
  request.set_role_id(opsupport::text(roleId));
  return acknowledged<::marlune::RoleService>(&RoleApi::DeleteRole, std::move(request));
}

// Three string ids in a row, in the order server, user, role; the compiler cannot catch a mix-up.
QCoro::Task<> GrpcClient::assignRole(QString serverId, QString userId, QString roleId) {
  ::marlune::AssignRoleRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_user_id(opsupport::text(userId));
  request.set_role_id(opsupport::text(roleId));
  return acknowledged<::marlune::RoleService>(&RoleApi::AssignRole, std::move(request));
}

// Takes the role away from one member and takes its ids in the same order as assignRole. To delete
// the role itself use deleteRole.
QCoro::Task<> GrpcClient::removeRole(QString serverId, QString userId, QString roleId) {
  ::marlune::RemoveRoleRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_user_id(opsupport::text(userId));
  request.set_role_id(opsupport::text(roleId));
  return acknowledged<::marlune::RoleService>(&RoleApi::RemoveRole, std::move(request));
}

// ----- ServerOrganizationService -----

QCoro::Task<models::ServerOrganizationInfo> GrpcClient::getServerOrganization() {
  // There is nothing to ask for, so the shared Empty message is the request; no user or server id
  // is passed.
  return converted<::marlune::ServerOrganizationService>(
      &ServerOrganizationApi::GetServerOrganization, ::marlune::Empty(),
      models::convertServerOrganization);
}

QCoro::Task<models::ServerFolderInfo> GrpcClient::createFolder(QString name, int position,
                                                               QStringList serverIds) {
  ::marlune::CreateFolderRequest request;
  request.set_name(opsupport::text(name));
  // A folder can be created with its servers in the same call; an empty list creates it without
  // members.
  opsupport::addTexts(request.mutable_server_ids(), serverIds);
  request.set_position(position);
  return converted<::marlune::ServerOrganizationService>(
      &ServerOrganizationApi::CreateFolder, std::move(request), models::folderFromProto);
}

QCoro::Task<models::ServerFolderInfo> GrpcClient::updateFolder(QString folderId, QString name,
                                                               int position,
                                                               QStringList serverIds) {
  ::marlune::UpdateFolderRequest request;
  request.set_folder_id(opsupport::text(folderId));
  request.set_name(opsupport::text(name));
  // The request cannot say that the members are unchanged, so pass the complete list of ids and
  // not just the added ones. For a folder holding A and B that gains C, send A, B and C.
  opsupport::addTexts(request.mutable_server_ids(), serverIds);
  // Name and position are likewise sent on each call; a mere rename still has to repeat the
  // current position.
  request.set_position(position);
  return converted<::marlune::ServerOrganizationService>(
      &ServerOrganizationApi::UpdateFolder, std::move(request), models::folderFromProto);
}

QCoro::Task<> GrpcClient::deleteFolder(QString folderId) {
  ::marlune::DeleteFolderRequest request;
  request.set_folder_id(opsupport::text(folderId));
  return acknowledged<::marlune::ServerOrganizationService>(&ServerOrganizationApi::DeleteFolder,
                                                            std::move(request));
}

QCoro::Task<> GrpcClient::setServerFavorite(QString serverId, bool isFavorite) {
  ::marlune::SetServerFavoriteRequest request;
  request.set_server_id(opsupport::text(serverId));
  // The flag both sets and clears the favourite, so there is no separate call to undo it.
  request.set_is_favorite(isFavorite);
  return acknowledged<::marlune::ServerOrganizationService>(
      &ServerOrganizationApi::SetServerFavorite, std::move(request));
}

// Sends the position of this one server. The positions of others are not adjusted here, so a
// reorder that shifts several servers takes one call for each of them.
QCoro::Task<> GrpcClient::setServerPosition(QString serverId, int position) {
  ::marlune::SetServerPositionRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_position(position);
  return acknowledged<::marlune::ServerOrganizationService>(
      &ServerOrganizationApi::SetServerPosition, std::move(request));
}

// ----- ModerationService -----

QCoro::Task<QList<models::BanInfo>> GrpcClient::getBanList(QString serverId) {
  ::marlune::GetBanListRequest request;
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::ModerationService>(
      &ModerationApi::GetBanList, std::move(request), [](const ::marlune::BanList& reply) {
        // An empty ban list converts to an empty result, which a caller can tell from a failure
        // because failures come out of the task as exceptions.
        return convertAll<models::BanInfo>(reply.bans(), models::convertBan);
      });
}

QCoro::Task<> GrpcClient::banMember(QString serverId, QString userId, QString reason) {
  ::marlune::BanMemberRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_user_id(opsupport::text(userId));
  // The reason is a plain string and is sent even when empty; there is no separate way to say that
  // none was given.
  request.set_reason(opsupport::text(reason));
  return acknowledged<::marlune::ModerationService>(&ModerationApi::BanMember, std::move(request));
}

// Lifting a ban takes no reason, unlike setting one.
QCoro::Task<> GrpcClient::unbanMember(QString serverId, QString userId) {
  ::marlune::UnbanMemberRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_user_id(opsupport::text(userId));
  return acknowledged<::marlune::ModerationService>(&ModerationApi::UnbanMember,
                                                    std::move(request));
}

// Same arguments as banMember in the same order, so only the method name separates a kick from a
// ban at the call site.
QCoro::Task<> GrpcClient::kickMember(QString serverId, QString userId, QString reason) {
  ::marlune::KickMemberRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_user_id(opsupport::text(userId));
  request.set_reason(opsupport::text(reason));
  return acknowledged<::marlune::ModerationService>(&ModerationApi::KickMember, std::move(request));
}

// Works like getBanList, with mutes in place of bans.
QCoro::Task<QList<models::MuteInfo>> GrpcClient::getMuteList(QString serverId) {
  ::marlune::GetMuteListRequest request;
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::ModerationService>(
      &ModerationApi::GetMuteList, std::move(request), [](const ::marlune::MuteList& reply) {
        return convertAll<models::MuteInfo>(reply.mutes(), models::convertMute);
      });
}

QCoro::Task<> GrpcClient::muteMember(QString serverId, QString userId, QString reason,
                                     std::optional<qint64> durationSeconds) {
  ::marlune::MuteMemberRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_user_id(opsupport::text(userId));
  request.set_reason(opsupport::text(reason));
  // Without a duration the field stays unset, which is different from passing 0: a 0 is set like
  // any other number. The unit is seconds, so ten minutes is 600.
  if (durationSeconds) request.set_duration_seconds(*durationSeconds);
  return acknowledged<::marlune::ModerationService>(&ModerationApi::MuteMember, std::move(request));
}

// Ends a mute by server and user; no mute id is needed.
QCoro::Task<> GrpcClient::unmuteMember(QString serverId, QString userId) {
  ::marlune::UnmuteMemberRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_user_id(opsupport::text(userId));
  return acknowledged<::marlune::ModerationService>(&ModerationApi::UnmuteMember,
                                                    std::move(request));
}

// ----- InviteService -----

QCoro::Task<models::InviteInfo> GrpcClient::createInvite(QString serverId,
                                                         std::optional<int> maxUses,
                                                         std::optional<qint64> expiresInSeconds) {
  ::marlune::CreateInviteRequest request;
  request.set_server_id(opsupport::text(serverId));
  // An absent limit leaves the field unset, while a given 0 is still set. The wire field is
  // unsigned and the cast does not check the sign, so callers must pass a value that is not
  // negative.
  if (maxUses) request.set_max_uses(static_cast<std::uint32_t>(*maxUses));
  // A lifetime counted from now in seconds, not a point in time: one day is 86400. Absent leaves
  // the field unset.
  if (expiresInSeconds) request.set_expires_in_seconds(*expiresInSeconds);
  return converted<::marlune::InviteService>(&InviteApi::CreateInvite, std::move(request),
                                             models::convertInvite);
}

// Looks an invite up by its code without joining; joinServerByInvite takes the same code to join.
QCoro::Task<models::InviteInfo> GrpcClient::getInvite(QString code) {
  ::marlune::GetInviteRequest request;
  request.set_code(opsupport::text(code));
  return converted<::marlune::InviteService>(&InviteApi::GetInvite, std::move(request),
                                             models::convertInvite);
}

// Invites are listed by server id, while looking up, deleting and joining work from the code.
QCoro::Task<QList<models::InviteInfo>> GrpcClient::listInvites(QString serverId) {
  ::marlune::ListInvitesRequest request;
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::InviteService>(
      &InviteApi::ListInvites, std::move(request), [](const ::marlune::InviteList& reply) {
        return convertAll<models::InviteInfo>(reply.invites(), models::convertInvite);
      });
}

// The code alone identifies the invite to delete; no server id goes with it.
QCoro::Task<> GrpcClient::deleteInvite(QString code) {
  ::marlune::DeleteInviteRequest request;
  request.set_code(opsupport::text(code));
  return acknowledged<::marlune::InviteService>(&InviteApi::DeleteInvite, std::move(request));
}

QCoro::Task<models::ServerInfo> GrpcClient::joinServerByInvite(QString code) {
  ::marlune::JoinServerByInviteRequest request;
  // The request names this field invite_code, whereas the look-up and delete requests call the
  // same value code.
  request.set_invite_code(opsupport::text(code));
  // The reply is the server message itself, so no unwrapping lambda is needed, unlike in
  // joinServer; callers get the same type from both.
  return converted<::marlune::InviteService>(&InviteApi::JoinServerByInvite, std::move(request),
                                             models::convertServer);
}

// ----- AuditLogService -----

QCoro::Task<QList<models::AuditLogEntryInfo>> GrpcClient::getAuditLog(
    QString serverId, std::optional<QString> beforeId) {
  ::marlune::GetAuditLogRequest request;
  request.set_server_id(opsupport::text(serverId));
  // A page is fixed at 50 entries. Older ones are reached by calling again with the id of an entry
  // from the previous page as beforeId.
  request.set_limit(50);
  // Without an id an empty one is sent, so a caller passing "" and one passing nullopt make the
  // same request.
  request.set_before_id(opsupport::text(beforeId.value_or(QString())));
  // No filter by action or actor is offered to the caller; both fields are filled with their
  // neutral values, and any narrowing has to be done on the returned entries.
  request.set_action_filter(::marlune::AUDIT_ACTION_UNSPECIFIED);
  request.set_actor_id_filter(std::string());
  auto call =
      refreshingCall<::marlune::AuditLogService>(&AuditLogApi::GetAuditLog, std::move(request));
  // The reply stays in a local until convertAll has built the result from its entries.
  const ::marlune::AuditLogResponse reply = co_await call;
  co_return convertAll<models::AuditLogEntryInfo>(reply.entries(), models::convertAuditLogEntry);
}

// ----- ReportService -----

QCoro::Task<QString> GrpcClient::submitReport(QString reportedUserId,
                                              ::marlune::ReportReason reason, QString description,
                                              std::optional<QString> messageId,
                                              std::optional<QString> channelId,
                                              std::optional<QString> messageContentSnapshot,
                                              QStringList attachmentFileIds) {
  ::marlune::SubmitReportRequest request;
  request.set_reported_user_id(opsupport::text(reportedUserId));
  // Absent message id, channel id and snapshot all go out as empty text, so the request does not
  // show whether the caller left them out or passed "". A report about a user alone simply omits
  // all three.
  request.set_message_id(opsupport::text(messageId.value_or(QString())));
  request.set_channel_id(opsupport::text(channelId.value_or(QString())));
  // The text comes from the caller; it is not fetched by message id, so whoever reports a message
  // has to supply its content as well.
  request.set_message_content_snapshot(opsupport::text(messageContentSnapshot.value_or(QString())));
  // Holds ids and not file contents, so attachments must already have been uploaded. An empty list
  // adds nothing.
  opsupport::addTexts(request.mutable_attachment_file_ids(), attachmentFileIds);
  request.set_reason(reason);
  request.set_description(opsupport::text(description));
  return converted<::marlune::ReportService>(&ReportApi::SubmitReport, std::move(request),
                                             [](const ::marlune::SubmitReportResponse& reply) {
                                               // The result is the id of the stored report,
                                               // converted from UTF-8; a failed call throws and
                                               // does not return an empty id.
                                               return QString::fromStdString(reply.report_id());
                                             });
}

}  // namespace marlune::api
