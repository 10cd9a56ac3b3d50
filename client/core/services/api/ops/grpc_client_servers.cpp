// GrpcClient operations: Servers, organisation, roles, moderation, invites, audit log and reports.
#include "core/services/api/grpc_client.h"

namespace marlune::api {
namespace {

using link_detail::refreshingCall;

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
  auto* stub = services_.serverServiceClient.get();
  auto calls = calls_;
  auto call = withAutoRefresh<::marlune::UserServerList>([stub, calls](CallOptions options) {
    options.timeout = std::chrono::seconds(10);
    return unaryCall<::marlune::ListUserServersRequest, ::marlune::UserServerList>(
        calls,
        [stub](grpc::ClientContext* c, const ::marlune::ListUserServersRequest* q,
               ::marlune::UserServerList* r, std::function<void(grpc::Status)> done) {
          stub->async()->ListUserServers(c, q, r, std::move(done));
        },
        {}, std::move(options));
  });
  const ::marlune::UserServerList reply = co_await call;
  co_return convertAll<models::ServerInfo>(reply.servers(), models::convertServer);
}

QCoro::Task<models::ServerInfo> GrpcClient::getServer(QString serverId) {
  ::marlune::GetServerRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::Server>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->GetServer(c, q, r, done); });
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

QCoro::Task<models::ServerInfo> GrpcClient::createServer(QString name, QString description,
                                                         bool isPublic) {
  ::marlune::CreateServerRequest request;
  request.set_name(wireText(name));
  request.set_description(wireText(description));
  request.set_is_public(isPublic);
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::Server>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->CreateServer(c, q, r, done); });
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
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::Server>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->UpdateServer(c, q, r, done); });
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

QCoro::Task<> GrpcClient::deleteServer(QString serverId) {
  ::marlune::DeleteServerRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->DeleteServer(c, q, r, done); });
  co_await call;
}

QCoro::Task<> GrpcClient::leaveServer(QString serverId) {
  ::marlune::LeaveServerRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->LeaveServer(c, q, r, done); });
  co_await call;
}

QCoro::Task<models::ServerInfo> GrpcClient::joinServer(QString serverId) {
  ::marlune::JoinServerRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::JoinServerResponse>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->JoinServer(c, q, r, done); });
  const ::marlune::JoinServerResponse reply = co_await call;
  co_return models::convertServer(reply.server());
}

QCoro::Task<models::ServerInfo> GrpcClient::transferOwnership(QString serverId,
                                                              QString newOwnerId) {
  ::marlune::TransferOwnershipRequest request;
  request.set_server_id(wireText(serverId));
  request.set_new_owner_id(wireText(newOwnerId));
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::Server>(*this, std::move(request),
                                                [stub](auto* c, auto* q, auto* r, auto done) {
                                                  stub->async()->TransferOwnership(c, q, r, done);
                                                });
  const ::marlune::Server reply = co_await call;
  co_return models::convertServer(reply);
}

QCoro::Task<QList<models::MemberInfo>> GrpcClient::getServerMembers(QString serverId) {
  ::marlune::GetServerMembersRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::ServerMemberList>(
      *this, std::move(request), [stub](auto* c, auto* q, auto* r, auto done) {
        stub->async()->GetServerMembers(c, q, r, done);
      });
  const ::marlune::ServerMemberList reply = co_await call;
  co_return convertAll<models::MemberInfo>(reply.members(), models::convertMember);
}

QCoro::Task<models::PublicServerListResult> GrpcClient::listPublicServers(QString query,
                                                                          int offset) {
  ::marlune::ListPublicServersRequest request;
  request.set_query(wireText(query));
  request.set_limit(20);
  request.set_offset(offset);
  auto* stub = services_.serverServiceClient.get();
  auto call = refreshingCall<::marlune::PublicServerList>(
      *this, std::move(request), [stub](auto* c, auto* q, auto* r, auto done) {
        stub->async()->ListPublicServers(c, q, r, done);
      });
  const ::marlune::PublicServerList reply = co_await call;
  co_return models::convertPublicServerList(reply);
}

std::unique_ptr<ServerEventStream> GrpcClient::streamServerEvents(
    std::function<void(const models::ServerEvent&)> onEvent, ServerEventStream::OnDone onDone) {
  auto* stub = services_.serverServiceClient.get();
  return ServerEventStream::open<::marlune::StreamServerEventsRequest>(
      calls_,
      [stub](grpc::ClientContext* c, const ::marlune::StreamServerEventsRequest* q,
             grpc::ClientReadReactor<::marlune::ServerEvent>* r) {
        stub->async()->StreamServerEvents(c, q, r);
      },
      {}, authOptions(),
      [onEvent = std::move(onEvent)](const ::marlune::ServerEvent& event) {
        if (onEvent) onEvent(models::convertServerEvent(event));
      },
      std::move(onDone));
}

// ----- RoleService -----

QCoro::Task<QList<models::ServerRoleInfo>> GrpcClient::listRoles(QString serverId) {
  ::marlune::ListRolesRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.roleServiceClient.get();
  auto call = refreshingCall<::marlune::RoleList>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->ListRoles(c, q, r, done); });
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
  auto* stub = services_.roleServiceClient.get();
  auto call = refreshingCall<::marlune::Role>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->CreateRole(c, q, r, done); });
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
  auto* stub = services_.roleServiceClient.get();
  auto call = refreshingCall<::marlune::Role>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->UpdateRole(c, q, r, done); });
  const ::marlune::Role reply = co_await call;
  co_return models::convertRole(reply);
}

QCoro::Task<> GrpcClient::deleteRole(QString roleId) {
  ::marlune::DeleteRoleRequest request;
  request.set_role_id(wireText(roleId));
  auto* stub = services_.roleServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->DeleteRole(c, q, r, done); });
  co_await call;
}

QCoro::Task<> GrpcClient::assignRole(QString serverId, QString userId, QString roleId) {
  ::marlune::AssignRoleRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_role_id(wireText(roleId));
  auto* stub = services_.roleServiceClient.get();
  auto call = refreshingCall<::marlune::ServerMember>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->AssignRole(c, q, r, done); });
  co_await call;
}

QCoro::Task<> GrpcClient::removeRole(QString serverId, QString userId, QString roleId) {
  ::marlune::RemoveRoleRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_role_id(wireText(roleId));
  auto* stub = services_.roleServiceClient.get();
  auto call = refreshingCall<::marlune::ServerMember>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->RemoveRole(c, q, r, done); });
  co_await call;
}

// ----- ServerOrganizationService -----

QCoro::Task<models::ServerOrganizationInfo> GrpcClient::getServerOrganization() {
  auto* stub = services_.serverOrganizationServiceClient.get();
  auto call = refreshingCall<::marlune::ServerOrganization>(
      *this, ::marlune::Empty(), [stub](auto* c, auto* q, auto* r, auto done) {
        stub->async()->GetServerOrganization(c, q, r, done);
      });
  const ::marlune::ServerOrganization reply = co_await call;
  co_return models::convertServerOrganization(reply);
}

QCoro::Task<models::ServerFolderInfo> GrpcClient::createFolder(QString name, int position,
                                                               QStringList serverIds) {
  ::marlune::CreateFolderRequest request;
  request.set_name(wireText(name));
  setTexts(request.mutable_server_ids(), serverIds);
  request.set_position(position);
  auto* stub = services_.serverOrganizationServiceClient.get();
  auto call = refreshingCall<::marlune::ServerFolder>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->CreateFolder(c, q, r, done); });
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
  auto* stub = services_.serverOrganizationServiceClient.get();
  auto call = refreshingCall<::marlune::ServerFolder>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->UpdateFolder(c, q, r, done); });
  const ::marlune::ServerFolder reply = co_await call;
  co_return models::folderFromProto(reply);
}

QCoro::Task<> GrpcClient::deleteFolder(QString folderId) {
  ::marlune::DeleteFolderRequest request;
  request.set_folder_id(wireText(folderId));
  auto* stub = services_.serverOrganizationServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->DeleteFolder(c, q, r, done); });
  co_await call;
}

QCoro::Task<> GrpcClient::setServerFavorite(QString serverId, bool isFavorite) {
  ::marlune::SetServerFavoriteRequest request;
  request.set_server_id(wireText(serverId));
  request.set_is_favorite(isFavorite);
  auto* stub = services_.serverOrganizationServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(*this, std::move(request),
                                               [stub](auto* c, auto* q, auto* r, auto done) {
                                                 stub->async()->SetServerFavorite(c, q, r, done);
                                               });
  co_await call;
}

QCoro::Task<> GrpcClient::setServerPosition(QString serverId, int position) {
  ::marlune::SetServerPositionRequest request;
  request.set_server_id(wireText(serverId));
  request.set_position(position);
  auto* stub = services_.serverOrganizationServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(*this, std::move(request),
                                               [stub](auto* c, auto* q, auto* r, auto done) {
                                                 stub->async()->SetServerPosition(c, q, r, done);
                                               });
  co_await call;
}

// ----- ModerationService -----

QCoro::Task<QList<models::BanInfo>> GrpcClient::getBanList(QString serverId) {
  ::marlune::GetBanListRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.moderationServiceClient.get();
  auto call = refreshingCall<::marlune::BanList>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->GetBanList(c, q, r, done); });
  const ::marlune::BanList reply = co_await call;
  co_return convertAll<models::BanInfo>(reply.bans(), models::convertBan);
}

QCoro::Task<> GrpcClient::banMember(QString serverId, QString userId, QString reason) {
  ::marlune::BanMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_reason(wireText(reason));
  auto* stub = services_.moderationServiceClient.get();
  auto call = refreshingCall<::marlune::Ban>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->BanMember(c, q, r, done); });
  co_await call;
}

QCoro::Task<> GrpcClient::unbanMember(QString serverId, QString userId) {
  ::marlune::UnbanMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  auto* stub = services_.moderationServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->UnbanMember(c, q, r, done); });
  co_await call;
}

QCoro::Task<> GrpcClient::kickMember(QString serverId, QString userId, QString reason) {
  ::marlune::KickMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  request.set_reason(wireText(reason));
  auto* stub = services_.moderationServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->KickMember(c, q, r, done); });
  co_await call;
}

QCoro::Task<QList<models::MuteInfo>> GrpcClient::getMuteList(QString serverId) {
  ::marlune::GetMuteListRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.moderationServiceClient.get();
  auto call = refreshingCall<::marlune::MuteList>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->GetMuteList(c, q, r, done); });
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
  auto* stub = services_.moderationServiceClient.get();
  auto call = refreshingCall<::marlune::Mute>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->MuteMember(c, q, r, done); });
  co_await call;
}

QCoro::Task<> GrpcClient::unmuteMember(QString serverId, QString userId) {
  ::marlune::UnmuteMemberRequest request;
  request.set_server_id(wireText(serverId));
  request.set_user_id(wireText(userId));
  auto* stub = services_.moderationServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->UnmuteMember(c, q, r, done); });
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
  auto* stub = services_.inviteServiceClient.get();
  auto call = refreshingCall<::marlune::Invite>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->CreateInvite(c, q, r, done); });
  const ::marlune::Invite reply = co_await call;
  co_return models::convertInvite(reply);
}

QCoro::Task<models::InviteInfo> GrpcClient::getInvite(QString code) {
  ::marlune::GetInviteRequest request;
  request.set_code(wireText(code));
  auto* stub = services_.inviteServiceClient.get();
  auto call = refreshingCall<::marlune::Invite>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->GetInvite(c, q, r, done); });
  const ::marlune::Invite reply = co_await call;
  co_return models::convertInvite(reply);
}

QCoro::Task<QList<models::InviteInfo>> GrpcClient::listInvites(QString serverId) {
  ::marlune::ListInvitesRequest request;
  request.set_server_id(wireText(serverId));
  auto* stub = services_.inviteServiceClient.get();
  auto call = refreshingCall<::marlune::InviteList>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->ListInvites(c, q, r, done); });
  const ::marlune::InviteList reply = co_await call;
  co_return convertAll<models::InviteInfo>(reply.invites(), models::convertInvite);
}

QCoro::Task<> GrpcClient::deleteInvite(QString code) {
  ::marlune::DeleteInviteRequest request;
  request.set_code(wireText(code));
  auto* stub = services_.inviteServiceClient.get();
  auto call = refreshingCall<::marlune::Empty>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->DeleteInvite(c, q, r, done); });
  co_await call;
}

QCoro::Task<models::ServerInfo> GrpcClient::joinServerByInvite(QString code) {
  ::marlune::JoinServerByInviteRequest request;
  request.set_invite_code(wireText(code));
  auto* stub = services_.inviteServiceClient.get();
  auto call = refreshingCall<::marlune::Server>(*this, std::move(request),
                                                [stub](auto* c, auto* q, auto* r, auto done) {
                                                  stub->async()->JoinServerByInvite(c, q, r, done);
                                                });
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
  auto* stub = services_.auditLogServiceClient.get();
  auto call = refreshingCall<::marlune::AuditLogResponse>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->GetAuditLog(c, q, r, done); });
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
  auto* stub = services_.reportServiceClient.get();
  auto call = refreshingCall<::marlune::SubmitReportResponse>(
      *this, std::move(request),
      [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->SubmitReport(c, q, r, done); });
  const ::marlune::SubmitReportResponse reply = co_await call;
  co_return QString::fromStdString(reply.report_id());
}

}  // namespace marlune::api
