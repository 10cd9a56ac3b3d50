/*
 * Builds the container's one sign-in notifier and the small notifiers views watch in its place.
 * The provider gathers the notifier's services, handing over the ones built later as functions
 * that look them up in the container when called. The derived notifiers copy one part of the
 * sign-in state when created, then listen to it and pass on only real changes. The sign-in form's
 * mode and the hero card's dismissal are plain flags that do not depend on the sign-in state.
 * Static initialization also registers the resets that return account-bound providers to a fresh
 * state.
 */
#include "features/auth/state/auth_providers.h"

#include "core/providers/api/api_providers.h"
#include "core/providers/desktop/notification_requests.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/state/provider_reload.h"
#include "core/storage/device_identity_service.h"
#include "core/storage/settings_store.h"
#include "core/storage/token_storage.h"
#include "core/utils/log.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/services/sign_in_crypto.h"
#include "features/channels/state/acknowledged_nsfw.h"
#include "features/chat/panel/chat_drafts.h"
#include "features/chat/state/chat_resets.h"
#include "features/servers/state/content_resets.h"
#include "features/settings/nomination_status.h"
#include "features/settings/state/trusted_devices.h"
#include "features/settings/two_factor_status.h"
#include "features/voice/state/voice_providers.h"

#include "core/database/message_database.h"
#include "features/crypto/chat_encryption_state.h"

namespace marlune {

const state::Provider<AuthNotifier> authStateProvider(
    QStringLiteral("authState"), [](state::Ref& ref) {
      AuthNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.tokenStorage = &ref.read(tokenStorageProvider);
      services.settings = &ref.read(settingsStoreProvider);
      services.deviceIdentity = &ref.read(deviceIdentityServiceProvider);
      services.ffi = &ref.read(cryptoFfiProvider);
      services.participants = &ref.read(sessionLifecycleParticipantsProvider);
      services.scheduler = &Scheduler::system();
      // Read when used, not recorded as dependencies: the key state and the
      // cache are built after the sign-in state and outlive a sign-out.
      state::ProviderContainer* container = &ref.container();
      // The lookup is repeated at each call, so a key state that was disposed and built again is
      // found in its new form and no stale pointer is kept. The lambda holds the bare container
      // pointer and must not be called once the container is gone.
      services.crypto = [container] { return &container->read(signInCryptoProvider); };
      services.wipeLocalCache = [container] {
        // Reading a provider builds it, so without this check a sign-out before any message was
        // cached would open the database just to empty it.
        if (container->exists(messageDatabaseProvider)) {
          container->read(messageDatabaseProvider).deleteAll();
        }
        // A direct message's unsent text goes with the cache.
        try {
          // A failure to remove the drafts is logged and goes no further, so the caller of the
          // wipe carries on with its remaining steps.
          DraftStore::removeSealedDrafts(container->read(settingsStoreProvider));
        } catch (...) {
          log(QStringLiteral("Failed to remove direct-message drafts"), QStringLiteral("Auth"),
              {.error = errorText(std::current_exception()), .level = LogLevels::kError});
        }
      };
      services.resetAccountScopedState = [container] { resetAccountScopedState(*container); };
      services.invalidateOwnMemberCaches = [container] {
        AccountScope::invalidateOwnMemberCaches(*container);
      };
      services.subscribePresence =
          [container](std::function<void(const models::PresenceUpdate&)> onUpdate) {
            return AccountScope::subscribePresence(*container, std::move(onUpdate));
          };
      return std::make_unique<AuthNotifier>(std::move(services));
    });

// Starts from the user as it is now, so a notifier created after sign-in is right before the first
// change arrives. The subscription is a member, which ties the listening to this object's lifetime
// and keeps the captured `this` valid.
CurrentUserNotifier::CurrentUserNotifier(AuthNotifier& auth) : Notifier(auth.state().user) {
  subscription_ = auth.listen([this](const AuthState&, const AuthState& next) {
    // The sign-in state also changes for loading flags and errors. Comparing first keeps those
    // changes from waking the views that show the user.
    if (!sameUser(state(), next.user)) {
      setState(next.user);
    }
  });
}

IsAuthenticatedNotifier::IsAuthenticatedNotifier(AuthNotifier& auth)
    : Notifier(auth.state().isAuthenticated) {
  subscription_ = auth.listen([this](const AuthState&, const AuthState& next) {
    if (state() != next.isAuthenticated) {
      setState(next.isAuthenticated);
    }
  });
}

namespace {
// Signed out and signed in without a mood both give none, so signing out from such an account
// causes no mood change.
models::Mood moodOf(const AuthState& auth) {
  return auth.user ? auth.user->mood : models::Mood::none;
}
}  // namespace

CurrentUserMoodNotifier::CurrentUserMoodNotifier(AuthNotifier& auth)
    : Notifier(moodOf(auth.state())) {
  subscription_ = auth.listen([this](const AuthState&, const AuthState& next) {
    // Compares the mood alone: with happy held, a renamed user who is still happy changes nothing
    // here, while a sign-out turns happy into none and notifies.
    if (state() != moodOf(next)) {
      setState(moodOf(next));
    }
  });
}

QString CurrentUserMoodNotifier::moodName() const {
  return marlune::moodName(state());
}

bool IsRegisterModeNotifier::toggle() {
  setState(!state());
  return state();
}

// Goes one way: a second call leaves the flag true. It becomes false again only when the provider
// is invalidated and the notifier is built anew, as the account reset below does.
bool FirstRunHeroDismissedNotifier::dismiss() {
  setState(true);
  return true;
}

const state::Provider<CurrentUserNotifier> currentUserProvider(
    QStringLiteral("currentUser"), [](state::Ref& ref) {
      return std::make_unique<CurrentUserNotifier>(ref.read(authStateProvider));
    });

const state::Provider<IsAuthenticatedNotifier> isAuthenticatedProvider(
    QStringLiteral("isAuthenticated"), [](state::Ref& ref) {
      return std::make_unique<IsAuthenticatedNotifier>(ref.read(authStateProvider));
    });

const state::Provider<CurrentUserMoodNotifier> currentUserMoodProvider(
    QStringLiteral("currentUserMood"), [](state::Ref& ref) {
      return std::make_unique<CurrentUserMoodNotifier>(ref.read(authStateProvider));
    });

const state::Provider<IsRegisterModeNotifier> isRegisterModeProvider(
    QStringLiteral("isRegisterMode"),
    [](state::Ref&) { return std::make_unique<IsRegisterModeNotifier>(); });

const state::Provider<FirstRunHeroDismissedNotifier> firstRunHeroDismissedProvider(
    QStringLiteral("firstRunHeroDismissed"),
    [](state::Ref&) { return std::make_unique<FirstRunHeroDismissedNotifier>(); });

// The reloadable providers are exposed first and then given their reload under the same provider.
void exposeAuthProvidersToQml() {
  state::exposeToQml(authStateProvider);
  state::exposeToQml(currentUserProvider);
  state::exposeToQml(isAuthenticatedProvider);
  state::exposeToQml(currentUserMoodProvider);
  state::exposeToQml(isRegisterModeProvider);
  state::exposeToQml(firstRunHeroDismissedProvider);
  state::exposeToQml(twoFactorStatusProvider);
  exposeReload(twoFactorStatusProvider);
  state::exposeToQml(nominationStatusProvider);
  exposeReload(nominationStatusProvider);
  state::exposeToQml(trustedDevicesProvider);
}

namespace {
// Registered here, in a unit every build links, so that the registrations are
// never dropped with an otherwise unreferenced object file.
const bool kAccountScopedResets = [] {
  // The name given here is only a label for the reset; the work is in the function. That function
  // names its provider when it runs, not while static objects are still being initialized, so the
  // order in which units initialize does not matter to it.
  AccountScope::registerReset(QStringLiteral("firstRunHeroDismissedProvider"),
                              [](state::ProviderContainer& container) {
                                container.invalidate(firstRunHeroDismissedProvider);
                              });
  // Every conversation's protection, with its peers' identity keys: each
  // member of the family reads the inputs, so invalidating them disposes all.
  AccountScope::registerReset(QStringLiteral("chatEncryptionProvider"),
                              [](state::ProviderContainer& container) {
                                container.invalidate(chatEncryptionInputsProvider);
                              });
  AccountScope::registerReset(QStringLiteral("pendingScrollMessageIdProvider"),
                              [](state::ProviderContainer& container) {
                                container.invalidate(pendingScrollMessageIdProvider);
                              });
  AccountScope::registerReset(QStringLiteral("friendsPendingTabRequestProvider"),
                              [](state::ProviderContainer& container) {
                                container.invalidate(friendsPendingTabRequestProvider);
                              });
  registerServerContentResets();
  registerChatStateResets();
  voice::registerVoiceSessionResets();
  registerChannelListResets();
  // The value itself is not used; it gives the constant an initializer, whose evaluation carries
  // out the registrations before they can be needed.
  return true;
}();
}  // namespace

}  // namespace marlune
