#pragma once

#include "core/models/user.h"

#include <QList>
#include <QString>

#include <optional>

namespace marlune::models {

// A friend, or any user looked up by tag.
struct FriendInfo {
  QString id;
  QString username;
  QString email;
  std::optional<QString> avatarUrl;  // absent when the server sent an empty one
  UserStatus status = UserStatus::offline;
  UserRole role = UserRole::user;
  QString discriminator;  // follows the name after "#"
  QString description;
  bool isCloseFriend = false;
  Mood mood = Mood::none;
  QString moodLabel;
};

// A pending request, incoming or outgoing.
struct FriendRequest {
  QString id;
  QString fromUserId;
  QString fromUsername;
  QString toUserId;
  QString toUsername;
};

// The friends state switches on this order.
enum class FriendEventUpdateType {
  requestReceived,
  requestAccepted,
  requestRejected,
  requestSent,
  requestCancelled,
  friendRemoved,
  closeAdded,
  closeRemoved,
};

struct FriendEventUpdate {
  FriendEventUpdateType type = FriendEventUpdateType::requestReceived;
  std::optional<FriendRequest> request;
  std::optional<FriendInfo> friendInfo;  // the event's user
  QString dmChannelId;                   // empty when the event has none
};

enum class PresenceUpdateType { joined, left, updated, identityUpdated };

struct PresenceUpdate {
  PresenceUpdateType type = PresenceUpdateType::updated;
  QString userId;
  QString username;
  UserStatus status = UserStatus::offline;
  std::optional<QString> channelId;    // the voice channel the user is in
  bool isSnapshot = false;             // part of the snapshot sent when the stream opens
  std::optional<QString> avatarUrl;    // identity updates only, possibly empty
  std::optional<UserRole> role;        // identity updates only
  std::optional<QString> description;  // identity updates only, possibly empty
  Mood mood = Mood::none;
  QString moodLabel;
};

enum class UserBadge { marluneTeam, marluneTester, earlySupporter };

// Another user's public profile.
struct UserProfileData {
  QString username;
  QString discriminator;
  std::optional<QString> avatarUrl;  // absent when empty
  QList<UserBadge> badges;
  QString description;
};

}  // namespace marlune::models
