/*
 * Drives secret storage at two levels: a store wrapping a secret backend, and TokenStorage working
 * on top of a store. Some store tests use the real keychain under fresh entry names, while others
 * script a fake backend and check the exact sequence of backend calls. The token tests mostly run
 * on a store in memory whose gates hold writes back, so pending state can be observed midway.
 * Operations are coroutine tasks, and testing_support::run drives each to its result or rethrows
 * its error. Captured stderr is compared too, so rewording a diagnostic line can break these
 * tests.
 */
#include "core/storage/secure_store.h"
#include "core/storage/token_storage.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include <chrono>

namespace marlune {
namespace {

using testing_support::FakeSecretBackend;
using testing_support::Gate;
using testing_support::MemorySecureStore;
using testing_support::StderrCapture;

// Entry names unique to one test, so runs never see each other's entries.
QString uniqueKey(const char* base) {
  // For "test_entry" this gives "test_entry_" followed by a 36-character hyphenated UUID.
  return QString::fromLatin1(base) + QLatin1Char('_') +
         QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TEST(KeychainSecureStore, WrittenEntryReadsBackPresentAndEmptyOrMissingReadsAbsent) {
  MARLUNE_REQUIRE_KEYRING();
  PlainSecureStore store(makeKeychainBackend());
  const QString key = uniqueKey("test_entry");

  // A missing entry has to report absent, not unavailable, which is kept for backend faults.
  auto missing = testing_support::run(store.readWithStatus(key));
  EXPECT_EQ(missing.first, SecretReadStatus::absent);
  EXPECT_FALSE(missing.second.has_value());

  testing_support::run(store.write(key, QStringLiteral("s3cret value")));
  auto present = testing_support::run(store.readWithStatus(key));
  EXPECT_EQ(present.first, SecretReadStatus::present);
  EXPECT_EQ(present.second, QStringLiteral("s3cret value"));

  // Writing to an existing key replaces its value; the caller need not remove the entry first.
  testing_support::run(store.write(key, QStringLiteral("replaced")));
  EXPECT_EQ(testing_support::run(store.read(key)), QStringLiteral("replaced"));

  // An empty value reads back like a missing entry, so callers of this store cannot tell the two
  // apart.
  testing_support::run(store.write(key, QString()));
  auto empty = testing_support::run(store.readWithStatus(key));
  EXPECT_EQ(empty.first, SecretReadStatus::absent);
  EXPECT_FALSE(empty.second.has_value());

  testing_support::run(store.remove(key));
  EXPECT_FALSE(testing_support::run(store.read(key)).has_value());
  // Deleting a missing entry is no fault.
  testing_support::run(store.remove(key));
}

// Compares addresses, not contents: both calls must return a reference to the same object.
TEST(KeychainSecureStore, SharedInstanceIsOneObject) {
  EXPECT_EQ(&createSecureStorage(), &createSecureStorage());
}

TEST(KeychainSecureStore, TokenStorageRoundTripsThroughTheSecretService) {
  MARLUNE_REQUIRE_KEYRING();
  TokenStorage tokens(createSecureStorage());
  // TokenStorage uses fixed entry names, so uniqueKey cannot isolate this test. Clearing first
  // drops what an earlier run may have left, and clearing at the end leaves nothing for the next.
  testing_support::run(tokens.clearTokens());
  EXPECT_FALSE(testing_support::run(tokens.loadTokens()).has_value());
  testing_support::run(tokens.saveTokens(QStringLiteral("acc"), QStringLiteral("ref")));
  const auto loaded = testing_support::run(tokens.loadTokens());
  // Must be an ASSERT: going on with an empty optional would make the dereferences below undefined
  // behaviour.
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->accessToken, QStringLiteral("acc"));
  EXPECT_EQ(loaded->refreshToken, QStringLiteral("ref"));
  testing_support::run(tokens.clearTokens());
  EXPECT_FALSE(testing_support::run(tokens.loadTokens()).has_value());
}

TEST(SecretReadStatusText, NamesTheValue) {
  EXPECT_EQ(secretReadStatusText(SecretReadStatus::present), "SecretReadStatus.present");
  EXPECT_EQ(secretReadStatusText(SecretReadStatus::absent), "SecretReadStatus.absent");
  EXPECT_EQ(secretReadStatusText(SecretReadStatus::unavailable), "SecretReadStatus.unavailable");
}

// The number -25299 counts in any of the three fields, also inside a longer message, and the
// phrase "already exists" matches in any letter case. The neighbouring -25300 shows that a similar
// number is not enough.
TEST(IsDuplicateKeychainItem, MatchesDetailsMessageOrCode) {
  const struct {
    const char* code;
    const char* message;
    const char* details;
    bool duplicate;
  } cases[] = {
      {"1", "", "-25299", true},
      {"-25299", "", "", true},
      {"7", "The specified item ALREADY EXISTS in the keychain.", "", true},
      {"7", "Item -25299", "", true},
      {"7", "Could not store", "-25300", false},
      {"5", "No keychain service available", "", false},
  };
  for (const auto& c : cases) {
    const SecretStoreError e(QString::fromUtf8(c.code), QString::fromUtf8(c.message),
                             QString::fromUtf8(c.details));
    EXPECT_EQ(isDuplicateKeychainItem(e), c.duplicate) << c.code << " " << c.message;
  }
}

TEST(PlainSecureStore, DuplicateWriteIsRetriedOnceAfterADelete) {
  auto backend = std::make_unique<FakeSecretBackend>();
  // The raw pointer is taken before ownership moves into the store, and stays valid as long as the
  // store lives.
  FakeSecretBackend* fake = backend.get();
  // One queued error fails one write: the first attempt consumes it, and the retry finds the queue
  // empty and succeeds.
  fake->writeErrors.append(SecretStoreError("7", "item already exists"));
  PlainSecureStore store(std::move(backend));

  StderrCapture console;
  testing_support::run(store.write(QStringLiteral("k"), QStringLiteral("v")));
  const QString out = console.text();

  // The delete has to fall between the writes, since the stale entry is what blocks the first one.
  EXPECT_EQ(fake->calls, (QStringList{"write k", "delete k", "write k"}));
  EXPECT_EQ(fake->entries.value("k"), "v");
  EXPECT_TRUE(
      out.contains("[TOKEN-DIAG] plain.write(k) THREW PlatformException code=7 "
                   "message=item already exists details="));
  EXPECT_TRUE(
      out.contains("SecureStore: errSecDuplicateItem on k — clearing the stale item and "
                   "retrying the write"));
  EXPECT_FALSE(out.contains("v\n"));
}

TEST(PlainSecureStore, SecondDuplicateFailureReachesTheCaller) {
  auto backend = std::make_unique<FakeSecretBackend>();
  FakeSecretBackend* fake = backend.get();
  // Two queued errors fail both the first write and its retry. The call list then ends after three
  // entries, proving that the retry does not loop.
  fake->writeErrors.append(SecretStoreError("7", "item already exists"));
  fake->writeErrors.append(SecretStoreError("7", "item already exists"));
  PlainSecureStore store(std::move(backend));

  EXPECT_THROW(testing_support::run(store.write("k", "v")), SecretStoreError);
  EXPECT_EQ(fake->calls, (QStringList{"write k", "delete k", "write k"}));
}

TEST(PlainSecureStore, OtherWriteFaultIsRethrownWithoutRetry) {
  auto backend = std::make_unique<FakeSecretBackend>();
  FakeSecretBackend* fake = backend.get();
  // Neither code nor message marks a duplicate, so no delete may follow: an existing entry must
  // survive a write that was merely refused.
  fake->writeErrors.append(SecretStoreError("2", "access denied"));
  PlainSecureStore store(std::move(backend));

  EXPECT_THROW(testing_support::run(store.write("k", "v")), SecretStoreError);
  EXPECT_EQ(fake->calls, (QStringList{"write k"}));
}

TEST(PlainSecureStore, ReadLogsMissingEntriesAndFaultsAndStatusTurnsFaultsUnavailable) {
  auto backend = std::make_unique<FakeSecretBackend>();
  FakeSecretBackend* fake = backend.get();
  PlainSecureStore store(std::move(backend));

  {
    // The inner scope ends this capture before the next one starts.
    StderrCapture console;
    EXPECT_FALSE(testing_support::run(store.read("missing")).has_value());
    EXPECT_TRUE(console.text().contains("[TOKEN-DIAG] plain.read(missing) -> NULL"));
  }

  // Set once and used by both reads below: read passes the fault on as an exception, while
  // readWithStatus turns the same fault into a status without a value.
  fake->readError = SecretStoreError("5", "no backend", "dbus");
  StderrCapture console;
  EXPECT_THROW(testing_support::run(store.read("k")), SecretStoreError);
  const auto [status, value] = testing_support::run(store.readWithStatus("k"));
  EXPECT_EQ(status, SecretReadStatus::unavailable);
  EXPECT_FALSE(value.has_value());
  const QString out = console.text();
  EXPECT_TRUE(out.contains(
      "[TOKEN-DIAG] plain.read(k) THREW PlatformException code=5 message=no backend details=dbus"));
  EXPECT_TRUE(out.contains("SecureStore.readWithStatus(k) backend fault: "));
}

// --- TokenStorage over a store in memory ---

TEST(TokenStorage, LoadNeedsBothEntriesAndKeepsEmptyTexts) {
  // Declared before the TokenStorage that refers to it, so it is destroyed after it. Entries
  // changed directly here are seen by the next load.
  MemorySecureStore store;
  TokenStorage tokens(store);

  // Half a pair counts as no tokens at all, and the log says which half is missing.
  store.entries.insert("auth_access_token", "a");
  StderrCapture console;
  EXPECT_FALSE(testing_support::run(tokens.loadTokens()).has_value());
  EXPECT_TRUE(console.text().contains("[TOKEN-DIAG] loadTokens: access=present refresh=NULL"));

  // Presence decides, not content: two empty texts still make a pair.
  store.entries.insert("auth_access_token", "");
  store.entries.insert("auth_refresh_token", "");
  const auto pair = testing_support::run(tokens.loadTokens());
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->accessToken, "");
  EXPECT_EQ(pair->refreshToken, "");
}

TEST(TokenStorage, AccountIdAndTrustedDeviceEntries) {
  MemorySecureStore store;
  TokenStorage tokens(store);

  testing_support::run(tokens.saveLastAccountId("user-1"));
  EXPECT_EQ(testing_support::run(tokens.loadLastAccountId()), "user-1");
  testing_support::run(tokens.clearLastAccountId());
  EXPECT_FALSE(testing_support::run(tokens.loadLastAccountId()).has_value());

  testing_support::run(tokens.saveTrustedDeviceToken("tdt"));
  EXPECT_EQ(store.entries.value("auth_trusted_device_token"), "tdt");
  EXPECT_EQ(testing_support::run(tokens.loadTrustedDeviceToken()), "tdt");
  // Saving an empty token removes the entry instead of storing an empty text. That is why two
  // saves of this token leave one write and one remove in the lists below.
  testing_support::run(tokens.saveTrustedDeviceToken(""));
  EXPECT_FALSE(store.entries.contains("auth_trusted_device_token"));
  EXPECT_EQ(store.removes, (QStringList{"auth_last_account_id", "auth_trusted_device_token"}));
  EXPECT_EQ(store.writes, (QStringList{"auth_last_account_id", "auth_trusted_device_token"}));
}

TEST(TokenStorage, FlushWithNothingPendingYieldsOnce) {
  MemorySecureStore store;
  TokenStorage tokens(store);
  // A zero timer fires only when the event loop turns, so this flag proves that flush yields even
  // with nothing to wait for.
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  StderrCapture console;
  testing_support::run(tokens.flushPendingWrites());
  const QString out = console.text();
  EXPECT_TRUE(timerRan);
  EXPECT_TRUE(out.contains("[TOKEN-DIAG] flushPendingWrites: pending=false"));
  EXPECT_TRUE(out.contains("[TOKEN-DIAG] flushPendingWrites: drained"));
}

TEST(TokenStorage, PendingWriteIsHeldUntilItLandsAndFlushWaitsForIt) {
  MemorySecureStore store;
  Gate gate;
  store.gate = &gate;
  TokenStorage tokens(store);

  StderrCapture console;
  // The task starts running at the call, before anyone awaits it, so the pending write is visible
  // on the next line.
  auto save = tokens.saveTokens("acc", "ref");
  EXPECT_TRUE(tokens.hasPendingWrite());
  bool flushed = false;
  // Named, so the captures outlive the coroutine.
  auto flushBody = [&]() -> QCoro::Task<> {
    auto f = tokens.flushPendingWrites();
    co_await std::move(f);
    flushed = true;
  };
  auto flush = flushBody();
  // Gives the flush a chance to finish too early; with the gate shut it must still be waiting and
  // nothing may be stored.
  QCoreApplication::processEvents();
  EXPECT_FALSE(flushed);
  EXPECT_TRUE(store.entries.isEmpty());

  gate.open();
  testing_support::run(std::move(save));
  testing_support::run(std::move(flush));
  EXPECT_TRUE(flushed);
  EXPECT_FALSE(tokens.hasPendingWrite());
  EXPECT_EQ(store.entries.value("auth_access_token"), "acc");
  EXPECT_EQ(store.entries.value("auth_refresh_token"), "ref");
  const QString out = console.text();
  EXPECT_TRUE(out.contains("[TOKEN-DIAG] saveTokens: write START"));
  EXPECT_TRUE(out.contains("[TOKEN-DIAG] saveTokens: write LANDED"));
  EXPECT_TRUE(out.contains("[TOKEN-DIAG] flushPendingWrites: pending=true"));
  // Diagnostics name keys and outcomes, never values.
  EXPECT_FALSE(out.contains("acc")) << out.toStdString();
  // Searched with a newline because "refresh" also contains "ref". The check for "acc" has no such
  // limit, so the word "access" in these log lines would fail it.
  EXPECT_FALSE(out.contains("ref\n"));
}

TEST(TokenStorage, FailedSaveFailsItsOperationAndTheFlushAndClearsThePendingWrite) {
  MemorySecureStore store;
  // Applies to every write from here on, so both saves in this test fail.
  store.failWrites = true;
  TokenStorage tokens(store);

  StderrCapture console;
  auto save = tokens.saveTokens("acc", "ref");
  EXPECT_THROW(testing_support::run(std::move(save)), std::runtime_error);
  EXPECT_FALSE(tokens.hasPendingWrite());
  EXPECT_FALSE(console.text().contains("write LANDED"));

  // Holds the second save back so that a write is still pending for the flush to wait on.
  Gate gate;
  store.gate = &gate;
  auto second = tokens.saveTokens("acc", "ref");
  gate.open();
  // One failed write is reported twice: to whoever flushes and to whoever holds the save's own
  // task.
  EXPECT_THROW(testing_support::run(tokens.flushPendingWrites()), std::runtime_error);
  EXPECT_THROW(testing_support::run(std::move(second)), std::runtime_error);
}

TEST(TokenStorage, NewerSaveTakesOverThePendingWrite) {
  MemorySecureStore store;
  Gate first;
  store.gate = &first;
  TokenStorage tokens(store);
  auto older = tokens.saveTokens("a1", "r1");
  Gate second;
  // The older save is already held by the first gate, so switching gates here lets the two saves
  // be finished separately and in a chosen order.
  store.gate = &second;
  auto newer = tokens.saveTokens("a2", "r2");

  first.open();
  testing_support::run(std::move(older));
  // The older write finishing does not clear the newer one.
  EXPECT_TRUE(tokens.hasPendingWrite());
  second.open();
  // Waits for the newer save, which clears the pending state before its own task is awaited below.
  testing_support::run(tokens.flushPendingWrites());
  EXPECT_FALSE(tokens.hasPendingWrite());
  testing_support::run(std::move(newer));
  EXPECT_EQ(store.entries.value("auth_access_token"), "a2");
}

}  // namespace
}  // namespace marlune
