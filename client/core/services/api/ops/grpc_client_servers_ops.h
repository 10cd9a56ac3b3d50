// Included inside GrpcClient's class body (public section). Servers, organisation, roles,
// moderation, invites, audit log and reports.

// ----- ServerService -----
// The user's servers; each attempt has a deadline of 10 s.
QCoro::Task<QList<models::ServerInfo>> listUserServers();
QCoro::Task<models::ServerInfo> getServer(QString serverId);
// All three fields are sent; the description may be "".
QCoro::Task<models::ServerInfo> createServer(QString name, QString description, bool isPublic);
// Sends only what is given; the icon (bytes and content type together) only
// when the bytes are not empty.
QCoro::Task<models::ServerInfo> updateServer(QString serverId,
                                             std::optional<QString> name = std::nullopt,
                                             std::optional<QString> description = std::nullopt,
                                             std::optional<bool> isPublic = std::nullopt,
                                             std::optional<QByteArray> iconData = std::nullopt,
                                             std::optional<QString> iconContentType = std::nullopt);
QCoro::Task<> deleteServer(QString serverId);
QCoro::Task<> leaveServer(QString serverId);
QCoro::Task<models::ServerInfo> joinServer(QString serverId);
QCoro::Task<models::ServerInfo> transferOwnership(QString serverId, QString newOwnerId);
// The server's default page of members (no limit, no cursor).
QCoro::Task<QList<models::MemberInfo>> getServerMembers(QString serverId);
// Pages of 20.
QCoro::Task<models::PublicServerListResult> listPublicServers(QString query, int offset);
// Server events, converted; bearer when opened, never refreshed or retried.
std::unique_ptr<ServerEventStream> streamServerEvents(
    std::function<void(const models::ServerEvent&)> onEvent, ServerEventStream::OnDone onDone);

// ----- RoleService -----
QCoro::Task<QList<models::ServerRoleInfo>> listRoles(QString serverId);
QCoro::Task<models::ServerRoleInfo> createRole(QString serverId, QString name, quint32 color,
                                               qint64 permissions);
// Name, colour and permissions are always sent; the position never.
QCoro::Task<models::ServerRoleInfo> updateRole(QString roleId, QString name, quint32 color,
                                               qint64 permissions);
QCoro::Task<> deleteRole(QString roleId);
QCoro::Task<> assignRole(QString serverId, QString userId, QString roleId);
QCoro::Task<> removeRole(QString serverId, QString userId, QString roleId);

// ----- ServerOrganizationService -----
QCoro::Task<models::ServerOrganizationInfo> getServerOrganization();
QCoro::Task<models::ServerFolderInfo> createFolder(QString name, int position,
                                                   QStringList serverIds);
// The whole folder is always sent.
QCoro::Task<models::ServerFolderInfo> updateFolder(QString folderId, QString name, int position,
                                                   QStringList serverIds);
QCoro::Task<> deleteFolder(QString folderId);
QCoro::Task<> setServerFavorite(QString serverId, bool isFavorite);
QCoro::Task<> setServerPosition(QString serverId, int position);

// ----- ModerationService -----
QCoro::Task<QList<models::BanInfo>> getBanList(QString serverId);
QCoro::Task<> banMember(QString serverId, QString userId, QString reason);
QCoro::Task<> unbanMember(QString serverId, QString userId);
QCoro::Task<> kickMember(QString serverId, QString userId, QString reason);
QCoro::Task<QList<models::MuteInfo>> getMuteList(QString serverId);
// The duration is sent only when given.
QCoro::Task<> muteMember(QString serverId, QString userId, QString reason,
                         std::optional<qint64> durationSeconds = std::nullopt);
QCoro::Task<> unmuteMember(QString serverId, QString userId);

// ----- InviteService -----
// The limit and the lifetime are sent only when given.
QCoro::Task<models::InviteInfo> createInvite(QString serverId,
                                             std::optional<int> maxUses = std::nullopt,
                                             std::optional<qint64> expiresInSeconds = std::nullopt);
QCoro::Task<models::InviteInfo> getInvite(QString code);
QCoro::Task<QList<models::InviteInfo>> listInvites(QString serverId);
QCoro::Task<> deleteInvite(QString code);
QCoro::Task<models::ServerInfo> joinServerByInvite(QString code);

// ----- AuditLogService -----
// 50 entries before `beforeId` (the first page without one); no filters.
QCoro::Task<QList<models::AuditLogEntryInfo>> getAuditLog(
    QString serverId, std::optional<QString> beforeId = std::nullopt);

// ----- ReportService -----
// Every field is sent; missing ids and snapshot as "". Returns the report id.
QCoro::Task<QString> submitReport(QString reportedUserId, ::marlune::ReportReason reason,
                                  QString description, std::optional<QString> messageId,
                                  std::optional<QString> channelId,
                                  std::optional<QString> messageContentSnapshot,
                                  QStringList attachmentFileIds);
