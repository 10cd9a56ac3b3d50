// Session restore with its time limit and refresh tries, token persistence,
// the forced re-login, sign-out and the onboarding flags.
#include "auth_test_support.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

using auth_testing::MemorySecureStore;
using auth_testing::Profile;
using testing::await;
using testing::LogCapture;
using testing::spinUntil;

// The fake server keys its scripted answers and call counts by the full gRPC method path, so one
// constant serves both. A mistyped path in a script would leave the call to the server's normal
// handling.
const std::string kRefresh = "/marlune.AuthService/RefreshToken";
// Entry names as the token storage writes them. The tests use them to plant tokens as well as to
// check that entries are gone, and with a wrong name the checks for a missing entry would pass
// without proving anything.
const QString kAccessKey = QStringLiteral("auth_access_token");
const QString kRefreshKey = QStringLiteral("auth_refresh_token");
const QString kLastAccount = QStringLiteral("auth_last_account_id");

// Gives each test its own server and profile. Most tests plant a token pair, bind it with
// primeOptimisticSession, then run a restore. The order matters: priming sets up the signed-in but
// loading state that the restore then confirms or takes back.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    ::marlune::User wire;
    wire.set_id("user-7");
    wire.set_username("grace");
    wire.set_email("grace@example.test");
    // The id user-7 set above comes back later in the last-account entry and as the suffix of the
    // onboarding settings, so changing it means changing those expectations too.
    server->state().setUserBytes(wire.SerializeAsString());
    profile = std::make_unique<Profile>(*server);
    profile->make();
  }
  // The profile goes first because its client was built against this server. A test may already
  // have reset the notifier inside the profile.
  void TearDown() override {
    profile.reset();
    server.reset();
  }
  AuthNotifier& auth() { return *profile->notifier; }
  // Tokens from an earlier run that the server still accepts.
  void storeValidTokens() {
    // The server remembers the pair it issues here, so a refresh with it succeeds. The entries go
    // straight into the store's map, so a write that a test holds or refuses does not affect this
    // set-up.
    auto [access, refresh] = server->state().issueTokens();
    profile->store.entries.insert(kAccessKey, QString::fromStdString(access));
    profile->store.entries.insert(kRefreshKey, QString::fromStdString(refresh));
  }
  // A pair the server never issued. Unless a script answers first, a refresh with it is rejected,
  // which is a definite answer and not a passing failure.
  void storeUnknownTokens() {
    profile->store.entries.insert(kAccessKey, QStringLiteral("old-access"));
    profile->store.entries.insert(kRefreshKey, QStringLiteral("old-refresh"));
  }
  // Starts the background restore the way start-up does (not awaited).
  std::shared_ptr<bool> startRestore() {
    // The flag is shared by the coroutine and the test, so it stays valid whichever of the two
    // finishes first.
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing and takes its values as parameters. Parameters are kept in the
    // coroutine frame, while captures would live in the temporary closure, which is gone after
    // this statement although the coroutine may still be suspended.
    spawn([](AuthNotifier& a, std::shared_ptr<bool> finished) -> QCoro::Task<> {
      co_await a.restoreSessionInBackground();
      *finished = true;
    }(auth(), done));
    return done;
  }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<Profile> profile;
};

TEST_F(SessionTest, NoStoredTokensLeavesTheStateSignedOut) {
  EXPECT_FALSE(await(auth().primeOptimisticSession()));
  EXPECT_EQ(auth().state(), AuthState::signedOut());
  // Capturing starts after priming, so the expected line has to come from the restore itself.
  LogCapture log;
  EXPECT_FALSE(await(auth().tryRestoreSession()));
  EXPECT_TRUE(log.text().contains(QStringLiteral("[SESSION-RESTORE] tokens=absent → login")));
}

TEST_F(SessionTest, AnUnreachableServerGetsThreeTriesOneAndTwoSecondsApartAndKeepsTheSession) {
  storeUnknownTokens();
  // Exactly three calls fail as unavailable. A fourth would get past the script and reach the
  // server with an unknown token, and the rejection would end the session this test expects to
  // keep.
  server->state().script(kRefresh, {grpc::StatusCode::UNAVAILABLE, "down", {}}, 3);
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_TRUE(auth().state().isLoading);
  // Priming alone binds the stored token to the client. The first refresh call is counted only
  // after the restore starts.
  EXPECT_EQ(profile->client.accessToken, QStringLiteral("old-access"));

  LogCapture log;
  auto done = startRestore();
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kRefresh) == 1; }));
  // The delay is polled because the wait is scheduled only once the failed answer has come back.
  // The twelve-second limit is pending as well, so this reads the nearer of the two timers.
  ASSERT_TRUE(spinUntil([&] { return profile->scheduler.nextDelay() == 1'000; }));
  profile->scheduler.advance(999);
  // The predicate is never true, so this just runs the event loop for a while. A try sent one
  // millisecond early, at 999 instead of 1000, would have time to reach the server and be counted.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(server->state().callCount(kRefresh), 1);
  profile->scheduler.advance(1);
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kRefresh) == 2; }));
  // On the fake clock the tries fall at 0, 1000 and 3000 ms: the second wait is counted from the
  // second failure, not from the start.
  ASSERT_TRUE(spinUntil([&] { return profile->scheduler.nextDelay() == 2'000; }));
  profile->scheduler.advance(1'999);
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(server->state().callCount(kRefresh), 2);
  profile->scheduler.advance(1);
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  EXPECT_EQ(server->state().callCount(kRefresh), 3);
  EXPECT_TRUE(log.text().contains(QStringLiteral(
      "[SESSION-RESTORE] tokens=present refresh=transient → keeping optimistic session (no "
      "logout)")));
  // A passing failure ends only the loading state. The session and the stored pair stay, so a
  // later restore can try again with them.
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_FALSE(auth().state().isLoading);
  EXPECT_EQ(profile->store.entries.value(kAccessKey), QStringLiteral("old-access"));
  EXPECT_EQ(profile->scheduler.pendingCount(), 0u);  // the time limit was cancelled
}

TEST_F(SessionTest, ARejectedStoredRefreshTokenDeletesTheTokensAndSignsOut) {
  storeUnknownTokens();
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  LogCapture log;
  // Nothing is scripted here, so the server itself turns the token down. One rejection is enough
  // to end the session, without the waits and further tries an unreachable server gets.
  EXPECT_FALSE(await(auth().tryRestoreSession()));
  EXPECT_EQ(auth().state(), AuthState::signedOut());
  EXPECT_FALSE(profile->store.entries.contains(kAccessKey));
  EXPECT_FALSE(profile->store.entries.contains(kRefreshKey));
  EXPECT_TRUE(log.text().contains(QStringLiteral("refresh=authRejected → session cleared")));
}

TEST_F(SessionTest, ARestoreSignsInPersistsTheRotatedPairAndRecordsTheAccount) {
  storeValidTokens();
  // With an identity key on the device, the key step of the restore succeeds. Leaving it out while
  // the server has an identity leads to the forced re-login tested further down.
  profile->keys.key = "key-1";
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  LogCapture log;
  ASSERT_TRUE(await(auth().tryRestoreSession()));
  const AuthState& s = auth().state();
  EXPECT_TRUE(s.isAuthenticated);
  EXPECT_FALSE(s.isLoading);
  EXPECT_EQ(s.user->id, QStringLiteral("user-7"));
  // After the rotation the state, the client and the store must hold the same token. If the store
  // lagged behind, the next start would present a refresh token that has already been spent.
  EXPECT_EQ(profile->store.entries.value(kAccessKey), *s.accessToken);
  EXPECT_EQ(profile->client.accessToken, s.accessToken);
  EXPECT_EQ(profile->store.entries.value(kLastAccount), QStringLiteral("user-7"));
  EXPECT_EQ(profile->keys.initializes, 1);
  EXPECT_TRUE(log.text().contains(QStringLiteral(
      "[SESSION-RESTORE] tokens=present refresh=refreshed crypto-key=ok → restored")));
}

TEST_F(SessionTest, ASlowRestoreStopsLoadingAtTwelveSecondsAndStillSignsInLater) {
  storeValidTokens();
  profile->keys.key = "key-1";
  const auto slow = std::make_shared<fake::CallGate>();
  // The gate keeps the refresh call open on the server until the test opens it, so the restore can
  // be stopped at a known point without real waiting.
  server->state().script(kRefresh, {.hold = slow});
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  LogCapture log;
  auto done = startRestore();
  // Once the call has arrived, the restore is surely under way. Moving the clock before that could
  // miss the limit, because its timer might not be scheduled yet.
  ASSERT_TRUE(spinUntil([&] { return slow->held() == 1; }));
  profile->scheduler.advance(12'000);
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  EXPECT_EQ(slow->held(), 1);  // the refresh is still out when the limit ends the wait
  slow->open();
  EXPECT_TRUE(log.text().contains(
      QStringLiteral("[Auth] session restore timed out — staying optimistic (no logout): ")));
  // The gate is open by now, but the event loop has not run since, so the late answer cannot have
  // been applied. This is the state the limit leaves behind: authenticated, no longer loading and
  // still without a user.
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_FALSE(auth().state().isLoading);
  EXPECT_FALSE(auth().state().user);
  // The limit ends only the wait, not the refresh. Its answer is still taken up once the loop
  // runs, and fills in the user.
  ASSERT_TRUE(spinUntil([&] { return auth().state().user.has_value(); }));
  EXPECT_EQ(auth().state().user->id, QStringLiteral("user-7"));
  EXPECT_TRUE(auth().state().isAuthenticated);
}

// Start-up and the first resume both ask for a restore: the second must not
// bind the stored pair again and refresh with the token the first spends.
TEST_F(SessionTest, OneRestoreRunsAtATimeAndAnEstablishedSessionIsNotPrimedAgain) {
  storeValidTokens();
  profile->keys.key = "key-1";
  const auto slow = std::make_shared<fake::CallGate>();
  server->state().script(kRefresh, {.hold = slow});
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  auto first = startRestore();
  ASSERT_TRUE(spinUntil([&] { return slow->held() == 1; }));

  // While it runs: nothing to prime, and a second restore waits for the first.
  const std::optional<QString> bound = profile->client.refreshToken;
  EXPECT_FALSE(await(auth().primeOptimisticSession()));
  // A refused priming must leave the client's refresh token as it was, since the running restore
  // is already using it.
  EXPECT_EQ(profile->client.refreshToken, bound);
  auto second = startRestore();
  // Gives the second restore time to send a refresh of its own. The gate still holding one call,
  // with the second flag unset, shows that it waits for the first instead.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(slow->held(), 1);
  EXPECT_FALSE(*second);

  slow->open();
  ASSERT_TRUE(spinUntil([&] { return *first && *second; }));
  // Both restores complete from the single refresh: two requests, one call.
  EXPECT_EQ(server->state().callCount(kRefresh), 1);
  ASSERT_TRUE(auth().state().user);
  EXPECT_FALSE(auth().state().isLoading);
  const std::string stored = profile->store.entries.value(kAccessKey).toStdString();
  EXPECT_TRUE(server->state().acceptsAccessToken(stored));

  // Signed in: priming again would bind what the store holds over newer tokens.
  EXPECT_FALSE(await(auth().primeOptimisticSession()));
  EXPECT_TRUE(auth().state().user);
  EXPECT_EQ(server->state().callCount(kRefresh), 1);
}

TEST_F(SessionTest, AMissingIdentityKeyForcesOneReLoginOnly) {
  storeValidTokens();
  // Together these mean the account already has an identity that this device cannot use, so the
  // restore signs out into the key-locked state and not the plain signed-out one.
  profile->keys.serverHasIdentity = true;  // and no key on this device
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  LogCapture log;
  EXPECT_FALSE(await(auth().tryRestoreSession()));
  EXPECT_EQ(auth().state(), AuthState::signedOutKeyLocked());
  EXPECT_FALSE(profile->store.entries.contains(kAccessKey));
  EXPECT_FALSE(profile->client.accessToken);
  EXPECT_TRUE(log.text().contains(QStringLiteral("crypto-key=absent → forced re-login")));

  // The password sign-in after it still finds no key: no second forced sign-out.
  server->state().extension<fake::FakeAuthAccounts>().addAccount("grace@example.test", "pw");
  // The key state has not changed, so this sign-in meets the same condition again. Forcing a
  // sign-out each time would send the user round between signing in and being signed out.
  EXPECT_TRUE(await(auth().login(QStringLiteral("grace@example.test"), QStringLiteral("pw"))));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_TRUE(log.text().contains(QStringLiteral(
      "[Auth] requiresKeyUnlock persists after a re-login — deferring to the recovery screen")));

  // signOutForKeyUnlock allows the forced re-login again.
  await(auth().signOutForKeyUnlock());
  EXPECT_EQ(auth().state(), AuthState::signedOutKeyLocked());
}

TEST_F(SessionTest, AnUnavailableSecretStoreNeverSignsOutForTheKey) {
  storeValidTokens();
  // A store that cannot be read does not show that the key is missing, so its absence must not be
  // treated as a reason to sign out.
  profile->keys.storageUnavailable = true;
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  LogCapture log;
  EXPECT_TRUE(await(auth().tryRestoreSession()));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_TRUE(log.text().contains(QStringLiteral("Identity-key storage transiently unavailable")));
}

TEST_F(SessionTest, AKeyFoundOnTheSecondProbeKeepsTheSession) {
  storeValidTokens();
  // The first initialize finds no key and the second one does, so the decision to sign out has to
  // wait for the second probe.
  profile->keys.recoverAtInitialize = 2;
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  LogCapture log;
  EXPECT_TRUE(await(auth().tryRestoreSession()));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_TRUE(log.text().contains(QStringLiteral("re-probe recovered the identity key")));
  EXPECT_EQ(profile->keys.key, "recovered");
}

TEST_F(SessionTest, ARefreshRejectedMidSessionSignsOutAndKeepsTheCache) {
  storeValidTokens();
  profile->keys.key = "key-1";
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  ASSERT_TRUE(await(auth().tryRestoreSession()));
  // Both halves of the pair are made useless: the profile call is refused for its access token,
  // and the refresh that follows is rejected as well. With a valid refresh token the client would
  // simply recover.
  server->state().revokeAccessTokens();
  profile->client.refreshToken = QStringLiteral("spent");
  LogCapture log;
  EXPECT_FALSE(await(auth().updateProfile(QStringLiteral("grace"), std::nullopt)));
  // The sign-out may finish after updateProfile has returned, so it is waited for and not checked
  // at once.
  ASSERT_TRUE(spinUntil([&] { return !auth().state().isAuthenticated; }));
  EXPECT_FALSE(auth().state().user);
  EXPECT_FALSE(auth().state().accessToken);
  EXPECT_FALSE(profile->client.accessToken);
  EXPECT_TRUE(log.text().contains(QStringLiteral(
      "[TOKEN-DIAG] clearTokens: reason=onAuthFailure (mid-session refresh authRejected)")));
  EXPECT_FALSE(profile->store.entries.contains(kAccessKey));
  // Unlike a chosen sign-out, a rejected refresh keeps the last account, the cache and the keys.
  // Compare the logout test, where the entry is removed and both counters are 1.
  EXPECT_EQ(profile->store.entries.value(kLastAccount), QStringLiteral("user-7"));
  EXPECT_EQ(profile->cacheWipes, 0);
  EXPECT_EQ(profile->keys.clears, 0);
}

TEST_F(SessionTest, RefreshedPairsArePersistedOneAfterAnotherNewestLast) {
  // Holds the store's writes open, so the first pair stays unfinished while the second one and the
  // flush are started.
  profile->store.hold.emplace();
  // QCoro tasks start running when called, so both pairs are under way before either is awaited.
  auto first = profile->client.onTokensRefreshed(QStringLiteral("a1"), QStringLiteral("r1"));
  auto second = profile->client.onTokensRefreshed(QStringLiteral("a2"), QStringLiteral("r2"));
  bool flushed = false;
  spawn([](AuthNotifier& a, bool& done) -> QCoro::Task<> {
    co_await a.flushPendingPersistence();
    done = true;
  }(auth(), flushed));
  spinUntil([] { return false; }, 100);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(auth().state().accessToken, QStringLiteral("a1"));  // the second waits
  profile->store.hold->complete(true);
  await(first);
  await(second);
  ASSERT_TRUE(spinUntil([&] { return flushed; }));
  EXPECT_EQ(profile->store.entries.value(kAccessKey), QStringLiteral("a2"));
  EXPECT_EQ(profile->store.entries.value(kRefreshKey), QStringLiteral("r2"));
  // The final value alone would not show the order of the writes. If they could overtake each
  // other, the older pair might land last and be what the next start reads.
  EXPECT_LT(profile->store.writes.indexOf(kAccessKey + QStringLiteral("=a1")),
            profile->store.writes.indexOf(kAccessKey + QStringLiteral("=a2")));
  EXPECT_EQ(auth().state().accessToken, QStringLiteral("a2"));
}

// A pair the secret store refused is written again: by the retry on the
// notifier's scheduler, and by the exit drain's flush at the latest.
TEST_F(SessionTest, AFailedWriteOfARefreshedPairIsRetriedUntilItLands) {
  // A pair is two writes at once: each refused try takes two failures.
  profile->store.failWrites = 4;
  // The four failures cover two tries: this one takes the count from 4 to 2 and throws to the
  // caller, the retry after 250 ms takes it to 0, and the one 500 ms later lands.
  EXPECT_ANY_THROW(
      await(profile->client.onTokensRefreshed(QStringLiteral("a1"), QStringLiteral("r1"))));
  EXPECT_FALSE(profile->store.entries.contains(kAccessKey));
  ASSERT_EQ(profile->scheduler.nextDelay(), 250);
  profile->scheduler.advance(250);  // fails once more
  ASSERT_TRUE(spinUntil([&] { return profile->store.failWrites == 0; }));
  // The failure count reaches 0 before the failed retry has been handled, so the test also waits
  // until the next one is scheduled before reading its delay.
  ASSERT_TRUE(spinUntil([&] { return profile->scheduler.pendingCount() == 1; }));
  EXPECT_EQ(profile->scheduler.nextDelay(), 500);
  EXPECT_FALSE(profile->store.entries.contains(kAccessKey));
  profile->scheduler.advance(500);
  ASSERT_TRUE(spinUntil([&] { return profile->store.entries.contains(kAccessKey); }));
  EXPECT_EQ(profile->store.entries.value(kAccessKey), QStringLiteral("a1"));
  EXPECT_EQ(profile->store.entries.value(kRefreshKey), QStringLiteral("r1"));
  ASSERT_TRUE(spinUntil([&] { return profile->scheduler.pendingCount() == 0; }));

  // The flush does not answer before the refused pair has landed.
  profile->store.failWrites = 6;
  // Of the six failures this write uses two. The flush then meets two more refused tries and lands
  // the pair on its third.
  EXPECT_ANY_THROW(
      await(profile->client.onTokensRefreshed(QStringLiteral("a2"), QStringLiteral("r2"))));
  bool flushed = false;
  spawn([](AuthNotifier& a, bool& done) -> QCoro::Task<> {
    co_await a.flushPendingPersistence();
    done = true;
  }(auth(), flushed));
  // The fake clock is not moved here, so the flush has to try again by itself and cannot depend on
  // the scheduled retry.
  ASSERT_TRUE(spinUntil([&] { return flushed; }));
  EXPECT_EQ(profile->store.entries.value(kAccessKey), QStringLiteral("a2"));
  EXPECT_EQ(profile->store.entries.value(kRefreshKey), QStringLiteral("r2"));

  // A newer pair replaces a refused one: the older is never written after it.
  profile->store.failWrites = 2;
  EXPECT_ANY_THROW(
      await(profile->client.onTokensRefreshed(QStringLiteral("a3"), QStringLiteral("r3"))));
  await(profile->client.onTokensRefreshed(QStringLiteral("a4"), QStringLiteral("r4")));
  // Lets a retry left over from the refused a3 run now, when it could do harm: it must not write
  // the older pair over a4.
  profile->scheduler.advance(profile->scheduler.nextDelay());
  spinUntil([&] { return profile->scheduler.pendingCount() == 0; });
  EXPECT_EQ(profile->store.entries.value(kAccessKey), QStringLiteral("a4"));
  EXPECT_FALSE(profile->store.writes.contains(kAccessKey + QStringLiteral("=a3")));
}

TEST_F(SessionTest, TokenPersistenceCanBeSwitchedOffForTheUpdateHandOff) {
  EXPECT_TRUE(profile->client.onTokensRefreshed);
  EXPECT_TRUE(profile->client.onAuthFailure);
  EXPECT_EQ(profile->participants.session(), &auth());
  auth().disableTokenPersistence();
  EXPECT_FALSE(profile->client.onTokensRefreshed);
  auth().enableTokenPersistence();
  EXPECT_TRUE(profile->client.onTokensRefreshed);
  // The client and the participants outlive the notifier, so its destructor has to withdraw the
  // callback and the session pointer. Otherwise a later refresh would call into a destroyed
  // object.
  profile->notifier.reset();
  EXPECT_EQ(profile->participants.session(), nullptr);
  EXPECT_FALSE(profile->client.onTokensRefreshed);
}

// What the update hand-off relies on: a refresh still running when the flush
// starts has its new pair in the secret store before the flush answers; once
// persistence is switched off, later pairs stay in memory only.
TEST_F(SessionTest, TheFlushLandsARefreshInFlightBeforeTheHandOffSwitchesPersistenceOff) {
  storeValidTokens();
  // Priming is enough here: it gives the client a valid refresh token without running a restore,
  // so the refresh below is the only one under way.
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  const auto slow = std::make_shared<fake::CallGate>();
  server->state().script(kRefresh, {.hold = slow});
  profile->store.hold.emplace();
  auto refresh = profile->client.refreshAccessToken();
  ASSERT_TRUE(spinUntil([&] { return slow->held() == 1; }));

  bool flushed = false;
  QString storedWhenFlushed;
  spawn(
      [](AuthNotifier& a, MemorySecureStore& store, bool& done, QString& stored) -> QCoro::Task<> {
        co_await a.flushPendingPersistence();
        // Read in the same coroutine directly after the flush, so the value is what the store held
        // at that moment. A check made later by the test could also see a write that landed after
        // the flush had answered.
        stored = store.entries.value(QStringLiteral("auth_access_token"));
        done = true;
      }(auth(), profile->store, flushed, storedWhenFlushed));
  // The server answers only once the flush waits; the refreshed pair's write is then held.
  EXPECT_FALSE(flushed);
  slow->open();
  // A pending write means the server's answer has arrived and the pair has moved on to the store.
  // The flush therefore has to wait through both stages, the network call and then the write.
  ASSERT_TRUE(spinUntil([&] { return profile->tokens.hasPendingWrite(); }));
  spinUntil([] { return false; }, 100);
  EXPECT_FALSE(flushed);
  profile->store.hold->complete(true);
  profile->store.hold.reset();
  const api::RefreshResult result = await(refresh);
  ASSERT_EQ(result.outcome, api::RefreshOutcome::refreshed);
  ASSERT_TRUE(spinUntil([&] { return flushed; }));
  EXPECT_EQ(storedWhenFlushed, result.authResult->accessToken);
  EXPECT_EQ(profile->store.entries.value(kRefreshKey), result.authResult->refreshToken);

  auth().disableTokenPersistence();
  const api::RefreshResult later = await(profile->client.refreshAccessToken());
  ASSERT_EQ(later.outcome, api::RefreshOutcome::refreshed);
  await(auth().flushPendingPersistence());
  // The store keeps the first refreshed pair while the client already uses the later one, and the
  // flush in between finds nothing to write.
  EXPECT_EQ(profile->store.entries.value(kAccessKey), result.authResult->accessToken);
  EXPECT_EQ(profile->client.accessToken, later.authResult->accessToken);
  auth().enableTokenPersistence();
}

TEST_F(SessionTest, SignOutCleansUpLocallyWhateverTheServerSays) {
  storeValidTokens();
  profile->keys.key = "key-1";
  profile->store.entries.insert(QStringLiteral("auth_trusted_device_token"),
                                QStringLiteral("trusted-1"));
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  ASSERT_TRUE(await(auth().tryRestoreSession()));
  // The server's failure must not stop the local clean-up, otherwise signing out without a
  // connection would leave tokens and keys behind.
  server->state().script("/marlune.AuthService/Logout", {grpc::StatusCode::UNAVAILABLE, "", {}});
  await(auth().logout());
  EXPECT_EQ(auth().state(), AuthState::signedOut());
  EXPECT_FALSE(profile->client.accessToken);
  EXPECT_FALSE(profile->store.entries.contains(kAccessKey));
  EXPECT_FALSE(profile->store.entries.contains(kLastAccount));
  // This entry outlives the session, so sign-out has to remove its entries one by one and cannot
  // simply empty the store.
  EXPECT_TRUE(profile->store.entries.contains(QStringLiteral("auth_trusted_device_token")));
  EXPECT_EQ(profile->keys.clears, 1);
  EXPECT_EQ(profile->cacheWipes, 1);
  EXPECT_EQ(profile->scopeResets, 1);
}

TEST_F(SessionTest, TheOnboardingIsOfferedUntilDoneOrDismissedThreeTimes) {
  storeValidTokens();
  profile->keys.key = "key-1";
  ASSERT_TRUE(await(auth().primeOptimisticSession()));
  for (int dismissal = 0; dismissal < 3; ++dismissal) {
    // Each restore decides anew whether to offer the onboarding. With 0, 1 and 2 dismissals stored
    // it is offered; after the third, the restore below the loop leaves it off.
    ASSERT_TRUE(await(auth().tryRestoreSession()));
    EXPECT_TRUE(auth().state().isNewReg) << dismissal;
    await(auth().markOnboardingDismissed());
    EXPECT_FALSE(auth().state().isNewReg);
  }
  ASSERT_TRUE(await(auth().tryRestoreSession()));
  EXPECT_FALSE(auth().state().isNewReg);
  EXPECT_EQ(profile->settings.getInt(QStringLiteral("onboarding_dismiss_count_user-7")), 3);
  // Being done is stored apart from the dismissal count, and both names carry the user id, so
  // accounts on one device do not share them.
  await(auth().markOnboardingDone());
  EXPECT_TRUE(profile->settings.getBool(QStringLiteral("onboarding_done_user-7")));
}

}  // namespace
}  // namespace marlune
