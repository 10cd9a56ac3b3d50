#pragma once

#include "core/models/user.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace marlune {

// The user record as QML reads it (an empty map for none).
QVariantMap userToVariant(const std::optional<models::User>& user);
// The mood's name as QML reads it ("none", "happy", "focused", "deeplyFocused").
QString moodName(models::Mood mood);

// Field-by-field equality of two user records.
bool sameUser(const std::optional<models::User>& a, const std::optional<models::User>& b);

// The client's sign-in state, replaced whole on every change. The typed
// password is never part of it: the notifier holds it privately while a
// second factor or the extra password is pending.
class AuthState {
  Q_GADGET
  Q_PROPERTY(bool isAuthenticated MEMBER isAuthenticated CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(QVariantMap user READ userMap CONSTANT)
  Q_PROPERTY(bool requiresTwoFactor MEMBER requiresTwoFactor CONSTANT)
  Q_PROPERTY(QStringList allowedMethods MEMBER allowedMethods CONSTANT)
  Q_PROPERTY(bool isNewReg MEMBER isNewReg CONSTANT)
  Q_PROPERTY(bool requiresExtraPassword MEMBER requiresExtraPassword CONSTANT)
  Q_PROPERTY(bool keyBackupPending MEMBER keyBackupPending CONSTANT)
 public:
  bool isAuthenticated = false;
  bool isLoading = false;
  std::optional<QString> error;
  std::optional<models::User> user;
  std::optional<QString> accessToken;
  std::optional<QString> refreshToken;
  bool requiresTwoFactor = false;
  std::optional<QString> challengeToken;
  QStringList allowedMethods;
  bool isNewReg = false;
  bool requiresExtraPassword = false;
  // The account's identity key is only on this device: the server does not
  // hold its login wrap yet (a retry is due).
  bool keyBackupPending = false;
  std::optional<QByteArray> pendingSrpSaltEnc;
  std::optional<QByteArray> pendingSrpWrappedSk;
  std::optional<QByteArray> pendingExtraPwWrap;
  std::optional<QByteArray> pendingExtraPwSalt;
  std::optional<QString> pendingAccessToken;
  std::optional<QString> pendingRefreshToken;
  std::optional<models::User> pendingUser;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  QVariantMap userMap() const { return userToVariant(user); }

  // The fields a copy may replace; `error` is dropped unless given.
  struct Changes {
    std::optional<bool> isAuthenticated;
    std::optional<bool> isLoading;
    std::optional<QString> error;
    std::optional<models::User> user;
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<bool> requiresTwoFactor;
    std::optional<QString> challengeToken;
    std::optional<QStringList> allowedMethods;
    std::optional<bool> isNewReg;
    std::optional<bool> requiresExtraPassword;
    std::optional<bool> keyBackupPending;
    std::optional<QByteArray> pendingSrpSaltEnc;
    std::optional<QByteArray> pendingSrpWrappedSk;
    std::optional<QByteArray> pendingExtraPwWrap;
    std::optional<QByteArray> pendingExtraPwSalt;
    std::optional<QString> pendingAccessToken;
    std::optional<QString> pendingRefreshToken;
    std::optional<models::User> pendingUser;
  };
  AuthState copyWith(const Changes& changes) const;

  // The shapes the operations build.
  static AuthState signedOut() { return {}; }
  // Signed out, with "Please sign in again to unlock your encrypted messages."
  static AuthState signedOutKeyLocked();
  static AuthState signedIn(models::User user, QString accessToken, QString refreshToken,
                            bool isNewReg = false);

  bool operator==(const AuthState& other) const;
};

}  // namespace marlune
