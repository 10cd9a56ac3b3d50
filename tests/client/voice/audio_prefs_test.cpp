/*
 * Checks audio settings that are stored per user in one settings file, and the notifier that
 * supplies the settings object for whoever is signed in. The fixture gives each test its own
 * temporary file and a user source that the test drives by hand. Values are read back both through
 * the preferences object and through the raw store keys, which end in the user id.
 */
#include "core/providers/voice/audio_prefs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace marlune::voice {
namespace {

// Plays the part of the signed-in user. The name can change while the id stays the same, which the
// notifier test relies on.
class Users : public state::Notifier<std::optional<models::User>> {
 public:
  void signIn(const QString& id, const QString& name = QStringLiteral("n")) {
    models::User user;
    user.id = id;
    user.username = name;
    setState(user);
  }
  void signOut() { setState(std::nullopt); }
};

class AudioPrefsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Declared after dir because its path comes from there. Members are destroyed in reverse, so the
  // store goes before the directory is removed.
  SettingsStore store{dir.filePath(QStringLiteral("settings.ini"))};
  Users users;
};

TEST_F(AudioPrefsTest, FreshAccountReadsTheDefaults) {
  const AudioPrefs prefs(QStringLiteral("u1"), store);
  EXPECT_EQ(prefs.getInputDevice(), std::nullopt);
  EXPECT_EQ(prefs.getOutputDevice(), std::nullopt);
  EXPECT_EQ(prefs.getNoiseEngine(), 1);
  EXPECT_TRUE(prefs.getAgcEnabled());
  EXPECT_TRUE(prefs.getAecEnabled());
  EXPECT_EQ(prefs.getActivationThreshold(), std::nullopt);
  EXPECT_FALSE(prefs.getPttEnabled());
  EXPECT_EQ(prefs.getPttKeyId(), std::nullopt);
  // Reading a default must not write it to the store.
  EXPECT_FALSE(store.contains(QStringLiteral("noise_engine_u1")));
}

TEST_F(AudioPrefsTest, ValuesAreKeptPerUser) {
  const AudioPrefs one(QStringLiteral("u1"), store);
  const AudioPrefs two(QStringLiteral("u2"), store);
  one.setInputDevice(QStringLiteral("mic-a"));
  one.setNoiseEngine(3);
  one.setAgcEnabled(false);
  one.setActivationThreshold(0.25);
  one.setPttEnabled(true);
  // The value needs more than 32 bits. Cut down to an int it would read back as 0x100.
  one.setPttKeyId(0x200000100LL);
  EXPECT_EQ(store.getString(QStringLiteral("voice_input_device_u1")), "mic-a");
  EXPECT_EQ(one.getInputDevice(), QStringLiteral("mic-a"));
  EXPECT_EQ(one.getNoiseEngine(), 3);
  EXPECT_FALSE(one.getAgcEnabled());
  EXPECT_EQ(one.getActivationThreshold(), 0.25);
  EXPECT_TRUE(one.getPttEnabled());
  EXPECT_EQ(one.getPttKeyId(), 0x200000100LL);
  EXPECT_EQ(two.getInputDevice(), std::nullopt);
  EXPECT_EQ(two.getNoiseEngine(), 1);
  EXPECT_TRUE(two.getAgcEnabled());
}

TEST_F(AudioPrefsTest, DefaultDeviceRemovesTheKeyAndEngineTwoReadsOne) {
  const AudioPrefs prefs(QStringLiteral("u1"), store);
  prefs.setOutputDevice(QStringLiteral("sink"));
  prefs.setOutputDevice(std::nullopt);
  EXPECT_FALSE(store.contains(QStringLiteral("voice_output_device_u1")));
  EXPECT_EQ(prefs.getOutputDevice(), std::nullopt);

  prefs.setNoiseEngine(2);
  EXPECT_EQ(prefs.getNoiseEngine(), 1);
  // The raw value is already 1, so engine 2 is replaced when it is written and not only when it is
  // read.
  EXPECT_EQ(store.getInt(QStringLiteral("noise_engine_u1")), 1);
  prefs.setNoiseEngine(0);
  // Zero is a real choice and must not be mistaken for an unset value, which reads as 1.
  EXPECT_EQ(prefs.getNoiseEngine(), 0);
}

TEST_F(AudioPrefsTest, NotifierFollowsTheSignedInIdOnly) {
  AudioPrefsNotifier notifier(users, store);
  EXPECT_EQ(notifier.state(), nullptr);
  int changes = 0;
  auto sub = notifier.listen([&](const auto&, const auto&) { ++changes; });

  users.signIn(QStringLiteral(""));
  EXPECT_EQ(notifier.state(), nullptr);
  users.signIn(QStringLiteral("u1"));
  ASSERT_NE(notifier.state(), nullptr);
  const auto* first = notifier.state().get();
  EXPECT_EQ(first->userId(), "u1");
  users.signIn(QStringLiteral("u1"), QStringLiteral("renamed"));
  // Same id, new name: the very same object must remain, so pointers are compared.
  EXPECT_EQ(notifier.state().get(), first);
  users.signIn(QStringLiteral("u2"));
  EXPECT_EQ(notifier.state()->userId(), "u2");
  users.signOut();
  EXPECT_EQ(notifier.state(), nullptr);
  // The three changes are u1, u2 and the sign-out. The empty id and the rename notify nobody.
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace marlune::voice
