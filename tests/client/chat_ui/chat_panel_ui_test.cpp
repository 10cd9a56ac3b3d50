// The chat panel on screen over the real states and the fake server (TLS):
// the header by channel type, the message area's order, both banners with
// their actions, the composer's send and counter, and screenshots.
#include "channels_test_support.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/connectivity.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_chat_store.h"
#include "fake_server_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/presentation/rich_text_input.h"
#include "features/chat/state/chat_state.h"
#include "features/crypto/state/crypto_state.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/chat.pb.h"

#include <QtQuickTest/quicktest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace marlune {
namespace {

using channels_testing::wireChannel;
using testing::await;
using testing::saveArtifact;
using testing::spinUntil;

const std::string kGetMessages = "/marlune.ChatService/GetMessages";
const std::string kSendMessage = "/marlune.ChatService/SendMessage";
const std::string kDeleteMessage = "/marlune.ChatService/DeleteMessage";

// One fake server for the process: the container's API client reads the
// endpoint once.
fake::FakeApiServer& processServer() {
  // Made on first use and never deleted, so it outlives every test and no destructor runs at exit.
  // The variables are set here, before any container is made, because the API client would
  // otherwise read an endpoint without this server's port and root certificate.
  static auto* s = [] {
    auto* created = new fake::FakeApiServer();
    qputenv("MARLUNE_API_HOST", "127.0.0.1");
    qputenv("MARLUNE_API_PORT", QByteArray::number(created->port()));
    qputenv("MARLUNE_API_TLS_ROOTS", QByteArray::fromStdString(created->rootCertificatePath()));
    return created;
  }();
  return *s;
}

::marlune::ChatMessage wireMessage(const std::string& id, const std::string& channel,
                                   const std::string& content) {
  ::marlune::ChatMessage m;
  m.set_id(id);
  m.set_channel_id(channel);
  m.set_author_id("u-bob");
  m.set_author_name("Bob");
  m.set_content(content);
  // Every message gets the same time and author. Tests that depend on order or length set their
  // own timestamps afterwards.
  m.set_timestamp(1'700'000'000'000);
  return m;
}

// Shows the real panel in a window of its own for each test, while the fake server is shared by
// the whole process. Tests drive it through object names and mouse or key events, or call the
// notifier directly, and poll with spinUntil because answers arrive later.
class ChatPanelUiTest : public ::testing::Test {
 protected:
  // Fills the server first, then makes the container, signs in and loads the channels, so that a
  // scene shown later finds its channel known. Calls, user, messages and channels are replaced for
  // each test; a test that needs other data, such as members, has to reset it itself.
  void SetUp() override {
    fake::FakeApiServer& server = processServer();
    server.state().clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    server.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      d.messages = {wireMessage("m1", "general", "Morning all"),
                    wireMessage("m2", "general", "The build is green again")};
    });
    server.state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      d.channels = {wireChannel("general", "text", "s1"), wireChannel("quiet", "text", "s1"),
                    wireChannel("dm-bob", "dm", {}, {"me", "u-bob"})};
    });
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    exposeChatProvidersToQml();
    exposeChannelsProvidersToQml();
    // The tokens go to two places: the client, which sends them with its requests, and the auth
    // state, which tells the interface who is signed in. Both are needed before the channel loads
    // below.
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
    // The second load passes no server and brings in the direct messages; dm-bob belongs to no
    // server and would be missing after the first one alone.
    await(channels().loadChannels(QStringLiteral("s1")));
    await(channels().loadChannels(std::nullopt));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  // The scene goes first, since its bindings read the providers. Then QML lets go of the container
  // before the container is destroyed, so that no pointer to it is left behind.
  void TearDown() override {
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme is one object for the process, so a test that ends in light mode would change how
    // the next one looks.
    ThemeQml::instance()->setDark(true);
  }
  fake::FakeApiState& server() { return processServer().state(); }
  ChannelsNotifier& channels() { return container->read(channelsStateProvider); }

  // The channel is a property of the window, so a test can switch channels in place by setting it
  // on root, without building a new panel. The width of 760 keeps the wide layout, as the narrow
  // one begins below 700.
  void show(const QString& channelId, bool showHeader = true) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { id: win; width: 760; height: 520; "
        "visible: true; color: Theme.colors.surface\n"
        "  property string channel: \"" +
            channelId.toUtf8() +
            "\"\n"
            "  ChatPanel { objectName: \"panel\"; anchors.fill: parent; "
            "channelId: win.channel; showHeader: " +
            (showHeader ? "true" : "false") + " }\n}",
        QUrl(QStringLiteral("qrc:/chat_panel_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // Points into the scene owned by root, so it is valid only until root is reset or another
    // scene is shown.
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Asked of the panel on each call and never stored, because the panel gets another notifier when
  // its channel changes. Null while there is no panel or it has no chat yet.
  ChatNotifier* chat() const {
    QQuickItem* panel = find(QStringLiteral("panel"));
    return panel ? panel->property("chat").value<ChatNotifier*>() : nullptr;
  }
  // Waits for the load, then lets bindings run and the window finish its layout, so that positions
  // read afterwards are final. A failed ASSERT ends just this helper, as in the other helpers
  // here; the test itself goes on.
  void settled() {
    ASSERT_TRUE(spinUntil([&] { return chat() != nullptr && !chat()->state().isLoading; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  }
  // Searches the QObject tree and also returns hidden items, so finding one does not mean it can
  // be seen. Use shows() for that, or shown() for items in popups.
  QQuickItem* find(const QString& name) const {
    return root ? root->findChild<QQuickItem*>(name) : nullptr;
  }
  bool shows(const QString& name) const {
    QQuickItem* i = find(name);
    return i != nullptr && i->isVisible();
  }
  // Gives an empty string for a missing item as well as for an empty text.
  QString text(const QString& name) const {
    QQuickItem* i = find(name);
    return i ? i->property("text").toString() : QString();
  }
  void click(const QString& name) {
    // The click goes to the item's centre in scene coordinates, so a layout still pending could
    // move the item away from under it.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem* target = find(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    QTest::mouseClick(
        window, Qt::LeftButton, {},
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    QCoreApplication::processEvents();
  }
  // Visible items of that name in the window's item tree (popups and sheets
  // live in the overlay, outside the QObject tree of the scene).
  QList<QQuickItem*> shown(const QString& name) const {
    QList<QQuickItem*> found;
    // Goes through the tree breadth first, so items nearer the top come first and value(0) is the
    // outermost match. A hidden item is skipped with all its children, which keeps out children of
    // a closed popup.
    QList<QQuickItem*> queue = {window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (!next->isVisible()) continue;
      if (next->objectName() == name) found << next;
      queue.append(next->childItems());
    }
    return found;
  }
  void clickItem(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(
        window, Qt::LeftButton, {},
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    QCoreApplication::processEvents();
  }
  RichTextInputController* composer() const {
    QQuickItem* area = find(QStringLiteral("composerArea"));
    return area ? area->property("composer").value<RichTextInputController*>() : nullptr;
  }
  QString composerText() const { return composer() ? composer()->markdownText() : QString(); }
  // Sets the composer's text and waits for its change report.
  void typeInComposer(const QString& value) {
    // Setting the text reaches the model only through the input's own change report. Waiting for
    // it means the send button, counter and draft already follow the new text when this returns.
    ASSERT_NE(composer(), nullptr);
    composer()->setText(value);
    QObject* model = find(QStringLiteral("panel"))->property("model").value<QObject*>();
    ASSERT_TRUE(spinUntil([&] { return model->property("composerText").toString() == value; }));
    QCoreApplication::processEvents();
  }

  // Members are destroyed from the last to the first: the scene before the engine that made it,
  // and the engine before the container its bindings read.
  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
};

// Each row gives what should be visible. A server channel has members and threads but no call, a
// direct message the reverse, and with showHeader off every header entry is gone while the
// composer stays.
TEST_F(ChatPanelUiTest, TheHeaderFollowsTheChannelType) {
  const struct {
    const char* channel;
    bool header;
    bool call;
    bool serverEntries;
  } cases[] = {
      {"general", true, false, true},
      {"dm-bob", true, true, false},
      {"general", false, false, false},
  };
  for (const auto& c : cases) {
    // Each round replaces the scene, so nothing is carried over from the row before.
    show(QString::fromLatin1(c.channel), c.header);
    settled();
    EXPECT_EQ(shows(QStringLiteral("chatHeader")), c.header) << c.channel;
    EXPECT_EQ(shows(QStringLiteral("encryptionStatusButton")), c.header) << c.channel;
    EXPECT_EQ(shows(QStringLiteral("headerPins")), c.header);
    EXPECT_EQ(shows(QStringLiteral("headerSearch")), c.header);
    EXPECT_EQ(shows(QStringLiteral("headerCall")), c.call) << c.channel;
    EXPECT_EQ(shows(QStringLiteral("headerMembers")), c.serverEntries) << c.channel;
    EXPECT_EQ(shows(QStringLiteral("headerThreads")), c.serverEntries) << c.channel;
    if (c.header) {
      EXPECT_EQ(text(QStringLiteral("chatHeaderName")), QStringLiteral("#") + c.channel);
    }
    // The rest is the same with or without the header.
    EXPECT_TRUE(shows(QStringLiteral("composerArea")));
  }
}

TEST_F(ChatPanelUiTest, TheMessageAreaInItsOrder) {
  // A failed load: the card with Retry, which loads again.
  server().script(kGetMessages, {.code = grpc::StatusCode::UNAVAILABLE, .message = "down"}, 1);
  show(QStringLiteral("general"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("loadErrorCard")); }));
  EXPECT_FALSE(shows(QStringLiteral("chatMessageList")));
  // Counted after the failure. The check below asks for more calls, not for an exact number, so it
  // does not depend on how many requests one reload makes.
  const int calls = server().callCount(kGetMessages);
  // Called on the notifier directly, not by a click on the card.
  chat()->reloadMessages();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("chatMessageList")); }));
  EXPECT_GT(server().callCount(kGetMessages), calls);
  EXPECT_FALSE(shows(QStringLiteral("cachedBanner")));

  // Switching in place to an empty channel: the welcome.
  root->setProperty("channel", QStringLiteral("quiet"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("chatEmptyState")); }));
  // The title has two # signs where the header shows a channel's name with one; the composer's
  // placeholder doubles it in the same way.
  EXPECT_EQ(find(QStringLiteral("chatEmptyState"))->property("title").toString(),
            QStringLiteral("Welcome to ##quiet"));
  EXPECT_EQ(find(QStringLiteral("chatEmptyState"))->property("message").toString(),
            QStringLiteral("This is the beginning of the conversation."));
}

// Runs the whole sequence once per theme, so each pass has to leave the connection state as it
// found it.
TEST_F(ChatPanelUiTest, BannersShowTheirTextsAndActions) {
  for (const bool dark : {false, true}) {
    ThemeQml::instance()->setDark(dark);
    show(QStringLiteral("general"));
    settled();
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("chatMessageList")); }));
    EXPECT_FALSE(shows(QStringLiteral("cachedBanner")));

    // Offline with messages shown: the cached banner.
    container->read(connectivityProvider)
        .onConnectionStateChanged(api::ChannelState::transientFailure);
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("cachedBanner")); }));
    EXPECT_EQ(text(QStringLiteral("cachedBannerText")),
              QStringLiteral("Showing cached messages — you appear to be offline"));

    // A refused delete: the action-error banner above the list, no Unlock.
    server().script(kDeleteMessage, {.code = grpc::StatusCode::INTERNAL, .message = "no"}, 1);
    chat()->remove(QStringLiteral("m1"));
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("actionErrorBanner")); }));
    EXPECT_EQ(text(QStringLiteral("actionErrorText")),
              QStringLiteral("Failed to delete message. Please try again."));
    EXPECT_FALSE(shows(QStringLiteral("unlockButton")));
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    saveArtifact(window, dark ? QStringLiteral("chat-panel-banners-dark")
                              : QStringLiteral("chat-panel-banners-light"));

    // Close (an icon of its own size) clears the error; Retry loads again.
    EXPECT_GE(find(QStringLiteral("actionErrorClose"))->width(), 18.0);
    click(QStringLiteral("actionErrorClose"));
    ASSERT_TRUE(spinUntil([&] { return !shows(QStringLiteral("actionErrorBanner")); }));
    // The banner could also be hidden with the error still set, so the state is checked as well.
    EXPECT_FALSE(chat()->state().hasError());
    const int calls = server().callCount(kGetMessages);
    click(QStringLiteral("cachedRetry"));
    ASSERT_TRUE(spinUntil([&] { return server().callCount(kGetMessages) > calls; }));
    // The container lives on into the next pass, which begins by expecting no cached banner.
    container->read(connectivityProvider).onConnectionStateChanged(api::ChannelState::ready);
    root.reset();
  }
}

TEST_F(ChatPanelUiTest, ARefusedDirectMessageOffersUnlockAndKeepsItsText) {
  // Has to come before the scene is made, because the banner decides about Unlock from this state.
  state::exposeToQml(cryptoStateProvider);
  show(QStringLiteral("dm-bob"));
  settled();
  EXPECT_TRUE(shows(QStringLiteral("chatEmptyState")));
  // Crypto is not set up in this container, so the send is refused before any request. The text
  // must return to the composer, since that is the only copy.
  typeInComposer(QStringLiteral("only for you"));
  click(QStringLiteral("sendButton"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("actionErrorBanner")); }));
  EXPECT_TRUE(shows(QStringLiteral("unlockButton")));
  // The refusal can come from different steps of the key set-up, each with its own wording, so any
  // of the three is accepted.
  EXPECT_TRUE(text(QStringLiteral("actionErrorText")).contains(QLatin1String("E2E keys")) ||
              text(QStringLiteral("actionErrorText")).contains(QLatin1String("encryption")) ||
              text(QStringLiteral("actionErrorText")).contains(QLatin1String("Crypto not ready")))
      << text(QStringLiteral("actionErrorText")).toStdString();
  // The banner and the restored text may not arrive together, so each gets its own wait.
  ASSERT_TRUE(spinUntil([&] { return composerText() == QStringLiteral("only for you"); }));
  EXPECT_EQ(server().callCount(kSendMessage), 0);
  // The banner sits above the welcome of an empty channel.
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  EXPECT_TRUE(shows(QStringLiteral("chatEmptyState")));
  // Compares both tops in scene coordinates, because the two items need not share a parent.
  EXPECT_LT(find(QStringLiteral("actionErrorBanner"))->mapToScene({0, 0}).y(),
            find(QStringLiteral("chatEmptyState"))->mapToScene({0, 0}).y());

  // With the user's own keys ready, the keys missing are the conversation's:
  // no "Unlock", which would only lead to the recovery-phrase page.
  container->read(cryptoStateProvider).update({.isReady = true});
  ASSERT_TRUE(spinUntil([&] { return !shows(QStringLiteral("unlockButton")); }));
  EXPECT_TRUE(shows(QStringLiteral("actionErrorBanner")));
}

TEST_F(ChatPanelUiTest, TheComposerSendsAndCounts) {
  show(QStringLiteral("general"));
  settled();
  // An empty composer has nothing to send. The button is checked again after the send, when the
  // text is gone.
  EXPECT_FALSE(find(QStringLiteral("sendButton"))->isEnabled());
  EXPECT_EQ(find(QStringLiteral("composerInput"))->property("placeholder").toString(),
            QStringLiteral("Message ##general"));
  // 3500 is the first length that shows the counter. The short text that follows must hide it
  // again.
  typeInComposer(QString(3500, QLatin1Char('a')));
  EXPECT_TRUE(shows(QStringLiteral("charCounter")));
  EXPECT_EQ(text(QStringLiteral("charCounter")), QStringLiteral("3500 / 4000"));
  typeInComposer(QStringLiteral("Ship it"));
  EXPECT_FALSE(shows(QStringLiteral("charCounter")));
  EXPECT_TRUE(find(QStringLiteral("sendButton"))->isEnabled());
  click(QStringLiteral("sendButton"));
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kSendMessage) == 1; }));
  EXPECT_TRUE(composerText().isEmpty());
  EXPECT_FALSE(find(QStringLiteral("sendButton"))->isEnabled());
}

TEST_F(ChatPanelUiTest, TheEmojiButtonStaysOpenOnAWideWindowAndClosesOnANarrowOne) {
  show(QStringLiteral("general"));
  settled();
  typeInComposer(QStringLiteral("Ship it"));
  click(QStringLiteral("emojiButton"));
  // The picker is in the window's overlay, so find() would miss it; shown() walks the visible
  // items from the window's content.
  ASSERT_TRUE(spinUntil([&] { return !shown(QStringLiteral("emoji_fire")).isEmpty(); }));
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  // 80 px from the window's right and bottom edges.
  QQuickItem* popup = shown(QStringLiteral("emojiPicker")).value(0);
  ASSERT_NE(popup, nullptr);
  // With the 760 by 520 window the popup's lower right corner should be at 680, 440. The tolerance
  // of 1 allows for rounding.
  const QPointF corner = popup->mapToScene(QPointF(popup->width(), popup->height()));
  EXPECT_NEAR(corner.x(), window->width() - 80, 1);
  EXPECT_NEAR(corner.y(), window->height() - 80, 1);
  clickItem(shown(QStringLiteral("emoji_fire")).value(0));
  // The second pick works only if the first left the picker open, and the text check below proves
  // both arrived, in order, after what was typed.
  clickItem(shown(QStringLiteral("emoji_rocket")).value(0));
  const QString fire = QString::fromUtf8("\U0001F525");
  const QString rocket = QString::fromUtf8("\U0001F680");
  ASSERT_TRUE(spinUntil([&] { return composerText() == "Ship it" + fire + rocket; }))
      << composerText().toStdString();
  EXPECT_FALSE(shown(QStringLiteral("emojiPicker")).isEmpty());  // open for more
  saveArtifact(window, "chat-panel-emoji-picker");
  // A tap outside closes it.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(40, 120));
  ASSERT_TRUE(spinUntil([&] { return shown(QStringLiteral("emojiPicker")).isEmpty(); }));

  // Narrower than 700: a sheet that one pick closes.
  window->setWidth(480);
  // The new width takes effect over a few frames. Until the button's right edge is within 480 its
  // old position may lie outside the window and a click would miss.
  ASSERT_TRUE(spinUntil([&] {
    QQuickItem* button = find(QStringLiteral("emojiButton"));
    return QQuickTest::qWaitForPolish(window) &&
           button->mapToScene(QPointF(button->width(), 0)).x() <= 480;
  }));
  click(QStringLiteral("emojiButton"));
  // Looked up anew each time, because the sheet exists only while it is in use and a stored
  // pointer would dangle after it closes.
  auto sheet = [&] { return root->findChild<QObject*>(QStringLiteral("composerEmojiSheet")); };
  // A position of 1.0 means fully open. While the sheet is still sliding, the emoji would move
  // away from the computed click point.
  ASSERT_TRUE(spinUntil([&] {
    return sheet() != nullptr && sheet()->property("position").toReal() == 1.0 &&
           !shown(QStringLiteral("emoji_wave")).isEmpty();
  }));
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  saveArtifact(window, "chat-panel-emoji-sheet");
  clickItem(shown(QStringLiteral("emoji_wave")).value(0));
  ASSERT_TRUE(spinUntil([&] {
    return composerText() == "Ship it" + fire + rocket + QString::fromUtf8("\U0001F44B");
  }));
  // The sheet is removed by a deferred delete, which Qt does not carry out in plain event
  // processing at this level. Sending those events by hand lets the wait end.
  ASSERT_TRUE(spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return sheet() == nullptr;
  }));
}

// A pasted file becomes a chip; without text the send button stays inactive
// and Enter in the composer sends the file alone.
TEST_F(ChatPanelUiTest, EnterSendsAttachmentsWithoutText) {
  show(QStringLiteral("general"));
  settled();
  typeInComposer(QString());  // no draft left by another test
  // Taken as a base so the check below can ask for exactly one more send, whatever was counted
  // before.
  const int sendsBefore = server().callCount(kSendMessage);
  // The blob goes straight to the model's paste handler, so the system clipboard is not involved.
  // invokeMethod returns false if no such method takes a QVariantList, which the ASSERT catches.
  QObject* model = find(QStringLiteral("panel"))->property("model").value<QObject*>();
  PastedBlob blob;
  blob.fileName = QStringLiteral("notes.txt");
  blob.bytes = "plain notes";
  ASSERT_TRUE(
      QMetaObject::invokeMethod(model, "pasted", Q_ARG(QVariantList, {QVariant::fromValue(blob)})));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("attachmentStrip")); }));
  // The button looks only at the text, so it stays inactive with a file waiting. Enter is the way
  // to send the file alone.
  EXPECT_FALSE(find(QStringLiteral("sendButton"))->isEnabled());

  QQuickItem* edit = find(QStringLiteral("composerEdit"));
  ASSERT_NE(edit, nullptr);
  // Key events go to the item with active focus, so the window is activated and the focus
  // confirmed before the key is pressed.
  window->requestActivate();
  edit->forceActiveFocus();
  ASSERT_TRUE(spinUntil([&] { return window->activeFocusItem() == edit; }));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kSendMessage) == sendsBefore + 1; }));
  ::marlune::SendMessageRequest sent;
  // Reads the request itself: an empty content with one attachment shows the file went out and no
  // placeholder text was added.
  ASSERT_TRUE(sent.ParseFromString(server().calls(kSendMessage).back().requestBytes));
  EXPECT_TRUE(sent.content().empty());
  EXPECT_EQ(sent.attachment_ids_size(), 1);
  EXPECT_TRUE(spinUntil([&] { return !shows(QStringLiteral("attachmentStrip")); }));
}

TEST_F(ChatPanelUiTest, TheAttachButtonIsHiddenWhileEditing) {
  show(QStringLiteral("general"));
  settled();
  EXPECT_TRUE(shows(QStringLiteral("attachButton")));
  EXPECT_EQ(find(QStringLiteral("attachButton"))->property("channelId").toString(), "general");
  // first() on an empty list is invalid, so the load must have brought at least one message.
  ASSERT_FALSE(chat()->state().messages.isEmpty());
  chat()->startEditMessage(chat()->state().messages.first());
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("editBar")); }));
  EXPECT_FALSE(shows(QStringLiteral("attachButton")));
  // Only attaching is taken away while editing; emoji can still be put into the edited text.
  EXPECT_TRUE(shows(QStringLiteral("emojiButton")));
  chat()->cancelEdit();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("attachButton")); }));
}

// Reply, from the hover toolbar or the message menu, hands the keyboard to the
// composer: what is typed right after it goes into the reply.
TEST_F(ChatPanelUiTest, ReplyFocusesTheComposer) {
  show(QStringLiteral("general"));
  settled();
  typeInComposer(QString());
  window->requestActivate();
  QQuickItem* edit = find(QStringLiteral("composerEdit"));
  ASSERT_NE(edit, nullptr);
  // Finds the bubble by its message id, not its place in the list, and looks again on every call
  // because the view may rebuild its items.
  auto bubble = [&] {
    for (QQuickItem* b : shown(QStringLiteral("messageBubble")))
      if (auto* row = b->property("row").value<QObject*>();
          row != nullptr && row->property("messageId").toString() == "m2")
        return b;
    return static_cast<QQuickItem*>(nullptr);
  };
  ASSERT_TRUE(spinUntil([&] { return bubble() != nullptr; }));

  // One way for the user to start a reply. Both routes run through the same checks below.
  struct Route {
    const char* name;
    std::function<void()> reply;
  };
  const Route routes[] = {
      {"toolbar",
       [&] {
         QQuickItem* b = bubble();
         // Walks all children, hidden ones included, because the toolbar may exist before it is
         // visible. The wait below decides when it can be clicked.
         auto button = [&]() -> QQuickItem* {
           QList<QQuickItem*> queue = {b};
           while (!queue.isEmpty()) {
             QQuickItem* next = queue.takeFirst();
             if (next->objectName() == QLatin1String("toolbar_reply")) return next;
             queue.append(next->childItems());
           }
           return nullptr;
         };
         // The pointer alternates between x 200 and 201, so every poll is a real movement; a
         // repeated move to the same point might bring no hover event. The wait ends when the
         // button is enabled and fully opaque.
         int nudge = 0;
         ASSERT_TRUE(spinUntil([&] {
           QTest::mouseMove(window, b->mapToScene(QPointF(200 + (nudge++ % 2), 20)).toPoint());
           return button() != nullptr && button()->isEnabled() && button()->opacity() == 1;
         }));
         clickItem(button());
       }},
      {"menu",
       [&] {
         QQuickItem* b = bubble();
         // The point is inside the bubble at half its height, so the menu that opens belongs to
         // m2.
         QTest::mouseClick(window, Qt::RightButton, {},
                           b->mapToScene(QPointF(200, b->height() / 2)).toPoint());
         ASSERT_TRUE(
             spinUntil([&] { return !shown(QStringLiteral("menuEntry_reply")).isEmpty(); }));
         EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
         clickItem(shown(QStringLiteral("menuEntry_reply")).value(0));
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // Both routes reply to m2, and a target that is already set asks for no focus again. Without
    // this cancel the second route would fail.
    chat()->cancelReply();
    typeInComposer(QString());
    QQuickItem* header = find(QStringLiteral("chatHeader"));
    // Puts the focus on the header. The check after it matters: if the composer still had the
    // focus, the test would pass without reply doing anything.
    header->setActiveFocusOnTab(true);
    header->forceActiveFocus();  // the keyboard elsewhere
    ASSERT_NE(window->activeFocusItem(), edit);
    route.reply();
    // A failed ASSERT inside a route only leaves that lambda, so this is where a route that did
    // not reply stops the test.
    ASSERT_TRUE(chat()->state().isReplying());
    EXPECT_EQ(chat()->state().replyingTo->messageId, "m2");
    ASSERT_TRUE(spinUntil([&] { return window->activeFocusItem() == edit; }));
    // The keys go to the window, not to the editor, so the text arrives only if the composer
    // really has the keyboard.
    for (char c : std::string("on it")) QTest::keyClick(window, c);
    ASSERT_TRUE(spinUntil([&] { return composerText() == QStringLiteral("on it"); }))
        << composerText().toStdString();
  }
  // Leaves no reply or text behind that could be kept as a draft for a later test.
  chat()->cancelReply();
  typeInComposer(QString());
}

// The header's pinned messages: a rounded card of its own (no square popup
// frame behind it), whole inside the window, the pins read as the bubble
// reads them, closed by Escape.
TEST_F(ChatPanelUiTest, ThePinnedMessagesPopoverIsWholeReadAndClosesOnEscape) {
  // Six pins with rising times, so m5 is the newest and m0 the oldest. Their text has markdown
  // marks, which the tiles must not show. They are stored before the panel opens so that the
  // popover finds them.
  server().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
    for (int i = 0; i < 6; ++i) {
      ::marlune::PinnedMessage p;
      p.set_message_id("m" + std::to_string(i));
      p.set_channel_id("general");
      p.set_pinned_at(1'700'000'000'000 + i);
      *p.mutable_message() = wireMessage("m" + std::to_string(i), "general",
                                         "**Release " + std::to_string(i) + "** is *out*");
      d.pins.push_back(p);
    }
  });
  show(QStringLiteral("general"));
  settled();
  window->requestActivate();
  click(QStringLiteral("headerPins"));
  // Only some of the six tiles may exist at first, because the list is scrollable, so the wait
  // asks for three.
  ASSERT_TRUE(spinUntil([&] { return shown(QStringLiteral("pinTile")).size() >= 3; }));
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  QStringList subtitles;
  for (QQuickItem* t : shown(QStringLiteral("pinTileSubtitle")))
    subtitles << t->property("text").toString();
  // The newest pin comes first, and "**Release 5** is *out*" is read without its asterisks.
  EXPECT_EQ(subtitles.value(0), "Release 5 is out");

  QObject* menu = root->findChild<QObject*>(QStringLiteral("pinsMenu"));
  ASSERT_NE(menu, nullptr);
  auto* background = menu->property("background").value<QQuickItem*>();
  // Passes for no background at all, a hidden one or a fully transparent one; any visible fill
  // would show as a square behind the rounded card.
  if (background != nullptr) {
    const QColor fill = background->property("color").value<QColor>();
    EXPECT_TRUE(!background->isVisible() || !fill.isValid() || fill.alpha() == 0)
        << fill.name().toStdString();
  }
  QQuickItem* popover = shown(QStringLiteral("pinnedMessagesPopover")).value(0);
  ASSERT_NE(popover, nullptr);
  const QRectF card = popover->mapRectToScene(QRectF(0, 0, popover->width(), popover->height()));
  EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(card))
      << card.x() << "," << card.y() << " " << card.width() << "x" << card.height();
  // The list's last tile can be scrolled to and is drawn inside the card.
  auto* content = menu->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  // The menu's content must be at least as tall as the card wants to be, with half a pixel for
  // rounding, or the card would be cut off.
  EXPECT_GE(content->height() + 0.5, popover->implicitHeight());
  EXPECT_LE(popover->height(), 480);
  // The end of the list is content height minus visible height, plus the origin. With a content of
  // 600, a view of 400 and an origin of 0, contentY becomes 200. The origin counts because a list
  // view can move it away from 0.
  QQuickItem* pinsList = shown(QStringLiteral("pinsList")).value(0);
  ASSERT_NE(pinsList, nullptr);
  // Scrolled to its end, the list shows its last tile whole inside the card.
  pinsList->setProperty("contentY", pinsList->property("contentHeight").toReal() -
                                        pinsList->height() +
                                        pinsList->property("originY").toReal());
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  QQuickItem* last = nullptr;
  // The order of the items in the tree need not follow the list, so the last tile is the one
  // lowest on screen.
  for (QQuickItem* tile : shown(QStringLiteral("pinTile")))
    if (last == nullptr || tile->mapToScene({0, 0}).y() > last->mapToScene({0, 0}).y()) last = tile;
  ASSERT_NE(last, nullptr);
  const QRectF lastRect = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
  EXPECT_LE(lastRect.bottom(), card.bottom() + 0.5);
  // Confirms that the scroll reached the true end: the oldest pin, not just the lowest tile made
  // so far.
  EXPECT_EQ(
      last->findChild<QQuickItem*>(QStringLiteral("pinTileSubtitle"))->property("text").toString(),
      "Release 0 is out");
  saveArtifact(window, QStringLiteral("chat-panel-pins"));

  QTest::keyClick(window, Qt::Key_Escape);
  // The menu object stays after closing, so its visible property is polled and the pointer is
  // still good.
  ASSERT_TRUE(spinUntil([&] { return !menu->property("visible").toBool(); }));
}

// The newest message stays whole above the composer: when the channel
// opens, and when the bars over the composer come and go.
TEST_F(ChatPanelUiTest, TheNewestMessageStaysWholeAboveTheComposer) {
  server().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
    d.messages.clear();
    // Every fifth message is long enough to wrap, so row heights differ and a scroll position
    // worked out from equal rows would miss the end. The times are one minute apart, which fixes
    // the order and makes n299 the newest.
    for (int i = 0; i < 300; ++i) {
      auto m = wireMessage(
          "n" + std::to_string(i), "general",
          i % 5 == 0 ? "a longer line " + std::string(200, 'z') : "note " + std::to_string(i));
      m.set_timestamp(1'700'000'000'000 + 60'000LL * i);
      d.messages.push_back(m);
    }
    // Three paragraphs make the newest bubble tall, so a position only slightly off the end
    // already cuts it.
    d.messages.back().set_content("the newest\n\nwith a second paragraph\n\nand a third");
    // The second channel is just as long, so opening it at its newest message also needs a real
    // scroll.
    for (int i = 0; i < 300; ++i) {
      auto m = wireMessage("q" + std::to_string(i), "quiet", "quiet note " + std::to_string(i));
      m.set_timestamp(1'700'000'000'000 + 60'000LL * i);
      d.messages.push_back(m);
    }
  });
  show(QStringLiteral("general"));
  settled();
  typeInComposer(QString());
  auto* list = find(QStringLiteral("chatMessageList"));
  ASSERT_NE(list, nullptr);
  auto* view = list->property("view").value<QQuickItem*>();
  // True when the bubble of n299 lies wholly inside the list's visible area, with half a pixel of
  // tolerance above and below. A bubble that does not exist or is cut off gives false, so
  // spinUntil keeps trying.
  auto newestWhole = [&] {
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    const QRectF area = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    for (QQuickItem* b : shown(QStringLiteral("messageBubble"))) {
      auto* row = b->property("row").value<QObject*>();
      if (row == nullptr || row->property("messageId").toString() != "n299") continue;
      const QRectF r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
      if (r.top() >= area.top() - 0.5 && r.bottom() <= area.bottom() + 0.5) return true;
    }
    return false;
  };
  ASSERT_TRUE(spinUntil(newestWhole));
  // The reply bar takes height from the list. The list has to move up by that much, or the bar
  // would cover the end of n299.
  const QString target = QStringLiteral("n298");
  chat()->replyTo(target);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("replyBar")); }));
  EXPECT_TRUE(spinUntil(newestWhole)) << "with the reply bar";
  chat()->cancelReply();
  ASSERT_TRUE(spinUntil([&] { return !shows(QStringLiteral("replyBar")); }));
  EXPECT_TRUE(spinUntil(newestWhole)) << "after the reply bar";
  // Any message will do, since only the edit bar's height matters here.
  chat()->startEditMessage(chat()->state().messages.first());
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("editBar")); }));
  EXPECT_TRUE(spinUntil(newestWhole)) << "with the edit bar";
  chat()->cancelEdit();
  typeInComposer(QString());

  // Read up in one channel, then open another: it opens at its newest.
  view->setProperty("contentY", view->property("contentY").toReal() - 2500);
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  root->setProperty("channel", QStringLiteral("quiet"));
  // The id is checked too: right after the switch chat() may still be the old notifier, which has
  // finished loading and would end the wait too early.
  ASSERT_TRUE(spinUntil([&] {
    return chat() != nullptr && chat()->channelId() == "quiet" && !chat()->state().isLoading;
  }));
  // The same check for q299. It uses the view pointer taken before the switch, so it relies on the
  // panel keeping one list view across channels.
  auto quietNewestWhole = [&] {
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    const QRectF area = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    for (QQuickItem* b : shown(QStringLiteral("messageBubble"))) {
      auto* row = b->property("row").value<QObject*>();
      if (row == nullptr || row->property("messageId").toString() != "q299") continue;
      const QRectF r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
      if (r.top() >= area.top() - 0.5 && r.bottom() <= area.bottom() + 0.5) return true;
    }
    return false;
  };
  EXPECT_TRUE(spinUntil(quietNewestWhole)) << "another channel";
}

TEST_F(ChatPanelUiTest, TheMembersSheetListsTheServersMembers) {
  {
    auto& store = server().extension<fake::FakeServerStore>();
    // The server answers from this store on its own side, so it is changed under the lock. The
    // surrounding block releases the lock before the sheet asks for the members.
    std::lock_guard lock(store.mutex);
    // The store lasts for the whole process, so earlier members are removed; the test expects
    // exactly five tiles.
    store.members["s1"].clear();
    int n = 0;
    for (const char* name : {"alice", "Bob", "Chandra", "Dmitri", "Eun-ji"}) {
      ::marlune::ServerMember m;
      // The first name is the signed-in user, the others get u-1 to u-4. Even positions are
      // online, so alice, Chandra and Eun-ji are, while Bob and Dmitri are offline.
      m.set_user_id(n == 0 ? "me" : "u-" + std::to_string(n));
      m.set_server_id("s1");
      m.mutable_user()->set_id(m.user_id());
      m.mutable_user()->set_username(name);
      m.mutable_user()->set_status(n % 2 == 0 ? ::marlune::USER_STATUS_ONLINE
                                              : ::marlune::USER_STATUS_OFFLINE);
      store.members["s1"].push_back(m);
      ++n;
    }
  }
  // The sheet gets a narrow window of its own in place of show(), so no chat panel is involved.
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Marlune\nWindow { width: 480; height: 640; visible: true; "
      "color: Theme.colors.surface\n"
      "  MembersSheet { objectName: \"sheet\"; channelId: \"general\" }\n}",
      QUrl(QStringLiteral("qrc:/members_sheet_scene.qml")));
  root.reset(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Looked up as a plain QObject, because the sheet is a popup and not an item; find() would
  // return null for it.
  auto* sheet = root->findChild<QObject*>(QStringLiteral("sheet"));
  ASSERT_NE(sheet, nullptr);
  QMetaObject::invokeMethod(sheet, "open");
  // Waits for the sheet to be fully open and for all members to arrive, so the pictures are not
  // taken halfway. The tile count is printed if it never gets there.
  ASSERT_TRUE(spinUntil([&] {
    return sheet->property("position").toReal() == 1.0 &&
           shown(QStringLiteral("memberTile")).size() == 5;
  })) << shown(QStringLiteral("memberTile")).size();
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  for (const bool dark : {false, true}) {
    ThemeQml::instance()->setDark(dark);
    // Lets the colour bindings run before the picture is taken, so it shows the theme just set.
    QCoreApplication::processEvents();
    saveArtifact(window, dark ? "members-sheet-dark" : "members-sheet-light");
  }
}

}  // namespace
}  // namespace marlune
