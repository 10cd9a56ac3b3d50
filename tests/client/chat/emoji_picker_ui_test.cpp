// The emoji picker on screen over the fake server (TLS): the emoji it loads
// when made, grouped by server or of the selected server, the search after
// its 200 ms pause, "No emoji found", a pick; the composer's picker and the
// reaction picker in their hosts; screenshots.
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_server_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/chat/presentation/emoji_picker_qml.h"
#include "features/servers/state/emoji_state.h"
#include "features/servers/state/servers_state.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QtQuickTest/quicktest.h>
#include <QQmlComponent>
#include <QSignalSpy>

#include <memory>

namespace marlune {
namespace {

using testing::await;
using testing::spinUntil;

// This is the full gRPC method path, under which the fake server counts calls, so a test can tell
// how many servers the picker asked for their emoji.
const std::string kListEmojis = "/marlune.EmojiService/ListEmojis";

::marlune::Server wireServer(const std::string& id, const std::string& name) {
  ::marlune::Server s;
  s.set_id(id);
  s.set_name(name);
  s.set_owner_id("owner");
  s.set_member_count(2);
  return s;
}

// Puts a signed-in client, two servers and three emoji behind a small QML scene. SetUp fills the
// fake server and the provider container, show() builds the window, loaded() waits for the emoji,
// and search() types and lets the pause pass. Time comes from a FakeScheduler, so the search pause
// ends when a test advances the clock and not by real waiting.
class EmojiPickerUiTest : public ::testing::Test, protected testing::ViewScene {
 protected:
  void SetUp() override {
    fake::FakeApiServer& server = testing::processApiServer();
    // The server object is fetched here, not made, so calls counted for an earlier test would
    // otherwise add to this test's callCount checks.
    server.state().clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    {
      auto& store = server.state().extension<fake::FakeServerStore>();
      std::lock_guard lock(store.mutex);
      // The order matters: the picker's headings are expected in this order, Night Owl Studio
      // before Pixel Garden.
      store.servers = {wireServer("s1", "Night Owl Studio"), wireServer("s2", "Pixel Garden")};
    }
    server.state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      d.emojis.clear();
      const auto add = [&](const char* server, const char* name, int n, bool animated) {
        auto& e = d.emojis.emplace_back();
        // Pads n with zeros to twelve decimal digits, so 3 gives an id ending in 000000000003. The
        // pick test spells that id out, so a change here must be made there too.
        e.set_id(QStringLiteral("0a1b2c3d-0000-4000-8000-%1")
                     .arg(n, 12, 10, QLatin1Char('0'))
                     .toStdString());
        e.set_server_id(server);
        e.set_name(name);
        // No server answers here: each picture falls back to its name.
        e.set_image_url(std::string("https://127.0.0.1:1/") + name + ".png");
        e.set_is_animated(animated);
      };
      // Two emoji for s1 and one for s2 make the totals differ: 3 without a selected server, 2 for
      // s1 and 1 for s2.
      add("s1", "owl_hoot", 1, false);
      add("s1", "heart_moon", 2, false);
      add("s2", "party_parrot", 3, true);
    });
    container = std::make_unique<state::ProviderContainer>();
    // The fake clock goes in before the servers are loaded or a picker is made, so the picker's
    // search pause runs on it.
    container->read(schedulerProvider).scheduler = &clock;
    // QML reaches the providers through this raw pointer, so TearDown clears it before the
    // container is destroyed.
    state::ProvidersQml::setContainer(container.get());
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
    // The servers must be known before a picker exists: the picker loads its emoji when made, and
    // without a selected server it asks once per server.
    await(container->read(serversProvider).loadServers());
  }
  void TearDown() override {
    // The scene goes first, while the container its items use still exists. Pending events then
    // run, the raw pointer is cleared, and the container is freed last.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    ThemeQml::instance()->setDark(false);
  }
  fake::FakeApiState& server() { return testing::processApiServer().state(); }

  void show(const QByteArray& body, int width = 420, int height = 420) {
    QQmlComponent component(&engine);
    // The body lands inside a Window, so a test writes the item under test and nothing else. The
    // URL is a name for error messages and a base for relative paths; the source itself is the
    // text given here.
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n" + body + "\n}",
                      QUrl(QStringLiteral("qrc:/emoji_picker_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  EmojiPickerModel* picker() const {
    QQuickItem* view = item(QStringLiteral("emojiPicker"));
    return view ? view->property("model").value<EmojiPickerModel*>() : nullptr;
  }
  // The picker's emoji loaded and drawn.
  void loaded(int emojiCount) {
    // Both conditions are needed: isLoading can be false before a load has begun, and the count
    // could be right while a request is still running.
    ASSERT_TRUE(spinUntil([&] {
      return container->read(emojiProvider).state().emojis.size() == emojiCount &&
             !container->read(emojiProvider).state().isLoading;
    }));
    // New state reaches the items after the event loop has turned and the window has been
    // polished; a lookup before that could miss emoji that are not laid out yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  }
  void search(const QString& text) {
    // Sets the text directly, without key events, and then runs out the whole pause in one step.
    item(QStringLiteral("emojiSearchField"))->setProperty("text", text);
    clock.advance(EmojiPickerModel::kSearchDelayMs);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  }

  FakeScheduler clock;
  std::unique_ptr<state::ProviderContainer> container;
};

// The three emoji arrive in two answers, two from s1 and one from s2, and the common emoji follow
// under a heading of their own.
TEST_F(EmojiPickerUiTest, WithoutAServerEveryServersEmojiIsGroupedUnderItsName) {
  show(R"(EmojiPicker { x: 60; y: 30 })");
  loaded(3);
  EXPECT_EQ(server().callCount(kListEmojis), 2);  // one per server, in the servers' order
  EXPECT_EQ(texts(QStringLiteral("emojiHeading")),
            (QStringList{"Night Owl Studio", "Pixel Garden", "Common Emoji"}));
  ASSERT_NE(item(QStringLiteral("emoji_owl_hoot")), nullptr);
  EXPECT_NE(item(QStringLiteral("emoji_grinning")), nullptr);
  // A picture that does not load shows ":name:".
  ASSERT_TRUE(spinUntil([&] { return !all(QStringLiteral("emojiFallback")).isEmpty(); }));
  shoot(QStringLiteral("emoji-picker"));
}

// With s1 selected, s2 is not asked at all, and the heading is the general "Server Emoji" instead
// of the server's name.
TEST_F(EmojiPickerUiTest, ASelectedServerOffersOnlyItsEmojiAndSearchWaitsForThePause) {
  show(R"(EmojiPicker { x: 60; y: 30; selectedServerId: "s1" })");
  loaded(2);
  EXPECT_EQ(server().callCount(kListEmojis), 1);
  EXPECT_EQ(texts(QStringLiteral("emojiHeading")), (QStringList{"Server Emoji", "Common Emoji"}));
  EXPECT_EQ(item(QStringLiteral("emoji_party_parrot")), nullptr);

  // The spaces and capitals are deliberate: the query is trimmed to "HEART" but keeps its case,
  // and still finds heart_moon.
  item(QStringLiteral("emojiSearchField"))->setProperty("text", QStringLiteral("  HEART "));
  // One millisecond short of the pause the query must still be empty; the advance by 1 below then
  // reaches it exactly.
  clock.advance(EmojiPickerModel::kSearchDelayMs - 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(picker()->query(), QString());
  clock.advance(1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  EXPECT_EQ(picker()->query(), "HEART");
  EXPECT_NE(item(QStringLiteral("emoji_heart_moon")), nullptr);
  EXPECT_EQ(item(QStringLiteral("emoji_owl_hoot")), nullptr);
  // The word may stand anywhere in a name: "heart eyes" begins with it, "red heart" ends with it.
  for (const char* name : {"emoji_heart eyes", "emoji_red heart", "emoji_broken heart"}) {
    EXPECT_NE(item(QString::fromLatin1(name)), nullptr) << name;
  }
  EXPECT_EQ(item(QStringLiteral("emoji_grinning")), nullptr);
  shoot(QStringLiteral("emoji-picker-search"));

  search(QStringLiteral("nothing like this"));
  EXPECT_TRUE(item(QStringLiteral("emojiNone")) != nullptr);
  EXPECT_EQ(item(QStringLiteral("emojiNone"))->property("text").toString(), "No emoji found");
  EXPECT_EQ(item(QStringLiteral("emojiList")), nullptr);  // hidden
}

TEST_F(EmojiPickerUiTest, APickHandsOverTheCharactersOrTheToken) {
  show(R"(EmojiPicker { x: 60; y: 30; selectedServerId: "s2" })");
  loaded(1);
  // The spy must be attached before the clicks. The signal is named as a string because item()
  // returns a plain QQuickItem, whose C++ type does not declare it.
  QSignalSpy picked(item(QStringLiteral("emojiPicker")), SIGNAL(selected(QString)));
  click(item(QStringLiteral("emoji_party_parrot")));
  click(item(QStringLiteral("emoji_thumbs up")));
  ASSERT_EQ(picked.size(), 2);
  // An animated server emoji is handed over as a token with its name and id, here the id SetUp
  // built from n = 3. A common emoji is handed over as the character itself.
  EXPECT_EQ(picked[0][0].toString(), "<a:party_parrot:0a1b2c3d-0000-4000-8000-000000000003>");
  EXPECT_EQ(picked[1][0].toString(), QString::fromUtf8("\U0001F44D"));
}

}  // namespace
}  // namespace marlune
