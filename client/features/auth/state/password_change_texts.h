#pragma once

// What a password change answers when the identity key cannot follow the new
// password; the change-password dialog shows these as they stand.
namespace marlune::password_change {

inline constexpr const char* kExtraPasswordNeeded =
    "This account has an Extra Password. Enter it to change your password.";
inline constexpr const char* kWrongExtraPassword = "Wrong Extra Password.";
inline constexpr const char* kKeysLocked =
    "Your encryption keys are not unlocked on this device, so they cannot be protected with a "
    "new password. Unlock them first.";
inline constexpr const char* kKeysNotRewrapped =
    "Your password was changed, but your encryption keys could not be protected with it. Change "
    "your password again to retry.";

}  // namespace marlune::password_change
