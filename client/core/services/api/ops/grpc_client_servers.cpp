// GrpcClient operations: Servers, organisation, roles, moderation, invites, audit log and reports.
#include "core/services/api/grpc_client.h"

namespace marlune::api {
namespace {

using AuditLogApi = AsyncApi<::marlune::AuditLogService>;
using InviteApi = AsyncApi<::marlune::InviteService>;
using ModerationApi = AsyncApi<::marlune::ModerationService>;
using ReportApi = AsyncApi<::marlune::ReportService>;
using RoleApi = AsyncApi<::marlune::RoleService>;
using ServerApi = AsyncApi<::marlune::ServerService>;
using ServerOrganizationApi = AsyncApi<::marlune::ServerOrganizationService>;

std::string wireText(const QString& text) {
  return text.toStdString();
}

template <typename Field>
void setTexts(Field* field, const QStringList& texts) {
  for (const QString& text : texts) {
    field->Add(wireText(text));
  }
}

template <typename Out, typename In, typename Convert>
QList<Out> convertAll(const In& list, Convert convert) {
  QList<Out> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    out.append(convert(item));
  }
  return out;
}

}  // namespace

// ----- ServerService -----

QCoro::Task<QList<models::ServerInfo>> GrpcClient::listUserServers() {
  auto call = refreshingCall(services_.serverServiceClient, &ServerApi::ListUserServers,
                             ::marlune::ListUserServersRequest(), std::chrono::seconds(10));
  const ::marlune::UserServerList reply = co_await call;
  co_return convertAll<models::ServerInfo>(reply.servers(), models::convertServer);
}

QCoro::Task<models::ServerInfo> GrpcClient::getServer(QString serverId) {
  ::marlune::GetServerRequest request;
  request.set_server_id(wireText(serverId));
  auto call =
      refreshingCall(services_.serverServiceClient, &ServerApi::GetServer, std::move(request));
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

QCoro::Task<models::ServerInfo> GrpcClient::createServer(QString name, QString description,
                                                         bool isPublic) {
  ::marlune::CreateServerRequest request;
  request.set_name(wireText(name));
  request.set_description(wireText(description));
  request.set_is_public(isPublic);
  auto call =
      refreshingCall(services_.serverServiceClient, &ServerApi::CreateServer, std::move(request));
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

QCoro::Task<models::ServerInfo> GrpcClient::updateServer(QString serverId,
                                                         std::optional<QString> name,
                                                         std::optional<QString> description,
                                                         std::optional<bool> isPublic,
                                                         std::optional<QByteArray> iconData,
                                                         std::optional<QString> iconContentType) {
  ::marlune::UpdateServerRequest request;
  request.set_server_id(wireText(serverId));
  if (name) request.set_name(wireText(*name));
  if (description) request.set_description(wireText(*description));
  if (isPublic) request.set_is_public(*isPublic);
  if (iconData && !iconData->isEmpty()) {
    request.set_icon_data(iconData->toStdString());
    request.set_icon_content_type(wireText(iconContentType.value_or(QString())));
  }
  auto call =
      refreshingCall(services_.serverServiceClient, &ServerApi::UpdateServer, std::move(request));
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

QCoro::Task<> GrpcClient::deleteServer(QString serverId) {
  ::marlune::DeleteServerRequest request;
  request.set_server_id(wireText(serverId));
  auto call =
      refreshingCall(services_.serverServiceClient, &ServerApi::DeleteServer, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::leaveServer(QString serverId) {
  ::marlune::LeaveServerRequest request;
  request.set_server_id(wireText(serverId));
  auto call =
      refreshingCall(services_.serverServiceClient, &ServerApi::LeaveServer, std::move(request));
  co_await call;
}

QCoro::Task<models::ServerInfo> GrpcClient::joinServer(QString serverId) {
  ::marlune::JoinServerRequest request;
  request.set_server_id(wireText(serverId));
  auto call =
      refreshingCall(services_.serverServiceClient, &ServerApi::JoinServer, std::move(request));
  const ::marlune::JoinServerResponse reply = co_await call;
  co_return models::convertServer(reply.server());
}

QCoro::Task<models::ServerInfo> GrpcClient::transferOwnership(QString serverId,
                                                              QString newOwnerId) {
  ::marlune::TransferOwnershipRequest request;
  request.set_server_id(wireText(serverId));
  request.set_new_owner_id(wireText(newOwnerId));
  auto call = refreshingCall(services_.serverServiceClient, &ServerApi::TransferOwnership,
                             std::move(request));
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

QCoro::Task<QList<models::MemberInfo>> GrpcClient::getServerMembers(QString serverId) {
  ::marlune::GetServerMembersRequest request;
  request.set_server_id(wireText(serverId));
  auto call = refreshingCall(services_.serverServiceClient, &ServerApi::GetServerMembers,
                             std::move(request));
  const ::marlune::ServerMemberList reply = co_await call;
  co_return convertAll<models::MemberInfo>(reply.members(), models::convertMember);
}

QCoro::Task<models::PublicServerListResult> GrpcClient::listPublicServers(QString query,
                                                                          int offset) {
  ::marlune::ListPublicServersRequest request;
  request.set_query(wireText(query));
  request.set_limit(20);
  request.set_offset(offset);
  auto call = refreshingCall(services_.serverServiceClient, &ServerApi::ListPublicServers,
                             std::move(request));
  const ::marlune::PublicServerList reply = co_await call;
  co_return models::convertPublicServerList(reply);
}

std::unique_ptr<ServerEventStream> GrpcClient::streamServerEvents(
    std::function<void(const models::ServerEvent&)> onEvent, ServerEventStream::OnDone onDone) {
  return openStream(services_.serverServiceClient, &ServerApi::StreamServerEvents, {},
                    &models::convertServerEvent, std::move(onEvent), std::move(onDone));
}

// ----- RoleService -----

QCoro::Task<QList<models::ServerRoleInfo>> GrpcClient::listRoles(QString serverId) {
  ::marlune::ListRolesRequest request;
  request.set_server_id(wireText(serverId));
  auto call = refreshingCall(services_.roleServiceClient, &RoleApi::ListRoles, std::move(request));
  const ::marlune::RoleList reply = co_await call;
  co_return convertAll<models::ServerRoleInfo>(reply.roles(), models::convertRole);
}

QCoro::Task<models::ServerRoleInfo> GrpcClient::createRole(QString serverId, QString name,
                                                           quint32 color, qint64 permissions) {
  ::marlune::CreateRoleRequest request;
  request.set_server_id(wireText(serverId));
  request.set_name(wireText(name));
  request.set_color(color);
  request.set_permissions(static_cast<std::uint64_t>(permissions));
  auto call = refreshingCall(services_.roleServiceClient, &RoleApi::CreateRole, std::move(request));
  const ::marlune::Role reply = co_await call;
  co_return models::convertRole(reply);
}

QCoro::Task<models::ServerRoleInfo> GrpcClient::updateRole(QString roleId, QString name,
                                                           quint32 color, qint64 permissions) {
  ::marlune::UpdateRoleRequest request;
  request.set_role_id(wireText(roleId));
  request.set_name(wireText(name));
  request.set_color(color);
  request.set_permissions(static_cast<std::uint64_t>(permissions));
  auto call = refreshingCall(services_.roleServiceClient, &RoleApi::UpdateRole, std::move(request));
  const ::marlune::Role reply = co_await call;
  co_return models::convertRole(reply);
}

QCoro::Task<> GrpcClient::deleteRole(QString roleId) {
  ::marlune::DeleteRoleRequest request;
  request.set_role_id(wireText(roleId));
  auto call = refreshingCall(services_.roleServiceClient, &RoleApi::DeleteRole, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::assignRole(QString serverId, QString userId, QString roleId) {
  ::marlune::AssignRoleRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_role_id(wireText(roleId));
  auto call = refreshingCall(services_.roleServiceClient, &RoleApi::AssignRole, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::removeRole(QString serverId, QString userId, QString roleId) {
  ::marlune::RemoveRoleRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_role_id(wireText(roleId));
  auto call = refreshingCall(services_.roleServiceClient, &RoleApi::RemoveRole, std::move(request));
  co_await call;
}

// ----- ServerOrganizationService -----

QCoro::Task<models::ServerOrganizationInfo> GrpcClient::getServerOrganization() {
  auto call = refreshingCall(services_.serverOrganizationServiceClient,
                             &ServerOrganizationApi::GetServerOrganization, ::marlune::Empty());
  const ::marlune::ServerOrganization reply = co_await call;
  co_return models::convertServerOrganization(reply);
}

QCoro::Task<models::ServerFolderInfo> GrpcClient::createFolder(QString name, int position,
                                                               QStringList serverIds) {
  ::marlune::CreateFolderRequest request;
  request.set_name(wireText(name));
  setTexts(request.mutable_server_ids(), serverIds);
  request.set_position(position);
  auto call = refreshingCall(services_.serverOrganizationServiceClient,
                             &ServerOrganizationApi::CreateFolder, std::move(request));
  const ::marlune::ServerFolder reply = co_await call;
  co_return models::folderFromProto(reply);
}

QCoro::Task<models::ServerFolderInfo> GrpcClient::updateFolder(QString folderId, QString name,
                                                               int position,
                                                               QStringList serverIds) {
  ::marlune::UpdateFolderRequest request;
  request.set_folder_id(wireText(folderId));
  request.set_name(wireText(name));
  setTexts(request.mutable_server_ids(), serverIds);
  request.set_position(position);
  auto call = refreshingCall(services_.serverOrganizationServiceClient,
                             &ServerOrganizationApi::UpdateFolder, std::move(request));
  const ::marlune::ServerFolder reply = co_await call;
  co_return models::folderFromProto(reply);
}

QCoro::Task<> GrpcClient::deleteFolder(QString folderId) {
  ::marlune::DeleteFolderRequest request;
  request.set_folder_id(wireText(folderId));
  auto call = refreshingCall(services_.serverOrganizationServiceClient,
                             &ServerOrganizationApi::DeleteFolder, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::setServerFavorite(QString serverId, bool isFavorite) {
  ::marlune::SetServerFavoriteRequest request;
  request.set_server_id(wireText(serverId));
  request.set_is_favorite(isFavorite);
  auto call = refreshingCall(services_.serverOrganizationServiceClient,
                             &ServerOrganizationApi::SetServerFavorite, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::setServerPosition(QString serverId, int position) {
  ::marlune::SetServerPositionRequest request;
  request.set_server_id(wireText(serverId));
  request.set_position(position);
  auto call = refreshingCall(services_.serverOrganizationServiceClient,
                             &ServerOrganizationApi::SetServerPosition, std::move(request));
  co_await call;
}

// ----- ModerationService -----

QCoro::Task<QList<models::BanInfo>> GrpcClient::getBanList(QString serverId) {
  ::marlune::GetBanListRequest request;
  request.set_server_id(wireText(serverId));
  auto call = refreshingCall(services_.moderationServiceClient, &ModerationApi::GetBanList,
                             std::move(request));
  const ::marlune::BanList reply = co_await call;
  co_return convertAll<models::BanInfo>(reply.bans(), models::convertBan);
}

QCoro::Task<> GrpcClient::banMember(QString serverId, QString userId, QString reason) {
  ::marlune::BanMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_reason(wireText(reason));
  auto call = refreshingCall(services_.moderationServiceClient, &ModerationApi::BanMember,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::unbanMember(QString serverId, QString userId) {
  ::marlune::UnbanMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  auto call = refreshingCall(services_.moderationServiceClient, &ModerationApi::UnbanMember,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::kickMember(QString serverId, QString userId, QString reason) {
  ::marlune::KickMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_reason(wireText(reason));
  auto call = refreshingCall(services_.moderationServiceClient, &ModerationApi::KickMember,
                             std::move(request));
  co_await call;
}

QCoro::Task<QList<models::MuteInfo>> GrpcClient::getMuteList(QString serverId) {
  ::marlune::GetMuteListRequest request;
  request.set_server_id(wireText(serverId));
  auto call = refreshingCall(services_.moderationServiceClient, &ModerationApi::GetMuteList,
                             std::move(request));
  const ::marlune::MuteList reply = co_await call;
  co_return convertAll<models::MuteInfo>(reply.mutes(), models::convertMute);
}

QCoro::Task<> GrpcClient::muteMember(QString serverId, QString userId, QString reason,
                                     std::optional<qint64> durationSeconds) {
  ::marlune::MuteMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_reason(wireText(reason));
  if (durationSeconds) request.set_duration_seconds(*durationSeconds);
  auto call = refreshingCall(services_.moderationServiceClient, &ModerationApi::MuteMember,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::unmuteMember(QString serverId, QString userId) {
  ::marlune::UnmuteMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  auto call = refreshingCall(services_.moderationServiceClient, &ModerationApi::UnmuteMember,
                             std::move(request));
  co_await call;
}

// ----- InviteService -----

QCoro::Task<models::InviteInfo> GrpcClient::createInvite(QString serverId,
                                                         std::optional<int> maxUses,
                                                         std::optional<qint64> expiresInSeconds) {
  ::marlune::CreateInviteRequest request;
  request.set_server_id(wireText(serverId));
  if (maxUses) request.set_max_uses(static_cast<std::uint32_t>(*maxUses));
  if (expiresInSeconds) request.set_expires_in_seconds(*expiresInSeconds);
  auto call =
      refreshingCall(services_.inviteServiceClient, &InviteApi::CreateInvite, std::move(request));
  const ::marlune::Invite reply = co_await call;
  co_return models::convertInvite(reply);
}

QCoro::Task<models::InviteInfo> GrpcClient::getInvite(QString code) {
  ::marlune::GetInviteRequest request;
  request.set_code(wireText(code));
  auto call =
      refreshingCall(services_.inviteServiceClient, &InviteApi::GetInvite, std::move(request));
  const ::marlune::Invite reply = co_await call;
  co_return models::convertInvite(reply);
}

QCoro::Task<QList<models::InviteInfo>> GrpcClient::listInvites(QString serverId) {
  ::marlune::ListInvitesRequest request;
  request.set_server_id(wireText(serverId));
  auto call =
      refreshingCall(services_.inviteServiceClient, &InviteApi::ListInvites, std::move(request));
  const ::marlune::InviteList reply = co_await call;
  co_return convertAll<models::InviteInfo>(reply.invites(), models::convertInvite);
}

QCoro::Task<> GrpcClient::deleteInvite(QString code) {
  ::marlune::DeleteInviteRequest request;
  request.set_code(wireText(code));
  auto call =
      refreshingCall(services_.inviteServiceClient, &InviteApi::DeleteInvite, std::move(request));
  co_await call;
}

QCoro::Task<models::ServerInfo> GrpcClient::joinServerByInvite(QString code) {
  ::marlune::JoinServerByInviteRequest request;
  request.set_invite_code(wireText(code));
  auto call = refreshingCall(services_.inviteServiceClient, &InviteApi::JoinServerByInvite,
                             std::move(request));
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

// ----- AuditLogService -----

QCoro::Task<QList<models::AuditLogEntryInfo>> GrpcClient::getAuditLog(
    QString serverId, std::optional<QString> beforeId) {
  ::marlune::GetAuditLogRequest request;
  request.set_server_id(wireText(serverId));
  request.set_limit(50);
  request.set_before_id(wireText(beforeId.value_or(QString())));
  request.set_action_filter(::marlune::AUDIT_ACTION_UNSPECIFIED);
  request.set_actor_id_filter(std::string());
  auto call = refreshingCall(services_.auditLogServiceClient, &AuditLogApi::GetAuditLog,
                             std::move(request));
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
  request.set_reported_user_id(wireText(reportedUserId));
  request.set_message_id(wireText(messageId.value_or(QString())));
  request.set_channel_id(wireText(channelId.value_or(QString())));
  request.set_message_content_snapshot(wireText(messageContentSnapshot.value_or(QString())));
  setTexts(request.mutable_attachment_file_ids(), attachmentFileIds);
  request.set_reason(reason);
  request.set_description(wireText(description));
  auto call =
      refreshingCall(services_.reportServiceClient, &ReportApi::SubmitReport, std::move(request));
  const ::marlune::SubmitReportResponse reply = co_await call;
  co_return QString::fromStdString(reply.report_id());
}

}  // namespace marlune::api
