/*
 * Builds, copies and compares the sign-in state as a whole value, and turns the user record into
 * the map QML reads. A change goes through copyWith, which lays the given fields over a copy of
 * the current state, while signedIn and signedOutKeyLocked start from a default state and so carry
 * nothing pending over. Equality covers the tokens and pending fields too, and leaves the two user
 * records to sameUser.
 */
#include "features/auth/state/auth_state.h"

#include "core/models/user.h"

namespace marlune {
namespace {

// Only the presence of `given` counts, not its value, so false or an empty list can be set like
// anything else.
template <typename T>
void take(T& field, const std::optional<T>& given) {
  if (given) {
    field = *given;
  }
}

// Needed for fields that are themselves optional: the overload above would deduce two different
// types for T and not match. An empty `given` means "keep", so this can set or replace a value but
// not clear it; clearing takes a freshly built state.
template <typename T>
void take(std::optional<T>& field, const std::optional<T>& given) {
  if (given) {
    field = *given;
  }
}

QString roleName(models::UserRole role) {
  switch (role) {
    case models::UserRole::admin:
      return QStringLiteral("admin");
    case models::UserRole::moderator:
      return QStringLiteral("moderator");
    // Leaves the switch instead of returning, so a value outside the enumerators also ends up as
    // "user".
    case models::UserRole::user:
      break;
  }
  return QStringLiteral("user");
}

}  // namespace

QString moodName(models::Mood mood) {
  switch (mood) {
    case models::Mood::happy:
      return QStringLiteral("happy");
    case models::Mood::focused:
      return QStringLiteral("focused");
    case models::Mood::deeplyFocused:
      return QStringLiteral("deeplyFocused");
    case models::Mood::none:
      break;
  }
  return QStringLiteral("none");
}

// `publicKey` is not part of the map, although sameUser compares it: two records that differ only
// in the key give equal maps.
QVariantMap userToVariant(const std::optional<models::User>& user) {
  if (!user) {
    return {};
  }
  return {
      {QStringLiteral("id"), user->id},
      {QStringLiteral("username"), user->username},
      {QStringLiteral("email"), user->email},
      {QStringLiteral("avatarUrl"), user->avatarUrl ? QVariant(*user->avatarUrl) : QVariant()},
      {QStringLiteral("status"), models::userStatusName(user->status)},
      {QStringLiteral("role"), roleName(user->role)},
      {QStringLiteral("keyVersion"), user->keyVersion},
      {QStringLiteral("emailVerified"), user->emailVerified},
      {QStringLiteral("discriminator"), user->discriminator},
      {QStringLiteral("description"), user->description},
      {QStringLiteral("mood"), moodName(user->mood)},
      {QStringLiteral("moodLabel"), user->moodLabel},
  };
}

// operator== relies on this for both user records, so a field added to the user must be added here
// too, or a change to it goes unnoticed.
bool sameUser(const std::optional<models::User>& a, const std::optional<models::User>& b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  // Both sides are now known to be alike, so testing `a` settles it for `b` as well.
  if (!a) {
    return true;
  }
  return a->id == b->id && a->username == b->username && a->email == b->email &&
         a->avatarUrl == b->avatarUrl && a->status == b->status && a->role == b->role &&
         a->publicKey == b->publicKey && a->keyVersion == b->keyVersion &&
         a->emailVerified == b->emailVerified && a->discriminator == b->discriminator &&
         a->description == b->description && a->mood == b->mood && a->moodLabel == b->moodLabel;
}

AuthState AuthState::copyWith(const Changes& c) const {
  AuthState next = *this;
  // Assigned, not taken: a state with an error, copied with only isLoading = true, comes out
  // loading and without the error.
  next.error = c.error;
  take(next.isAuthenticated, c.isAuthenticated);
  take(next.isLoading, c.isLoading);
  take(next.user, c.user);
  take(next.accessToken, c.accessToken);
  take(next.refreshToken, c.refreshToken);
  take(next.requiresTwoFactor, c.requiresTwoFactor);
  take(next.challengeToken, c.challengeToken);
  take(next.allowedMethods, c.allowedMethods);
  take(next.isNewReg, c.isNewReg);
  take(next.requiresExtraPassword, c.requiresExtraPassword);
  take(next.keyBackupPending, c.keyBackupPending);
  take(next.pendingSrpSaltEnc, c.pendingSrpSaltEnc);
  take(next.pendingSrpWrappedSk, c.pendingSrpWrappedSk);
  take(next.pendingExtraPwWrap, c.pendingExtraPwWrap);
  take(next.pendingExtraPwSalt, c.pendingExtraPwSalt);
  take(next.pendingAccessToken, c.pendingAccessToken);
  take(next.pendingRefreshToken, c.pendingRefreshToken);
  take(next.pendingUser, c.pendingUser);
  return next;
}

AuthState AuthState::signedOutKeyLocked() {
  AuthState state;
  state.error = QStringLiteral("Please sign in again to unlock your encrypted messages.");
  return state;
}

AuthState AuthState::signedIn(models::User user, QString accessToken, QString refreshToken,
                              bool isNewReg) {
  // Starts from the defaults, so loading, two-factor and pending values of the earlier sign-in
  // steps are gone.
  AuthState state;
  state.isAuthenticated = true;
  state.user = std::move(user);
  state.accessToken = std::move(accessToken);
  state.refreshToken = std::move(refreshToken);
  state.isNewReg = isNewReg;
  return state;
}

bool AuthState::operator==(const AuthState& o) const {
  return isAuthenticated == o.isAuthenticated && isLoading == o.isLoading && error == o.error &&
         sameUser(user, o.user) && accessToken == o.accessToken && refreshToken == o.refreshToken &&
         requiresTwoFactor == o.requiresTwoFactor && challengeToken == o.challengeToken &&
         allowedMethods == o.allowedMethods && isNewReg == o.isNewReg &&
         requiresExtraPassword == o.requiresExtraPassword &&
         keyBackupPending == o.keyBackupPending && pendingSrpSaltEnc == o.pendingSrpSaltEnc &&
         pendingSrpWrappedSk == o.pendingSrpWrappedSk &&
         pendingExtraPwWrap == o.pendingExtraPwWrap && pendingExtraPwSalt == o.pendingExtraPwSalt &&
         pendingAccessToken == o.pendingAccessToken &&
         pendingRefreshToken == o.pendingRefreshToken && sameUser(pendingUser, o.pendingUser);
}

}  // namespace marlune
