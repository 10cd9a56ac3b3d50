#pragma once

#include "core/models/servers/server_models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune::models {

// The signed-in user's preference for one server in the rail.
struct ServerPrefInfo {
  QString serverId;
  bool isFavorite = false;
  std::optional<int> position;  // absent when the reply does not carry it
};

struct ServerFolderInfo {
  QString id;
  QString name;
  QStringList serverIds;
  int position = 0;

  // id and position are always kept.
  ServerFolderInfo copyWith(std::optional<QString> name = std::nullopt,
                            std::optional<QStringList> serverIds = std::nullopt) const;
};

// The rail's organisation: folders and per-server preferences, in the order received.
struct ServerOrganizationInfo {
  QList<ServerFolderInfo> folders;
  QList<ServerPrefInfo> preferences;
};

struct BanInfo {
  QString userId;
  QString username;  // the user id when the reply does not carry the user
  std::optional<QString> avatarUrl;
  QString reason;
  QDateTime bannedAt;  // local, to the second
};

struct MuteInfo {
  QString userId;
  QString username;
  std::optional<QString> avatarUrl;
  QString reason;
  QDateTime mutedAt;
  std::optional<QDateTime> expiresAt;  // absent when none or 0
};

struct InviteInfo {
  QString code;
  int uses = 0;
  std::optional<int> maxUses;  // absent: no limit
  std::optional<QDateTime> expiresAt;
  std::optional<ServerInfo> server;

  // True once `now` is strictly after the expiry; never without one.
  bool isExpired(const QDateTime& now = QDateTime::currentDateTime()) const;
};

struct AuditLogEntryInfo {
  QString id;  // also the paging cursor
  QString actorName;
  int action = 0;  // the number of the wire AuditLogAction
  QString targetId;
  QString targetType;
  QString reason;
  qint64 createdAt = 0;  // seconds since the epoch

  // "Member Banned", or "Unknown (<number>)" for a number without a name.
  QString actionName() const;
};

}  // namespace marlune::models
