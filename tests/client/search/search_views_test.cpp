// The search page on screen over the container's search state, the fake
// server and a real cache: the hits with their badges, times and count line,
// the filter chips and sheet, paging at 80 % of the list, a tapped hit as the
// page's result, and screenshots in both themes.
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_chat_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/search/presentation/search_views_qml.h"
#include "features/search/state/search_state.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "ui_artifacts.h"
#include "wire_test_support.h"

#include "process_api_server.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/chat.pb.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace marlune {
namespace {

using testing::saveArtifact;
using testing::spinUntil;

// Shows the real search page in a window and works it with clicks and keys, then reads the visible
// texts by object name. Between page and server stands a ProviderContainer, which the fixture
// fills with a signed-in user, an open cache and two channels before a page is shown. The tests
// watch both ends: what the page displays, and what the search state and the server's recorded
// calls say. The server, the page's clock and the theme belong to the whole process, so SetUp and
// TearDown put them in order around each test.
const std::string kSearch = "/marlune.ChatService/SearchMessages";
const qint64 kNowMs = 1'741'150'000'000;  // 2025-03-05

fake::FakeApiServer& processServer() {
  return testing::processApiServer();
}

::marlune::ChatMessage wireHit(const std::string& id, const std::string& author,
                               ::marlune::UserRole role, const std::string& content,
                               qint64 secondsAgo) {
  ::marlune::ChatMessage m;
  m.set_id(id);
  m.set_channel_id("c1");
  m.set_author_id("u-" + author);
  m.set_author_name(author);
  m.set_author_role(role);
  m.set_content(content);
  // The age is given in seconds and the wire carries milliseconds: 30 seconds ago becomes kNowMs -
  // 30000.
  m.set_timestamp(kNowMs - secondsAgo * 1000);
  return m;
}

class SearchViewsTest : public ::testing::Test, protected testing::ViewScene {
 protected:
  void SetUp() override {
    testing::useFixedLocalZone();
    // Ages are measured from this fixed moment; with the real clock "just now" and "5h ago" would
    // not hold.
    MessageSearchModel::setClockForTests([] { return QDateTime::fromMSecsSinceEpoch(kNowMs); });
    fake::FakeApiServer& server = processServer();
    // The server outlives the test, and calls left from an earlier one would spoil the call
    // counts.
    server.state().clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    server.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      // Replaces the whole list, so messages of an earlier test are gone. Each hit has another
      // role and another age, to show each kind of badge and time.
      d.messages = {
          wireHit("h1", "Bob", ::marlune::USER_ROLE_MODERATOR, "The release build is out", 30),
          wireHit("h2", "carol", ::marlune::USER_ROLE_ADMIN,
                  "Release notes: the login crash is fixed, the dark theme has more contrast, and "
                  "the forum loads its posts faster on large servers.",
                  5 * 3600),
          wireHit("h3", "Dan", ::marlune::USER_ROLE_USER, "Next release on Friday", 10 * 86400)};
    });
    container = std::make_unique<state::ProviderContainer>();
    // The views reach their providers through this global pointer, so it has to be set before
    // show().
    state::ProvidersQml::setContainer(container.get());
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    // The same token pair goes to the client and to the sign-in state, so that both speak for one
    // session.
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
    ASSERT_TRUE(dir.isValid());
    container->read(messageDatabaseProvider).openAtPath(dir.path(), QString(64, QLatin1Char('3')));
    for (const char* id : {"c1", "dm1"}) {
      models::ChannelInfo c;
      c.id = QString::fromLatin1(id);
      c.name = c.id == QLatin1String("c1") ? QStringLiteral("general") : c.id;
      c.type = c.id == QLatin1String("dm1") ? QStringLiteral("dm") : QStringLiteral("text");
      // A direct message has no server; that is what keeps dm1's searches in the cache.
      if (c.type != QLatin1String("dm")) c.serverId = QStringLiteral("s1");
      // The channels arrive as created events, the same way the tests later rename and delete one.
      container->read(channelsStateProvider)
          .handleChannelEvent({models::ChannelEventType::created, c, c.id, std::nullopt});
    }
  }
  void TearDown() override {
    // The order matters: the views go first because they read from the container, then the cache
    // is closed, and the global pointer is cleared before the container it points to is destroyed.
    root.reset();
    QCoreApplication::processEvents();
    container->read(messageDatabaseProvider).close();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    MessageSearchModel::setClockForTests({});
    ThemeQml::instance()->setDark(true);
  }
  fake::FakeApiState& server() { return processServer().state(); }
  SearchNotifier& search() { return container->read(searchProvider); }

  // The id is pasted into QML source, so it must not contain quotes or backslashes. An earlier
  // page is destroyed once the new one has been created.
  void show(const char* channelId) {
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQuick\nimport Marlune\nWindow { width: 480; height: "
                                 "640; visible: true; color: Theme.colors.surface\n"
                                 "MessageSearchScreen { objectName: \"page\"; anchors.fill: "
                                 "parent; channelId: \"") +
                          channelId + "\" }\n}",
                      QUrl(QStringLiteral("qrc:/search_views_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    // Key and mouse events need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Sets the text at once but sends a real Return, which reaches the field only because it has the
  // focus. Needs show() first.
  void submit(const QString& text) {
    QQuickItem* field = item("searchQueryField");
    ASSERT_NE(field, nullptr);
    field->setProperty("text", text);
    field->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Return);
  }

  QTemporaryDir dir;
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(SearchViewsTest, AServerChannelsHitsShowWithBadgesTimesAndTheCountLine) {
  show("c1");
  EXPECT_TRUE(item("searchPrompt"));
  // The page was opened for a channel, so that filter is in force before the user touches
  // anything.
  EXPECT_EQ(texts("searchFilterChipLabel"), QStringList{"Channel Filter"});
  submit("release");
  ASSERT_TRUE(spinUntil([&] { return all("searchHit").size() == 3; }));
  EXPECT_EQ(server().callCount(kSearch), 1);
  EXPECT_EQ(texts("searchCount"), QStringList{"3 results"});
  EXPECT_EQ(texts("searchHitAuthor"), (QStringList{"Bob", "carol", "Dan"}));
  // Three hits but two badges: Dan is a plain user and gets none.
  EXPECT_EQ(texts("searchHitBadge"), (QStringList{"Mod", "Admin"}));
  // Ten days is beyond the span shown in days, so Dan's hit has a date: 5 March less 10 days is
  // 23/2/2025.
  EXPECT_EQ(texts("searchHitTime"), (QStringList{"just now", "5h ago", "23/2/2025"}));
  EXPECT_EQ(texts("searchHitChannel").value(0), "#general");
  shoot("search-page");

  QObject* page = root->findChild<QObject*>("page");
  // The signal belongs to a QML type, so it is connected by its text signature. The spy must exist
  // before the click.
  QSignalSpy chosen(page, SIGNAL(messageChosen(QString, QString)));
  click(all("searchHit").value(1));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.first().at(0).toString(), "h2");
  EXPECT_EQ(chosen.first().at(1).toString(), "c1");

  // The name follows the channel: renamed, then gone (the id stands in).
  models::ChannelInfo renamed = *container->read(channelsStateProvider).state().channelById("c1");
  // Works on a copy; the state changes only when the event below is handled.
  renamed.name = QStringLiteral("releases");
  container->read(channelsStateProvider)
      .handleChannelEvent({models::ChannelEventType::updated, renamed, renamed.id, std::nullopt});
  ASSERT_TRUE(spinUntil([&] { return texts("searchHitChannel").value(0) == "#releases"; }));
  container->read(channelsStateProvider)
      .handleChannelEvent({models::ChannelEventType::deleted, renamed, renamed.id, std::nullopt});
  ASSERT_TRUE(spinUntil([&] { return texts("searchHitChannel").value(0) == "#c1"; }));
  // Only a known server channel is searched on the server, so c1 is put back before the next
  // query.
  renamed.name = QStringLiteral("general");
  container->read(channelsStateProvider)
      .handleChannelEvent({models::ChannelEventType::created, renamed, renamed.id, std::nullopt});

  submit("Friday");
  ASSERT_TRUE(spinUntil([&] { return texts("searchCount") == QStringList{"1 result"}; }));
  submit("nothing at all");
  // No hits and no search yet are two different displays; clearing leads from the first to the
  // second.
  ASSERT_TRUE(spinUntil([&] { return item("searchNoResults") != nullptr; }));
  click(item("searchClear"));
  ASSERT_TRUE(spinUntil([&] { return item("searchPrompt") != nullptr; }));
  EXPECT_EQ(search().state().currentQuery, "");
}

TEST_F(SearchViewsTest, TheFilterSheetAppliesOrClearsTheFiltersAndTheChipsFollow) {
  show("c1");
  click(item("searchFilterButton"));
  ASSERT_TRUE(spinUntil([&] { return item("searchAuthorField") != nullptr; }));
  QObject* box = root->findChild<QObject*>("searchChannelBox");
  ASSERT_NE(box, nullptr);
  // The sheet opens with the filter already in force, so applying it untouched keeps the channel.
  EXPECT_EQ(box->property("currentValue").toString(), "c1");
  item("searchAuthorField")->forceActiveFocus();
  // Typed key by key, so the characters go through the field's own input handling.
  for (char ch : std::string("u-Bob")) QTest::keyClick(window, ch);
  shoot("search-filter-sheet");
  click(item("searchFiltersApply"));
  // The field's disappearance is the sign that the sheet has closed and the page can be clicked
  // again.
  ASSERT_TRUE(spinUntil([&] { return item("searchAuthorField") == nullptr; }));
  EXPECT_EQ(texts("searchFilterChipLabel"), (QStringList{"Channel Filter", "Author Filter"}));

  submit("release");
  // wireHit makes the author id from the name, so "u-Bob" leaves h1 alone of the three.
  ASSERT_TRUE(spinUntil([&] { return all("searchHit").size() == 1; }));
  ::marlune::SearchMessagesRequest request;
  request.ParseFromString(server().calls(kSearch).back().requestBytes);
  EXPECT_EQ(request.author_id(), "u-Bob");

  // Without the channel filter the search runs over the cache: no server call.
  click(all("searchFilterChip").value(0));
  ASSERT_TRUE(
      spinUntil([&] { return texts("searchFilterChipLabel") == QStringList{"Author Filter"}; }));
  // Taking a chip away searches again, so the count below is read only after that search has
  // ended.
  ASSERT_TRUE(spinUntil([&] { return !search().state().isLoading; }));
  // Still the one call from the submit above.
  EXPECT_EQ(server().callCount(kSearch), 1);
  click(item("searchFilterButton"));
  ASSERT_TRUE(spinUntil([&] { return item("searchFiltersClear") != nullptr; }));
  click(item("searchFiltersClear"));
  ASSERT_TRUE(spinUntil([&] { return texts("searchFilterChipLabel").isEmpty(); }));
}

TEST_F(SearchViewsTest, ScrollingThrough80PercentLoadsTheNextLocalPage) {
  QList<models::ChatMessage> cached;
  // 120 rows make two full pages of 50 and a last one of 20.
  for (int i = 0; i < 120; ++i) {
    models::ChatMessage m;
    m.id = QStringLiteral("d%1").arg(i);
    m.channelId = QStringLiteral("dm1");
    m.authorId = QStringLiteral("u-bob");
    m.authorName = QStringLiteral("Bob");
    m.content = QStringLiteral("standup notes %1").arg(i);
    // One minute apart, so each row has a time of its own and d0 is the newest.
    m.timestamp = QDateTime::fromMSecsSinceEpoch(kNowMs - i * 60'000);
    cached.append(m);
  }
  container->read(messageDatabaseProvider).upsertMessages(cached);
  show("dm1");
  submit("standup");
  ASSERT_TRUE(spinUntil([&] { return search().state().messages.size() == 50; }));
  // The line gives the number of matches, not the 50 rows loaded so far.
  EXPECT_EQ(texts("searchCount"), QStringList{"120 results"});
  EXPECT_EQ(server().callCount(kSearch), 0);
  QQuickItem* list = item("searchResults");
  ASSERT_NE(list, nullptr);
  // The rule: the next page once the offset reaches 80 % of the extent.
  QObject* model = root->findChild<QObject*>("page")->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  // Called directly, because a real scroll could not hit the limit this exactly: 79.9 of 100 must
  // do nothing, 80.0 must load.
  QMetaObject::invokeMethod(model, "scrolled", Q_ARG(qreal, 79.9), Q_ARG(qreal, 100.0));
  QCoreApplication::processEvents();
  EXPECT_EQ(search().state().messages.size(), 50);
  // With isLoading also false, it is certain that no page is merely still on its way.
  EXPECT_FALSE(search().state().isLoading);
  QMetaObject::invokeMethod(model, "scrolled", Q_ARG(qreal, 80.0), Q_ARG(qreal, 100.0));
  ASSERT_TRUE(spinUntil([&] { return search().state().messages.size() == 100; }));
  // The list's own scrolling: to its end.
  ASSERT_TRUE(spinUntil([&] {
    // Worked out afresh on each turn, since the content grows when a page arrives. A list's
    // content need not start at zero, hence originY below.
    const qreal extent = list->property("contentHeight").toReal() - list->height() + 24;
    list->setProperty("contentY", list->property("originY").toReal() + extent);
    return search().state().messages.size() == 120;
  }));
  EXPECT_FALSE(search().state().hasMore);
  EXPECT_TRUE(texts("searchHitBadge").isEmpty());  // cached hits carry no role
}

}  // namespace
}  // namespace marlune
