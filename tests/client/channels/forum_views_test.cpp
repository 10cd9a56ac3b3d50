// The forum host and forum view on screen over the real forum, channels,
// servers and thread states and the fake server: the split at 640, opening a
// post as its root message's thread, the tag filter and the title search,
// the body cases, "Manage tags" for the owner only, the compose and tag
// dialogs with their failures, and screenshots in both themes.
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_server_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/presentation/forum_views_qml.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/forum_state.h"
#include "features/chat/state/thread_state.h"
#include "features/servers/state/servers_state.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include "process_api_server.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/channels.pb.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace marlune {
namespace {

using testing::await;
using testing::saveArtifact;
using testing::spinUntil;

// These full gRPC method paths must match the fake server's spelling exactly. Tests pass them to
// script() to set a failing reply and to calls() to read back the recorded request bytes.
const std::string kCreatePost = "/marlune.ChannelService/CreateForumPost";
const std::string kCreateTag = "/marlune.ChannelService/CreateForumTag";
const std::string kListPosts = "/marlune.ChannelService/ListForumPosts";
// One fixed instant serves both sides: wirePost counts its timestamps back from it, and the
// fixture makes it the view model's clock. Texts such as "1m ago" therefore do not depend on when
// the test runs.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);

// The server belongs to the process and not to a test, so its state carries over from one test to
// the next. SetUp has to put back whatever a test relies on.
fake::FakeApiServer& processServer() {
  return testing::processApiServer();
}

::marlune::ForumPost wirePost(const std::string& id, const std::string& title,
                              std::initializer_list<const char*> tags, qint64 secondsAgo,
                              int replies) {
  ::marlune::ForumPost p;
  p.set_id(id);
  p.set_channel_id("f1");
  p.set_author_id("u-bob");
  p.set_title(title);
  for (const char* t : tags) p.add_tag_ids(t);
  // The root message id is derived from the post id, so "p1" gets "root-p1". The split test
  // expects exactly this value as the id of the opened thread.
  p.set_root_message_id("root-" + id);
  // Protobuf timestamps count seconds, so the milliseconds are divided first. A post 90 seconds
  // old gets 1,800,000,000 - 90 = 1,799,999,910.
  const qint64 at = kNow.toMSecsSinceEpoch() / 1000 - secondsAgo;
  // Creation lies 100 seconds before the last activity, so that the two can be told apart on
  // screen. "p1" was created 190 seconds ago but active 90 seconds ago, and the expected "1m ago"
  // fits only the activity.
  p.mutable_created_at()->set_seconds(at - 100);
  p.mutable_last_activity_at()->set_seconds(at);
  p.set_reply_count(replies);
  return p;
}

::marlune::ForumTag wireTag(const std::string& id, const std::string& name) {
  ::marlune::ForumTag t;
  t.set_id(id);
  t.set_channel_id("f1");
  t.set_name(name);
  return t;
}

// Runs the forum screen with a real provider container that talks to the process's fake server.
// SetUp prepares posts, tags, the sign-in and the channel, but opens no window: a test first
// changes what it needs on the server and then calls show().
class ForumViewsTest : public ::testing::Test, protected testing::ViewScene {
 protected:
  void SetUp() override {
    // The clock has to be fixed before a view model formats its first activity time, thus before
    // show().
    ForumViewModel::setClockForTests([] { return kNow; });
    fake::FakeApiServer& server = processServer();
    // Calls recorded by earlier tests are dropped, so that a count of zero or the last recorded
    // request speaks about this test alone.
    server.state().clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    server.state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      // The posts are chosen for the filters: two carry "t1", one of these also carries "t2", and
      // the third has just "t3". Their ages fall into minutes, hours and weeks, and their reply
      // counts cover one, zero and many.
      d.forumPosts = {wirePost("p1", "Login crash on the release build", {"t1", "t2"}, 90, 1),
                      wirePost("p2", "Dark theme contrast", {"t1"}, 3 * 3600, 0),
                      wirePost("p3", "Ideas for the next release", {"t3"}, 9 * 86400, 12)};
      d.forumTags = {wireTag("t1", "bug"), wireTag("t2", "ui"), wireTag("t3", "idea")};
    });
    // The signed-in user is "me", so with another owner the tag management stays hidden by
    // default. A test that needs it calls setOwner("me") and loads the servers again.
    setOwner("u-someone");
    container = std::make_unique<state::ProviderContainer>();
    // QML reaches the providers through this process-wide pointer, so it must be set before show()
    // creates the scene.
    state::ProvidersQml::setContainer(container.get());
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    // The tokens go to two places: the API client sends them with its requests, and the auth state
    // below tells the rest of the app who is signed in.
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
    models::ChannelInfo forum;
    forum.id = QStringLiteral("f1");
    forum.name = QStringLiteral("help");
    forum.type = QStringLiteral("forum");
    forum.serverId = QStringLiteral("s1");
    // The forum channel enters the state as a "created" event, which spares the test a channel
    // list request. The screen finds "f1" there when it is created.
    container->read(channelsStateProvider)
        .handleChannelEvent({models::ChannelEventType::created, forum, forum.id, std::nullopt});
  }
  void TearDown() override {
    // The scene goes first, because its items use the container. Pending events are then delivered
    // while the container still exists, and the shared pointer is cleared before the container it
    // points to is destroyed.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The clock and the theme are process-wide and outlive the fixture, so both are put back for
    // the next test.
    ForumViewModel::setClockForTests({});
    ThemeQml::instance()->setDark(true);
  }
  // Replaces the fake server's whole server list with one entry. The client learns of the new
  // owner when it next loads the servers.
  void setOwner(const std::string& owner) {
    auto& store = processServer().state().extension<fake::FakeServerStore>();
    // The lock keeps this change apart from the server's handlers, which may read the list on
    // another thread.
    std::lock_guard lock(store.mutex);
    ::marlune::Server s;
    s.set_id("s1");
    s.set_name("Makers");
    s.set_owner_id(owner);
    store.servers = {s};
  }
  fake::FakeApiState& server() { return processServer().state(); }
  // The active thread is kept per channel, so this reads the one that belongs to "f1".
  ActiveThreadNotifier& active() { return container->read(activeThreadProvider("f1")); }

  // Builds a window of the given width holding the forum host, with the snack bar view above its
  // lower edge. It returns void because gtest's ASSERT macros need that.
  void show(int width, int height = 600) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n"
                          "ForumHostScreen { objectName: \"host\"; anchors.fill: parent; "
                          "channelId: \"f1\" }\n"
                          "SnackBarView { anchors.left: parent.left; anchors.right: "
                          "parent.right; anchors.bottom: parent.bottom }\n}",
                      QUrl(QStringLiteral("qrc:/forum_views_scene.qml")));
    // The root owns the window, and `window` is just a plain pointer into it. After root.reset()
    // that pointer must not be used until show() has run again.
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Waits for an exact number of tiles, so it serves both a list that grows after a load and one
  // that shrinks after a filter. It returns false if that number is not reached in time.
  bool postsLoaded(int count) {
    return spinUntil([&] { return all("forumPostTile").size() == count; });
  }

  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(ForumViewsTest, ThePostsShowAsCardsAndTheTagFilterRequiresEverySelectedTag) {
  show(900);
  ASSERT_TRUE(postsLoaded(3));
  EXPECT_EQ(texts("forumPostTitle"),
            (QStringList{"Login crash on the release build", "Dark theme contrast",
                         "Ideas for the next release"}));
  EXPECT_EQ(texts("forumPostReplies"), (QStringList{"1 reply", "0 replies", "12 replies"}));
  // The ages round down: 90 seconds give one minute, 3 * 3600 seconds give three hours, and nine
  // days give one full week.
  EXPECT_EQ(texts("forumPostActivity"), (QStringList{"1m ago", "3h ago", "1w ago"}));
  // The tags of all cards come in one flat list: "bug" and "ui" from the first post, "bug" from
  // the second and "idea" from the third.
  EXPECT_EQ(texts("forumPostTag"), (QStringList{"bug", "ui", "bug", "idea"}));
  EXPECT_EQ(texts("forumTagChipName"), (QStringList{"bug", "ui", "idea"}));
  EXPECT_FALSE(item("forumManageTags"));  // not the owner, no bits
  shoot("forum-view");

  // Each further chip narrows the result. "bug" leaves the first two posts, "ui" leaves the first,
  // and "idea" leaves none, since no post carries all three. A filter that accepted any selected
  // tag would show more posts at each step instead.
  click(all("forumTagChip").value(0));  // bug
  ASSERT_TRUE(postsLoaded(2));
  click(all("forumTagChip").value(1));  // and ui: only the post with both
  ASSERT_TRUE(postsLoaded(1));
  EXPECT_EQ(texts("forumPostTitle"), QStringList{"Login crash on the release build"});
  click(all("forumTagChip").value(2));  // and idea: none
  ASSERT_TRUE(spinUntil([&] { return item("forumNoMatch") != nullptr; }));
  EXPECT_EQ(item("forumNoMatch")->property("title").toString(), "No matching posts");
  shoot("forum-view-no-match");
}

TEST_F(ForumViewsTest, TheTitleSearchIgnoresCaseAndSpacesAndClearBringsTheListBack) {
  show(900);
  ASSERT_TRUE(postsLoaded(3));
  EXPECT_FALSE(item("forumSearchClear"));
  // The blanks around the word and its capitals must not count, so "  CRASH " still finds "Login
  // crash on the release build".
  type("forumSearchField", "  CRASH ");
  ASSERT_TRUE(postsLoaded(1));
  EXPECT_EQ(texts("forumPostTitle"), QStringList{"Login crash on the release build"});
  // Setting the property replaces the whole text, whereas type() adds to what the field already
  // holds.
  item("forumSearchField")->setProperty("text", QStringLiteral("nothing like it"));
  ASSERT_TRUE(spinUntil([&] { return item("forumNoMatch") != nullptr; }));
  click(item("forumSearchClear"));
  ASSERT_TRUE(postsLoaded(3));
  EXPECT_EQ(item("forumSearchField")->property("text").toString(), "");
}

TEST_F(ForumViewsTest, AChannelWithoutPostsShowsNoSearchAndTheNoPostsView) {
  // The posts must be gone before show(), because the screen loads them once it is created.
  server().extension<fake::FakeChannelStore>().with(
      [](fake::FakeChannelStore::Data& d) { d.forumPosts.clear(); });
  show(900);
  ASSERT_TRUE(spinUntil([&] { return item("forumNoPosts") != nullptr; }));
  EXPECT_EQ(item("forumNoPosts")->property("title").toString(), "No posts yet");
  EXPECT_EQ(item("forumNoPosts")->property("message").toString(), "Start the first discussion");
  EXPECT_TRUE(item("forumEmptyNewPost"));
  // With no posts there is nothing to search, so the field is missing altogether. This differs
  // from a filter without a match, where the field and its clear button remain.
  EXPECT_FALSE(item("forumSearchField"));
  shoot("forum-view-empty");
}

TEST_F(ForumViewsTest, AFailedLoadShowsTheErrorCardAndRetryLoadsAgain) {
  // The scripted failure answers the first list request and is then used up, so the retry below
  // reaches the seeded posts.
  server().script(kListPosts, {.code = grpc::StatusCode::INTERNAL, .message = "boom"});
  show(900);
  ASSERT_TRUE(spinUntil([&] { return item("forumErrorCard") != nullptr; }));
  EXPECT_EQ(item("forumErrorCard")->property("title").toString(), "Could not load forum");
  shoot("forum-view-error");
  // The card's "retry" is invoked by name, which tests the reaction of the view without depending
  // on where the button lies.
  QMetaObject::invokeMethod(item("forumErrorCard"), "retry");
  ASSERT_TRUE(postsLoaded(3));
}

TEST_F(ForumViewsTest, APostOpensItsRootMessagesThreadBesideTheListFrom640AndInsteadBelow) {
  // The two widths are the last split one and the first single one: 640 shows the thread beside
  // the list, 639 shows it in place of the list.
  for (int width : {640, 639}) {
    SCOPED_TRACE(width);
    show(width);
    ASSERT_TRUE(postsLoaded(3));
    click(all("forumPostTile").value(0));
    ASSERT_TRUE(spinUntil([&] { return item("threadPanel") != nullptr; }));
    EXPECT_EQ(active().state().threadId(), "root-p1");
    EXPECT_EQ(active().state().threadName(), "Login crash on the release build");
    // The post already has a root message, so opening it must not ask the server to create a
    // thread.
    EXPECT_EQ(server().callCount("/marlune.ChatService/CreateThread"), 0);
    EXPECT_EQ(texts("threadPanelTitle"), QStringList{"Login crash on the release build"});
    EXPECT_EQ(item("forumView") != nullptr, width >= 640);
    if (width == 640) shoot("forum-host-split");
    click(item("threadPanelClose"));
    ASSERT_TRUE(spinUntil([&] { return item("threadPanel") == nullptr; }));
    EXPECT_TRUE(item("forumView"));
    // The window is destroyed before the next width, but the container and its states stay. The
    // thread therefore has to be properly closed by now, or the second pass would start with it
    // open.
    root.reset();
  }
}

TEST_F(ForumViewsTest, TheOwnerManagesTagsAndAFailedAddKeepsTheText) {
  setOwner("me");
  // setOwner changed only the server's data. Without this load the client would not know that "me"
  // owns "s1", and the button would not appear.
  await(container->read(serversProvider).loadServers());
  show(900);
  ASSERT_TRUE(spinUntil([&] { return item("forumManageTags") != nullptr; }));
  click(item("forumManageTags"));
  ASSERT_TRUE(spinUntil([&] { return item("manageTagsField") != nullptr; }));
  ASSERT_TRUE(spinUntil([&] {
    return texts("manageTagsChipName") == (QStringList{"bug", "ui", "idea"});
  }));

  server().script(kCreateTag, {.code = grpc::StatusCode::INTERNAL, .message = "no"});
  // The spy has to exist before the key press, since it records only what is emitted after its
  // construction. Argument 1 of the signal holds the text.
  QSignalSpy shown(SnackBarHost::instance(), &SnackBarHost::shown);
  type("manageTagsField", " crash ");
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return shown.count() == 1; }));
  EXPECT_EQ(shown.first().at(1).toString(),
            "Failed to add tag: gRPC Error (code: 13, codeName: INTERNAL, message: no)");
  // After a failure the field keeps the text as typed, with its blanks. Trimming applies to the
  // value that is sent.
  EXPECT_EQ(item("manageTagsField")->property("text").toString(), " crash ");
  // The add button must be present again before it can be clicked for the second attempt.
  ASSERT_TRUE(spinUntil([&] { return item("manageTagsAdd") != nullptr; }));
  click(item("manageTagsAdd"));
  ASSERT_TRUE(spinUntil([&] {
    return texts("manageTagsChipName") == (QStringList{"bug", "ui", "idea", "crash"});
  }));
  EXPECT_EQ(item("manageTagsField")->property("text").toString(), "");
  ::marlune::CreateForumTagRequest request;
  // back() takes the latest recorded request, which is the successful second attempt, sent with
  // the trimmed name.
  request.ParseFromString(server().calls(kCreateTag).back().requestBytes);
  EXPECT_EQ(request.name(), "crash");
  shoot("forum-manage-tags");
}

TEST_F(ForumViewsTest, TheComposeDialogSendsTrimmedValuesAndKeepsThemAfterAFailure) {
  show(900);
  ASSERT_TRUE(postsLoaded(3));
  click(item("forumNewPost"));
  ASSERT_TRUE(spinUntil([&] { return item("forumComposeTitle") != nullptr; }));
  EXPECT_TRUE(item("forumComposeTagsLabel"));
  // A title of blanks alone does not enable the post button.
  type("forumComposeTitle", "   ");
  EXPECT_FALSE(item("forumComposePost")->isEnabled());
  // This text is added after the three blanks typed before, which is why the field later holds "
  // Crash report  " and the request "Crash report".
  type("forumComposeTitle", "Crash report  ");
  type("forumComposeBody", "  Steps inside ");
  // The tags are chosen against their list order on purpose. The request must carry them in the
  // order of the clicks, "t3" before "t1".
  click(all("forumComposeTag").value(2));  // idea, then bug
  click(all("forumComposeTag").value(0));
  shoot("forum-compose");

  server().script(kCreatePost, {.code = grpc::StatusCode::INTERNAL, .message = "down"});
  QSignalSpy shown(SnackBarHost::instance(), &SnackBarHost::shown);
  click(item("forumComposePost"));
  ASSERT_TRUE(spinUntil([&] { return shown.count() == 1; }));
  EXPECT_EQ(shown.first().at(1).toString(),
            "Failed to create post: gRPC Error (code: 13, codeName: INTERNAL, message: down)");
  // The button becomes usable again after the failure, and the dialog stays open with both texts
  // untouched. The second click therefore sends the same values without any typing.
  ASSERT_TRUE(spinUntil([&] { return item("forumComposePost")->isEnabled(); }));
  EXPECT_EQ(item("forumComposeTitle")->property("text").toString(), "   Crash report  ");
  EXPECT_EQ(item("forumComposeBody")->property("text").toString(), "  Steps inside ");

  click(item("forumComposePost"));
  ASSERT_TRUE(spinUntil([&] { return item("forumComposeTitle") == nullptr; }));
  ::marlune::CreateForumPostRequest request;
  request.ParseFromString(server().calls(kCreatePost).back().requestBytes);
  EXPECT_EQ(request.channel_id(), "f1");
  EXPECT_EQ(request.title(), "Crash report");
  EXPECT_EQ(request.content(), "Steps inside");
  ASSERT_EQ(request.tag_ids_size(), 2);
  EXPECT_EQ(request.tag_ids(0), "t3");
  EXPECT_EQ(request.tag_ids(1), "t1");
}

}  // namespace
}  // namespace marlune
