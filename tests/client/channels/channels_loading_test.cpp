// The channels state against the fake server over TLS: server and direct-
// message loads with the cache, refusals and retries, voice occupancy, the
// first text channel, direct-message names, prefetch and resync.

#include "channels_test_support.h"

#include "core/async/task.h"

#include <vector>

namespace marlune {
namespace {

using namespace channels_testing;

class ChannelsLoadingTest : public ChannelsTest {};

TEST_F(ChannelsLoadingTest, ServerAndDirectMessageLoadsPutEachChannelInItsList) {
  setChannels({wireChannel("t1", "text", "s1"), wireChannel("stray-dm", "dm", "s1", {"me", "bob"}),
               wireChannel("v1", "voice", "s1"), wireChannel("d1", "dm", "", {"me", "bob"}),
               wireChannel("t2", "text", "s2")});
  struct Case {
    const char* name;
    std::optional<QString> serverId;
    QStringList serverList;  // of s1 after the load
    QStringList dms;
    std::string requested;  // the request's server id, "" when unset
  };
  const std::vector<Case> cases = {
      {"no id", std::nullopt, {}, {"stray-dm", "d1"}, ""},
      {"empty id", QString(), {}, {"stray-dm", "d1"}, ""},
      {"a server, its dm entry left out", QStringLiteral("s1"), {"t1", "v1"}, {}, "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state().clearCalls();
    cache.replaceCachedDmChannels({}, {});
    make();
    load(c.serverId);
    EXPECT_EQ(idsOf(now().channelsFor(QStringLiteral("s1"))), c.serverList);
    EXPECT_EQ(idsOf(now().dmChannels), c.dms);
    EXPECT_FALSE(now().isLoading);
    ASSERT_EQ(listedServers().size(), 1u);
    EXPECT_EQ(listedServers()[0], c.requested);
  }
  // The server's list reached the cache without the dm entry.
  EXPECT_EQ(idsOf(cache.cachedServerChannels(QStringLiteral("s1"))), (QStringList{"t1", "v1"}));
}

TEST_F(ChannelsLoadingTest, ALoadShowsTheCacheFirstAndRaisesLoadingOnlyWithNothingToShow) {
  setChannels({wireChannel("t1", "text", "s1")});
  cache.replaceCachedServerChannels(QStringLiteral("s1"),
                                    {channel("cached", "text", QStringLiteral("s1"))});
  make();
  std::vector<std::pair<QStringList, bool>> seen;
  auto watch = notifier->listen([&](const ChannelsState&, const ChannelsState& next) {
    seen.emplace_back(idsOf(next.channelsFor(QStringLiteral("s1"))), next.isLoading);
  });
  load(QStringLiteral("s1"));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, QStringList{"cached"});
  EXPECT_FALSE(seen[1].second);
  EXPECT_EQ(idsOf(now().channelsFor(QStringLiteral("s1"))), QStringList{"t1"});

  // Known channels: no cache read matters and the flag never rises.
  seen.clear();
  cache.replaceCachedServerChannels(QStringLiteral("s1"), {});
  load(QStringLiteral("s1"));
  for (const auto& [ids, loading] : seen) EXPECT_FALSE(loading);

  // Nothing known anywhere: loading until the answer.
  seen.clear();
  load(QStringLiteral("s3"));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().second);
  EXPECT_FALSE(now().isLoading);
}

TEST_F(ChannelsLoadingTest, RefusalsSetTheErrorAndOtherFailuresRetryOnce) {
  make();
  refuse(kListChannels, 1, grpc::StatusCode::PERMISSION_DENIED);
  load(QStringLiteral("s1"));
  EXPECT_TRUE(now().hasError());
  EXPECT_TRUE(now().errorText().contains(QStringLiteral("refused")));
  EXPECT_FALSE(now().isReconnecting);
  EXPECT_FALSE(notifier->loadRetryPending());
  EXPECT_EQ(scheduler.pendingCount(), 0u);

  // A connection failure: no error, reconnecting, one retry pending; a second
  // failure while it is pending schedules no other.
  refuse(kListChannels, 2);
  load(QStringLiteral("s1"));
  EXPECT_FALSE(now().hasError());
  EXPECT_TRUE(now().isReconnecting);
  EXPECT_TRUE(notifier->loadRetryPending());
  const auto timers = scheduler.pendingCount();
  load(QStringLiteral("s1"));
  EXPECT_EQ(scheduler.pendingCount(), timers);
  EXPECT_EQ(state().callCount(kListChannels), 3);

  // The retry runs the same load, which succeeds and clears the flag.
  setChannels({wireChannel("t1", "text", "s1")});
  scheduler.advance(scheduler.nextDelay());
  ASSERT_TRUE(waitForCalls(kListChannels, 4));
  ASSERT_TRUE(spinUntil([&] { return !now().isReconnecting; }));
  EXPECT_EQ(listedServers().back(), "s1");
  EXPECT_EQ(idsOf(now().channelsFor(QStringLiteral("s1"))), QStringList{"t1"});
}

TEST_F(ChannelsLoadingTest, VoiceMembersAreKeptWhenTheListingHasNoneAndOccupancyIsHydrated) {
  make();
  setChannels({wireChannel("v1", "voice", "s1"), wireChannel("v2", "voice", "s1", {"carol"}),
               wireChannel("st", "stage", "s1"), wireChannel("t1", "text", "s1")});
  setVoice("s1", "v1", {"bob", "dave"});
  setVoice("s1", "st", {"erin"});
  load(QStringLiteral("s1"));
  ASSERT_TRUE(spinUntil([&] {
    return now().channelById(QStringLiteral("v1"))->members == QStringList{"bob", "dave"};
  }));
  // Occupancy: a voice channel the answer does not name is emptied; a stage keeps its members.
  EXPECT_TRUE(now().channelById(QStringLiteral("v2"))->members.isEmpty());
  EXPECT_TRUE(now().channelById(QStringLiteral("st"))->members.isEmpty());

  // A listing without members keeps the occupants; one with members takes them.
  setChannels({wireChannel("v1", "voice", "s1"), wireChannel("v2", "voice", "s1", {"carol"}),
               wireChannel("t1", "text", "s1")});
  {
    auto& voice = state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(voice.mutex);
    voice.serverVoice.clear();
  }
  state().clearCalls();
  std::optional<ChannelsState> afterList;
  auto watch = notifier->listen([&](const ChannelsState&, const ChannelsState& next) {
    if (state().callCount(kVoiceStates) == 0) afterList = next;
  });
  load(QStringLiteral("s1"));
  ASSERT_TRUE(afterList.has_value());
  EXPECT_EQ(afterList->channelById(QStringLiteral("v1"))->members, (QStringList{"bob", "dave"}));
  EXPECT_EQ(afterList->channelById(QStringLiteral("v2"))->members, QStringList{"carol"});
}

TEST_F(ChannelsLoadingTest, DirectMessageReloadsMergeLocalAdditionsAndPublishOnlyChanges) {
  setChannels({wireChannel("d1", "dm", "", {"me", "bob"}, 5000)});
  cache.replaceCachedDmChannels({channel("local", "dm", std::nullopt, {"me", "zed"})}, {});
  make(true);
  EXPECT_EQ(idsOf(now().dmChannels), QStringList{"local"});  // the build shows the cache
  load(std::nullopt);
  // Not added on this client: the listing drops it.
  EXPECT_EQ(idsOf(now().dmChannels), QStringList{"d1"});
  EXPECT_EQ(now().lastMessageAt.value(QStringLiteral("d1")), 5000);

  // An unchanged reload publishes nothing but rewrites the cache.
  cache.replaceCachedDmChannels({}, {});
  publishes = 0;
  load(std::nullopt);
  EXPECT_EQ(publishes, 1);  // only the load's own start
  EXPECT_EQ(idsOf(cache.cachedDmChannels().channels), QStringList{"d1"});
}

TEST_F(ChannelsLoadingTest, TheFirstTextChannelIsSelectedOnlyWithoutASelection) {
  make();
  setChannels({wireChannel("v1", "voice", "s1"), wireChannel("t1", "text", "s1"),
               wireChannel("t2", "text", "s1"), wireChannel("v9", "voice", "s9")});
  load(QStringLiteral("s9"));
  EXPECT_FALSE(now().hasSelection());
  load(QStringLiteral("s1"));
  EXPECT_EQ(now().selectedChannelIdText(), QStringLiteral("t1"));
  setChannels({wireChannel("t3", "text", "s2")});
  load(QStringLiteral("s2"));
  EXPECT_EQ(now().selectedChannelIdText(), QStringLiteral("t1"));
  // The post-load steps named each loaded server.
  EXPECT_EQ(serversLoaded, (QStringList{"s9", "s1", "s2"}));
}

// A switch of server lets go of a channel that is not the new server's, and
// the load then opens the new server's first text channel.
TEST_F(ChannelsLoadingTest, ASwitchOfServerOpensAChannelOfTheServerShown) {
  struct Case {
    const char* name;
    QString open;                   // before the switch
    std::optional<QString> target;  // the server switched to; none: Home
    QString after;                  // the open channel once the load is done
  };
  const std::vector<Case> cases = {
      {"another server's channel", "t1", QStringLiteral("s2"), "t3"},
      {"a direct message, to a server", "d1", QStringLiteral("s2"), "t3"},
      {"a server's channel, to Home", "t1", std::nullopt, ""},
      {"a direct message, to Home", "d1", std::nullopt, "d1"},
      {"the new server's own channel", "t4", QStringLiteral("s2"), "t4"},
      {"a channel not known yet", "elsewhere", QStringLiteral("s2"), "elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    setChannels({wireChannel("t1", "text", "s1"), wireChannel("d1", "dm", "", {"me", "bob"})});
    load(QStringLiteral("s1"));
    load(std::nullopt);
    setChannels({wireChannel("v3", "voice", "s2"), wireChannel("t3", "text", "s2"),
                 wireChannel("t4", "text", "s2")});
    load(QStringLiteral("s2"));  // known, as a prefetch leaves it
    notifier->selectChannel(c.open);
    selectedServer = c.target;
    notifier->selectedServerChanged(c.target);
    load(c.target);
    EXPECT_EQ(now().selectedChannelIdText(), c.after);
  }
}

TEST_F(ChannelsLoadingTest, DirectMessagesAreNamedFromTheFriendsMap) {
  setChannels({wireChannel("solo", "dm", "", {"me"}),
               wireChannel("stranger", "dm", "", {"me", "x"}),
               wireChannel("friend", "dm", "", {"me", "bob"}),
               wireChannel("self", "dm", "", {"me", "me"})});
  make();
  notifier->setCurrentUser(QStringLiteral("me"), QStringLiteral("alice"));
  testing::LogCapture logs;
  notifier->updateFriendsMap({{QStringLiteral("bob"), QStringLiteral("Bob")},
                              {QStringLiteral("me"), QStringLiteral("Me myself")}});
  load(std::nullopt);
  const auto name = [&](const char* id) {
    return now().channelById(QString::fromLatin1(id))->name;
  };
  EXPECT_EQ(name("solo"), QStringLiteral("#solo"));
  EXPECT_EQ(name("stranger"), QStringLiteral("#stranger"));
  EXPECT_EQ(name("friend"), QStringLiteral("Bob"));
  EXPECT_EQ(name("self"), QStringLiteral("Me myself"));
  const QString text = logs.text();
  EXPECT_TRUE(text.contains(QStringLiteral("Cannot resolve DM name: userId=me, members=[me]")));
  EXPECT_TRUE(text.contains(QStringLiteral(
      "Could not resolve DM name for channel stranger, other member x not in friends")));
  EXPECT_TRUE(text.contains(QStringLiteral("Resolved DM name: #friend -> Bob")));

  // The next reload lists the server's names again: the friends' names stay.
  load(std::nullopt);
  EXPECT_EQ(name("friend"), QStringLiteral("Bob"));
  EXPECT_EQ(name("self"), QStringLiteral("Me myself"));
  EXPECT_EQ(logs.text().count(QStringLiteral("Resolved DM name: #friend -> Bob")), 1);

  // A new friends map names the list again and writes it to the cache.
  notifier->updateFriendsMap({{QStringLiteral("x"), QStringLiteral("Xavier")}});
  EXPECT_EQ(name("stranger"), QStringLiteral("Xavier"));
  bool cached = false;
  for (const auto& c : cache.cachedDmChannels().channels) {
    cached |= c.id == QStringLiteral("stranger") && c.name == QStringLiteral("Xavier");
  }
  EXPECT_TRUE(cached);
}

TEST_F(ChannelsLoadingTest, PrefetchRunsInGroupsOfThreeSkipsTheSelectedAndRetriesFailures) {
  std::vector<::marlune::Channel> channels;
  for (int i = 1; i <= 6; ++i) {
    channels.push_back(wireChannel("t" + std::to_string(i), "text", "s" + std::to_string(i)));
  }
  setChannels(channels);
  selectedServer = QStringLiteral("s6");
  make();
  // The second server's first call fails.
  auto gate = std::make_shared<fake::CallGate>();
  state().script(kListChannels, {.hold = gate}, 3);
  bool done = false;
  const QStringList all = {"s1", "s2", "", "s3", "s4", "s5", "s6"};
  spawn([](ChannelsNotifier& n, QStringList ids, bool& done) -> QCoro::Task<> {
    co_await n.prefetchServers(std::move(ids));
    done = true;
  }(*notifier, all, done));
  // The first group of three is in flight and nothing more.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 3; }));
  settle();
  EXPECT_EQ(state().callCount(kListChannels), 3);
  refuse(kListChannels, 1);  // the first call of the next group to arrive
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(state().callCount(kListChannels), 5);
  for (const char* id : {"s1", "s2", "s3"}) {
    EXPECT_TRUE(notifier->isPrefetched(QString::fromLatin1(id))) << id;
  }
  // The second group's two calls run at once: either may be the refused one.
  const bool s4Failed = !notifier->isPrefetched(QStringLiteral("s4"));
  const QString failed = s4Failed ? QStringLiteral("s4") : QStringLiteral("s5");
  const QString other = s4Failed ? QStringLiteral("s5") : QStringLiteral("s4");
  EXPECT_FALSE(notifier->isPrefetched(failed));
  EXPECT_TRUE(notifier->isPrefetched(other));
  EXPECT_FALSE(notifier->isPrefetched(QStringLiteral("s6")));
  for (const auto& id : listedServers()) EXPECT_NE(id, "s6");

  // The next prefetch asks again only for the failed one.
  state().clearCalls();
  await(notifier->prefetchServers(QStringList{"s1", "s2", "s3", "s4", "s5", "s6"}));
  EXPECT_EQ(listedServers(), std::vector<std::string>{failed.toStdString()});
  EXPECT_TRUE(notifier->isPrefetched(failed));
}

TEST_F(ChannelsLoadingTest, SignOutAndInPrefetchesEveryServerAgain) {
  setChannels({wireChannel("t1", "text", "s1"), wireChannel("t2", "text", "s2")});
  serverIds = {"s1", "s2"};
  make(true);
  scheduler.advance(0);
  ASSERT_TRUE(spinUntil([&] {
    return notifier->isPrefetched(QStringLiteral("s1")) &&
           notifier->isPrefetched(QStringLiteral("s2"));
  }));
  signedIn = false;
  notifier->rebuild();
  EXPECT_TRUE(now().channelsByServer.isEmpty());
  EXPECT_EQ(scheduler.pendingCount(), 0u);  // signed out: nothing is loaded
  signedIn = true;
  state().clearCalls();
  notifier->rebuild();
  scheduler.advance(0);
  ASSERT_TRUE(spinUntil([&] {
    return notifier->isPrefetched(QStringLiteral("s1")) &&
           notifier->isPrefetched(QStringLiteral("s2"));
  }));
  EXPECT_EQ(idsOf(now().channelsFor(QStringLiteral("s2"))), QStringList{"t2"});
}

TEST_F(ChannelsLoadingTest, ResyncLoadsTheSelectedServerOnlyWhileSignedIn) {
  setChannels({wireChannel("t1", "text", "s1")});
  selectedServer = QStringLiteral("s1");
  make();
  signedIn = false;
  await(notifier->resync());
  settle();
  EXPECT_EQ(state().callCount(kListChannels), 0);
  signedIn = true;
  await(notifier->resync());
  EXPECT_EQ(listedServers(), std::vector<std::string>{"s1"});
  EXPECT_EQ(recovery->registeredCount(), 1u);
}

}  // namespace
}  // namespace marlune
