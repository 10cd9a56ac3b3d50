/*
 * Tests the record of the last voice session: how it is stored as JSON under a single settings
 * key, how strictly it is read back, how long it counts as recent, and when it is refreshed or
 * forgotten. Most tests build a notifier over the fixture's store with a clock they set by hand. A
 * second notifier over the same store plays the part of a restart. The refresher tests add a fake
 * scheduler, and the last test runs the account reset on a whole provider container.
 */
#include "core/providers/voice/last_voice_session.h"
#include "core/storage/settings_store.h"
#include "features/auth/services/account_scope.h"
#include "features/voice/state/voice_providers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace marlune::voice {
namespace {

const QString kKey = QStringLiteral("last_voice_session");

class LastVoiceSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<LastVoiceSessionNotifier> make() {
    // The clock captures the fixture and reads now when called, so changing now affects notifiers
    // that already exist.
    return std::make_unique<LastVoiceSessionNotifier>(store, [this] { return now; });
  }
  QTemporaryDir dir;
  SettingsStore store{dir.filePath(QStringLiteral("settings.ini"))};
  std::int64_t now = 1'700'000'000'000;
};

TEST_F(LastVoiceSessionTest, StoredInKeyOrderAndReadBack) {
  auto last = make();
  last->setActive(LastVoiceSessionKind::call, QStringLiteral("dm-1"), QStringLiteral("Ann"));
  // The record is compared as text, so the order of its members is part of what is checked.
  EXPECT_EQ(store.getString(kKey),
            R"({"kind":"call","channelId":"dm-1","channelName":"Ann","isStage":false,)"
            R"("tsMillis":1700000000000})");
  now += 5;
  // touch() has to write to the store as well as to memory, since the new notifier below must see
  // the stamp that ends in 005.
  last->touch();
  auto again = make();
  ASSERT_TRUE(again->state());
  EXPECT_EQ(again->state()->kind, LastVoiceSessionKind::call);
  EXPECT_EQ(again->state()->tsMillis, 1'700'000'000'005);
  again->clear();
  EXPECT_FALSE(store.contains(kKey));
  // Without a record, touch and clear change nothing.
  again->touch();
  EXPECT_FALSE(store.contains(kKey));
}

TEST_F(LastVoiceSessionTest, ReadingChecksEveryField) {
  const struct {
    const char* json;
    bool reads;
    bool stage;
  } cases[] = {
      {R"({"kind":"channel","channelId":"c","channelName":"n","isStage":true,"tsMillis":1})", true,
       true},
      {R"({"kind":"channel","channelId":"c","channelName":"n","isStage":"true","tsMillis":1})",
       true, false},
      {R"({"kind":"channel","channelId":"c","channelName":"n","tsMillis":1})", true, false},
      {R"({"kind":"channel","channelId":"","channelName":"n","tsMillis":1})", false, false},
      {R"({"kind":"stage","channelId":"c","channelName":"n","tsMillis":1})", false, false},
      {R"({"kind":"call","channelId":"c","channelName":3,"tsMillis":1})", false, false},
      {R"({"kind":"call","channelId":"c","channelName":"n","tsMillis":1.5})", false, false},
      {R"({"kind":"call","channelId":"c","channelName":"n"})", false, false},
      {R"([1,2])", false, false},
  };
  for (const auto& c : cases) {
    const auto read = LastVoiceSession::fromJson(QString::fromUtf8(c.json));
    EXPECT_EQ(read.has_value(), c.reads) << c.json;
    if (read) {
      EXPECT_EQ(read->isStage, c.stage) << c.json;
    }
  }
}

TEST_F(LastVoiceSessionTest, LoadForgetsAnUnreadableRecordAndKeepsAMisshapenOne) {
  store.setString(kKey, QStringLiteral("{not json"));
  // Text that is not JSON is deleted while loading. Valid JSON of the wrong shape gives no state
  // either, but its key stays in the store, as the second half checks.
  EXPECT_FALSE(make()->state());
  EXPECT_FALSE(store.contains(kKey));
  store.setString(kKey, QStringLiteral(R"({"kind":"stage"})"));
  EXPECT_FALSE(make()->state());
  EXPECT_TRUE(store.contains(kKey));
}

TEST_F(LastVoiceSessionTest, RecentForThirtyMinutesInclusive) {
  auto last = make();
  last->setActive(LastVoiceSessionKind::channel, QStringLiteral("c"), QStringLiteral("General"),
                  true);
  // An age of exactly kRecentMs still counts as recent, and one millisecond more does not.
  now += LastVoiceSession::kRecentMs;
  ASSERT_TRUE(last->recentSession());
  EXPECT_TRUE(last->recentSession()->isStage);
  now += 1;
  EXPECT_FALSE(last->recentSession());
  // An old session is only withheld by recentSession(); the record itself remains.
  EXPECT_TRUE(last->state());
}

TEST_F(LastVoiceSessionTest, RefresherTouchesWhileConnected) {
  FakeScheduler clock;
  auto last = make();
  last->setActive(LastVoiceSessionKind::channel, QStringLiteral("c"), QStringLiteral("General"));
  VoiceSessionRefresherNotifier refresher(*last, clock);
  now += 10;
  // Connecting touches the record at once, without waiting for the first timer.
  refresher.setConnected(true);
  EXPECT_EQ(last->state()->tsMillis, now);
  // Two clocks are in play: now supplies the stamps and the scheduler fires the timers, so both
  // must be moved. At 59,999 ms the old stamp still stands, and the next millisecond brings the
  // touch.
  now += 60'000;
  clock.advance(59'999);
  EXPECT_EQ(last->state()->tsMillis, now - 60'000);
  clock.advance(1);
  EXPECT_EQ(last->state()->tsMillis, now);
  // Connected again while running: no extra touch.
  refresher.setConnected(true);
  const auto stamp = last->state()->tsMillis;
  now += 5;
  refresher.setConnected(true);
  EXPECT_EQ(last->state()->tsMillis, stamp);
  refresher.setConnected(false);
  // Two full periods pass after the disconnect without a touch, and no timer may be left pending.
  now += 120'000;
  clock.advance(120'000);
  EXPECT_EQ(last->state()->tsMillis, stamp);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

// The record is one key for the machine: signing out, or another account
// signing in, forgets it so that the next account is not offered it.
TEST(LastVoiceSessionScope, TheAccountScopedResetForgetsIt) {
  state::ProviderContainer container;
  auto& last = container.read(lastVoiceSessionProvider);
  last.setActive(LastVoiceSessionKind::channel, QStringLiteral("c-prev"), QStringLiteral("Old"));
  ASSERT_TRUE(container.read(settingsStoreProvider).contains(kKey));
  resetAccountScopedState(container);
  // Read from the container again, so the check holds whether the reset empties the notifier or
  // replaces it.
  EXPECT_FALSE(container.read(lastVoiceSessionProvider).state());
  EXPECT_FALSE(container.read(settingsStoreProvider).contains(kKey));
}

}  // namespace
}  // namespace marlune::voice
