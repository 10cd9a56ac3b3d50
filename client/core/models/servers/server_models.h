#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune::models {

struct ServerInfo {
  QString id;
  QString name;
  QString description;             // "" when the server has none
  std::optional<QString> iconUrl;  // absent when the wire value is empty
  QString ownerId;
  bool isPublic = false;
  int memberCount = 0;
  QDateTime createdAt;  // local, to the second
};

struct MemberInfo {
  QString userId;
  QString username;
  std::optional<QString> avatarUrl;
  QStringList roleIds;
  QString description;  // the user's profile description
};

struct ServerRoleInfo {
  QString id;
  QString name;
  std::optional<quint32> color;  // ARGB; absent when the wire value is 0
  qint64 permissions = 0;        // the wire's 64 bits unchanged
  int position = 0;
  bool isDefault = false;
};

// The servers state relies on this order.
enum class ServerEventType { created, updated, deleted, memberJoined, memberLeft, memberUpdated };

// "ServerEventType.memberLeft"
QString serverEventTypeText(ServerEventType type);

struct ServerEvent {
  ServerEventType type = ServerEventType::created;
  std::optional<ServerInfo> server;
  std::optional<QString> serverId;
  std::optional<MemberInfo> member;
};

struct PublicServerListResult {
  QList<ServerInfo> servers;
  int totalCount = 0;
  bool hasMore = false;
};

}  // namespace marlune::models
