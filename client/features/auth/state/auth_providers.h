#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_state.h"

#include <QObject>
#include <QVariantMap>

#include <optional>

namespace marlune {

// The container's sign-in state ("authState").
extern const state::Provider<AuthNotifier> authStateProvider;

// AuthState.user; notifies only when the user changes.
class CurrentUserNotifier : public state::Notifier<std::optional<models::User>> {
  Q_OBJECT
  Q_PROPERTY(QVariantMap state READ userMap NOTIFY changed)
 public:
  explicit CurrentUserNotifier(AuthNotifier& auth);
  QVariantMap userMap() const { return userToVariant(state()); }

 private:
  state::Subscription subscription_;
};

// AuthState.isAuthenticated; notifies only when it changes.
class IsAuthenticatedNotifier : public state::Notifier<bool> {
  Q_OBJECT
  Q_PROPERTY(bool state READ value NOTIFY changed)
 public:
  explicit IsAuthenticatedNotifier(AuthNotifier& auth);
  bool value() const { return state(); }

 private:
  state::Subscription subscription_;
};

// The signed-in user's mood (none while signed out); notifies only when it changes.
class CurrentUserMoodNotifier : public state::Notifier<models::Mood> {
  Q_OBJECT
  Q_PROPERTY(QString state READ moodName NOTIFY changed)
 public:
  explicit CurrentUserMoodNotifier(AuthNotifier& auth);
  // "none", "happy", "focused", "deeplyFocused".
  QString moodName() const;

 private:
  state::Subscription subscription_;
};

// Whether the sign-in screen shows the registration form; false at creation.
class IsRegisterModeNotifier : public state::Notifier<bool> {
  Q_OBJECT
  Q_PROPERTY(bool state READ value NOTIFY changed)
 public:
  IsRegisterModeNotifier() : Notifier(false) {}
  bool value() const { return state(); }
  // Flips the flag and returns the new value.
  Q_INVOKABLE bool toggle();
};

// Whether the channel list's first-run hero card was dismissed; false at
// creation, reset with the account-scoped state.
class FirstRunHeroDismissedNotifier : public state::Notifier<bool> {
  Q_OBJECT
  Q_PROPERTY(bool state READ value NOTIFY changed)
 public:
  FirstRunHeroDismissedNotifier() : Notifier(false) {}
  bool value() const { return state(); }
  Q_INVOKABLE bool dismiss();
};

extern const state::Provider<CurrentUserNotifier> currentUserProvider;
extern const state::Provider<IsAuthenticatedNotifier> isAuthenticatedProvider;
extern const state::Provider<CurrentUserMoodNotifier> currentUserMoodProvider;
extern const state::Provider<IsRegisterModeNotifier> isRegisterModeProvider;
extern const state::Provider<FirstRunHeroDismissedNotifier> firstRunHeroDismissedProvider;

// Makes the sign-in providers readable from QML ("authState", "currentUser",
// "isAuthenticated", "currentUserMood", "isRegisterMode", "firstRunHeroDismissed",
// and "twoFactorStatus", which views may also reload). Called once at start-up.
void exposeAuthProvidersToQml();

}  // namespace marlune
