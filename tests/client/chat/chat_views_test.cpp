// The reaction bar and the pins popover on screen, over the real reaction and
// pin states and the fake server: what they show, what a tap sends, the
// popover's unpin texts, and screenshots in both themes.
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_chat_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/chat/state/pin_state.h"
#include "features/chat/state/reaction_state.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/chat.pb.h"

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

// Full gRPC method paths, used both to script an answer and to look up the recorded calls.
const std::string kAdd = "/marlune.ChatService/AddReaction";
const std::string kRemove = "/marlune.ChatService/RemoveReaction";
const std::string kUnpin = "/marlune.ChatService/UnpinMessage";

// One server is shared by all tests of the process, so SetUp has to clear its calls and seed its
// store again.
fake::FakeApiServer& processServer() {
  return testing::processApiServer();
}

::marlune::ChatMessage wireMessage(const std::string& id, const std::string& author,
                                   const std::string& content) {
  ::marlune::ChatMessage m;
  m.set_id(id);
  m.set_channel_id("c1");
  m.set_author_id("u-" + author);
  m.set_author_name(author);
  m.set_content(content);
  m.set_timestamp(1'700'000'000'000);
  return m;
}

::marlune::PinnedMessage wirePin(const std::string& id, qint64 at, const std::string& author,
                                 const std::string& content) {
  ::marlune::PinnedMessage p;
  p.set_message_id(id);
  p.set_channel_id("c1");
  p.set_pinned_by_user_id("u2");
  p.set_pinned_by_user_name("Bob");
  p.set_pinned_at(at);
  // An empty author leaves the message unset, which stands for a pin whose message can't be shown.
  // An author with empty content still sends a message.
  if (!author.empty()) *p.mutable_message() = wireMessage(id, author, content);
  return p;
}

class ChatViewsTest : public ::testing::Test, protected testing::ViewScene {
 protected:
  void SetUp() override {
    fake::FakeApiServer& server = processServer();
    // The tests compare call counts with exact numbers, so calls of an earlier test must not
    // remain.
    server.state().clearCalls();
    ::marlune::User me;
    // The same id and name as the user signed in below, so server and client agree on whose
    // reactions are "mine".
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    server.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      d.messages = {wireMessage("m1", "Bob", "hi"), wireMessage("p1", "Bob", "Ship it"),
                    wireMessage("p2", "Carol", "")};
      // The pin times are out of order on purpose: 2000, 3000, 1000. A list that merely kept the
      // stored order would fail the newest-first test.
      d.pins = {wirePin("p1", 2000, "Bob",
                        "Release notes are in the wiki; the build goes out "
                        "tonight after the last review round has passed."),
                wirePin("p2", 3000, "Carol", ""), wirePin("p3", 1000, "", "")};
    });
    container = std::make_unique<state::ProviderContainer>();
    // QML reaches the providers through this raw pointer, so it is set before a scene is created.
    state::ProvidersQml::setContainer(container.get());
    // The tokens come from the fake server itself, so it can recognise the calls made with them.
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
  }
  void TearDown() override {
    // The order matters: the scene goes first because its items use the providers, then the QML
    // pointer is cleared, and only then is the container destroyed.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme is a singleton that outlives the test, so the next one must not inherit a light
    // theme.
    ThemeQml::instance()->setDark(true);
  }
  fake::FakeApiState& server() { return processServer().state(); }
  ReactionNotifier& reactions() { return container->read(reactionProvider); }
  PinNotifier& pins() { return container->read(pinProvider); }

  // Wraps the body in a window and loads it from memory. A QML error makes create() return null,
  // and the assertion then prints the component's error text. As in any void helper, that failure
  // does not stop the calling test by itself.
  void show(const QByteArray& body) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 420; height: 560; "
        "visible: true; color: Theme.colors.surface\n" +
            body + "\n}",
        QUrl(QStringLiteral("qrc:/chat_views_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    // Clicks and screenshots need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }

  std::unique_ptr<state::ProviderContainer> container;
};

// Two bars, so that m2, which gets no reactions, can show that an empty bar draws nothing.
const QByteArray kBars = R"(
Column {
    x: 16; y: 16; spacing: 12; width: 388
    ReactionBar { objectName: "bar1"; messageId: "m1"; width: parent.width }
    ReactionBar { objectName: "bar2"; messageId: "m2"; width: parent.width }
}
)";

// Five reactions make three chips: 👍 from u2, me and u4 counts 3, while 🎉 and 🔥 count 1 each. 👍
// keeps the first place although its last reaction arrives at the end.
TEST_F(ChatViewsTest, TheBarShowsOneChipPerEmojiAndATapTogglesTheUsersOwnReaction) {
  reactions().seedReactions(
      {{"m1", {{"u2", "👍"}, {"me", "👍"}, {"u3", "🎉"}, {"u2", "🔥"}, {"u4", "👍"}}}});
  show(kBars);
  ASSERT_TRUE(spinUntil([&] { return all("reactionChip").size() == 3; }));
  EXPECT_EQ(texts("reactionChipCount"), (QStringList{"3", "1", "1"}));
  EXPECT_EQ(texts("reactionChipEmoji"), (QStringList{"👍", "🎉", "🔥"}));
  // No reaction on m2: no bar, no add button.
  EXPECT_EQ(all("addReactionButton").size(), 1);
  shoot("reaction-bar");

  click(all("reactionChip").value(1));  // 🎉: not the user's
  // Checked right after the click without waiting: the count changes locally before the server has
  // answered.
  EXPECT_EQ(texts("reactionChipCount"), (QStringList{"3", "2", "1"}));
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kAdd) == 1; }));
  ::marlune::AddReactionRequest added;
  added.ParseFromString(server().calls(kAdd).back().requestBytes);
  EXPECT_EQ(added.message_id(), "m1");
  EXPECT_EQ(added.emoji(), "🎉");

  // The user already reacted with 👍, so this tap removes the reaction and the count drops from 3
  // to 2.
  click(all("reactionChip").value(0));  // 👍: the user's
  EXPECT_EQ(texts("reactionChipCount"), (QStringList{"2", "2", "1"}));
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kRemove) == 1; }));

  QObject* bar = root->findChild<QObject*>("bar1");
  ASSERT_NE(bar, nullptr);
  // The signal is declared in QML and has no C++ member to point to, hence the string form. The
  // spy must exist before the click.
  QSignalSpy asked(bar, SIGNAL(addReactionRequested()));
  click(item("addReactionButton"));
  EXPECT_EQ(asked.count(), 1);

  // The last reaction of the message gone: the whole bar goes.
  reactions().pruneMessages({"m1"});
  ASSERT_TRUE(spinUntil([&] { return all("addReactionButton").isEmpty(); }));
}

// The one 👍 belongs to u2. The tap raises it to 2, and the refusal takes back only the user's
// share, so the chip stays with 1.
TEST_F(ChatViewsTest, AFailedToggleOnlyUndoesTheChange) {
  reactions().seedReactions({{"m1", {{"u2", "👍"}}}});
  // Held until the optimistic count has been seen, then refused.
  fake::Scripted refused;
  refused.code = grpc::StatusCode::PERMISSION_DENIED;
  // The gate is a shared pointer, so opening it here also releases the call that the server is
  // holding.
  refused.hold = std::make_shared<fake::CallGate>();
  server().script(kAdd, refused);
  show(kBars);
  ASSERT_TRUE(spinUntil([&] { return all("reactionChip").size() == 1; }));
  click(item("reactionChip"));
  EXPECT_EQ(texts("reactionChipCount"), QStringList{"2"});
  refused.hold->open();
  ASSERT_TRUE(spinUntil([&] { return texts("reactionChipCount") == QStringList{"1"}; }));
}

// The snack bar view gives the refusal texts a place to appear in the same window.
const QByteArray kPopover = R"(
Item {
    anchors.fill: parent
    PinnedMessagesPopover { objectName: "popover"; x: 20; y: 20; width: 360; height: 440; channelId: "c1" }
    SnackBarView { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
}
)";

// Sorted by pin time, p2 (3000) comes before p1 (2000) and p3 (1000), which gives Carol, Bob,
// unknown.
TEST_F(ChatViewsTest, ThePopoverListsThePinsNewestFirstAndATileLeadsToItsMessage) {
  await(pins().subscribeToChannel("c1"));
  show(kPopover);
  ASSERT_TRUE(spinUntil([&] { return all("pinTile").size() == 3; }));
  EXPECT_EQ(texts("pinTileTitle"), (QStringList{"Carol", "Bob", "unknown"}));
  // Two different causes give the same text: Carol's message has no content, and the last pin has
  // no message.
  EXPECT_EQ(texts("pinTileSubtitle").value(0), "(message unavailable)");
  EXPECT_EQ(texts("pinTileSubtitle").value(2), "(message unavailable)");
  EXPECT_FALSE(item("pinsEmpty"));
  shoot("pins-popover");

  QObject* popover = root->findChild<QObject*>("popover");
  ASSERT_NE(popover, nullptr);
  QSignalSpy closed(popover, SIGNAL(closeRequested()));
  QSignalSpy scrolled(popover, SIGNAL(scrollToMessageRequested(QString)));
  // The title is clicked rather than the tile's unpin button. Index 1 is Bob's tile, whose message
  // is p1.
  click(all("pinTileTitle").value(1));
  ASSERT_EQ(closed.count(), 1);
  ASSERT_EQ(scrolled.count(), 1);
  EXPECT_EQ(scrolled.first().first().toString(), "p1");
}

// The first unpin succeeds and leaves two tiles. Both refusals then aim at Bob's tile, which works
// twice because a refused pin returns to the top.
TEST_F(ChatViewsTest, UnpinningRemovesTheTileAndARefusalShowsItsText) {
  await(pins().subscribeToChannel("c1"));
  show(kPopover);
  ASSERT_TRUE(spinUntil([&] { return all("pinTile").size() == 3; }));

  click(all("unpinButton").value(0));  // Carol's
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kUnpin) == 1; }));
  ASSERT_TRUE(spinUntil([&] { return all("pinTile").size() == 2; }));
  EXPECT_EQ(texts("pinTileTitle"), (QStringList{"Bob", "unknown"}));

  struct Case {
    grpc::StatusCode code;
    const char* text;
  };
  // A missing permission has its own text; INTERNAL stands for the failures that get the general
  // one.
  for (const Case& c : {Case{grpc::StatusCode::PERMISSION_DENIED,
                             "You don't have permission to unpin in this channel."},
                        Case{grpc::StatusCode::INTERNAL, "Failed to unpin message."}}) {
    SCOPED_TRACE(c.text);
    fake::Scripted refused;
    refused.code = c.code;
    server().script(kUnpin, refused);
    // A new spy for each case starts at zero, so the first case's message can't satisfy the second
    // one's wait.
    QSignalSpy shown(SnackBarHost::instance(), &SnackBarHost::shown);
    click(all("unpinButton").value(0));
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 1; }));
    // The text is the second argument of the signal.
    EXPECT_EQ(shown.first().at(1).toString(), c.text);
    // The pin is back in its place.
    ASSERT_TRUE(spinUntil([&] { return all("pinTile").size() == 2; }));
    EXPECT_EQ(texts("pinTileTitle"), (QStringList{"Bob", "unknown"}));
  }
}

TEST_F(ChatViewsTest, AChannelWithoutPinsShowsTheEmptyText) {
  // The pins must be cleared before the subscription below, which brings the channel's pins to the
  // client.
  server().extension<fake::FakeChatStore>().with(
      [](fake::FakeChatStore::Data& d) { d.pins.clear(); });
  await(pins().subscribeToChannel("c1"));
  show(kPopover);
  // Waits for the item itself, because the next line reads its text through the pointer.
  ASSERT_TRUE(spinUntil([&] { return item("pinsEmpty") != nullptr; }));
  EXPECT_EQ(item("pinsEmpty")->property("text").toString(), "No pinned messages yet.");
  EXPECT_TRUE(all("pinTile").isEmpty());
  shoot("pins-popover-empty");
}

}  // namespace
}  // namespace marlune
