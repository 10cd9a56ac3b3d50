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
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/presentation/rich_text_input.h"
#include "features/chat/state/chat_state.h"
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
  m.set_timestamp(1'700'000'000'000);
  return m;
}

class ChatPanelUiTest : public ::testing::Test {
 protected:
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
    await(channels().loadChannels(QStringLiteral("s1")));
    await(channels().loadChannels(std::nullopt));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  void TearDown() override {
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    ThemeQml::instance()->setDark(true);
  }
  fake::FakeApiState& server() { return processServer().state(); }
  ChannelsNotifier& channels() { return container->read(channelsStateProvider); }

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
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  ChatNotifier* chat() const {
    QQuickItem* panel = find(QStringLiteral("panel"));
    return panel ? panel->property("chat").value<ChatNotifier*>() : nullptr;
  }
  void settled() {
    ASSERT_TRUE(spinUntil([&] { return chat() != nullptr && !chat()->state().isLoading; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  }
  QQuickItem* find(const QString& name) const {
    return root ? root->findChild<QQuickItem*>(name) : nullptr;
  }
  bool shows(const QString& name) const {
    QQuickItem* i = find(name);
    return i != nullptr && i->isVisible();
  }
  QString text(const QString& name) const {
    QQuickItem* i = find(name);
    return i ? i->property("text").toString() : QString();
  }
  void click(const QString& name) {
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem* target = find(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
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
    ASSERT_NE(composer(), nullptr);
    composer()->setText(value);
    QObject* model = find(QStringLiteral("panel"))->property("model").value<QObject*>();
    ASSERT_TRUE(spinUntil([&] { return model->property("composerText").toString() == value; }));
    QCoreApplication::processEvents();
  }

  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
};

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
  const int calls = server().callCount(kGetMessages);
  chat()->reloadMessages();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("chatMessageList")); }));
  EXPECT_GT(server().callCount(kGetMessages), calls);
  EXPECT_FALSE(shows(QStringLiteral("cachedBanner")));

  // Switching in place to an empty channel: the welcome.
  root->setProperty("channel", QStringLiteral("quiet"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("chatEmptyState")); }));
  EXPECT_EQ(find(QStringLiteral("chatEmptyState"))->property("title").toString(),
            QStringLiteral("Welcome to ##quiet"));
  EXPECT_EQ(find(QStringLiteral("chatEmptyState"))->property("message").toString(),
            QStringLiteral("This is the beginning of the conversation."));
}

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

    // Retry loads again; close clears the error.
    const int calls = server().callCount(kGetMessages);
    click(QStringLiteral("cachedRetry"));
    ASSERT_TRUE(spinUntil([&] { return server().callCount(kGetMessages) > calls; }));
    if (shows(QStringLiteral("actionErrorBanner"))) {
      click(QStringLiteral("actionErrorClose"));
    }
    EXPECT_FALSE(chat()->state().hasError());
    EXPECT_FALSE(shows(QStringLiteral("actionErrorBanner")));
    container->read(connectivityProvider).onConnectionStateChanged(api::ChannelState::ready);
    root.reset();
  }
}

TEST_F(ChatPanelUiTest, ARefusedDirectMessageOffersUnlockAndKeepsItsText) {
  show(QStringLiteral("dm-bob"));
  settled();
  EXPECT_TRUE(shows(QStringLiteral("chatEmptyState")));
  typeInComposer(QStringLiteral("only for you"));
  click(QStringLiteral("sendButton"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("actionErrorBanner")); }));
  EXPECT_TRUE(shows(QStringLiteral("unlockButton")));
  EXPECT_TRUE(text(QStringLiteral("actionErrorText")).contains(QLatin1String("E2E keys")) ||
              text(QStringLiteral("actionErrorText")).contains(QLatin1String("encryption")) ||
              text(QStringLiteral("actionErrorText")).contains(QLatin1String("Crypto not ready")))
      << text(QStringLiteral("actionErrorText")).toStdString();
  ASSERT_TRUE(spinUntil([&] { return composerText() == QStringLiteral("only for you"); }));
  EXPECT_EQ(server().callCount(kSendMessage), 0);
  // The banner sits above the welcome of an empty channel.
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  EXPECT_TRUE(shows(QStringLiteral("chatEmptyState")));
  EXPECT_LT(find(QStringLiteral("actionErrorBanner"))->mapToScene({0, 0}).y(),
            find(QStringLiteral("chatEmptyState"))->mapToScene({0, 0}).y());
}

TEST_F(ChatPanelUiTest, TheComposerSendsAndCounts) {
  show(QStringLiteral("general"));
  settled();
  EXPECT_FALSE(find(QStringLiteral("sendButton"))->isEnabled());
  EXPECT_EQ(find(QStringLiteral("composerInput"))->property("placeholder").toString(),
            QStringLiteral("Message ##general"));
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

}  // namespace
}  // namespace marlune
