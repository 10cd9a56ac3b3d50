#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune::models {

// A user's presence status. The order is stored by the friends cache.
enum class UserStatus { online, away, busy, offline };

// "online", "away", "busy" or "offline".
QString userStatusName(UserStatus status);

// A user's mood.
enum class Mood { none, happy, focused, deeplyFocused };

// A user's site-wide role. The order is stored by the chat cache.
enum class UserRole { user, moderator, admin };

// A role stored as its position; positions outside 0..2 read as `user`.
UserRole userRoleFromIndex(int index);
// "UserRole.admin"
QString userRoleText(UserRole role);

// The client's user record, for the signed-in user and for other users.
struct User {
  QString id;
  QString username;
  QString email;
  std::optional<QString> avatarUrl;  // absent when the user has no avatar
  UserStatus status = UserStatus::online;
  UserRole role = UserRole::user;
  std::optional<QByteArray> publicKey;
  qint64 keyVersion = 0;
  bool emailVerified = false;
  QString discriminator;  // the tag shown after "#"
  QString description;
  Mood mood = Mood::none;
  QString moodLabel;

  // A changed copy; every field not given is kept.
  User copyWith(std::optional<QString> avatarUrl = std::nullopt,
                std::optional<UserStatus> status = std::nullopt,
                std::optional<Mood> mood = std::nullopt,
                std::optional<QString> moodLabel = std::nullopt) const;
};

// The outcome of a sign-in call.
struct AuthResult {
  QString accessToken;   // empty while a second factor is pending
  QString refreshToken;  // empty while a second factor is pending
  User user;
  bool requiresTwoFactor = false;
  QString challengeToken;
  QStringList allowedMethods;
  QString trustedDeviceToken;
};

}  // namespace marlune::models
