// The channels state's message notifications through the client's own wiring:
// the notification switches of the preferences, and desktop notifications on
// a notification server on the test session's bus.

#include "channels_test_support.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/storage/settings_store.h"
#include "fake_notification_server.h"
#include "features/channels/state/channels_notifications.h"

#include <QDBusConnection>
#include <QDateTime>

namespace marlune {
namespace {

using namespace channels_testing;
using testing::busBarrier;
using testing::FakeNotificationServer;

models::ChatMessage notifiedMessage(const QString& id, const QString& channelId,
                                    const QString& content) {
  models::ChatMessage m;
  m.id = id;
  m.channelId = channelId;
  m.authorId = QStringLiteral("bob");
  m.authorName = QStringLiteral("Bob");
  m.content = content;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(1000);
  return m;
}

class ChannelsDesktopNotificationsTest : public ChannelsTest {
 protected:
  void disposeOwners() override {
    ChannelsTest::disposeOwners();
    desktop.reset();
    server.reset();
    preferences.reset();
  }
  std::unique_ptr<FakeNotificationServer> server;
  std::unique_ptr<NativeNotificationService> desktop;
  std::unique_ptr<state::ProviderContainer> preferences;
};

TEST_F(ChannelsDesktopNotificationsTest, MessagesReachTheDesktopAsTheSwitchesAllow) {
  server = std::make_unique<FakeNotificationServer>(QStringLiteral("channels-notifications"));
  ASSERT_TRUE(server->registered());
  desktop = std::make_unique<NativeNotificationService>(QDBusConnection::sessionBus());
  await(desktop->init([](const QString&) {}));
  ASSERT_TRUE(desktop->initialized());
  preferences = std::make_unique<state::ProviderContainer>();
  adjustServices = [this](ChannelsNotifier::Services& s) {
    bindMessageNotifications(s, *preferences, *desktop);
  };
  setChannels({wireChannel("t1", "text", "s1"), wireChannel("t2", "text", "s1"),
               wireChannel("d1", "dm", "", {"me", "bob"})});
  make();
  notifier->setCurrentUser(QStringLiteral("me"), QStringLiteral("alice"));
  load(QStringLiteral("s1"));
  load(std::nullopt);
  focused = false;
  auto& settings = preferences->read(notificationSettingsProvider);

  // A server channel's message, a direct message and a mention.
  notifier->handleMessage(notifiedMessage("m1", "t2", "hi"));
  notifier->handleMessage(notifiedMessage("m2", "d1", "psst"));
  notifier->handleMessage(notifiedMessage("m3", "t2", "hey @alice"));
  ASSERT_TRUE(spinUntil([this] { return server->shown.size() == 3; }));
  EXPECT_EQ(server->shown[0].summary, QStringLiteral("##t2"));
  EXPECT_EQ(server->shown[0].body, QStringLiteral("Bob: hi"));
  EXPECT_EQ(server->shown[1].summary, QStringLiteral("Message from Bob"));
  EXPECT_EQ(server->shown[1].body, QStringLiteral("psst"));
  EXPECT_EQ(server->shown[2].summary, QStringLiteral("Bob mentioned you"));
  EXPECT_EQ(server->shown[2].body, QStringLiteral("in ##t2: hey @alice"));

  // Mentions off: a mention stays silent, a direct message still shows.
  settings.setMentionNotifications(false);
  notifier->handleMessage(notifiedMessage("m4", "t2", "again @alice"));
  notifier->handleMessage(notifiedMessage("m5", "d1", "still here"));
  ASSERT_TRUE(spinUntil([this] { return server->shown.size() == 4; }));
  EXPECT_EQ(server->shown[3].body, QStringLiteral("still here"));

  // Do not disturb: nothing at all.
  settings.setDndMode(true);
  notifier->handleMessage(notifiedMessage("m6", "d1", "hello?"));
  notifier->handleMessage(notifiedMessage("m7", "t2", "anyone"));
  ASSERT_TRUE(busBarrier(server->bus()));
  EXPECT_EQ(server->shown.size(), 4U);

  preferences->read(settingsStoreProvider).remove(QStringLiteral("notif_mentions"));
  preferences->read(settingsStoreProvider).remove(QStringLiteral("notif_dnd"));
}

}  // namespace
}  // namespace marlune
