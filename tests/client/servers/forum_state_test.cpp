// Forum channels against the fake server: filters, sort modes, streamed posts
// in their sorted place, tags and the stream's recovery.
#include "server_content_test_support.h"

#include "fake_channel_store.h"
#include "features/channels/state/forum_state.h"

#include "marlune/channels.pb.h"

#include <QStringList>

namespace marlune {
namespace {

using test::await;
using test::rpc;
using test::spinUntil;

// Runs a ForumNotifier against a fake server and checks the post lists, tags and errors it shows.
// A test first fills the server's store with seed(), then lets subscribeToChannel() load the lists
// and start the stream, and from there changes things by client calls or by push(). In the
// fixture, state() is the server's side, while forum.state() is what the client holds. Streamed
// events arrive asynchronously, so a test waits for streamOpen() before it pushes and then spins
// until the effect shows.
const std::string kList = rpc("ChannelService", "ListForumPosts");
const std::string kForumStream = rpc("ChannelService", "StreamForumPosts");

// Picks streams by the channel id in their opening request, so publishing, waiting and finishing
// all act on the same channel's stream. The lambda holds its own copy of the id and does not
// depend on the argument staying alive.
fake::StreamMatch forumStreamOf(const std::string& channelId) {
  return fake::requestMatching<::marlune::StreamForumPostsRequest>(
      [channelId](const auto& r) { return r.channel_id() == channelId; });
}

// A post of f1 created at `created` and last active at `active` (seconds).
::marlune::ForumPost post(const std::string& id, int created, int active,
                          std::initializer_list<const char*> tags = {}) {
  ::marlune::ForumPost p;
  p.set_id(id);
  p.set_channel_id("f1");
  p.set_title(id);
  // Times go out in seconds, while the client's state holds milliseconds: an activity of 50 is
  // read back as 50000.
  p.mutable_created_at()->set_seconds(created);
  p.mutable_last_activity_at()->set_seconds(active);
  for (const char* t : tags) p.add_tag_ids(t);
  return p;
}

QStringList idsOf(const QList<models::ForumPostInfo>& posts) {
  QStringList ids;
  for (const auto& p : posts) ids << p.id;
  return ids;
}

// Fixture for a single channel, f1: the posts, the events and the stream checks are all tied to
// it.
class ForumTest : public test::ServerContentTest {
 protected:
  // f1: p1 (created 1, active 30, tags a b), p2 (2, 20, tag a), p3 (3, 10, tags a b);
  // tags a "Bug" and b "Idea".
  void seed(const std::vector<::marlune::ForumPost>& extra = {}) {
    // Posts are replaced but tags are appended, so a second seed() in one test would add both tags
    // again.
    state().extension<fake::FakeChannelStore>().with([&](fake::FakeChannelStore::Data& d) {
      // Creation and activity run in opposite directions, so each sort mode gives its own list:
      // p1, p2, p3 by activity (30, 20, 10) and p3, p2, p1 by creation (3, 2, 1).
      d.forumPosts = {post("p1", 1, 30, {"a", "b"}), post("p2", 2, 20, {"a"}),
                      post("p3", 3, 10, {"a", "b"})};
      d.forumPosts.insert(d.forumPosts.end(), extra.begin(), extra.end());
      for (const auto& [id, name] : {std::pair{"a", "Bug"}, std::pair{"b", "Idea"}}) {
        auto& t = d.forumTags.emplace_back();
        t.set_id(id);
        t.set_channel_id("f1");
        t.set_name(name);
      }
    });
  }
  // Sends the whole post as an activity event, for posts the client already holds and for new ones
  // alike.
  void push(const ::marlune::ForumPost& p) {
    ::marlune::ForumPostEvent e;
    e.set_event_type(::marlune::FORUM_POST_EVENT_TYPE_ACTIVITY);
    *e.mutable_post() = p;
    state().publish(kForumStream, forumStreamOf("f1"), e);
  }
  ::marlune::ForumSort lastSort() {
    const auto calls = state().calls(kList);
    ::marlune::ListForumPostsRequest r;
    // Needs at least one recorded list call, because back() on an empty list is undefined.
    r.ParseFromString(calls.back().requestBytes);
    return r.sort();
  }
  bool streamOpen(int count = 1) {
    return state()
        .stream(kForumStream)
        .waitUntilOpen(forumStreamOf("f1"), count, std::chrono::seconds(20));
  }
};

TEST_F(ForumTest, ATwoTagFilterShowsOnlyPostsCarryingBoth) {
  seed();
  ForumNotifier forum(*client, clock);
  await(forum.subscribeToChannel("f1"));
  ForumPostsNotifier shown(forum, "f1");
  EXPECT_EQ(idsOf(shown.state().posts), (QStringList{"p1", "p2", "p3"}));
  forum.toggleTagFilter("f1", "a");
  // With only "a" set all three posts pass; adding "b" drops p2, which carries "a" alone.
  forum.toggleTagFilter("f1", "b");
  EXPECT_EQ(idsOf(shown.state().posts), (QStringList{"p1", "p3"}));
  forum.toggleTagFilter("f1", "b");
  EXPECT_EQ(idsOf(shown.state().posts), (QStringList{"p1", "p2", "p3"}));
  forum.toggleTagFilter("f1", "a");
  // value() gives an empty result for a missing key too, so this holds whether the channel's entry
  // is emptied or removed.
  EXPECT_TRUE(forum.state().tagFilterByChannel.value("f1").isEmpty());
  EXPECT_EQ(idsOf(shown.state().posts), (QStringList{"p1", "p2", "p3"}));
}

TEST_F(ForumTest, ASortSwitchSendsNothingAndTheNextLoadAsksInTheNewMode) {
  seed();
  ForumNotifier forum(*client, clock);
  await(forum.subscribeToChannel("f1"));
  EXPECT_EQ(lastSort(), ::marlune::FORUM_SORT_RECENT_ACTIVITY);
  EXPECT_EQ(idsOf(forum.state().postsFor("f1")), (QStringList{"p1", "p2", "p3"}));
  forum.setSortByCreation("f1", true);
  EXPECT_EQ(idsOf(forum.state().postsFor("f1")), (QStringList{"p3", "p2", "p1"}));
  // Still the one call from subscribing: the new order was made from the posts already loaded.
  EXPECT_EQ(state().callCount(kList), 1);
  await(forum.subscribeToChannel("f1"));
  EXPECT_EQ(lastSort(), ::marlune::FORUM_SORT_CREATION);
  // The second subscribe refreshed the lists and kept the one stream.
  ASSERT_TRUE(streamOpen());
  EXPECT_EQ(state().callCount(kForumStream), 1);
}

TEST_F(ForumTest, AnActivityEventMovesAPostInActivityOrderOnly) {
  seed();
  ForumNotifier forum(*client, clock);
  await(forum.subscribeToChannel("f1"));
  ASSERT_TRUE(streamOpen());
  push(post("p3", 3, 40, {"a", "b"}));
  // Activity 40 now beats p1's 30, so p3 moves from last to first.
  ASSERT_TRUE(spinUntil([&] { return forum.state().postsFor("f1").first().id == "p3"; }));
  EXPECT_EQ(idsOf(forum.state().postsFor("f1")), (QStringList{"p3", "p1", "p2"}));

  forum.setSortByCreation("f1", true);
  EXPECT_EQ(idsOf(forum.state().postsFor("f1")), (QStringList{"p3", "p2", "p1"}));
  push(post("p1", 1, 50, {"a", "b"}));
  // In creation order the event moves nothing, so the list's order cannot tell when it has
  // arrived. The new activity time of p1, which stays last, is the sign to wait for.
  ASSERT_TRUE(
      spinUntil([&] { return forum.state().postsFor("f1").last().lastActivityAt == 50000; }));
  EXPECT_EQ(idsOf(forum.state().postsFor("f1")), (QStringList{"p3", "p2", "p1"}));
}

TEST_F(ForumTest, AStreamedPostBeyondTheFiftyLoadedLandsInItsSortedPlace) {
  std::vector<::marlune::ForumPost> many;
  // m0 to m59 get activities 1000 to 1590 in steps of 10, all above those of p1 to p3. The server
  // then has 63 posts, of which the load brings 50.
  for (int i = 0; i < 60; ++i) {
    many.push_back(post("m" + std::to_string(i), 100 + i, 1000 + 10 * i));
  }
  seed(many);
  ForumNotifier forum(*client, clock);
  await(forum.subscribeToChannel("f1"));
  ASSERT_EQ(forum.state().postsFor("f1").size(), 50);
  ASSERT_TRUE(streamOpen());
  // Newest activity first: m59 (1590) … m10 (1100); the new one at 1455 goes after m45 (1450)…
  push(post("new", 500, 1455));
  ASSERT_TRUE(spinUntil([&] { return forum.state().postsFor("f1").size() == 51; }));
  const QStringList ids = idsOf(forum.state().postsFor("f1"));
  // 1455 lies between m46 (1460) and m45 (1450). With m59 at index 0, m46 stands at 13, the new
  // post at 14 and m45 at 15.
  EXPECT_EQ(ids.indexOf("new"), ids.indexOf("m46") + 1);
  EXPECT_EQ(ids.indexOf("m45"), ids.indexOf("new") + 1);
  // … and one with an equal key after the posts already there.
  push(post("tie", 501, 1590));
  ASSERT_TRUE(spinUntil([&] { return forum.state().postsFor("f1").size() == 52; }));
  // m59 also has 1590 and keeps index 0. The later creation time of the new post does not put it
  // ahead.
  EXPECT_EQ(idsOf(forum.state().postsFor("f1")).indexOf("tie"), 1);
}

TEST_F(ForumTest, ATagDifferingOnlyInCaseAddsNothing) {
  seed();
  ForumNotifier forum(*client, clock);
  await(forum.subscribeToChannel("f1"));
  ASSERT_EQ(forum.state().tagsFor("f1").size(), 2);
  await(forum.createTag("f1", "bug"));
  EXPECT_EQ(forum.state().tagsFor("f1").size(), 2);
  await(forum.createTag("f1", "Question"));
  ASSERT_EQ(forum.state().tagsFor("f1").size(), 3);
  EXPECT_EQ(forum.state().tagsFor("f1").last().name, "Question");
  // A refused tag reaches the caller as an exception, unlike a refused list load, which ends up in
  // state().error.
  refuse(rpc("ChannelService", "CreateForumTag"), "no");
  EXPECT_THROW(await(forum.createTag("f1", "Other")), api::GrpcError);
}

TEST_F(ForumTest, AStreamErrorRefetchesThenReopens) {
  seed();
  ForumNotifier forum(*client, clock);
  await(forum.subscribeToChannel("f1"));
  ASSERT_TRUE(streamOpen());
  EXPECT_EQ(state().callCount(kList), 1);
  // p4 goes into the store without an event, so the client can learn of it only by loading the
  // list again.
  state().extension<fake::FakeChannelStore>().with(
      [](fake::FakeChannelStore::Data& d) { d.forumPosts.push_back(post("p4", 4, 60)); });
  state()
      .stream(kForumStream)
      .finishMatching(forumStreamOf("f1"),
                      grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream broke"));
  // Both conditions matter: the old stream must be gone, and a retry must be waiting on the clock,
  // or there would be no delay to advance by.
  ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() > 0 && !forum.hasStream("f1"); }));
  clock.advance(clock.nextDelay());
  ASSERT_TRUE(waitForCalls(kForumStream, 2));
  ASSERT_TRUE(streamOpen());
  EXPECT_EQ(state().callCount(kList), 2);
  // Activity 60 puts p4 ahead of p1 with 30, which shows that the second load was applied.
  EXPECT_EQ(forum.state().postsFor("f1").first().id, "p4");
  // Its events reset that channel's backoff.
  push(post("p4", 4, 70));
  ASSERT_TRUE(
      spinUntil([&] { return forum.state().postsFor("f1").first().lastActivityAt == 70000; }));
  EXPECT_EQ(forum.reconnectorOf("f1")->attemptCount(), 0);
}

TEST_F(ForumTest, AFailedLoadKeepsThePostsAndStartsNoStream) {
  seed();
  ForumNotifier forum(*client, clock);
  // The refusal is used up by one call, so the second subscribe below succeeds with no further
  // setup.
  refuse(kList, "forum down", grpc::StatusCode::UNAVAILABLE);
  await(forum.subscribeToChannel("f1"));
  EXPECT_TRUE(forum.state().error.has_value());
  EXPECT_FALSE(forum.state().isLoading);
  EXPECT_FALSE(forum.hasStream("f1"));
  // Subscribing again is the way to retry here: it clears the error and starts the stream that the
  // failed load left out.
  await(forum.subscribeToChannel("f1"));
  EXPECT_FALSE(forum.state().error.has_value());
  EXPECT_TRUE(forum.hasStream("f1"));
}

}  // namespace
}  // namespace marlune
