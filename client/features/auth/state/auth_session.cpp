// Session restore and persistence: the optimistic start, the background
// restore, the refreshed pairs written in order, sign-out and the isolation
// of one account's state from the next.

#include "features/auth/state/auth_notifier.h"

#include "features/auth/state/auth_notifier_support.h"

#include "core/services/api/grpc_client.h"
#include "core/storage/token_storage.h"
#include "core/utils/log.h"

#include <QCoroTimer>
#include <QScopeGuard>

#include <algorithm>
#include <stdexcept>

namespace marlune {

using namespace auth_detail;

// ----- session -----

// One background restore at a time: a second would bind the stored pair
// again and refresh with a token the first has already spent.
struct AuthNotifier::RunningRestore {
  api::Completion<int> outcome;  // 0: finished, 2: failed
  std::exception_ptr failure;
};

// restore_ stays set after a run ends, so only an uncompleted outcome counts as running; a
// finished run gives way to a new one.
bool AuthNotifier::restoreRunning() const {
  return restore_ && !restore_->outcome.isCompleted();
}

// Shows the stored session before the server has answered. isLoading goes up together with
// isAuthenticated, and a restore has to take it down again. Returns false, with the state
// untouched, when a session is already there or no pair is stored.
QCoro::Task<bool> AuthNotifier::primeOptimisticSession() {
  // A session already signed in or being restored holds newer tokens than
  // the store may have yet.
  if (state().isAuthenticated || restoreRunning()) {
    co_return false;
  }
  auto load = services_.tokenStorage->loadTokens();
  const std::optional<AuthTokens> tokens = co_await tasks_.guard(load);
  if (!tokens) {
    co_return false;
  }
  bindSessionTokens(tokens->accessToken, tokens->refreshToken);
  patch({.isAuthenticated = true,
         .isLoading = true,
         .accessToken = tokens->accessToken,
         .refreshToken = tokens->refreshToken});
  co_return true;
}

// Starts a restore or joins the one under way, then waits for its end or for twelve seconds,
// whichever comes first. The limit ends only the waiting: the run goes on and may still sign the
// user in or out later. A caller that joins gets a full limit counted from its own call.
QCoro::Task<> AuthNotifier::restoreSessionInBackground() {
  std::shared_ptr<RunningRestore> running = restore_;
  if (!restoreRunning()) {
    running = std::make_shared<RunningRestore>();
    restore_ = running;
    // self and run are parameters, not captures: a coroutine keeps its parameters in its frame,
    // while captures would die with the temporary lambda at the end of this statement.
    spawn([](AuthNotifier* self, std::shared_ptr<RunningRestore> run) -> QCoro::Task<> {
      try {
        // Not guarded: this helper touches only what it owns, and a restore
        // cut short by the owner's end lands in the catch below.
        auto restore = self->tryRestoreSession();
        co_await restore;
        run->outcome.complete(0);
      } catch (...) {
        // Stored before the outcome completes, since a waiter that sees 2 reads failure at once.
        run->failure = std::current_exception();
        run->outcome.complete(2);
      }
    }(this, running));
  }
  // 0: finished, 1: the time limit passed, 2: failed.
  api::Completion<int> outcome;
  // Passes the shared result on to this caller's own outcome, which the timer can also complete.
  // Writing 1 into the shared outcome would make restoreRunning report a live run as over.
  spawn([](api::Completion<int> restored, api::Completion<int> done) -> QCoro::Task<> {
    done.complete(co_await restored.wait());
  }(running->outcome, outcome));
  const Scheduler::TimerId limit =
      services_.scheduler->schedule(12'000, [outcome]() mutable { outcome.complete(1); });
  auto waiting = outcome.wait();
  const int result = co_await tasks_.guard(waiting);
  services_.scheduler->cancel(limit);
  if (result == 1) {
    print(QStringLiteral("[Auth] session restore timed out — staying optimistic (no logout): ") +
          QStringLiteral("TimeoutException after 0:00:12.000000: Future not completed"));
    markRestoreDeferred();
  } else if (result == 2) {
    print(QStringLiteral(
              "[Auth] session restore hit a local fault — deferring, session preserved (no "
              "logout): ") +
          errorText(running->failure));
    markRestoreDeferred();
  }
}

void AuthNotifier::markRestoreDeferred() {
  if (state().isLoading) {
    patch({.isLoading = false});
  }
}

// Looks for a user with a non-empty id in the refresh answer, then in the state, then in a second
// refresh. No value means that none of them had one.
QCoro::Task<std::optional<models::User>> AuthNotifier::ownUserAfterRefresh(
    const models::AuthResult& result) {
  if (!result.user.id.isEmpty()) {
    co_return result.user;
  }
  // Another caller's refresh answered with the current tokens and no user:
  // keep the user already known, else ask the server once more.
  if (state().user && !state().user->id.isEmpty()) {
    co_return state().user;
  }
  auto again = services_.client->refreshAccessToken();
  const api::RefreshResult second = co_await tasks_.guard(again);
  if (second.outcome == api::RefreshOutcome::refreshed && second.authResult &&
      !second.authResult->user.id.isEmpty()) {
    co_return second.authResult->user;
  }
  co_return std::nullopt;
}

// Checks the stored pair with the server and turns the answer into a state. True means the tokens
// were refreshed, the user is known and no re-login was forced. False does not mean signed out: a
// transient failure or a missing user also gives false and keeps the session.
QCoro::Task<bool> AuthNotifier::tryRestoreSession() {
  const auto signingIn = beginSignIn();
  auto load = services_.tokenStorage->loadTokens();
  const std::optional<AuthTokens> tokens = co_await tasks_.guard(load);
  if (!tokens) {
    print(QStringLiteral("[SESSION-RESTORE] tokens=absent → login"));
    if (state().isAuthenticated) {
      setState(AuthState::signedOut());
    }
    co_return false;
  }
  if (!state().isLoading) {
    patch({.isLoading = true});
  }
  bindSessionTokens(tokens->accessToken, tokens->refreshToken);

  api::RefreshResult result;
  // At most three tries: at once, after 1 s, then after 2 s more, and only a transient failure is
  // tried again. The pauses take 3 s of the twelve that restoreSessionInBackground waits.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      auto pause = delay(attempt == 1 ? 1'000 : 2'000);
      co_await tasks_.guard(pause);
    }
    auto refresh = services_.client->refreshAccessToken();
    result = co_await tasks_.guard(refresh);
    if (result.outcome != api::RefreshOutcome::transientFailure) {
      break;
    }
  }

  switch (result.outcome) {
    case api::RefreshOutcome::refreshed: {
      const QString access = result.authResult ? result.authResult->accessToken : QString();
      const QString refresh = result.authResult ? result.authResult->refreshToken : QString();
      auto save = services_.tokenStorage->saveTokens(access, refresh);
      co_await tasks_.guard(save);
      auto findUser = ownUserAfterRefresh(*result.authResult);
      const std::optional<models::User> user = co_await tasks_.guard(findUser);
      if (!user) {
        // The session stands; the next restore (on resume) names the user.
        markRestoreDeferred();
        co_return false;
      }
      // The client's current pair comes before the one from the first answer, because
      // ownUserAfterRefresh may have refreshed once more and left newer tokens there.
      setState(AuthState::signedIn(*user, services_.client->accessToken.value_or(access),
                                   services_.client->refreshToken.value_or(refresh)));
      auto start = crypto()->initialize(false);
      co_await tasks_.guard(start);
      auto relogin = forceReloginIfKeyUnlockRequired();
      if (co_await tasks_.guard(relogin)) {
        print(QStringLiteral(
            "[SESSION-RESTORE] tokens=present refresh=refreshed crypto-key=absent → forced "
            "re-login (key unlock; session was otherwise valid)"));
        co_return false;
      }
      print(QStringLiteral(
          "[SESSION-RESTORE] tokens=present refresh=refreshed crypto-key=ok → restored"));
      auto isolate = enforceAccountIsolation(user->id, false);
      co_await tasks_.guard(isolate);
      patch(
          {.isNewReg = shouldShowOnboarding(user->id), .keyBackupPending = keyBackupDue(user->id)});
      co_return true;
    }
    case api::RefreshOutcome::transientFailure:
      print(QStringLiteral(
          "[SESSION-RESTORE] tokens=present refresh=transient → keeping optimistic session (no "
          "logout)"));
      if (!state().isAuthenticated) {
        patch({.isAuthenticated = true,
               .isLoading = false,
               .accessToken = tokens->accessToken,
               .refreshToken = tokens->refreshToken});
      } else if (state().isLoading) {
        patch({.isLoading = false});
      }
      co_return false;
    case api::RefreshOutcome::authRejected:
      break;
  }
  print(QStringLiteral(
      "[SESSION-RESTORE] tokens=present refresh=authRejected → session cleared (stored refresh "
      "token rejected by server)"));
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  setState(AuthState::signedOut());
  co_return false;
}

// True means this call signed the user out, so callers must stop at once. False means go on, even
// if the key is still missing: a storage fault or an earlier forced re-login also keeps the
// session.
QCoro::Task<bool> AuthNotifier::forceReloginIfKeyUnlockRequired() {
  SignInCrypto* keys = crypto();
  if (!keys->requiresKeyUnlock()) {
    co_return false;
  }
  // A store that cannot be read does not tell whether the key exists. Asked again after the
  // re-probe, because initialize may meet the fault itself.
  if (keys->secretStorageUnavailable()) {
    print(QStringLiteral(
        "[Auth] Identity-key storage transiently unavailable — keeping the session and deferring "
        "(no logout, no key rotation); will retry"));
    co_return false;
  }
  auto probe = keys->initialize(false);
  co_await tasks_.guard(probe);
  if (!keys->requiresKeyUnlock()) {
    print(QStringLiteral(
        "[Auth] requiresKeyUnlock re-probe recovered the identity key — keeping the session "
        "(transient keychain miss, no re-login needed)"));
    co_return false;
  }
  if (keys->secretStorageUnavailable()) {
    print(QStringLiteral(
        "[Auth] requiresKeyUnlock re-probe hit a storage fault — keeping the session and "
        "deferring (no logout); will retry on foreground"));
    co_return false;
  }
  if (keyUnlockReloginTried_) {
    print(QStringLiteral(
        "[Auth] requiresKeyUnlock persists after a re-login — deferring to the recovery screen "
        "instead of looping"));
    co_return false;
  }
  // Set before the sign-out, so that the check above defers if the next login again finds no key.
  // Without it, login and forced sign-out could follow each other without end.
  keyUnlockReloginTried_ = true;
  print(QStringLiteral(
      "[Auth] Established account, local E2EE key unavailable — signing out to re-derive it "
      "from wrapped_sk_pw on next login (no key rotation)"));
  print(QStringLiteral(
      "[TOKEN-DIAG] clearTokens: reason=keyUnlockForcedRelogin (crypto_secret_key genuinely "
      "ABSENT on an established account; tokens themselves were fine)"));
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  services_.client->clearSessionTokens();
  setState(AuthState::signedOutKeyLocked());
  co_return true;
}

// Signs out without probing the key. Clearing the tried mark allows the next login one forced
// re-login again.
QCoro::Task<> AuthNotifier::signOutForKeyUnlock() {
  keyUnlockReloginTried_ = false;
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  services_.client->clearSessionTokens();
  setState(AuthState::signedOutKeyLocked());
}

// Drops the pair from the store, then from the client, then from the state. Unlike logout it makes
// no server call and keeps the identity key, the last account id and the local cache.
QCoro::Task<> AuthNotifier::handleAuthFailure() {
  print(QStringLiteral(
      "[TOKEN-DIAG] clearTokens: reason=onAuthFailure (mid-session refresh authRejected)"));
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  services_.client->clearSessionTokens();
  setState(AuthState::signedOut());
}

// Takes its place in a chain of writes: each call keeps the previous PendingPersist and puts its
// own in pendingTokenPersist_ before the first wait. With pairs A, B and C arriving quickly, B
// waits for A and C for B, so C is written last.
QCoro::Task<> AuthNotifier::handleTokensRefreshed(QString accessToken, QString refreshToken) {
  std::shared_ptr<PendingPersist> previous = pendingTokenPersist_;
  auto mine = std::make_shared<PendingPersist>();
  pendingTokenPersist_ = mine;
  // Whoever waits for this write is let go also when the owner goes meanwhile.
  const auto release = qScopeGuard([mine] { mine->done.complete(true); });
  auto finish = [this, mine] {
    mine->done.complete(true);
    // A later call may have replaced the member already; clearing it then would cut the chain and
    // hide that write from flushPendingPersistence.
    if (pendingTokenPersist_ == mine) {
      pendingTokenPersist_.reset();
    }
  };
  try {
    // One after another, so the newest pair is written last.
    if (previous && !previous->done.isCompleted()) {
      auto earlier = previous->done.wait();
      co_await tasks_.guard(earlier);
    }
    patch({.accessToken = accessToken, .refreshToken = refreshToken});
    // A newer pair replaces one that could not be written.
    unsavedTokens_.reset();
    auto save = services_.tokenStorage->saveTokens(accessToken, refreshToken);
    co_await tasks_.guard(save);
  } catch (...) {
    // A failed pair is kept only if no newer one has queued behind it. If B is waiting when A
    // fails, retrying A could put the older pair back over B.
    if (pendingTokenPersist_ == mine) {
      // Lost at exit unless written later: kept until a write lands.
      recordFailure(QStringLiteral("[Auth] Refreshed tokens not stored; retrying: "),
                    std::current_exception());
      unsavedTokens_ = std::make_pair(accessToken, refreshToken);
      spawn(retryUnsavedTokens());
    }
    finish();
    throw;
  }
  finish();
}

QCoro::Task<bool> AuthNotifier::saveUnsavedTokens() {
  if (!unsavedTokens_) {
    co_return true;
  }
  const std::pair<QString, QString> pair = *unsavedTokens_;
  try {
    auto save = services_.tokenStorage->saveTokens(pair.first, pair.second);
    co_await tasks_.guard(save);
  } catch (...) {
    co_return false;
  }
  // The field may have changed during the write. If A was saved while B took its place, the two
  // differ and B stays to be written.
  if (unsavedTokens_ == pair) {
    unsavedTokens_.reset();
  }
  co_return true;
}

// One loop serves all failures: a call made while it runs returns at once, and the loop reads the
// newer pair from unsavedTokens_ on its next round.
QCoro::Task<> AuthNotifier::retryUnsavedTokens() {
  if (unsavedTokensRetrying_) {
    co_return;
  }
  unsavedTokensRetrying_ = true;
  int waitMs = 250;
  while (unsavedTokens_) {
    auto wait = delay(waitMs);
    co_await tasks_.guard(wait);
    auto save = saveUnsavedTokens();
    co_await tasks_.guard(save);
    // Doubles from 250 ms: 500, 1000 and so on to 16000, then 32000 is cut to 30000 and stays
    // there.
    waitMs = std::min(waitMs * 2, 30000);
  }
  unsavedTokensRetrying_ = false;
}

// The steps go from source to store and must keep this order: a refresh can produce a pair, the
// pair starts a write, a failed write leaves an unsaved pair, and the store's own queue comes last
// to take in what the earlier steps wrote.
QCoro::Task<> AuthNotifier::flushPendingPersistence() {
  auto refresh = services_.client->awaitInFlightRefresh();
  co_await tasks_.guard(refresh);
  // A refresh that just landed resumed us before it handed its pair to
  // handleTokensRefreshed; one turn of the event loop lets it do so.
  auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
  co_await tasks_.guard(turn);
  if (std::shared_ptr<PendingPersist> running = pendingTokenPersist_) {
    auto persisted = running->done.wait();
    co_await tasks_.guard(persisted);
  }
  // A pair whose write failed is written again until it lands; the exit
  // drain's own time limit bounds the wait.
  while (unsavedTokens_) {
    auto save = saveUnsavedTokens();
    const bool saved = co_await tasks_.guard(save);
    if (saved) {
      break;
    }
    auto wait = QCoro::sleepFor(std::chrono::milliseconds(100));
    co_await tasks_.guard(wait);
  }
  auto writes = services_.tokenStorage->flushPendingWrites();
  co_await tasks_.guard(writes);
}

// The handler holds a bare pointer to this notifier, so disableTokenPersistence has to run before
// the notifier goes if the client lives longer.
void AuthNotifier::enableTokenPersistence() {
  services_.client->onTokensRefreshed = [this](QString access, QString refresh) {
    return handleTokensRefreshed(std::move(access), std::move(refresh));
  };
}

void AuthNotifier::disableTokenPersistence() {
  services_.client->onTokensRefreshed = nullptr;
}

// Whether the key is kept is settled first, while the state still names the user; the signed-out
// state is set only after tokens, keys and cache have been dealt with.
QCoro::Task<> AuthNotifier::logout() {
  // A key the server holds no wrap of would be lost with the device's copy;
  // it stays, with the account id that keeps it from another account.
  const bool keepKey = state().user && keyBackupDue(state().user->id);
  auto tellServer = services_.client->logout();
  co_await tasks_.guard(tellServer);
  // The local clean-up always completes; a store fault is logged and passed over.
  try {
    auto forgetTokens = services_.tokenStorage->clearTokens();
    co_await tasks_.guard(forgetTokens);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] Sign-out could not delete the stored tokens: "),
                  std::current_exception());
  }
  // The id stays with a kept key: a later sign-in compares against it, and with no id stored
  // another account would meet the key without any clearing.
  if (!keepKey) {
    try {
      auto forgetAccount = services_.tokenStorage->clearLastAccountId();
      co_await tasks_.guard(forgetAccount);
    } catch (...) {
      recordFailure(QStringLiteral("[Auth] Sign-out could not delete the last account id: "),
                    std::current_exception());
    }
  }
  if (keepKey) {
    print(QStringLiteral(
        "[Auth] Sign-out keeps this device's identity key: the server holds no copy of it yet"));
  } else {
    auto clearKeys = crypto()->clear();
    co_await tasks_.guard(clearKeys);
  }
  if (services_.wipeLocalCache) {
    services_.wipeLocalCache();
  }
  dropPendingPassword();
  setState(AuthState::signedOut());
  if (services_.resetAccountScopedState) {
    services_.resetAccountScopedState();
  }
}

// Clears what the previous account left when the stored id differs from userId, then stores
// userId. With the same id, or none stored, it only writes the id. clearCrypto is for callers that
// have not yet unlocked this account's key; after an unlock it must be false, or the fresh key
// would go too.
QCoro::Task<> AuthNotifier::enforceAccountIsolation(QString userId, bool clearCrypto) {
  auto read = services_.tokenStorage->loadLastAccountId();
  const std::optional<QString> last = co_await tasks_.guard(read);
  if (last && !last->isEmpty() && *last != userId) {
    if (clearCrypto) {
      auto clearKeys = crypto()->clear();
      co_await tasks_.guard(clearKeys);
    }
    if (services_.wipeLocalCache) {
      services_.wipeLocalCache();
    }
    if (services_.resetAccountScopedState) {
      services_.resetAccountScopedState();
    }
  }
  auto remember = services_.tokenStorage->saveLastAccountId(userId);
  co_await tasks_.guard(remember);
}

// Leaves the stored id unchanged, so the later enforceAccountIsolation still sees the switch and
// clears the cache and scoped state. Saving the new id here would hide the change from it.
QCoro::Task<> AuthNotifier::clearKeysOfAnotherAccount(QString userId) {
  auto read = services_.tokenStorage->loadLastAccountId();
  const std::optional<QString> last = co_await tasks_.guard(read);
  if (last && !last->isEmpty() && *last != userId) {
    // The device's stored identity belongs to the previous account; a login
    // wrap that differs from it would otherwise be refused in its favour.
    auto clearKeys = crypto()->clear();
    co_await tasks_.guard(clearKeys);
  }
}

void AuthNotifier::startPresenceStream() {
  presenceSubscription_.reset();
  if (!services_.subscribePresence) {
    return;
  }
  presenceSubscription_ = services_.subscribePresence([this](const models::PresenceUpdate& u) {
    // The user is read at each update, so after an account change updates for the former id are
    // ignored.
    if (u.type != models::PresenceUpdateType::identityUpdated || !state().user ||
        u.userId != state().user->id) {
      return;
    }
    patch({.user = state().user->copyWith(std::nullopt, std::nullopt, u.mood, u.moodLabel)});
  });
}

}  // namespace marlune
