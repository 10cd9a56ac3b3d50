// Notification levels against the fake server: the effective level, changes
// shown at once and undone only for their own id, and a failed fetch.
#include "server_content_test_support.h"

#include "fake_channel_store.h"
#include "features/servers/state/notification_preferences.h"

#include "marlune/emoji.pb.h"

#include <optional>

namespace marlune {
namespace {

using test::await;
using test::rpc;
using test::spinUntil;

// Checks how NotificationPreferencesNotifier loads, resolves and changes notification levels kept
// by the fake server. seed() writes levels to the store, refresh() brings them into the
// channelLevels and serverLevels maps of the state, and effective() works out the level from those
// maps. A setter changes its map at once, then sends the request, and takes its change back if the
// server refuses. The tests therefore look at the state both before and after they await a setter,
// and compare it with what the server stored.
std::string prefs(const char* method) {
  return rpc("NotificationPreferenceService", method);
}

// Fixture with access to both ends: seed() sets the server's levels and storedChannelLevel() reads
// them back, while the notifier's state shows the client's view.
class NotificationPreferencesTest : public test::ServerContentTest {
 protected:
  // Server s1 at mentions only, s2 at none; channel dm1 at none, c-inherit
  // fetched at inherit, c-all at all.
  void seed() {
    state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      // Clearing first makes the entries below the only ones, whatever the store held before.
      d.notificationLevels.Clear();
      const auto server = [&](const char* id, NotificationLevel level) {
        auto* s = d.notificationLevels.add_server_levels();
        s->set_server_id(id);
        s->set_level(level);
      };
      const auto channel = [&](const char* id, NotificationLevel level) {
        auto* c = d.notificationLevels.add_channel_levels();
        c->set_channel_id(id);
        c->set_level(level);
      };
      server("s1", NOTIFICATION_LEVEL_MENTIONS_ONLY);
      server("s2", NOTIFICATION_LEVEL_NONE);
      channel("dm1", NOTIFICATION_LEVEL_NONE);
      // An explicit inherit entry, to show that it resolves through the server just as a missing
      // entry does.
      channel("c-inherit", NOTIFICATION_LEVEL_INHERIT);
      channel("c-all", NOTIFICATION_LEVEL_ALL);
    });
  }
  // An empty result means the server has no entry for the channel, which is different from an
  // entry stored as inherit.
  std::optional<NotificationLevel> storedChannelLevel(const std::string& id) {
    return state().extension<fake::FakeChannelStore>().with(
        [&](fake::FakeChannelStore::Data& d) -> std::optional<NotificationLevel> {
          for (const auto& c : d.notificationLevels.channel_levels()) {
            if (c.channel_id() == id) return c.level();
          }
          return std::nullopt;
        });
  }
};

TEST_F(NotificationPreferencesTest, EffectiveLevelFollowsChannelThenServerThenNone) {
  seed();
  NotificationPreferencesNotifier notifier(*client);
  EXPECT_FALSE(notifier.state().loaded);
  await(notifier.refresh());
  ASSERT_TRUE(notifier.state().loaded);
  // A state that was never loaded, for the rows that need both maps empty.
  const NotificationPreferencesState empty;
  struct Case {
    const char* name;
    const NotificationPreferencesState* state;
    const char* channel;
    // Empty when the caller knows no server id; "s9" below is the other case, an id that has no
    // entry.
    std::optional<QString> server;
    bool isDm;
    NotificationLevel expected;
  };
  // Points into the notifier's own state, so the table may be used only while the notifier lives.
  const auto* fetched = &notifier.state();
  // The rows follow one order. A direct message gives all, even though dm1 is stored as none.
  // Otherwise the channel's own entry counts unless it is inherit, then the server's entry, and at
  // last none. So c-inherit gives mentions only under s1, none under s2 and none under the unknown
  // s9.
  const Case cases[] = {
      {"direct message with a none entry", fetched, "dm1", std::nullopt, true,
       NOTIFICATION_LEVEL_ALL},
      {"inherit under mentions only", fetched, "c-inherit", QString("s1"), false,
       NOTIFICATION_LEVEL_MENTIONS_ONLY},
      {"inherit under none", fetched, "c-inherit", QString("s2"), false, NOTIFICATION_LEVEL_NONE},
      {"inherit without a server entry", fetched, "c-inherit", QString("s9"), false,
       NOTIFICATION_LEVEL_NONE},
      {"own entry over the server's", fetched, "c-all", QString("s2"), false,
       NOTIFICATION_LEVEL_ALL},
      {"no entry, server entry", fetched, "other", QString("s1"), false,
       NOTIFICATION_LEVEL_MENTIONS_ONLY},
      {"no entry and no server id", fetched, "other", std::nullopt, false, NOTIFICATION_LEVEL_NONE},
      {"no entries at all", &empty, "c-all", QString("s1"), false, NOTIFICATION_LEVEL_NONE},
      {"no entries, direct message", &empty, "dm1", std::nullopt, true, NOTIFICATION_LEVEL_ALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.state->effective(c.channel, c.server, c.isDm), c.expected);
  }
}

TEST_F(NotificationPreferencesTest, InheritRemovesTheEntryAtOnceAndStillReachesTheServer) {
  seed();
  NotificationPreferencesNotifier notifier(*client);
  await(notifier.refresh());
  // Not awaited yet: the setter runs up to its first suspension, which is enough to change the
  // map.
  auto change = notifier.setChannelLevel("c-all", NOTIFICATION_LEVEL_INHERIT);
  // Shown before the server answers.
  EXPECT_FALSE(notifier.state().channelLevels.contains("c-all"));
  await(change);
  EXPECT_FALSE(notifier.state().channelLevels.contains("c-all"));
  const auto calls = state().calls(prefs("SetChannelNotificationLevel"));
  ASSERT_EQ(calls.size(), 1u);
  ::marlune::SetChannelNotificationLevelRequest sent;
  ASSERT_TRUE(sent.ParseFromString(calls[0].requestBytes));
  EXPECT_EQ(sent.channel_id(), "c-all");
  // Presence is checked apart from the value, because level() returns the default when the field
  // was not sent.
  EXPECT_TRUE(sent.has_level());
  EXPECT_EQ(sent.level(), NOTIFICATION_LEVEL_INHERIT);
  // The two sides differ on purpose: the client drops the entry, while the server keeps one that
  // says inherit.
  EXPECT_EQ(storedChannelLevel("c-all"), NOTIFICATION_LEVEL_INHERIT);
  // A server level goes the same way.
  await(notifier.setServerLevel("s3", NOTIFICATION_LEVEL_ALL));
  EXPECT_EQ(notifier.state().serverLevels.value("s3"), NOTIFICATION_LEVEL_ALL);
}

TEST_F(NotificationPreferencesTest, ARefusalUndoesOnlyItsOwnChange) {
  seed();
  NotificationPreferencesNotifier notifier(*client);
  await(notifier.refresh());
  // The first change waits at the server and is then refused; the second,
  // made meanwhile for another channel, is accepted.
  auto gate = std::make_shared<fake::CallGate>();
  fake::Scripted refusal;
  refusal.code = grpc::StatusCode::PERMISSION_DENIED;
  refusal.message = "not allowed";
  refusal.hold = gate;
  state().script(prefs("SetChannelNotificationLevel"), refusal);
  auto refused = notifier.setChannelLevel("c-all", NOTIFICATION_LEVEL_NONE);
  EXPECT_EQ(notifier.state().channelLevels.value("c-all"), NOTIFICATION_LEVEL_NONE);
  // The first change must have taken the scripted refusal before the second is sent, or the second
  // could be the one refused.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  await(notifier.setChannelLevel("c-new", NOTIFICATION_LEVEL_MENTIONS_ONLY));
  gate->open();
  // Caught by hand instead of with EXPECT_THROW, so that the status code can be checked as well.
  try {
    await(refused);
    ADD_FAILURE() << "the refusal must reach the caller";
  } catch (const api::GrpcError& e) {
    EXPECT_EQ(e.code(), static_cast<int>(grpc::StatusCode::PERMISSION_DENIED));
  }
  const auto& levels = notifier.state().channelLevels;
  // c-all goes back to the level it had before its change. Putting back the whole map from that
  // moment would have lost c-new, which was added meanwhile.
  EXPECT_EQ(levels.value("c-all"), NOTIFICATION_LEVEL_ALL);
  EXPECT_EQ(levels.value("c-new"), NOTIFICATION_LEVEL_MENTIONS_ONLY);
  EXPECT_EQ(storedChannelLevel("c-new"), NOTIFICATION_LEVEL_MENTIONS_ONLY);
  EXPECT_EQ(notifier.state().effective("c-new", QString("s2")), NOTIFICATION_LEVEL_MENTIONS_ONLY);

  // A refused change of an id without an entry removes it again.
  refuse(prefs("SetServerNotificationLevel"), "nope");
  // s7 had no level before, so undoing means removing the key and not writing some default level.
  EXPECT_THROW(await(notifier.setServerLevel("s7", NOTIFICATION_LEVEL_ALL)), api::GrpcError);
  EXPECT_FALSE(notifier.state().serverLevels.contains("s7"));
}

TEST_F(NotificationPreferencesTest, AFailedFirstFetchSetsLoadedAndWritesNothingToTheLogFile) {
  ::marlune::testing::LogCapture logFile;
  refuse(prefs("GetNotificationPreferences"), "preferences are down",
         grpc::StatusCode::UNAVAILABLE);
  NotificationPreferencesNotifier notifier(*client);
  // A failed fetch does not throw, unlike the refused setter further down, whose caller has to
  // handle the exception.
  await(notifier.refresh());
  // loaded means that the fetch has finished, not that it succeeded; the maps are simply empty.
  EXPECT_TRUE(notifier.state().loaded);
  EXPECT_TRUE(notifier.state().channelLevels.isEmpty());
  EXPECT_TRUE(notifier.state().serverLevels.isEmpty());
  EXPECT_EQ(notifier.state().effective("any", QString("s1")), NOTIFICATION_LEVEL_NONE);
  refuse(prefs("SetChannelNotificationLevel"), "refused");
  EXPECT_THROW(await(notifier.setChannelLevel("c1", NOTIFICATION_LEVEL_ALL)), api::GrpcError);
  // Looks for the server's message and also for the class name prefix, so a line that words the
  // failure differently but names its source is caught too.
  EXPECT_FALSE(logFile.text().contains("preferences are down"));
  EXPECT_FALSE(logFile.text().contains("NotificationPreferences"));
  EXPECT_FALSE(logFile.text().contains("refused"));
}

}  // namespace
}  // namespace marlune
