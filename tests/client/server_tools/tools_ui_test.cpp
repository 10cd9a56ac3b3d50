// The audit log, the emoji tab and the server directory on screen over the
// fake server: pages asked for and appended, the empty and failed views,
// the emoji upload's checks and the grid following the emoji stream, and
// the directory's paging, texts, join and leave.
#include "server_tools_fixture.h"

#include "features/discovery/presentation/discovery_qml.h"
#include "features/servers/state/emoji_state.h"

#include "marlune/emoji.pb.h"
#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>

namespace marlune {
namespace {

using namespace server_tools_testing;

// Drives real QML scenes against a fake server and checks both what the screen shows and which
// requests arrived. Each fixture fills the fake's store before it shows a scene, because the
// screens load as soon as they appear. Tests then act through clicks, scrolls and properties, spin
// the event loop until the expected state is reached, and read the recorded requests back. The
// method paths below are the keys for those recordings and for scripted failures, so they must
// match the service and method names of the protocol.
const std::string kAudit = "/marlune.AuditLogService/GetAuditLog";
const std::string kUpload = "/marlune.EmojiService/UploadEmoji";
const std::string kDeleteEmoji = "/marlune.EmojiService/DeleteEmoji";
const std::string kDirectory = "/marlune.ServerService/ListPublicServers";
const std::string kJoinServer = "/marlune.ServerService/JoinServer";
const std::string kLeave = "/marlune.ServerService/LeaveServer";

// Seeded times are counted back from the real clock, so an age such as "2d ago" comes out the same
// on whatever day the tests run.
std::int64_t toolsNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Fixture for the audit log of server s1. Call seed() before the scene is shown, since the first
// page is asked for without further action.
class AuditLogTest : public ServerToolsTest {
 protected:
  void seed(int count, const std::vector<int>& actions = {1}) {
    auto& store = server().extension<fake::FakeServerStore>();
    // The fake server answers from this same store, so it is changed under the store's mutex.
    std::lock_guard lock(store.mutex);
    store.seedAuditLog("s1", count, toolsNowSeconds(), actions);
  }
  void open() {
    seedServer("s1", "me");
    showScene(
        "  AuditLogScreen { anchors.fill: parent; serverId: \"s1\"; displayName: \"Night Owls\" }");
  }
  int entries() { return all(QStringLiteral("auditEntryLine")).size(); }
  // Asks the list for its count instead of counting drawn lines, because an item view builds rows
  // only around its visible part. It is 0 while there is no list, so it can be polled from the
  // start.
  int loaded() {
    QQuickItem* list = item(QStringLiteral("auditLogList"));
    return list ? list->property("count").toInt() : 0;
  }
  // A scroll gesture that ends at the bottom of the list.
  void scrollToEndAndRelease() {
    QQuickItem* list = item(QStringLiteral("auditLogList"));
    ASSERT_NE(list, nullptr);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    // Moving the view from code is not a gesture, so the signal that ends one is raised by hand;
    // the paging hangs on it.
    QMetaObject::invokeMethod(list, "movementEnded");
    settle();
  }
  // The paging cursor of each audit log request so far, in call order, with the page size and
  // server checked on the way. The first page has an empty cursor, and later ones name the last
  // entry already loaded.
  std::vector<std::string> beforeIds() {
    std::vector<std::string> out;
    for (const auto& call : server().calls(kAudit)) {
      ::marlune::GetAuditLogRequest r;
      r.ParseFromString(call.requestBytes);
      EXPECT_EQ(r.limit(), 50);
      EXPECT_EQ(r.server_id(), "s1");
      out.push_back(r.before_id());
    }
    return out;
  }
};

// 120 entries make pages of 50, 50 and 20. The third is shorter than the page size, which tells
// the list that nothing follows.
TEST_F(AuditLogTest, PagesOfFiftyThenAShortPageEndThePaging) {
  seed(120, {1, 3, 11, 20, 82});
  open();
  ASSERT_TRUE(spinUntil([&] { return loaded() == 50; }));
  settle();
  EXPECT_TRUE(texts(QStringLiteral("auditEntryLine")).value(0).contains("channel created"));
  shoot(QStringLiteral("audit-log"));
  const struct {
    int loadedAfter;
    std::vector<std::string> befores;
  } steps[] = {
      {100, {"", "audit-50"}},
      {120, {"", "audit-50", "audit-100"}},
      // Paging has ended: a further scroll end asks nothing.
      {120, {"", "audit-50", "audit-100"}},
  };
  for (const auto& s : steps) {
    scrollToEndAndRelease();
    // In the last step the count is 120 already, so this wait passes at once. It is the settling
    // after it that gives an unwanted fourth request time to show up in beforeIds().
    ASSERT_TRUE(spinUntil([&] { return loaded() == s.loadedAfter; }));
    settle();
    EXPECT_EQ(beforeIds(), s.befores);
  }
}

TEST_F(AuditLogTest, AnEmptyServerShowsTheEmptyViewAndAFailedFirstPageRetries) {
  seed(0);
  open();
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("auditLogEmpty")) != nullptr; }));
  // An empty first page ends the paging too, so it is not asked for twice.
  EXPECT_EQ(server().callCount(kAudit), 1);

  fake::Scripted down;
  down.code = grpc::StatusCode::INTERNAL;
  down.message = "log is away";
  // The scripted failure is used up by one call, which is why the retry further down gets a real
  // answer. It has to be in place before the next scene is shown, because that scene asks at once.
  server().script(kAudit, down);
  seed(3);
  showScene("  AuditLogBody { anchors.fill: parent; serverId: \"s1\" }");
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("auditLogRetry")) != nullptr; }));
  EXPECT_TRUE(texts(QStringLiteral("auditLogErrorText")).value(0).contains("log is away"));
  click(item(QStringLiteral("auditLogRetry")));
  ASSERT_TRUE(spinUntil([&] { return loaded() == 3; }));
  // A page that loads after the retry has to take the error view away again.
  EXPECT_EQ(item(QStringLiteral("auditLogRetry")), nullptr);
}

// A failure after the first page must not cost the reader the entries already shown: the list
// stays, no retry view appears, and the next scroll end is the retry.
TEST_F(AuditLogTest, AFailedLaterPageIsAskedAgainOnTheNextScrollEnd) {
  seed(60);
  open();
  ASSERT_TRUE(spinUntil([&] { return loaded() == 50; }));
  fake::Scripted down;
  down.code = grpc::StatusCode::INTERNAL;
  down.message = "log is away";
  server().script(kAudit, down);
  scrollToEndAndRelease();
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kAudit) == 2; }));
  settle();
  // Waits until the loading view is gone, so the checks below see the list after the failure and
  // not while the request is still running.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("auditLogLoading")) == nullptr; }));
  EXPECT_EQ(loaded(), 50);
  EXPECT_EQ(item(QStringLiteral("auditLogRetry")), nullptr);
  scrollToEndAndRelease();
  ASSERT_TRUE(spinUntil([&] { return loaded() == 60; }));
  // The failed page leaves the cursor where it was, so "audit-50" is asked for twice; moving it on
  // would lose the last ten entries.
  EXPECT_EQ(beforeIds(), (std::vector<std::string>{"", "audit-50", "audit-50"}));
}

// Fixture with the emoji grid of s1 and the upload flow in one scene. The flow's file picker is
// replaced, so a test decides which file is "picked" and can count how often the picker was
// reached.
class EmojiTabTest : public ServerToolsTest {
 protected:
  void SetUp() override {
    ServerToolsTest::SetUp();
    seedServer("s1", "me");
    ASSERT_TRUE(dir.isValid());
    server().extension<fake::FakeChannelStore>().with([](auto& d) {
      // One emoji for the server on screen and one for another, so a grid that forgets to filter
      // by server is caught.
      for (const char* server : {"s1", "s2"}) {
        auto& e = d.emojis.emplace_back();
        e.set_id(std::string("emoji-") + server);
        e.set_server_id(server);
        e.set_name(std::string("wave_") + server);
        // The .invalid domain is reserved and does not resolve, so no picture is loaded from
        // outside.
        e.set_image_url("https://cdn.invalid/emoji.png");
      }
    });
    // pickFile answers at once with nextFile instead of opening a system dialog, and raises picks
    // each time.
    showScene(
        "  property string nextFile\n"
        "  property int picks: 0\n"
        "  EmojiManagementBody { anchors.fill: parent; serverId: \"s1\" }\n"
        "  EmojiUploadFlow { id: flow; objectName: \"flow\"; serverId: \"s1\"\n"
        "    pickFile: done => { win.picks += 1; done(win.nextFile) } }\n"
        "  function upload() { flow.start() }");
    // The tile shows that the body's first load is done, so a test starts from a filled grid.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("emojiTile_emoji-s1")) != nullptr; }));
  }
  // A file of `size` bytes named `name` in the test's folder.
  QString file(const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The content is filler, not a real image: the upload is judged by name, size and extension
    // here. The file is closed, and so fully written, when f goes out of scope, before its URL is
    // used.
    f.write(QByteArray(size, 'x'));
    return QUrl::fromLocalFile(path).toString();
  }
  // Runs the flow with `name` typed and `fileUrl` picked.
  void upload(const QString& name, const QString& fileUrl) {
    // Set before the flow starts, because the picker reads it the moment the button is pressed.
    root->setProperty("nextFile", fileUrl);
    QMetaObject::invokeMethod(root.get(), "upload");
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("emojiNameFieldInput")) != nullptr; }));
    item(QStringLiteral("emojiNameFieldInput"))->setProperty("text", name);
    click(item(QStringLiteral("emojiPickImage")));
    // The dialog closes in all the cases used here, also when the name is blank, so its absence
    // marks the end of this step but says nothing about success.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("emojiNameFieldInput")) == nullptr; }));
    settle();
  }
  // Presses the open delete dialog's "Delete" once it is laid out.
  void confirm() {
    settle();
    QQuickItem* button = item(QStringLiteral("channelConfirmDanger"));
    ASSERT_NE(button, nullptr);
    // Raises the button's signal directly instead of sending a mouse press to a position.
    QMetaObject::invokeMethod(button, "clicked");
  }
  QTemporaryDir dir;
};

// The checks run in order: a blank name ends the flow before the picker opens, a file one byte
// over the limit is picked but not sent, and 262144 bytes pass. The name goes out trimmed, so "
// edge " is sent as "edge", and .GIF is recognised in capitals.
TEST_F(EmojiTabTest, TheUploadChecksTheNameTheSizeAndTheExtension) {
  const struct {
    const char* name;
    const char* file;
    qint64 size;
    bool picked;
    const char* sentName;
    const char* contentType;
    const char* snack;
  } cases[] = {
      {"   ", "blank.png", 10, false, nullptr, nullptr, nullptr},
      {"big", "big.png", 262145, true, nullptr, nullptr, "Image must be under 256KB"},
      {" edge ", "edge.png", 262144, true, "edge", "image/png", "Emoji :edge: uploaded"},
      {"shout", "shout.GIF", 100, true, "shout", "image/gif", "Emoji :shout: uploaded"},
      {"web", "web.webp", 100, true, "web", "image/webp", "Emoji :web: uploaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new recorder for each case, so a message from the case before cannot satisfy this one.
    SnackRecorder snacks;
    const int picks = root->property("picks").toInt();
    // The server's call count and the scene's picks run on through the cases, so each case
    // compares with the values from just before it.
    const int uploads = server().callCount(kUpload);
    upload(QString::fromLatin1(c.name), file(QString::fromLatin1(c.file), c.size));
    EXPECT_EQ(root->property("picks").toInt(), picks + (c.picked ? 1 : 0));
    if (c.sentName != nullptr) {
      ASSERT_TRUE(spinUntil([&] { return server().callCount(kUpload) == uploads + 1; }));
      const auto r = lastRequest<::marlune::UploadEmojiRequest>(server(), kUpload);
      EXPECT_EQ(r.name(), c.sentName);
      EXPECT_EQ(r.content_type(), c.contentType);
      EXPECT_EQ(r.server_id(), "s1");
      // The whole file has to arrive, not just its first part.
      EXPECT_EQ(static_cast<qint64>(r.image_data().size()), c.size);
    }
    if (c.snack != nullptr) {
      EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains(QString::fromLatin1(c.snack)); }));
    }
    if (c.sentName == nullptr) {
      // For a case that must not send, the settling at the end of upload() has given a stray
      // request its chance before this count.
      EXPECT_EQ(server().callCount(kUpload), uploads);
    }
  }
}

TEST_F(EmojiTabTest, TheGridFollowsTheStreamAndHidesOtherServers) {
  // Another server's emoji in the state stays off this grid.
  testing::await(container->read(emojiProvider).loadEmojis(QStringLiteral("s2")));
  settle();
  EXPECT_EQ(item(QStringLiteral("emojiTile_emoji-s2")), nullptr);
  EXPECT_EQ(texts(QStringLiteral("emojiName")), QStringList{":wave_s1:"});
  // The stream is open once the body loaded.
  ASSERT_TRUE(spinUntil(
      [&] { return server().stream("/marlune.EmojiService/StreamEmojiEvents").openCount() > 0; }));
  // Uploaded only once the stream is open, so the new emoji can reach the grid as an event. It is
  // expected after the one that was loaded.
  upload(QStringLiteral("party"), file(QStringLiteral("party.png"), 64));
  ASSERT_TRUE(spinUntil([&] { return texts(QStringLiteral("emojiName")).size() == 2; }));
  EXPECT_EQ(texts(QStringLiteral("emojiName")), (QStringList{":wave_s1:", ":party:"}));
  shoot(QStringLiteral("emoji-grid"));

  // A refused delete keeps the tile and says why.
  SnackRecorder snacks;
  fake::Scripted refused;
  refused.code = grpc::StatusCode::PERMISSION_DENIED;
  refused.message = "not yours";
  // Refuses one delete. The second delete below is not scripted and reaches the fake's own
  // handling.
  server().script(kDeleteEmoji, refused);
  rightClick(item(QStringLiteral("emojiTile_emoji-s1")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("channelConfirmDanger")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Delete :wave_s1:?"});
  confirm();
  // Compares just the beginning, because the rest of the message depends on how the error is
  // worded.
  ASSERT_TRUE(spinUntil([&] {
    const QStringList shown = snacks.texts();
    return std::any_of(shown.cbegin(), shown.cend(),
                       [](const QString& t) { return t.startsWith("Delete failed: "); });
  }));
  EXPECT_NE(item(QStringLiteral("emojiTile_emoji-s1")), nullptr);
  // Then the delete goes through and the stream removes the tile.
  rightClick(item(QStringLiteral("emojiTile_emoji-s1")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("channelConfirmDanger")) != nullptr; }));
  confirm();
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("emojiTile_emoji-s1")) == nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("emojiName")), QStringList{":party:"});
}

// Fixture with 45 public servers, enough for two full pages of 20 and a last one of 5. The store's
// first entry, at index 0, is the card pub-1.
class DirectoryTest : public ServerToolsTest {
 protected:
  void SetUp() override {
    ServerToolsTest::SetUp();
    auto& store = server().extension<fake::FakeServerStore>();
    {
      // The lock ends with this block, before the scene is shown: the server needs the store to
      // answer the screen's first request.
      std::lock_guard lock(store.mutex);
      store.seedPublicDirectory(45, "Guild");
      // Spreads the creation times 40 days apart. Entry 1 is 40 days old and entry 10 is 400, so
      // the cards cover days, months and years.
      for (int n = 0; n < 45; ++n) {
        store.publicServers[n].mutable_created_at()->set_seconds(toolsNowSeconds() -
                                                                 86400 * 40 * n);
      }
      store.publicServers[0].set_description("Stargazing every night");
      // Replaces the loop's value for entry 0, which was the present moment, with an age the tests
      // can name.
      store.publicServers[0].mutable_created_at()->set_seconds(toolsNowSeconds() - 2 * 86400);
    }
    showScene("  ServerDiscoveryScreen { anchors.fill: parent }", 900, 640);
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("serverCard_pub-1")) != nullptr; }));
    settle();
  }
  // The offsets asked for so far, in call order; a page requested twice would show up as a
  // repeated number.
  std::vector<int> offsets() {
    std::vector<int> out;
    for (const auto& call : server().calls(kDirectory)) {
      ::marlune::ListPublicServersRequest r;
      r.ParseFromString(call.requestBytes);
      out.push_back(r.offset());
    }
    return out;
  }
  QQuickItem* list() { return item(QStringLiteral("directoryList")); }
};

// The screen has asked for offset 0 before the first step. The five servers of the third page are
// fewer than 20, so the last step finds nothing left to ask for.
TEST_F(DirectoryTest, ScrollingAsksEachPageOnceAndNothingAfterTheLast) {
  EXPECT_EQ(texts(QStringLiteral("directoryCount")), QStringList{"45 servers found"});
  shoot(QStringLiteral("directory-list"));
  const struct {
    int loaded;
    std::vector<int> offsets;
  } steps[] = {{40, {0, 20}}, {45, {0, 20, 40}}, {45, {0, 20, 40}}};
  for (const auto& s : steps) {
    // Several scroll steps past 80 % of the extent, as a wheel or drag sends them.
    QQuickItem* l = list();
    // The furthest contentY is the content's height less the view's. It is worked out anew in each
    // round because the content grows with every page.
    const double end = l->property("contentHeight").toDouble() - l->height();
    // Goes from 80 to 100 % in five steps while a request may still be running. Each of them
    // passes the paging point, yet just one new offset may follow.
    for (int i = 0; i < 5; ++i) l->setProperty("contentY", end * (0.8 + 0.05 * i));
    ASSERT_TRUE(spinUntil([&] { return list()->property("count").toInt() == s.loaded; }));
    settle();
    EXPECT_EQ(offsets(), s.offsets);
  }
}

TEST_F(DirectoryTest, CardsAndTheSheetCountMembersAndJoinAndLeave) {
  QQuickItem* card = item(QStringLiteral("serverCard_pub-1"));
  // pub-1 has one member, which shows the difference between the card's singular and the sheet's
  // "1 members".
  EXPECT_EQ(card->property("cardMembers").toString(), "1 member");
  EXPECT_EQ(card->property("age").toString(), "2d ago");
  EXPECT_EQ(item(QStringLiteral("serverCard_pub-2"))->property("cardMembers").toString(),
            "2 members");
  // The sheet: "1 members", and its Join closes it at once.
  click(item(QStringLiteral("serverCardName")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("sheetJoin")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("sheetMembers")), QStringList{"1 members"});
  // The description was set on pub-1 alone, so it also proves that the click opened that server's
  // sheet.
  EXPECT_EQ(texts(QStringLiteral("sheetDescription")), QStringList{"Stargazing every night"});
  shoot(QStringLiteral("directory-sheet"));
  // Made before the click, so that a quick answer's message is not missed.
  SnackRecorder snacks;
  click(item(QStringLiteral("sheetJoin")));
  EXPECT_TRUE(spinUntil([&] { return item(QStringLiteral("sheetJoin")) == nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().contains("Joined server!"); }));
  EXPECT_EQ(lastRequest<::marlune::JoinServerRequest>(server(), kJoinServer).server_id(), "pub-1");
  // The message alone is not enough: the card has to change as well, because its Leave button is
  // used next.
  ASSERT_TRUE(spinUntil(
      [&] { return item(QStringLiteral("serverCard_pub-1"))->property("joined").toBool(); }));
  // Leave from the card, without a question.
  settle();
  click(item(QStringLiteral("serverCardLeave")));
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().contains("Left server"); }));
  EXPECT_EQ(lastRequest<::marlune::LeaveServerRequest>(server(), kLeave).server_id(), "pub-1");
  ASSERT_TRUE(spinUntil(
      [&] { return !item(QStringLiteral("serverCard_pub-1"))->property("joined").toBool(); }));
}

// The server's name and members stay the same and just its creation time changes, so a refresh
// that compares too few fields would leave the old age on the card.
TEST_F(DirectoryTest, ARefreshShowsAServersChangedCreationTime) {
  QQuickItem* card = item(QStringLiteral("serverCard_pub-1"));
  ASSERT_EQ(card->property("age").toString(), "2d ago");
  {
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    // 45 days are past the 30 that are still shown as days, and 45 / 30 gives one whole month.
    store.publicServers[0].mutable_created_at()->set_seconds(toolsNowSeconds() - 45 * 86400);
  }
  auto* directory = root->findChild<DiscoveryModel*>();
  ASSERT_NE(directory, nullptr);
  const int asked = server().callCount(kDirectory);
  directory->refresh();
  ASSERT_TRUE(spinUntil([&] {
    // Looked up again on each pass, because a refresh may rebuild the cards and leave the earlier
    // pointer without an item.
    QQuickItem* c = item(QStringLiteral("serverCard_pub-1"));
    return server().callCount(kDirectory) > asked && c != nullptr &&
           c->property("age").toString() == QLatin1String("1mo ago");
  }));
  // Built from the local date, day first and without leading zeros, as the full date is written.
  const QDate created = QDateTime::fromSecsSinceEpoch(toolsNowSeconds() - 45 * 86400).date();
  EXPECT_EQ(item(QStringLiteral("serverCard_pub-1"))->property("fullDate").toString(),
            QStringLiteral("%1/%2/%3").arg(created.day()).arg(created.month()).arg(created.year()));
}

// The trailing space must reach the server: "Guild 4 " matches nothing, while "Guild 4" matches
// itself and the six from 40 to 45.
TEST_F(DirectoryTest, ASearchSendsTheTextAsTypedAndClearingShowsAllAgain) {
  QQuickItem* field = item(QStringLiteral("directorySearch"));
  // Return goes to the item with the focus, so without this the search would not be sent.
  field->forceActiveFocus();
  field->setProperty("text", QStringLiteral("Guild 4 "));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(spinUntil(
      [&] { return texts(QStringLiteral("directoryCount")) == QStringList{"0 servers found"}; }));
  ::marlune::ListPublicServersRequest r;
  r.ParseFromString(server().calls(kDirectory).back().requestBytes);
  EXPECT_EQ(r.query(), "Guild 4 ");
  // A search starts again at the first page, whatever had been loaded before.
  EXPECT_EQ(r.offset(), 0);
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("directoryEmpty")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("directoryEmptyTitle")), QStringList{"No servers found"});
  field->setProperty("text", QStringLiteral("Guild 4"));
  QTest::keyClick(window, Qt::Key_Return);
  // "Guild 4" and "Guild 40" to "Guild 45".
  ASSERT_TRUE(spinUntil(
      [&] { return texts(QStringLiteral("directoryCount")) == QStringList{"7 servers found"}; }));
  // Clearing sends an empty query by itself, with no Return needed.
  click(item(QStringLiteral("clearSearch")));
  ASSERT_TRUE(spinUntil(
      [&] { return texts(QStringLiteral("directoryCount")) == QStringList{"45 servers found"}; }));
  r.ParseFromString(server().calls(kDirectory).back().requestBytes);
  EXPECT_EQ(r.query(), "");
}

}  // namespace
}  // namespace marlune
