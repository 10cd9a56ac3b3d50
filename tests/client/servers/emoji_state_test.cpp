// Custom emoji against the fake server: batched lookups on the test's clock,
// the one stream per subscribed server and its events.
#include "server_content_test_support.h"

#include "fake_channel_store.h"
#include "features/servers/state/emoji_state.h"

#include "marlune/emoji.pb.h"

namespace marlune {
namespace {

using test::await;
using test::rpc;
using test::spinUntil;

// Runs the emoji notifier against a fake server with a clock that the test moves by hand. Lookups
// wait on that clock, so a test queues ids, advances the time and then checks which request went
// out. Answers and stream events still arrive through the real event loop, which is why they are
// awaited with spinUntil(). Loaded emoji and looked-up ones are kept apart in the state, as emojis
// and resolvedCache, and the tests check which of the two an action touches.
const std::string kGetEmojis = rpc("EmojiService", "GetEmojis");
const std::string kStream = rpc("EmojiService", "StreamEmojiEvents");

// Picks a stream by the server named in the request that opened it. The id is captured by value,
// because the match is used after this function has returned.
fake::StreamMatch streamOf(const std::string& serverId) {
  return fake::requestMatching<::marlune::StreamEmojiEventsRequest>(
      [serverId](const auto& r) { return r.server_id() == serverId; });
}

::marlune::EmojiEvent event(const std::string& id, const std::string& serverId, bool deleted) {
  ::marlune::EmojiEvent e;
  // The id doubles as the name, so one argument is enough to recognise an emoji.
  e.mutable_emoji()->set_id(id);
  e.mutable_emoji()->set_server_id(serverId);
  e.mutable_emoji()->set_name(id);
  e.set_deleted(deleted);
  return e;
}

class EmojiTest : public test::ServerContentTest {
 protected:
  void SetUp() override {
    ServerContentTest::SetUp();
    // s1 has e1 and e2; x3, x5 and x7 live on other servers.
    state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      const auto add = [&](const char* id, const char* server) {
        auto& e = d.emojis.emplace_back();
        e.set_id(id);
        e.set_server_id(server);
        e.set_name(id);
      };
      add("e1", "s1");
      add("e2", "s1");
      add("x3", "s9");
      add("x5", "s9");
      add("x7", "s8");
    });
  }
  // The ids of the given request, counted from 0. A request that was not made gives an empty list,
  // so the comparison fails instead of reading past the end.
  QStringList askedIds(std::size_t call) {
    const auto calls = state().calls(kGetEmojis);
    if (call >= calls.size()) return {};
    ::marlune::GetEmojisRequest r;
    r.ParseFromString(calls[call].requestBytes);
    QStringList ids;
    for (const auto& id : r.emoji_ids()) ids << QString::fromStdString(id);
    return ids;
  }
};

TEST_F(EmojiTest, ABurstOfLookupsIsOneRequestFiftyMillisecondsAfterItsLastCall) {
  EmojiNotifier notifier(*client, clock);
  QStringList ids;
  for (int i = 0; i < 10; ++i) {
    ids << QStringLiteral("x%1").arg(i);
    notifier.queueResolve({ids.last()});
    // The last id gets no step after it. The calls fall at 0, 10 and so on to 90 ms, and the
    // request is due 50 ms after the last, at 140; a wait that did not restart would have sent one
    // at 50.
    if (i < 9) clock.advance(10);
  }
  clock.advance(EmojiNotifier::kResolveDelayMs - 1);
  // Gives a request sent too early the chance to arrive before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(state().callCount(kGetEmojis), 0);
  clock.advance(1);
  ASSERT_TRUE(waitForCalls(kGetEmojis, 1));
  EXPECT_EQ(askedIds(0), ids);
  // Ten ids were asked for but just x3, x5 and x7 exist; the other seven are left out of the
  // answer without an error.
  ASSERT_TRUE(spinUntil([&] { return notifier.state().resolvedCache.size() == 3; }));
  EXPECT_EQ(notifier.findById("x5")->serverId, "s9");
  EXPECT_EQ(clock.pendingCount(), 0u);

  // Known ids start no timer; an id the answer lacked is asked for again.
  notifier.queueResolve({"x3", "x7"});
  EXPECT_EQ(clock.pendingCount(), 0u);
  // x3 is in the cache, so it is dropped from the batch and x1 alone is asked for.
  notifier.queueResolve({"x3", "x1"});
  EXPECT_EQ(clock.pendingCount(), 1u);
  clock.advance(EmojiNotifier::kResolveDelayMs);
  ASSERT_TRUE(waitForCalls(kGetEmojis, 2));
  EXPECT_EQ(askedIds(1), QStringList{"x1"});
}

TEST_F(EmojiTest, PendingIdsNeitherRestartNorAddATimer) {
  EmojiNotifier notifier(*client, clock);
  // Puts e1 and e2 among the loaded emoji and not in the lookup cache; an id counts as known in
  // either place.
  await(notifier.loadEmojis("s1"));
  ASSERT_EQ(notifier.state().emojis.size(), 2);
  notifier.queueResolve({"e1", "e2"});
  EXPECT_EQ(clock.pendingCount(), 0u);
  notifier.queueResolve({"x3"});
  clock.advance(30);
  notifier.queueResolve({"x3", "e1"});
  EXPECT_EQ(clock.pendingCount(), 1u);
  // The wait of 50 ms began with x3 and 30 have passed. Naming x3 again, or the known e1, leaves
  // the remaining 20 as they are.
  EXPECT_EQ(clock.nextDelay(), 20);
  // A new id restarts the wait.
  notifier.queueResolve({"x5"});
  EXPECT_EQ(clock.nextDelay(), EmojiNotifier::kResolveDelayMs);
  clock.advance(EmojiNotifier::kResolveDelayMs);
  ASSERT_TRUE(waitForCalls(kGetEmojis, 1));
  // Both ids travel in one request, in the order in which they were queued.
  EXPECT_EQ(askedIds(0), (QStringList{"x3", "x5"}));
}

TEST_F(EmojiTest, OneStreamPerServerAndSwitchingEmptiesTheLookedUpEmoji) {
  EmojiNotifier notifier(*client, clock);
  await(notifier.loadAllServerEmojis({"s1", "s9"}));
  // Two emoji of s1 and two of s9. x7 belongs to s8, which is not loaded, so it can be found by
  // lookup alone.
  ASSERT_EQ(notifier.state().emojis.size(), 4);
  notifier.queueResolve({"x7"});
  clock.advance(EmojiNotifier::kResolveDelayMs);
  ASSERT_TRUE(spinUntil([&] { return notifier.state().resolvedCache.contains("x7"); }));

  notifier.subscribeToServer("s1");
  // The second call for the same server must not open another stream.
  notifier.subscribeToServer("s1");
  auto& streams = state().stream(kStream);
  ASSERT_TRUE(streams.waitUntilOpen(streamOf("s1"), 1, std::chrono::seconds(20)));
  EXPECT_EQ(state().callCount(kStream), 1);
  EXPECT_TRUE(notifier.state().resolvedCache.isEmpty());

  // Events: a new emoji is appended, a known one or an unknown deletion change nothing.
  const auto emojis = [&] { return notifier.state().emojis.size(); };
  state().publish(kStream, streamOf("s1"), event("e1", "s1", false));
  state().publish(kStream, streamOf("s1"), event("gone", "s1", true));
  state().publish(kStream, streamOf("s1"), event("e3", "s1", false));
  // Events of one stream arrive in order, so when e3 brings the count from 4 to 5 the two before
  // it have been handled and changed nothing.
  ASSERT_TRUE(spinUntil([&] { return emojis() == 5; }));
  EXPECT_EQ(notifier.state().emojis.last().id, "e3");
  state().publish(kStream, streamOf("s1"), event("e1", "s1", true));
  ASSERT_TRUE(spinUntil([&] { return emojis() == 4; }));

  // Fills the cache again, so that the switch to s2 has something to empty.
  notifier.queueResolve({"x7"});
  clock.advance(EmojiNotifier::kResolveDelayMs);
  ASSERT_TRUE(spinUntil([&] { return notifier.state().resolvedCache.contains("x7"); }));
  notifier.subscribeToServer("s2");
  EXPECT_TRUE(notifier.state().resolvedCache.isEmpty());
  ASSERT_TRUE(streams.waitUntilOpen(streamOf("s2"), 1, std::chrono::seconds(20)));
  // The stream of s1 is closed after the switch and not at the same instant, so its end is waited
  // for.
  ASSERT_TRUE(spinUntil([&] { return streams.openCount() == 1; }));
  EXPECT_EQ(notifier.subscribedServerId(), QString("s2"));
}

TEST_F(EmojiTest, AnEndedStreamReopensForTheSameServerAfterItsBackoff) {
  EmojiNotifier notifier(*client, clock);
  notifier.subscribeToServer("s1");
  auto& streams = state().stream(kStream);
  ASSERT_TRUE(streams.waitUntilOpen(streamOf("s1"), 1, std::chrono::seconds(20)));
  streams.finishMatching(streamOf("s1"), grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
  ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() > 0; }));
  EXPECT_EQ(state().callCount(kStream), 1);
  // Moves the clock by exactly what the reconnect timer asks for, so the test does not depend on
  // how long the backoff is.
  clock.advance(clock.nextDelay());
  ASSERT_TRUE(streams.waitUntilOpen(streamOf("s1"), 1, std::chrono::seconds(20)));
  EXPECT_EQ(state().callCount(kStream), 2);
  notifier.dispose();
  ASSERT_TRUE(spinUntil([&] { return streams.openCount() == 0; }));
  // Disposing must leave no reconnect timer behind, or the stream could be opened again for a
  // notifier that is finished.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

// A failed load is stored in the state and keeps the emoji from the load before, so the caller
// sees no exception. A failed upload is thrown, so the code that started it can report it. The
// next load that succeeds clears the stored error.
TEST_F(EmojiTest, FailuresOfLoadsAreKeptAndThoseOfUploadsThrown) {
  EmojiNotifier notifier(*client, clock);
  await(notifier.loadEmojis("s1"));
  refuse(rpc("EmojiService", "ListEmojis"), "emoji down", grpc::StatusCode::UNAVAILABLE);
  await(notifier.loadEmojis("s1"));
  EXPECT_EQ(notifier.state().emojis.size(), 2);
  EXPECT_TRUE(notifier.state().error.has_value());
  EXPECT_FALSE(notifier.state().isLoading);
  refuse(rpc("EmojiService", "UploadEmoji"), "too big", grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_THROW(await(notifier.uploadEmoji("s1", "cat", QByteArray("png"), "image/png")),
               api::GrpcError);
  await(notifier.loadEmojis("s1"));
  EXPECT_FALSE(notifier.state().error.has_value());
}

}  // namespace
}  // namespace marlune
