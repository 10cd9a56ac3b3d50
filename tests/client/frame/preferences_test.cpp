/*
 * Runs the preference notifiers against a real settings file, since what matters is what survives
 * into a new ProviderContainer. A setter stores its key, and the state and the listeners see the
 * change only if that write succeeds. A container takes the stored values and falls back to a
 * default when a key is absent, of another type or out of range. The last test leaves storage out
 * and checks the rules by which NotificationSettings allows a notification.
 */
#include "core/providers/desktop/preference_providers.h"
#include "core/providers/desktop/theme_providers.h"
#include "core/storage/settings_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <functional>

namespace marlune {
namespace {

// The names are spelled out and not taken from the code under test: they are the format of stored
// profiles, and a renamed key would silently lose a user's choice.
const QStringList kNotificationKeys{"notif_enable",
                                    "notif_message_sounds",
                                    "notif_voice_sounds",
                                    "notif_friend_requests",
                                    "notif_mentions",
                                    "notif_dms",
                                    "notif_friend_online",
                                    "notif_friend_accepted",
                                    "notif_calls",
                                    "notif_updates",
                                    "notif_dnd"};
const QStringList kOtherKeys{"privacy_show_online",   "privacy_allow_friends",
                             "privacy_show_activity", "privacy_read_receipts",
                             "window_close_to_tray",  "theme_mode",
                             "accent_color",          "message_density"};

// Each test starts from a profile without any of the keys.
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // A throwaway store tells the path. remove() takes a file there and rmdir() an empty directory,
  // so the path is free whichever of the two a test left; the call that does not fit just returns
  // false.
  static void clear() {
    SettingsStore store;
    QFile::remove(store.filePath());
    QDir().rmdir(store.filePath());
  }
};

TEST_F(Preferences, AFreshProfileHasNoKeyAndEveryDefault) {
  state::ProviderContainer container;
  const NotificationSettings n = container.read(notificationSettingsProvider).state();
  EXPECT_EQ(n, NotificationSettings{});
  // Spelled out although the whole object was compared: if a default changed in the struct itself,
  // the comparison above would still pass.
  EXPECT_TRUE(n.enableNotifications && n.messageSounds && n.voiceJoinSounds &&
              n.friendRequestNotifications && n.mentionNotifications && n.dmNotifications &&
              n.friendOnlineNotifications && n.friendAcceptedNotifications && n.callNotifications &&
              n.updateNotifications);
  EXPECT_FALSE(n.dndMode);
  const PrivacySettings p = container.read(privacySettingsProvider).state();
  EXPECT_TRUE(p.showOnlineStatus && p.allowFriendRequests && p.showActivity && p.readReceipts);
  EXPECT_TRUE(container.read(windowSettingsProvider).state().closeToTray);
  EXPECT_EQ(container.read(themeModeProvider).state(), ThemeMode::system);
  EXPECT_EQ(container.read(accentColorProvider).state().rgba(), 0xFFF5B4BEU);
  EXPECT_EQ(container.read(densityProvider).state(), MessageDensity::comfortable);
  const SettingsStore& store = container.read(settingsStoreProvider);
  // Reading must not store the defaults, or a later change of a default would not reach profiles
  // that never chose a value.
  for (const QString& key : kNotificationKeys + kOtherKeys) {
    EXPECT_FALSE(store.contains(key)) << key.toStdString();
  }
}

TEST_F(Preferences, EverySetterWritesItsKeyAndANewContainerReadsItBack) {
  using Set = std::function<void(NotificationSettingsNotifier&, bool)>;
  // Each row ties a key to its setter and to the field it must change, both as member pointers, so
  // one loop body serves them all. A setter wired to the wrong key or field fails in its own row.
  const struct {
    const char* key;
    Set set;
    bool NotificationSettings::*field;
  } cases[] = {
      {"notif_enable", &NotificationSettingsNotifier::setEnableNotifications,
       &NotificationSettings::enableNotifications},
      {"notif_message_sounds", &NotificationSettingsNotifier::setMessageSounds,
       &NotificationSettings::messageSounds},
      {"notif_voice_sounds", &NotificationSettingsNotifier::setVoiceJoinSounds,
       &NotificationSettings::voiceJoinSounds},
      {"notif_friend_requests", &NotificationSettingsNotifier::setFriendRequestNotifications,
       &NotificationSettings::friendRequestNotifications},
      {"notif_mentions", &NotificationSettingsNotifier::setMentionNotifications,
       &NotificationSettings::mentionNotifications},
      {"notif_dms", &NotificationSettingsNotifier::setDmNotifications,
       &NotificationSettings::dmNotifications},
      {"notif_friend_online", &NotificationSettingsNotifier::setFriendOnlineNotifications,
       &NotificationSettings::friendOnlineNotifications},
      {"notif_friend_accepted", &NotificationSettingsNotifier::setFriendAcceptedNotifications,
       &NotificationSettings::friendAcceptedNotifications},
      {"notif_calls", &NotificationSettingsNotifier::setCallNotifications,
       &NotificationSettings::callNotifications},
      {"notif_updates", &NotificationSettingsNotifier::setUpdateNotifications,
       &NotificationSettings::updateNotifications},
      {"notif_dnd", &NotificationSettingsNotifier::setDndMode, &NotificationSettings::dndMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Without this, a key left by the row before would be loaded, and the state would not match
    // the expected one below.
    clear();
    // The opposite of the default, so that a lost write shows: true for notif_dnd, false for the
    // other rows. Writing the default would look the same as writing nothing.
    const bool flipped = !(NotificationSettings{}.*c.field);
    {
      // The block ends this container before the fresh one opens, so the value read there has to
      // come from storage.
      state::ProviderContainer container;
      auto& notifier = container.read(notificationSettingsProvider);
      int changes = 0;
      state::Subscription sub = notifier.listen([&](const auto&, const auto&) { ++changes; });
      c.set(notifier, flipped);
      EXPECT_EQ(changes, 1);
      NotificationSettings expected;
      expected.*c.field = flipped;
      EXPECT_EQ(notifier.state(), expected);  // only that field changed
      // The fallback is the opposite of the expected value, so a missing key fails here and does
      // not pass by luck.
      EXPECT_EQ(container.read(settingsStoreProvider).getBool(c.key, !flipped), flipped);
    }
    state::ProviderContainer fresh;
    EXPECT_EQ(fresh.read(notificationSettingsProvider).state().*c.field, flipped);
  }

  clear();
  {
    state::ProviderContainer container;
    auto& privacy = container.read(privacySettingsProvider);
    privacy.setShowOnlineStatus(false);
    privacy.setAllowFriendRequests(false);
    privacy.setShowActivity(false);
    privacy.setReadReceipts(false);
    container.read(windowSettingsProvider).setCloseToTray(false);
  }
  state::ProviderContainer fresh;
  EXPECT_EQ(fresh.read(privacySettingsProvider).state(),
            (PrivacySettings{false, false, false, false}));
  EXPECT_FALSE(fresh.read(windowSettingsProvider).state().closeToTray);
  const SettingsStore& store = fresh.read(settingsStoreProvider);
  // The state above cannot show under which names the values were stored, so the keys themselves
  // are checked.
  for (const char* key : {"privacy_show_online", "privacy_allow_friends", "privacy_show_activity",
                          "privacy_read_receipts", "window_close_to_tray"}) {
    EXPECT_TRUE(store.contains(key)) << key;
  }
}

TEST_F(Preferences, AFailedWriteThrowsAndKeepsTheOldState) {
  state::ProviderContainer container;
  auto& notifications = container.read(notificationSettingsProvider);
  auto& window = container.read(windowSettingsProvider);
  auto& theme = container.read(themeModeProvider);
  auto& accent = container.read(accentColorProvider);
  auto& density = container.read(densityProvider);
  // Done while writes still work, and before the listeners are added. It leaves a state unlike the
  // defaults, so a failed setter that fell back to the defaults would be noticed.
  notifications.setDndMode(true);
  int changes = 0;
  state::Subscription s1 = notifications.listen([&](const auto&, const auto&) { ++changes; });
  state::Subscription s2 = theme.listen([&](const auto&, const auto&) { ++changes; });

  // The settings file's directory gives way to a plain file: no write can
  // reach it (whoever runs the test). Put back at the end.
  const QString home = QFileInfo(container.read(settingsStoreProvider).filePath()).absolutePath();
  // The rename keeps the real directory and frees its name. A path below a plain file cannot be
  // opened at all, while removed permissions would not stop root.
  ASSERT_TRUE(QDir().rename(home, home + ".moved"));
  {
    QFile blocker(home);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // A scope guard also runs when the test is left early, and it runs before TearDown, whose
  // clear() needs the directory. The blocking file must go first, because rename() does not
  // replace an existing name.
  const auto putBack = qScopeGuard([&] {
    QFile::remove(home);
    QDir().rename(home + ".moved", home);
  });
  EXPECT_THROW(notifications.setDndMode(false), SettingsWriteError);
  EXPECT_THROW(notifications.setMentionNotifications(false), SettingsWriteError);
  EXPECT_THROW(window.setCloseToTray(false), SettingsWriteError);
  EXPECT_THROW(theme.setThemeMode(ThemeMode::light), SettingsWriteError);
  EXPECT_THROW(accent.setAccentColor(QColor(Qt::red)), SettingsWriteError);
  EXPECT_THROW(density.setDensity(MessageDensity::compact), SettingsWriteError);
  EXPECT_EQ(changes, 0);
  NotificationSettings expected;
  expected.dndMode = true;
  EXPECT_EQ(notifications.state(), expected);
  EXPECT_TRUE(window.state().closeToTray);
  EXPECT_EQ(theme.state(), ThemeMode::system);
  EXPECT_EQ(accent.state().rgba(), 0xFFF5B4BEU);
  EXPECT_EQ(density.state(), MessageDensity::comfortable);
}

TEST_F(Preferences, StoredIndicesOutOfRangeAreIgnoredAndAccentsKeepAllThirtyTwoBits) {
  // The defaults sit at different indices, 0 for the mode and 1 for the density, and that gives
  // the last row its use: 2^33 cut to 32 bits is 0, which would pass unseen as system but show up
  // as spacious.
  const struct {
    qint64 stored;
    ThemeMode mode;
    MessageDensity density;
  } cases[] = {
      {0, ThemeMode::system, MessageDensity::spacious},
      {1, ThemeMode::light, MessageDensity::comfortable},
      {2, ThemeMode::dark, MessageDensity::compact},
      {3, ThemeMode::system, MessageDensity::comfortable},
      {5, ThemeMode::system, MessageDensity::comfortable},
      {7, ThemeMode::system, MessageDensity::comfortable},
      {-1, ThemeMode::system, MessageDensity::comfortable},
      {qint64(1) << 33, ThemeMode::system, MessageDensity::comfortable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      // The store is gone before the container opens its own, so the container reads what was
      // written.
      SettingsStore store;
      store.setInt(ThemeModeNotifier::kKey, c.stored);
      store.setInt(DensityNotifier::kKey, c.stored);
    }
    state::ProviderContainer container;
    EXPECT_EQ(container.read(themeModeProvider).state(), c.mode);
    EXPECT_EQ(container.read(densityProvider).state(), c.density);
  }
  // A stored value of another type is the default too.
  SettingsStore().setString(DensityNotifier::kKey, QStringLiteral("compact"));
  EXPECT_EQ(state::ProviderContainer().read(densityProvider).state(), MessageDensity::comfortable);

  EXPECT_DOUBLE_EQ(DensityNotifier::spacingScale(MessageDensity::spacious), 1.35);
  EXPECT_DOUBLE_EQ(DensityNotifier::spacingScale(MessageDensity::comfortable), 1.0);
  EXPECT_DOUBLE_EQ(DensityNotifier::spacingScale(MessageDensity::compact), 0.65);

  // Partly and fully transparent accents are real choices: 0x00000000 must come back as stored and
  // not as the default.
  for (const QRgb argb : {QRgb(0xFF2196F3), QRgb(0x80FF0000), QRgb(0x00000000), QRgb(0xFFFFFFFF)}) {
    {
      state::ProviderContainer container;
      container.read(accentColorProvider).setAccentColor(QColor::fromRgba(argb));
      EXPECT_EQ(container.read(accentColorProvider).state().rgba(), argb);
      // QRgb is unsigned, so 0xFFFFFFFF is stored as 4294967295; through a signed 32-bit int it
      // would be -1.
      EXPECT_EQ(container.read(settingsStoreProvider).getInt(AccentColorNotifier::kKey),
                qint64(argb));  // above 2^31 stays positive
    }
    EXPECT_EQ(state::ProviderContainer().read(accentColorProvider).state().rgba(), argb);
  }
  {
    state::ProviderContainer container;
    container.read(themeModeProvider).setThemeMode(ThemeMode::dark);
    container.read(densityProvider).setDensity(MessageDensity::spacious);
  }
  state::ProviderContainer fresh;
  EXPECT_EQ(fresh.read(themeModeProvider).state(), ThemeMode::dark);
  EXPECT_EQ(fresh.read(densityProvider).state(), MessageDensity::spacious);
  EXPECT_EQ(fresh.read(effectiveThemeModeProvider).state(), ThemeMode::dark);
}

TEST(NotificationSwitches, EachKindNeedsDoNotDisturbOffNotificationsOnAndItsOwnSwitch) {
  const struct {
    NotificationKind kind;
    // nullptr marks a kind without a switch of its own: channel messages depend on the two general
    // switches alone.
    bool NotificationSettings::*own;
  } kinds[] = {
      {NotificationKind::channelMessage, nullptr},
      {NotificationKind::mention, &NotificationSettings::mentionNotifications},
      {NotificationKind::directMessage, &NotificationSettings::dmNotifications},
      {NotificationKind::friendRequest, &NotificationSettings::friendRequestNotifications},
      {NotificationKind::friendAccepted, &NotificationSettings::friendAcceptedNotifications},
      {NotificationKind::friendOnline, &NotificationSettings::friendOnlineNotifications},
      {NotificationKind::call, &NotificationSettings::callNotifications},
      {NotificationKind::update, &NotificationSettings::updateNotifications},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    NotificationSettings s;
    EXPECT_TRUE(s.allows(k.kind));
    s.dndMode = true;
    EXPECT_FALSE(s.allows(k.kind));
    // Back to the defaults, so that one switch at a time is responsible for the result.
    s = NotificationSettings{};
    s.enableNotifications = false;
    EXPECT_FALSE(s.allows(k.kind));
    s = NotificationSettings{};
    s.messageSounds = false;
    s.voiceJoinSounds = false;  // gate nothing
    EXPECT_TRUE(s.allows(k.kind));
    if (k.own != nullptr) {
      s.*k.own = false;
      EXPECT_FALSE(s.allows(k.kind));
      // Only its own kind is silenced.
      for (const auto& other : kinds) {
        if (other.kind != k.kind) {
          EXPECT_TRUE(s.allows(other.kind)) << static_cast<int>(other.kind);
        }
      }
    }
  }
}

}  // namespace
}  // namespace marlune
