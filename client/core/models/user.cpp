/*
 * Converts user roles and statuses to and from simple values and makes changed copies of a user
 * record. The functions keep no state, and values they do not recognise fall back to the plain
 * user role or to offline.
 */
#include "core/models/user.h"

namespace marlune::models {

// 1 gives moderator and 2 gives admin; a stored -1 or 3 ends in the lowest role.
UserRole userRoleFromIndex(int index) {
  switch (index) {
    case 1:
      return UserRole::moderator;
    case 2:
      return UserRole::admin;
    default:
      return UserRole::user;
  }
}

QString userStatusName(UserStatus status) {
  switch (status) {
    case UserStatus::online:
      return QStringLiteral("online");
    case UserStatus::away:
      return QStringLiteral("away");
    case UserStatus::busy:
      return QStringLiteral("busy");
    case UserStatus::offline:
      break;
  }
  return QStringLiteral("offline");
}

QString userRoleText(UserRole role) {
  switch (role) {
    case UserRole::moderator:
      return QStringLiteral("UserRole.moderator");
    case UserRole::admin:
      return QStringLiteral("UserRole.admin");
    case UserRole::user:
      break;
  }
  return QStringLiteral("UserRole.user");
}

// An argument without a value means "keep", so this can replace an avatar but cannot remove one.
// An empty mood label does count as given and clears the old label.
User User::copyWith(std::optional<QString> newAvatarUrl, std::optional<UserStatus> newStatus,
                    std::optional<Mood> newMood, std::optional<QString> newMoodLabel) const {
  User next = *this;
  if (newAvatarUrl) {
    next.avatarUrl = std::move(newAvatarUrl);
  }
  if (newStatus) {
    next.status = *newStatus;
  }
  if (newMood) {
    next.mood = *newMood;
  }
  if (newMoodLabel) {
    next.moodLabel = *newMoodLabel;
  }
  return next;
}

}  // namespace marlune::models
