/*
 * Translates account enums between the wire and the client in both directions, and builds the
 * client's User from a wire user. convertAuthUser() passes the enum fields through the same
 * FromProto functions, so a user's status, role and mood follow their fallbacks.
 */
#include "core/services/api/user_conversion.h"

namespace marlune::api {

// Offline has no case of its own and shares the default with unknown numbers. An unknown status
// therefore does not survive a round trip: it becomes offline here and USER_STATUS_OFFLINE on the
// way back.
models::UserStatus userStatusFromProto(::marlune::UserStatus status) {
  switch (status) {
    case ::marlune::USER_STATUS_ONLINE:
      return models::UserStatus::online;
    case ::marlune::USER_STATUS_AWAY:
      return models::UserStatus::away;
    case ::marlune::USER_STATUS_BUSY:
      return models::UserStatus::busy;
    default:
      return models::UserStatus::offline;
  }
}

// The fallback is the role user, so an unknown number does not turn into moderator or admin.
models::UserRole userRoleFromProto(::marlune::UserRole role) {
  switch (role) {
    case ::marlune::USER_ROLE_ADMIN:
      return models::UserRole::admin;
    case ::marlune::USER_ROLE_MODERATOR:
      return models::UserRole::moderator;
    default:
      return models::UserRole::user;
  }
}

models::Mood moodFromProto(::marlune::Mood mood) {
  switch (mood) {
    case ::marlune::MOOD_HAPPY:
      return models::Mood::happy;
    case ::marlune::MOOD_FOCUSED:
      return models::Mood::focused;
    case ::marlune::MOOD_DEEPLY_FOCUSED:
      return models::Mood::deeplyFocused;
    default:
      return models::Mood::none;
  }
}

::marlune::UserStatus userStatusToProto(models::UserStatus status) {
  // There is no default label, so a compiler with switch warnings on can point out a new
  // enumerator that lacks a case. The return after the switch serves offline and any value outside
  // the enum.
  switch (status) {
    case models::UserStatus::online:
      return ::marlune::USER_STATUS_ONLINE;
    case models::UserStatus::away:
      return ::marlune::USER_STATUS_AWAY;
    case models::UserStatus::busy:
      return ::marlune::USER_STATUS_BUSY;
    case models::UserStatus::offline:
      break;
  }
  return ::marlune::USER_STATUS_OFFLINE;
}

::marlune::UserRole userRoleToProto(models::UserRole role) {
  switch (role) {
    case models::UserRole::moderator:
      return ::marlune::USER_ROLE_MODERATOR;
    case models::UserRole::admin:
      return ::marlune::USER_ROLE_ADMIN;
    case models::UserRole::user:
      break;
  }
  return ::marlune::USER_ROLE_USER;
}

::marlune::Mood moodToProto(models::Mood mood) {
  switch (mood) {
    case models::Mood::happy:
      return ::marlune::MOOD_HAPPY;
    case models::Mood::focused:
      return ::marlune::MOOD_FOCUSED;
    case models::Mood::deeplyFocused:
      return ::marlune::MOOD_DEEPLY_FOCUSED;
    case models::Mood::none:
      break;
  }
  return ::marlune::MOOD_NONE;
}

// Strings and key bytes are copied, so the result does not depend on the wire message's lifetime.
models::User convertAuthUser(const ::marlune::User& wire) {
  models::User user;
  user.id = QString::fromStdString(wire.id());
  user.username = QString::fromStdString(wire.username());
  user.email = QString::fromStdString(wire.email());
  // A plain protobuf string reads as empty when unset, so empty means no avatar and the field
  // keeps the model's default.
  if (!wire.avatar_url().empty()) {
    user.avatarUrl = QString::fromStdString(wire.avatar_url());
  }
  user.status = userStatusFromProto(wire.status());
  user.role = userRoleFromProto(wire.role());
  if (!wire.public_key().empty()) {
    // Built with an explicit length, since key bytes may contain zeros.
    user.publicKey =
        QByteArray(wire.public_key().data(), static_cast<qsizetype>(wire.public_key().size()));
  }
  user.keyVersion = wire.key_version();
  user.emailVerified = wire.email_verified();
  user.discriminator = QString::fromStdString(wire.discriminator());
  user.description = QString::fromStdString(wire.description());
  user.mood = moodFromProto(wire.mood());
  user.moodLabel = QString::fromStdString(wire.mood_label());
  return user;
}

}  // namespace marlune::api
