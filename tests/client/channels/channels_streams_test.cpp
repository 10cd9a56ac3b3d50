// The channel-event and presence streams of the channels state: each event
// type, the stream's reconnect, and voice occupants moved by presence.

#include "channels_test_support.h"

#include "core/async/task.h"

#include <vector>

namespace marlune {
namespace {

using namespace channels_testing;

const std::string kChannelEvents = "/marlune.ChannelService/StreamChannelEvents";

models::ChannelEvent eventOf(models::ChannelEventType type,
                             std::optional<models::ChannelInfo> channel = std::nullopt,
                             const QString& channelId = {}) {
  models::ChannelEvent e;
  e.type = type;
  e.channel = std::move(channel);
  e.channelId = channelId;
  return e;
}

class ChannelsStreamsTest : public ChannelsTest {
 protected:
  // Signed-in notifier with s1 = [t1, v1], s2 = [t2] and one direct message.
  void seed() {
    setChannels({wireChannel("t1", "text", "s1"), wireChannel("v1", "voice", "s1", {"bob"}),
                 wireChannel("t2", "text", "s2"), wireChannel("d1", "dm", "", {"me", "bob"})});
    make();
    load(QStringLiteral("s1"));
    load(QStringLiteral("s2"));
    load(std::nullopt);
  }
  QStringList serverList(const char* id) {
    return idsOf(now().channelsFor(QString::fromLatin1(id)));
  }
};

TEST_F(ChannelsStreamsTest, EveryChannelEventTypeChangesTheListsAsItSays) {
  seed();
  using T = models::ChannelEventType;
  testing::LogCapture logs;

  // created: a duplicate, one without a channel, a stray one without a server, a direct message.
  notifier->handleChannelEvent(eventOf(T::created, channel("t1", "text", QStringLiteral("s1"))));
  notifier->handleChannelEvent(eventOf(T::created));
  notifier->handleChannelEvent(eventOf(T::created, channel("stray", "text")));
  notifier->handleChannelEvent(
      eventOf(T::created, channel("d2", "dm", std::nullopt, {"me", "carol"})));
  notifier->handleChannelEvent(eventOf(T::created, channel("t3", "text", QStringLiteral("s1"))));
  EXPECT_EQ(serverList("s1"), (QStringList{"t1", "v1", "t3"}));
  EXPECT_EQ(idsOf(now().dmChannels), (QStringList{"d1", "d2"}));
  EXPECT_TRUE(notifier->locallyAddedDms().contains(QStringLiteral("d2")));
  EXPECT_TRUE(idsOf(cache.cachedDmChannels().channels).contains(QStringLiteral("d2")));
  const QString text = logs.text();
  EXPECT_TRUE(
      text.contains(QStringLiteral("Channel already exists in state, skipping duplicate: t1")));
  EXPECT_TRUE(text.contains(QStringLiteral("Dropping non-DM channel without serverId: id=stray")));
  EXPECT_TRUE(text.contains(QStringLiteral("Added channel: #stray (text)")));

  // renamed / updated / moved: in place, or to the end of another server's list.
  auto renamed = channel("t1", "text", QStringLiteral("s1"));
  renamed.name = QStringLiteral("general");
  notifier->handleChannelEvent(eventOf(T::renamed, renamed));
  EXPECT_EQ(now().channelById(QStringLiteral("t1"))->name, QStringLiteral("general"));
  notifier->handleChannelEvent(eventOf(T::updated, channel("t1", "text", QStringLiteral("s2"))));
  EXPECT_EQ(serverList("s1"), (QStringList{"v1", "t3"}));
  EXPECT_EQ(serverList("s2"), (QStringList{"t2", "t1"}));
  notifier->handleChannelEvent(eventOf(T::channelMoved, channel("nowhere", "text")));
  notifier->handleChannelEvent(eventOf(T::updated));
  EXPECT_EQ(serverList("s2"), (QStringList{"t2", "t1"}));

  // deleted: the selected channel takes its selection and counts along.
  notifier->selectChannel(QStringLiteral("d1"));
  cache.upsertCachedDmChannel(channel("ghost", "dm"), std::nullopt);
  notifier->handleChannelEvent(eventOf(T::deleted, std::nullopt, QStringLiteral("ghost")));
  EXPECT_FALSE(idsOf(cache.cachedDmChannels().channels).contains(QStringLiteral("ghost")));
  EXPECT_EQ(now().selectedChannelIdText(), QStringLiteral("d1"));
  notifier->handleChannelEvent(eventOf(T::deleted, std::nullopt, QStringLiteral("d1")));
  EXPECT_FALSE(now().hasSelection());
  EXPECT_EQ(idsOf(now().dmChannels), QStringList{"d2"});

  // category events go to the categories state.
  for (auto t : {T::categoryCreated, T::categoryUpdated, T::categoryDeleted}) {
    notifier->handleChannelEvent(eventOf(t));
  }
  EXPECT_EQ(categoryEvents, (QList<T>{T::categoryCreated, T::categoryUpdated, T::categoryDeleted}));
}

TEST_F(ChannelsStreamsTest, TheEventStreamDeliversAndReopensOnceAfterItEnds) {
  setChannels({wireChannel("t1", "text", "s1")});
  make(true);
  ASSERT_TRUE(notifier->eventStreamOpen());
  scheduler.advance(0);  // the build's first load
  load(QStringLiteral("s1"));
  ASSERT_TRUE(spinUntil([&] { return state().stream(kChannelEvents).openCount() == 1; }));
  ::marlune::ChannelEvent wire;
  wire.set_event_type(::marlune::CHANNEL_EVENT_TYPE_CREATED);
  *wire.mutable_channel() = wireChannel("t9", "text", "s1");
  state().stream(kChannelEvents).push(wire.SerializeAsString());
  ASSERT_TRUE(spinUntil([&] { return now().channelById(QStringLiteral("t9")).has_value(); }));

  // A failure ends the call once: one reconnect, and the stream opens again.
  state().stream(kChannelEvents).finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  ASSERT_TRUE(spinUntil([&] { return scheduler.nextDelay() > 0; }));
  settle();
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  const int opens = state().callCount(kChannelEvents);
  scheduler.advance(scheduler.nextDelay());
  ASSERT_TRUE(waitForCalls(kChannelEvents, opens + 1));
  settle();
  EXPECT_EQ(state().callCount(kChannelEvents), opens + 1);
}

TEST_F(ChannelsStreamsTest, PresenceMovesVoiceOccupantsAndLeavesConversationsAlone) {
  seed();
  ASSERT_EQ(presenceSubscriptions, 0);  // built signed out: no streams
  signedIn = true;
  notifier->rebuild();
  load(QStringLiteral("s1"));
  load(std::nullopt);
  ASSERT_TRUE(presenceListener);
  using P = models::PresenceUpdateType;
  const auto update = [&](P type, const QString& user, std::optional<QString> channelId) {
    models::PresenceUpdate u;
    u.type = type;
    u.userId = user;
    u.channelId = std::move(channelId);
    presenceListener(u);
  };
  const auto members = [&](const char* id) {
    return now().channelById(QString::fromLatin1(id))->members;
  };
  voiceChannel = QStringLiteral("v1");
  update(P::joined, QStringLiteral("bob"), QStringLiteral("v1"));  // already there
  EXPECT_EQ(members("v1"), QStringList{"bob"});
  update(P::joined, QStringLiteral("carol"), QStringLiteral("v1"));
  EXPECT_EQ(members("v1"), (QStringList{"bob", "carol"}));
  update(P::joined, QStringLiteral("carol"), std::nullopt);
  update(P::joined, QStringLiteral("carol"), QStringLiteral("unknown"));

  // updated: out of every voice channel and appended to the named one; the
  // direct message keeps bob as its participant.
  update(P::updated, QStringLiteral("bob"), QStringLiteral("t1"));
  EXPECT_EQ(members("v1"), QStringList{"carol"});
  EXPECT_EQ(members("t1"), QStringList{"bob"});
  EXPECT_EQ(members("d1"), (QStringList{"me", "bob"}));
  update(P::updated, QStringLiteral("carol"), std::nullopt);
  EXPECT_EQ(members("v1"), QStringList{"carol"});

  // left: the voice session's own channel also loses the participant.
  update(P::left, QStringLiteral("bob"), QStringLiteral("t1"));
  EXPECT_TRUE(removedParticipants.isEmpty());
  update(P::left, QStringLiteral("carol"), QStringLiteral("v1"));
  EXPECT_TRUE(members("v1").isEmpty());
  EXPECT_EQ(removedParticipants, QStringList{"carol"});
  update(P::identityUpdated, QStringLiteral("carol"), QStringLiteral("v1"));
  EXPECT_TRUE(members("v1").isEmpty());
}

TEST_F(ChannelsStreamsTest, SignedOutAFocusGainOpensNoStream) {
  make();
  signedIn = false;
  await(notifier->resync());
  settle();
  EXPECT_FALSE(notifier->eventStreamOpen());
  EXPECT_EQ(presenceSubscriptions, 0);
  EXPECT_EQ(state().callCount(kChannelEvents), 0);
  // Signed in, resync opens them.
  signedIn = true;
  await(notifier->resync());
  EXPECT_TRUE(notifier->eventStreamOpen());
  EXPECT_EQ(presenceSubscriptions, 1);
}

}  // namespace
}  // namespace marlune
