// The message list and its bubbles on screen over the fake server: groups
// and day dividers, the jump with its paging and flash, notification scroll
// requests, bodies (Markdown, mentions, no remote content), reply previews,
// the send status, call rows, deleted messages and the gestures; screenshots.
#include "core/database/message_database.h"
#include "core/models/chat/chat_conversion.h"
#include "core/providers/desktop/notification_requests.h"
#include "message_list_fixture.h"

#include "shared/widgets/frame_ui.h"

#include "file_server.h"

#include <QBuffer>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>

namespace marlune {
namespace {

using namespace chat_ui_testing;

// The fake server counts calls under the full gRPC method path, so the number of calls to this one
// is the number of history pages the client has asked for.
const std::string kGetMessages = "/marlune.ChatService/GetMessages";

// Pins the limit between two gaps: a4 comes 5 min 59 s after a3 and still joins its group, while
// a5 comes 6 min 1 s after a4 and starts a new one. The pair a2 and a3 lies 4 minutes apart across
// midnight, so a day divider may stand inside a group.
TEST_F(MessageListTest, GroupsByAuthorWithinFiveMinutesAndDividesDays) {
  seed({
      wire("a1", "Ann", localTime(2026, 12, 12, 10, 0), "from two days ago"),
      wire("a2", "Ann", localTime(2026, 12, 13, 23, 58), "just before midnight"),
      wire("a3", "Ann", localTime(2026, 12, 14, 0, 2), "just after midnight"),
      wire("a4", "Ann", localTime(2026, 12, 14, 0, 7, 59), "5 min 59 s later: grouped"),
      wire("a5", "Ann", localTime(2026, 12, 14, 0, 14), "6 min later: a new group"),
      wire("b1", "Bob", localTime(2026, 12, 14, 0, 14, 30), "another author"),
  });
  show();
  struct Expect {
    const char* id;
    bool groupStart;
    const char* divider;
  };
  // Listed newest first, the order of rowList(), whose index 0 is the newest message. The texts()
  // lists further down run the other way, from the top of the screen to the bottom.
  const Expect expected[] = {
      {"b1", true, ""},          {"a5", true, ""},
      {"a4", false, ""},         {"a3", false, "Today"},  // grouped across midnight
      {"a2", true, "Yesterday"}, {"a1", true, "12 December 2026"}};
  const auto rows = controller->rowList();
  ASSERT_EQ(rows.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[i]->messageId, expected[i].id);
    EXPECT_EQ(rows[i]->groupStart, expected[i].groupStart) << expected[i].id;
    // An empty label means that no divider is expected: its first character is the terminating
    // zero, so the comparison yields false.
    EXPECT_EQ(rows[i]->dayDivider, *expected[i].divider != 0) << expected[i].id;
    EXPECT_EQ(rows[i]->dayLabel, QString::fromLatin1(expected[i].divider));
  }
  EXPECT_EQ(texts("dayDividerLabel"), (QStringList{"12 December 2026", "Yesterday", "Today"}));
  // A name is drawn once for each group start: a1, a2 and a5 for Ann, then b1 for Bob. The rows a3
  // and a4 add none, although a3 carries the "Today" divider.
  EXPECT_EQ(texts("authorName"), (QStringList{"Ann", "Ann", "Ann", "Bob"}));
  EXPECT_EQ(texts("messageTime"), (QStringList{"12/12/2026 10:00", "Yesterday at 23:58",
                                               "Today at 00:14", "Today at 00:14"}));
  shoot("message-list-groups");
}

TEST_F(MessageListTest, DividersFollowTheCalendarAcrossADaylightSavingChange) {
  // A POSIX zone rule, so the test needs no zone database: UTC+1, an hour more in summer, back on
  // the last Sunday of October at 3:00, which is 25 October in 2026. tzset() makes the C library
  // read the new value, and both come before the test builds its first time.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  now = localTime(2026, 10, 26, 9, 0);  // the day after the 25-hour day
  // The messages sit where counting in steps of 24 hours goes wrong. Yesterday lasted 25 hours, so
  // o2 at 00:30 lies 24 h 30 min before today's midnight. Going back 24 hours from that midnight
  // would leave o2 out of "Yesterday"; going by the calendar date keeps it in.
  seed({
      wire("o1", "Ann", localTime(2026, 10, 24, 23, 30), "the 24th"),
      wire("o2", "Ann", localTime(2026, 10, 25, 0, 30), "the 25th, early"),
      wire("o3", "Ann", localTime(2026, 10, 26, 0, 10), "today"),
  });
  show();
  EXPECT_EQ(texts("dayDividerLabel"), (QStringList{"24 October 2026", "Yesterday", "Today"}));
  EXPECT_EQ(texts("messageTime"),
            (QStringList{"24/10/2026 23:30", "Yesterday at 00:30", "Today at 00:10"}));
}

// 350 messages a minute apart; the server pages 100 at a time.
std::vector<::marlune::ChatMessage> history() {
  std::vector<::marlune::ChatMessage> out;
  // The last message, h349, falls at 13:49 on the same day, so the whole history shares one date.
  // The number in the id grows with time: h0 is the oldest.
  const QDateTime start = localTime(2026, 12, 13, 8, 0);
  for (int i = 0; i < 350; ++i) {
    out.push_back(wire("h" + std::to_string(i), i % 3 == 0 ? "Bob" : "Ann", start.addSecs(60 * i),
                       "message number " + std::to_string(i)));
  }
  return out;
}

TEST_F(MessageListTest, AJumpPagesUntilItFindsTheMessageAndFlashesIt) {
  seed(history());
  show();
  // Opening the list costs one page, h250 to h349. This is the baseline for the count after the
  // jump.
  ASSERT_EQ(server().callCount(kGetMessages), 1);
  ASSERT_EQ(chat().state().messages.size(), 100);

  // The spy must be connected before the jump starts, since it records only what is emitted after
  // its creation.
  QSignalSpy reveals(controller, &MessageListController::revealRequested);
  // Called by name through the meta-object, because the function belongs to the QML list and has
  // no C++ declaration to call.
  QMetaObject::invokeMethod(list, "scrollToMessage", Q_ARG(QString, QStringLiteral("h5")));
  // jumps() serves as the end marker of a jump: it goes up once the paging is done, so the counts
  // below can be read without a further wait.
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1; }));
  // Traced for h5: the first page ends at h250, the next ones at h150 and h50, and the last brings
  // h49 to h0 with the target in it.
  EXPECT_EQ(server().callCount(kGetMessages), 4);  // three older pages
  // Back at zero after the jump: a suspension left behind would outlast the jump that took it.
  EXPECT_EQ(chat().trimSuspensions(), 0);
  ASSERT_EQ(reveals.size(), 1);
  // The message id is the second argument of the signal, hence index 1.
  EXPECT_EQ(reveals[0][1].toString(), "h5");
  EXPECT_EQ(controller->highlightedMessageId(), "h5");
  // The list settles with the message in sight, tinted.
  ASSERT_TRUE(spinUntil([&] { return !list->property("revealing").toBool() && bubbleOf("h5"); }));
  settle();
  QQuickItem* target = bubbleOf("h5");
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->property("highlighted").toBool());
  // Scene coordinates are those of the window, so the centre of the bubble can be held against the
  // window's height. The middle half is accepted rather than an exact place, since the row heights
  // depend on fonts.
  const QRectF shown = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
  EXPECT_GT(shown.center().y(), window->height() * 0.25);
  EXPECT_LT(shown.center().y(), window->height() * 0.75);
  shoot("message-list-jump");

  // The flash ends 1.5 s later.
  scheduler.advance(MessageListController::kFlashMs - 1);
  // The two checks enclose the boundary: still tinted one millisecond before kFlashMs, gone at
  // kFlashMs. The clock moves only by advance(), so neither rendering nor waiting can shift it.
  EXPECT_EQ(controller->highlightedMessageId(), "h5");
  scheduler.advance(1);
  EXPECT_EQ(controller->highlightedMessageId(), "");

  // A message that does not exist: paging stops when nothing older is left.
  QMetaObject::invokeMethod(list, "scrollToMessage", Q_ARG(QString, QStringLiteral("missing")));
  // A jump that finds nothing is counted as well; without that this wait would run into its
  // timeout.
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 2; }));
  EXPECT_FALSE(chat().state().hasMore);
  EXPECT_EQ(controller->highlightedMessageId(), "");
  EXPECT_EQ(chat().trimSuspensions(), 0);

  // Detached, a jump does nothing.
  controller->setAttached(false);
  QMetaObject::invokeMethod(list, "scrollToMessage", Q_ARG(QString, QStringLiteral("h7")));
  // Nothing is expected to happen, so there is no condition to wait for. Settling gives a wrongly
  // started jump the time to show itself before the count is read.
  settle();
  EXPECT_EQ(controller->jumps(), 2);
  EXPECT_EQ(controller->highlightedMessageId(), "");
}

TEST_F(MessageListTest, AFlashEndsOnItsOwnTimeEvenAfterAnotherJump) {
  seed(history());
  show();
  // Rows 10 and 20 are in the first page already, so both jumps run without paging and the test is
  // about the timers alone.
  const auto rows = controller->rowList();
  controller->scrollToMessage(rows[10]->messageId);
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1; }));
  // The first flash started at 0 and ends at 1500 ms. The second jump comes at 1000 ms and would
  // keep its tint until 2500 ms if the first timer were not still running.
  scheduler.advance(1000);
  controller->scrollToMessage(rows[20]->messageId);
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 2; }));
  EXPECT_EQ(controller->highlightedMessageId(), rows[20]->messageId);
  scheduler.advance(500);  // the first flash's end clears the second's highlight too
  EXPECT_EQ(controller->highlightedMessageId(), "");
}

TEST_F(MessageListTest, NotificationRequestsForThisChannelScrollAndAreCleared) {
  seed(history());
  show();
  // The pending request lives in the container and not in the list, so it can outlast a list that
  // it is not meant for.
  auto& pending = container->read(pendingScrollMessageIdProvider);
  const auto rows = controller->rowList();

  // The list on screen shows channel c1. A request for c2 has to stay in place untouched, even
  // though the message id it carries is loaded here.
  pending.request(QStringLiteral("c2"), rows[30]->messageId);
  settle();
  EXPECT_EQ(controller->jumps(), 0);
  ASSERT_TRUE(pending.state().has_value());  // left for the other channel's list

  pending.request(QStringLiteral("c1"), rows[30]->messageId);
  // The jump and the clearing of the request are waited for together, so the test does not depend
  // on which of them comes first.
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1 && !pending.state().has_value(); }));
  EXPECT_EQ(controller->highlightedMessageId(), rows[30]->messageId);

  // The same message again, a new request: it scrolls again.
  scheduler.advance(MessageListController::kFlashMs);
  // The clock was moved past the first flash, so the highlight is empty at this point. The final
  // check can therefore pass only if this second request sets it again.
  pending.request(QStringLiteral("c1"), rows[30]->messageId);
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 2 && !pending.state().has_value(); }));
  EXPECT_EQ(controller->highlightedMessageId(), rows[30]->messageId);
}

TEST_F(MessageListTest, ScrollingUpLoadsOlderPagesAndReportsTheNewestEnd) {
  seed(history());
  show();
  // The inner list view is reached through a property of the list, since the positioning functions
  // belong to the view itself.
  auto* view = list->property("view").value<QQuickItem*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(chat().viewIsNearBottom());
  // To the oldest loaded message: the next page comes, and the view is no
  // longer near the newest end.
  QMetaObject::invokeMethod(view, "positionViewAtEnd");
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kGetMessages) >= 2; }));
  // Counting the call is not enough: the request is sent before its answer is merged, so the state
  // is waited for separately.
  ASSERT_TRUE(spinUntil([&] { return chat().state().messages.size() >= 200; }));
  EXPECT_FALSE(chat().viewIsNearBottom());
  // The beginning of the model is the newest message, as row 0 is the newest, so this goes to the
  // lower end of the chat while positionViewAtEnd goes to the oldest loaded row.
  QMetaObject::invokeMethod(view, "positionViewAtBeginning");
  ASSERT_TRUE(spinUntil([&] { return chat().viewIsNearBottom(); }));
}

}  // namespace
}  // namespace marlune

namespace marlune {
namespace {

using namespace chat_ui_testing;

// A loopback web server that records the path of every request: nothing a
// message says may make the list fetch from it.
struct FileServer {
  QTcpServer server;
  int connections = 0;
  // Filled in the order of arrival, with repeats kept, so a test can compare the count of one path
  // with the count of all.
  QStringList paths;
  FileServer() {
    // No port is given, so the system picks a free one; url() reads it back. Tests running side by
    // side do not collide.
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      // One newConnection signal may stand for several waiting connections, so the queue is
      // emptied here.
      while (QTcpSocket* s = server.nextPendingConnection()) {
        ++connections;
        // The socket is also the context object of the connection, so the lambda and its captured
        // pointer go away with the socket.
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          // A request may arrive in pieces. Until the first line is complete nothing is read, and
          // the next readyRead tries again.
          if (!s->canReadLine()) return;
          // The first line of a request reads like "GET /pixel.png HTTP/1.1"; split at the spaces,
          // part 1 is the path. A line without a space yields an empty path rather than an error.
          paths << QString::fromLatin1(s->readLine().split(' ').value(1));
          // Closed without an answer. The load fails on the client's side, but the path is on
          // record, which is what the test needs.
          s->close();
        });
      }
    });
  }
  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(server.serverPort()) + path;
  }
};

::marlune::Mention* mention(::marlune::ChatMessage& m, const std::string& name) {
  // The message owns the new entry, and the returned pointer is good only as long as that message
  // lives.
  auto* x = m.add_mentions();
  x->set_user_id("u-" + name);
  x->set_username(name);
  return x;
}

TEST_F(MessageListTest, BodiesDrawMarkdownMentionsAndLargeEmojiWithoutFetchingAnything) {
  FileServer files;
  ASSERT_TRUE(files.server.isListening());
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  // Only "bob" is put into the mention list. "@bobby" begins with the same letters, so it shows
  // that a mention has to match the whole name and not just its start.
  auto mentions = wire("b2", "Bob", t.addSecs(60), "hi @bob and @bobby");
  // Must come before seed(): the braces there copy the message, and a mention added later would
  // miss the copy.
  mention(mentions, "bob");
  seed({
      wire("b1", "Ann", t, "**bold**, *italic* and `code`\n\n> a quote\n\n- one\n- two"),
      mentions,
      wire("b3", "Cid", t.addSecs(120),
           "![tracker](" + files.url("/pixel.png") + ") and <img src=\"" + files.url("/raw.png") +
               "\"> and [docs](https://docs.example/a)"),
      wire("b4", "Dee", t.addSecs(180), "<:wave:0123abcd-0000-4000-8000-00000000beef>"),
  });
  show(560, 640);
  // Newest first again: rows[0] is b4 with the emoji, rows[1] is b3 with the links, rows[2] is b2
  // with the mentions and rows[3] is b1 with the Markdown.
  const auto rows = controller->rowList();
  ASSERT_EQ(rows.size(), 4);
  const auto htmlOf = [&](int i) {
    QStringList out;
    for (const QVariant& b : rows[i]->blocks) out << b.toMap().value("html").toString();
    return out;
  };
  // The first 37 characters end right after "<span ", so the check covers the tags but not the
  // styling attributes of the code span.
  EXPECT_EQ(htmlOf(3).value(0).left(37), "<b>bold</b>, <i>italic</i> and <span ");
  EXPECT_EQ(rows[3]->blocks.value(1).toMap().value("kind"), "quote");
  EXPECT_EQ(rows[3]->blocks.value(2).toMap().value("kind"), "bullet");
  EXPECT_EQ(htmlOf(2), (QStringList{"hi <b>@bob</b> and @bobby"}));
  // The Markdown picture is reduced to its alternative text, and the raw tag is escaped so that it
  // shows as plain characters. Neither leaves an image element for the text renderer to load.
  EXPECT_TRUE(htmlOf(1).value(0).startsWith("tracker and &lt;img src=&quot;"))
      << htmlOf(1).value(0).toStdString();
  EXPECT_FALSE(htmlOf(1).value(0).contains("<img"));
  // A body made of nothing but emoji takes another route: its content is in jumboSpans and its
  // blocks stay empty, which is why it adds nothing to the block count below.
  EXPECT_TRUE(rows[0]->jumbo);
  EXPECT_TRUE(rows[0]->blocks.isEmpty());
  ASSERT_EQ(rows[0]->jumboSpans.size(), 1);
  EXPECT_EQ(rows[0]->jumboSpans[0].toMap().value("text"), ":wave:");
  EXPECT_EQ(all("jumboEmoji").size(), 1);
  // Four blocks from b1 (a paragraph, a quote and two bullets), one each from b2 and b3, none from
  // b4.
  EXPECT_EQ(all("messageBlock").size(), 6);

  // Links open through the safe opener with the text shown.
  QStringList opened;
  // Replaces the real opener so that no browser starts. SafeLinks is one shared instance and the
  // lambda refers to a local list, so the opener is reset before the test goes on.
  SafeLinks::instance()->setOpener([&](const QUrl& url) {
    opened << url.toString();
    return true;
  });
  int docs = -1;
  // The index is searched for rather than assumed, since other parts of the body may have entries
  // in the link list too. With none found, docs stays at -1 and the next assertion stops the test.
  for (int i = 0; i < rows[1]->links.size(); ++i)
    if (rows[1]->links[i].toMap().value("target") == "https://docs.example/a") docs = i;
  ASSERT_GE(docs, 0);
  EXPECT_EQ(rows[1]->links[docs].toMap().value("text"), "docs");
  // The drawn text carries only the position in the link list, such as "#link-0", and not the
  // address. The address is looked up in the row when the link is activated.
  const QString href = QStringLiteral("#link-%1").arg(docs);
  QQuickItem* linkBlock = nullptr;
  for (QQuickItem* b : all("messageBlock"))
    if (b->property("text").toString().contains(href)) linkBlock = b;
  ASSERT_NE(linkBlock, nullptr);
  // Raises the signal that a click on the link would raise, which spares the test from finding the
  // link's pixels inside the text.
  QMetaObject::invokeMethod(linkBlock, "linkActivated", Q_ARG(QString, href));
  EXPECT_EQ(opened, (QStringList{"https://docs.example/a"}));
  SafeLinks::instance()->setOpener({});

  // A picture the test itself loads in the same window is the marker: once it
  // has been asked for, a fetch the bodies had started would have come first.
  QQmlComponent markerComponent(&engine);
  markerComponent.setData(
      QByteArray("import QtQuick\nImage { source: \"") + files.url("/marker.png").c_str() + "\" }",
      QUrl());
  // The unique_ptr owns the marker; setParentItem below sets only the visual parent and hands over
  // no ownership.
  std::unique_ptr<QObject> marker(markerComponent.create());
  ASSERT_NE(marker, nullptr) << markerComponent.errorString().toStdString();
  qobject_cast<QQuickItem*>(marker.get())->setParentItem(window->contentItem());
  ASSERT_TRUE(spinUntil([&] { return files.paths.contains(QStringLiteral("/marker.png")); }));
  // Only the marker was asked for (the network layer may ask for it again on
  // a fresh connection when the server closes the first one).
  EXPECT_EQ(files.paths.count(QStringLiteral("/marker.png")), files.paths.size())
      << files.paths.join(' ').toStdString();
  // Removed before the screenshot so that the marker is not part of the picture.
  marker.reset();
  shoot("message-bodies");
}

TEST_F(MessageListTest, ReplyPreviewsQuoteTheLoadedMessageOrTheStoredCopyAndJump) {
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  auto toLoaded = wire("r1", "Bob", t.addSecs(60), "agreed");
  // The quoted message q1 is loaded, and the stored name and text differ from it on purpose:
  // seeing "Ann" and "Ship it tonight" proves that the loaded message wins over the copy.
  toLoaded.mutable_reply_to()->set_message_id("q1");
  toLoaded.mutable_reply_to()->set_author_name("stale name");
  toLoaded.mutable_reply_to()->set_content("stale text");
  auto toMissing = wire("r2", "Cid", t.addSecs(120), "what was that?");
  // No message has this id, so the stored copy is all there is. It has an author but no content,
  // which leads to the "Original message" placeholder.
  toMissing.mutable_reply_to()->set_message_id("gone");
  toMissing.mutable_reply_to()->set_author_name("Eve");
  auto toImage = wire("r3", "Ann", t.addSecs(180), "nice");
  // Points to q2, which is loaded but has no text, only a picture attachment. The preview then
  // names the picture instead of showing an empty line.
  toImage.mutable_reply_to()->set_message_id("q2");
  auto image = wire("q2", "Dee", t.addSecs(30), "");
  auto* file = image.add_attachments();
  file->set_file_id("f1");
  file->set_filename("cat.png");
  file->set_content_type("image/png");
  seed({wire("q1", "Ann", t, "Ship it tonight"), image, toLoaded, toMissing, toImage});
  show();
  // Top to bottom, the replies are r1, r2 and r3, quoting Ann's q1, the absent message and Dee's
  // q2.
  EXPECT_EQ(texts("replyAuthor"), (QStringList{"Ann", "Eve", "Dee"}));
  EXPECT_EQ(texts("replyText"),
            (QStringList{"Ship it tonight", "Original message", "Click to see image"}));
  const auto italics = all("replyText");
  ASSERT_EQ(italics.size(), 3);
  // Italics set a placeholder apart from words that were really written: the first line is a true
  // quote, the second is not.
  EXPECT_FALSE(italics[0]->property("font").value<QFont>().italic());
  EXPECT_TRUE(italics[1]->property("font").value<QFont>().italic());
  shoot("message-replies");

  click(all("replyPreview").value(0));
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1; }));
  EXPECT_EQ(controller->highlightedMessageId(), "q1");
}

TEST_F(MessageListTest, OwnUnsentMessagesShowTheirStatusWithRetryAndDiscard) {
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  seed({wire("s0", "Bob", t, "before")});
  show();
  // Puts an unsent copy into the chat state directly, without a send call, so each status holds
  // still while it is looked at. The id is "pending:" plus the request id, which keeps the two
  // copies apart.
  const auto copy = [&](const char* request, models::MessageStatus status, const char* text) {
    models::ChatMessage m;
    m.id = QStringLiteral("pending:") + QString::fromLatin1(request);
    m.clientRequestId = QString::fromLatin1(request);
    m.channelId = QStringLiteral("c1");
    m.authorId = QStringLiteral("me");
    m.authorName = QStringLiteral("alice");
    m.content = QString::fromLatin1(text);
    m.timestamp = t.addSecs(60);
    m.status = status;
    chat().applyIncomingMessage(m);
  };
  copy("req-1", models::MessageStatus::failed, "did not go");
  copy("req-2", models::MessageStatus::sending, "on its way");
  ASSERT_TRUE(spinUntil([&] { return all("statusText").size() == 2; }));
  EXPECT_EQ(texts("statusText"), (QStringList{"Sending…", "Failed to send"}));
  // Two unsent messages but one button of each kind: the failed one offers Retry and Discard, the
  // one still on its way offers neither.
  EXPECT_EQ(all("footerRetry").size(), 1);
  EXPECT_EQ(all("footerDiscard").size(), 1);
  shoot("message-status");

  click(all("footerDiscard").value(0));
  // Three messages were there, s0 and the two copies, so two remain. The next check shows that the
  // failed one went and the other stayed.
  ASSERT_TRUE(spinUntil([&] { return chat().state().messages.size() == 2; }));
  EXPECT_EQ(texts("statusText"), (QStringList{"Sending…"}));
}

TEST_F(MessageListTest, CallNoticesAndDeletedMessages) {
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  // The same message type is worded in two ways: for the user's own call as not answered, for
  // Bob's as missed, with the caller's name.
  auto ownMissed = wire("c1m", "alice", t, "");
  ownMissed.set_message_type(::marlune::MESSAGE_TYPE_CALL_MISSED);
  auto missed = wire("c2m", "Bob", t.addSecs(60), "");
  missed.set_message_type(::marlune::MESSAGE_TYPE_CALL_MISSED);
  // The content of an ended call is its length in seconds: 75 gives 1 minute and 15 seconds, shown
  // as "1:15". The next message has a word in that place, which counts as zero and shows "0:00".
  auto ended = wire("c3e", "Bob", t.addSecs(120), "75");
  ended.set_message_type(::marlune::MESSAGE_TYPE_CALL_ENDED);
  auto garbled = wire("c4e", "Bob", t.addSecs(180), "soon");
  garbled.set_message_type(::marlune::MESSAGE_TYPE_CALL_ENDED);
  auto deleted = wire("d1", "Cid", t.addSecs(240), "secret");
  deleted.set_is_deleted(true);
  // The deleted message still carries a reply, an attachment and a link preview. The row must show
  // none of that, and "secret" must not appear either.
  deleted.mutable_reply_to()->set_message_id("c3e");
  deleted.add_attachments()->set_filename("a.pdf");
  auto* preview = deleted.add_link_previews();
  preview->set_url("https://x.example");
  seed({ownMissed, missed, ended, garbled, deleted});
  show();
  EXPECT_EQ(texts("callRowText"), (QStringList{"Call not answered", "Missed call from Bob",
                                               "Call ended · 1:15", "Call ended · 0:00"}));
  EXPECT_EQ(texts("deletedText"), (QStringList{"[Message deleted]"}));
  QQuickItem* gone = bubbleOf("d1");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(all("replyPreview").size(), 0);
  EXPECT_EQ(all("messageBlock").size(), 0);
  // Call rows draw no author name, although Bob sent three of them; the deleted message still
  // names its author.
  EXPECT_EQ(texts("authorName"), (QStringList{"Cid"}));
  shoot("message-calls-deleted");

  // No menu on a deleted message, and a jump to it leaves it untinted.
  QSignalSpy menus(list, SIGNAL(contextMenuRequested(QString, QPointF)));
  click(all("deletedText").value(0), Qt::RightButton);
  settle();
  EXPECT_EQ(menus.size(), 0);
  controller->scrollToMessage(QStringLiteral("d1"));
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1; }));
  // The jump runs as for another message, and both the controller and the bubble report the
  // highlight. The difference lies in the drawn colour alone, which is why the background is
  // examined next.
  EXPECT_EQ(controller->highlightedMessageId(), "d1");
  EXPECT_TRUE(bubbleOf("d1")->property("highlighted").toBool());
  // The last rectangle among the bubble's direct children is taken as its background. The class is
  // compared by name, since its C++ type is not in Qt's public headers.
  QQuickItem* box = nullptr;
  for (QQuickItem* child : bubbleOf("d1")->childItems())
    if (child->inherits("QQuickRectangle")) box = child;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->property("color").value<QColor>().alpha(), 0);
}

TEST_F(MessageListTest, ASecondaryPressOnTheAuthorOpensTheUserMenuAndElsewhereTheMessageMenu) {
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  seed({wire("g1", "Bob", t, "right-click me")});
  show();
  QSignalSpy menus(list, SIGNAL(contextMenuRequested(QString, QPointF)));
  QSignalSpy users(list, SIGNAL(userMenuRequested(QString, QString, QString, QPointF)));
  QSignalSpy profiles(list, SIGNAL(profileRequested(QString, QString, QString)));

  // Both spies are checked after this press: the avatar takes the event for itself, and the
  // message menu around it must not open as well.
  click(all("userAvatar").value(0), Qt::RightButton);
  settle();
  EXPECT_EQ(users.size(), 1);
  EXPECT_EQ(menus.size(), 0);
  EXPECT_EQ(users.value(0).value(0).toString(), "u-Bob");

  click(all("messageBlock").value(0), Qt::RightButton);
  settle();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0][0].toString(), "g1");

  // A primary click on the name asks for the profile, while a secondary press on the avatar asked
  // for the user menu.
  click(all("authorName").value(0));
  settle();
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles[0][1].toString(), "Bob");
}

}  // namespace
}  // namespace marlune

namespace marlune {
namespace {

using namespace chat_ui_testing;

// Adds a search over the whole window to the list fixture. It is needed because the menu, the
// picker and the dialog are not children of the list, so a search inside the list would miss them.
class MessageMenuTest : public MessageListTest {
 protected:
  // Items named `name` anywhere in the window (the menu and dialogs live in the overlay).
  QList<QQuickItem*> anywhere(const QString& name) const {
    QList<QQuickItem*> found;
    // Starts one level above the content item when there is such a level, so that items placed
    // beside the content are found too.
    QList<QQuickItem*> queue = {window->contentItem()->parentItem()
                                    ? window->contentItem()->parentItem()
                                    : window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      // A hidden item is dropped together with everything below it, so an empty result can stand
      // for "closed" in the waits of the tests.
      if (!next->isVisible()) continue;
      // Matched by prefix: "menuEntry_" finds every entry of an open menu, while a full name finds
      // one.
      if (next->objectName().startsWith(name)) found << next;
      queue.append(next->childItems());
    }
    // Sorted by height in the window, so a menu's entries come in reading order. Items at the same
    // height have no fixed order among themselves, which matters for buttons in a row.
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
      return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    return found;
  }
  QStringList menuEntries() const {
    QStringList out;
    for (QQuickItem* i : anywhere("menuEntry_")) out << i->property("text").toString();
    return out;
  }
  void seedTwo() {
    const QDateTime t = localTime(2026, 12, 14, 9, 0);
    seed(
        {wire("x1", "Bob", t, "another's message"), wire("x2", "alice", t.addSecs(600), "my own")});
  }
  void closeMenu() {
    // Lets the menu finish opening first, so that the Escape key reaches it.
    settle();
    QTest::keyClick(window, Qt::Key_Escape);
    // A failing assertion leaves only this method and not the calling test, which then goes on
    // with the menu still open.
    ASSERT_TRUE(spinUntil([&] { return anywhere("menuEntry_").isEmpty(); }));
  }
};

TEST_F(MessageMenuTest, EntriesFollowOwnershipAndTheMenuStaysInsideTheWindow) {
  seedTwo();
  // The size is given because the positions expected at the end are computed from 1000 by 800.
  show(1000, 800);
  click(bubbleOf("x1"), Qt::RightButton, {200, 40});
  ASSERT_TRUE(spinUntil([&] { return !anywhere("menuEntry_").isEmpty(); }));
  // Another's message offers Report and neither Edit nor Delete; for the user's own message
  // further down it is the other way round.
  EXPECT_EQ(menuEntries(),
            (QStringList{"Copy", "Reply", "Create Thread", "React", "Pin message", "Report"}));
  shoot("message-menu");
  closeMenu();

  click(bubbleOf("x2"), Qt::RightButton, {200, 40});
  ASSERT_TRUE(spinUntil([&] { return !anywhere("menuEntry_").isEmpty(); }));
  EXPECT_EQ(menuEntries(), (QStringList{"Copy", "Reply", "Create Thread", "React", "Pin message",
                                        "Edit", "Delete"}));
  closeMenu();

  // Near the bottom-right corner: 228 px from the right, 288 px from the bottom.
  QQuickItem* own = bubbleOf("x2");
  // The press is 10 px from the right edge of the window and 4 px above the bubble's lower edge,
  // converted into the bubble's coordinates because click() takes a place inside the item.
  const QPointF corner =
      own->mapFromScene(QPointF(990, own->mapToScene({0, own->height() - 4}).y()));
  click(own, Qt::RightButton, corner);
  ASSERT_TRUE(spinUntil([&] { return !anywhere("menuEntry_").isEmpty(); }));
  auto* menu = list->property("menu").value<QObject*>();
  // A menu opened at x = 990 would run out of the window, so it is moved back to 1000 - 228 = 772.
  // The same rule puts its top at 800 - 288 = 512.
  EXPECT_EQ(menu->property("x").toReal(), 1000 - 228);
  EXPECT_EQ(menu->property("y").toReal(), 800 - 288);
}

TEST_F(MessageMenuTest, EntriesRunTheirActions) {
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  seed({wire("x1", "Bob", t, "party <:parrot:0a1b2c3d-0000-4000-8000-000000000001> time"),
        wire("x2", "alice", t.addSecs(600), "mine to delete")});
  show(1000, 800);
  // Opens the menu on a message and clicks one entry. The settling before the click lets the menu
  // come to rest, so the click lands where the entry was found.
  auto choose = [&](const char* entry, const char* message = "x1") {
    click(bubbleOf(QString::fromLatin1(message)), Qt::RightButton, {200, 30});
    ASSERT_TRUE(spinUntil([&] { return !anywhere("menuEntry_").isEmpty(); }));
    settle();
    click(anywhere(QStringLiteral("menuEntry_") + QLatin1String(entry)).value(0));
    settle();
    ASSERT_TRUE(anywhere("menuEntry_").isEmpty()) << entry;  // chosen: the menu closed first
  };

  // Copy: the text with ":name:" for the token.
  choose("copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "party :parrot: time");

  // Reply: the composer's reply target.
  choose("reply");
  ASSERT_TRUE(chat().state().replyingTo.has_value());
  EXPECT_EQ(chat().state().replyingTo->messageId, "x1");
  EXPECT_EQ(chat().state().replyingTo->authorName, "Bob");

  // React: the picker 16 px from the right edge and 80 px from the bottom; a pick closes it.
  choose("react");
  ASSERT_TRUE(spinUntil([&] { return !anywhere("emoji_fire").isEmpty(); }));
  settle();
  // Taken only after an emoji inside it is visible, since the picker has to be laid out before its
  // corner means anything.
  QQuickItem* picker = anywhere("emojiPicker").value(0);
  ASSERT_NE(picker, nullptr);
  const QPointF corner = picker->mapToScene(QPointF(picker->width(), picker->height()));
  EXPECT_NEAR(corner.x(), 1000 - 16, 1);
  EXPECT_NEAR(corner.y(), 800 - 80, 1);
  click(anywhere("emoji_fire").value(0));
  // The call is made asynchronously, so the click alone proves nothing; the request is read once
  // the server has counted it.
  ASSERT_TRUE(
      spinUntil([&] { return server().callCount("/marlune.ChatService/AddReaction") == 1; }));
  ::marlune::AddReactionRequest added;
  added.ParseFromString(server().calls("/marlune.ChatService/AddReaction")[0].requestBytes);
  EXPECT_EQ(added.message_id(), "x1");
  // The emoji travels as its Unicode character, U+1F525, and not as the name "fire" used in the
  // picker.
  EXPECT_EQ(QString::fromStdString(added.emoji()), QString::fromUtf8("\U0001F525"));
  settle();
  EXPECT_TRUE(anywhere("emojiPicker").isEmpty());

  // Pin refused at the limit without a message.
  QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
  // The status has a code but no text, so the words expected in the snack bar must come from the
  // client. It is scripted before the entry is chosen, or the call would get the server's usual
  // answer.
  fake::Scripted refusal;
  refusal.code = grpc::StatusCode::FAILED_PRECONDITION;
  server().script("/marlune.ChatService/PinMessage", refusal);
  choose("pin");
  ASSERT_TRUE(spinUntil([&] { return snacks.size() == 1; }));
  EXPECT_EQ(snacks[0][1].toString(), "Channel pin limit reached.");

  // Delete asks first: Cancel deletes nothing, Delete deletes.
  const std::string kDelete = "/marlune.ChatService/DeleteMessage";
  choose("delete", "x2");
  ASSERT_TRUE(spinUntil([&] { return !anywhere("deleteCancel").isEmpty(); }));
  settle();
  click(anywhere("deleteCancel").value(0));
  ASSERT_TRUE(spinUntil([&] { return anywhere("deleteCancel").isEmpty(); }));
  settle();
  // Read after settling, so that a delete sent in spite of Cancel would have had the time to
  // arrive.
  EXPECT_EQ(server().callCount(kDelete), 0);
  choose("delete", "x2");
  ASSERT_TRUE(spinUntil([&] { return !anywhere("deleteConfirm").isEmpty(); }));
  settle();
  click(anywhere("deleteConfirm").value(0));
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kDelete) == 1; }));
}

TEST_F(MessageMenuTest, TheHoverToolbarShowsOverTheHoveredMessageAndTakesNoInputWhileHidden) {
  seedTwo();
  show(1000, 800);
  QQuickItem* theirs = bubbleOf("x1");
  ASSERT_NE(theirs, nullptr);
  // A search of its own, since anywhere() leaves out invisible items and the toolbar has to be
  // found while it is hidden. It also stays within one bubble, so the toolbar of the other message
  // cannot be taken by mistake.
  auto toolbarOf = [&](QQuickItem* bubble) {
    QList<QQuickItem*> queue = {bubble};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == QLatin1String("messageHoverToolbar")) return next;
      queue.append(next->childItems());
    }
    // The cast gives both return statements the same type, which the lambda's deduced return type
    // requires.
    return static_cast<QQuickItem*>(nullptr);
  };
  QQuickItem* toolbar = toolbarOf(theirs);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_FALSE(toolbar->property("shown").toBool());
  EXPECT_FALSE(toolbar->isEnabled());  // faded out: no input

  QTest::mouseMove(window, theirs->mapToScene(QPointF(200, 30)).toPoint());
  // The move is repeated one pixel beside the first, so the pointer really changes place and
  // hovering is noticed even if the first move came too early. Waiting for full opacity also lets
  // the fade finish before positions are read.
  ASSERT_TRUE(spinUntil([&] {
    QTest::mouseMove(window, theirs->mapToScene(QPointF(201, 30)).toPoint());
    return toolbar->property("shown").toBool() && toolbar->opacity() == 1.0;
  }));
  EXPECT_TRUE(toolbar->isEnabled());
  // Over its own corner; another's message offers no Edit to a plain user.
  const QPointF right = toolbar->mapToScene(QPointF(toolbar->width(), 0));
  const QPointF bubbleRight = theirs->mapToScene(QPointF(theirs->width(), 0));
  // The right edge of the toolbar lies 16 px inside the right edge of the bubble.
  EXPECT_NEAR(right.x(), bubbleRight.x() - 16, 1);
  QStringList buttons;
  for (QQuickItem* b : anywhere("toolbar_")) {
    // The search covers the whole window, so the buttons are narrowed to those inside this
    // toolbar.
    if (b->isVisible() && toolbar->isAncestorOf(b)) buttons << b->objectName();
  }
  // The buttons stand side by side at one height, where the search gives no fixed order, so they
  // are compared by name.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"toolbar_more", "toolbar_react", "toolbar_reply"}));
  shoot("message-hover-toolbar");

  // Reply from the toolbar; More opens the menu at the toolbar's corner.
  QQuickItem* reply = nullptr;
  for (QQuickItem* b : anywhere("toolbar_reply")) {
    if (toolbar->isAncestorOf(b)) reply = b;
  }
  click(reply);
  settle();
  ASSERT_TRUE(chat().state().replyingTo.has_value());
  EXPECT_EQ(chat().state().replyingTo->messageId, "x1");

  // Leaving the message fades the toolbar out, and it takes no input at once.
  QTest::mouseMove(window, QPoint(5, 5));
  ASSERT_TRUE(spinUntil([&] {
    QTest::mouseMove(window, QPoint(6, 5));
    return !toolbar->property("shown").toBool();
  }));
  // Checked before the fade has ended: input goes off together with "shown", not with the opacity,
  // which is still falling and is waited for in the next step.
  EXPECT_FALSE(toolbar->isEnabled());
  ASSERT_TRUE(spinUntil([&] { return toolbar->opacity() == 0.0; }));
}

}  // namespace
}  // namespace marlune

namespace marlune {
namespace {

using namespace chat_ui_testing;

TEST_F(MessageListTest, AttachmentsShowAsAPicturePreviewOrAFileTileInOrder) {
  ::marlune::testing::FileServer files;
  QImage image(480, 300, QImage::Format_RGB32);
  image.fill(QColor(0x3b, 0x82, 0xf6));
  QByteArray png;
  // The buffer writes the encoded picture into the byte array, so no file on disk is needed.
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  files.put(QStringLiteral("sunset.png"), png);

  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  auto m = wire("a1", "Bob", t, "Photos from the trip");
  auto add = [&](const std::string& name, const QString& url, std::uint64_t size,
                 const std::string& type) {
    auto* a = m.add_attachments();
    a->set_file_id("f-" + name);
    a->set_filename(name);
    a->set_file_url(url.toStdString());
    a->set_file_size(size);
    a->set_content_type(type);
  };
  // This size is the true length of the encoded picture, whereas the size of the PDF is only
  // stated; no file is stored for it.
  add("sunset.png", files.url("/sunset.png"), static_cast<std::uint64_t>(png.size()), "image/png");
  // 1,572,864 bytes are 1.5 times 1,048,576, hence the "1.5 MB" expected on the tile.
  add("itinerary.pdf", files.url("/itinerary.pdf"), 1'572'864, "application/pdf");
  auto deleted = wire("a2", "Bob", t.addSecs(60), "");
  deleted.set_is_deleted(true);
  *deleted.add_attachments() = m.attachments(1);
  seed({m, deleted});
  show(640, 640);

  const auto views = all(QStringLiteral("fileAttachment"));
  ASSERT_EQ(views.size(), 2);  // none for the deleted message
  // The picture is fetched and decoded after the first layout, so the preview's width is polled
  // until it has grown past 250 px.
  ASSERT_TRUE(spinUntil([&] {
    settle();
    QQuickItem* preview = all(QStringLiteral("imagePreview")).value(0);
    return preview != nullptr && preview->width() > 250;
  }));
  // One name for two attachments: the picture shows as a preview without a file tile, so only the
  // PDF is named.
  EXPECT_EQ(texts(QStringLiteral("fileName")), QStringList{"itinerary.pdf"});
  EXPECT_EQ(texts(QStringLiteral("fileSize")), QStringList{"1.5 MB"});
  // The preview comes first, under the body.
  EXPECT_LT(all(QStringLiteral("imagePreview"))[0]->mapToScene({0, 0}).y(),
            all(QStringLiteral("fileTile"))[0]->mapToScene({0, 0}).y());
  EXPECT_LT(all(QStringLiteral("messageBlock"))[0]->mapToScene({0, 0}).y(),
            all(QStringLiteral("imagePreview"))[0]->mapToScene({0, 0}).y());
  shoot("message-attachments");
}

TEST_F(MessageListTest, LinkPreviewsShowTheFirstOfEachLinkUpToThreeCards) {
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  auto m = wire("p1", "Bob", t, "links");
  const auto add = [&](const char* url, const char* provider, const char* title,
                       const char* image) {
    auto* p = m.add_link_previews();
    p->set_url(url);
    p->set_provider(provider);
    p->set_title(title);
    p->set_image_url(image);
  };
  add("https://www.youtube.com/watch?v=1", "youtube", "", "data:image/png;base64,AAAA");
  // Same address as the entry before it, so it makes no card. Its title "a repeat" missing from
  // the expected titles shows that the first entry is the one kept.
  add("https://www.youtube.com/watch?v=1", "youtube", "a repeat", "");
  add("https://news.example/story", "YouTube", "", "/relative.png");
  add("https://x.com/status/1", "twitter", "A post", "");
  // The fourth different address, one more than the three cards allowed. The repeat above does not
  // use up a place.
  add("https://fourth.example", "", "Never shown", "");
  seed({wire("p0", "Ann", t.addSecs(-60), "no previews: no gap"), m});
  show(560, 640);
  // Without a title, a known provider gets a fixed one and other links fall back on the host name,
  // here "news.example".
  EXPECT_EQ(texts("previewTitle"), (QStringList{"YouTube Video", "news.example", "A post"}));
  EXPECT_EQ(texts("previewSite"), (QStringList{"YouTube", "news.example", "X (Twitter)"}));
  EXPECT_EQ(all("linkPreview_youtube").size(), 1);
  EXPECT_EQ(all("linkPreview_generic").size(), 1);  // "YouTube" is not "youtube"
  EXPECT_EQ(all("previewImage").size(), 0);         // data and relative addresses load nothing
  // One container for two messages: p0 has no previews and so has no empty container taking up
  // space.
  EXPECT_EQ(all("messageLinkPreviews").size(), 1);
  shoot("message-link-previews");

  QStringList opened;
  SafeLinks::instance()->setOpener([&](const QUrl& url) {
    opened << url.toString();
    return true;
  });
  click(all("linkPreview_twitter").value(0));
  SafeLinks::instance()->setOpener({});
  EXPECT_EQ(opened, (QStringList{"https://x.com/status/1"}));
}

TEST_F(MessageListTest, TheScrollbarThumbShowsWhileScrollingAndOnlyWhenThereIsSomewhereToGo) {
  // The thumb's place and the drag's reach on a 600 px area (travel 532).
  EXPECT_EQ(ChatScrollbarState::thumbTop(0, 1000, 600), 532);  // newest end: at the bottom
  EXPECT_EQ(ChatScrollbarState::thumbTop(1000, 1000, 600), 0);
  // Halfway: 500 of 1000 leaves the thumb at half of the travel, 532 / 2 = 266. The travel is the
  // area less 68 px: the 60 px thumb and 4 px at either end.
  EXPECT_EQ(ChatScrollbarState::thumbTop(500, 1000, 600), 266);
  EXPECT_EQ(ChatScrollbarState::thumbTop(0, 0, 600), -1);               // everything fits
  EXPECT_EQ(ChatScrollbarState::thumbTop(0, 1000, 68), -1);             // no travel
  EXPECT_EQ(ChatScrollbarState::dragOffset(0, -532, 1000, 600), 1000);  // bottom to top: the oldest
  // The arguments are the offset at the start of the drag and the pixels moved, with down as
  // positive. 266 px is half of the travel, so half of the 1000 is taken off.
  EXPECT_EQ(ChatScrollbarState::dragOffset(1000, 266, 1000, 600), 500);
  // 50 px would take off about 94 from a start of 10, so the result is held at 0, the newest end.
  EXPECT_EQ(ChatScrollbarState::dragOffset(10, 50, 1000, 600), 0);

  seed(history());
  show();
  auto* thumb = all("chatScrollbarThumb").value(0);
  auto* bar = list->findChild<QQuickItem*>(QStringLiteral("chatScrollbar"));
  ASSERT_NE(bar, nullptr);
  auto* state = bar->property("thumbState").value<ChatScrollbarState*>();
  ASSERT_NE(state, nullptr);
  auto* view = list->property("view").value<QQuickItem*>();
  // At the newest end the thumb sits at the bottom of the strip.
  ASSERT_TRUE(spinUntil([&] {
    thumb = root->findChild<QQuickItem*>(QStringLiteral("chatScrollbarThumb"));
    return thumb && thumb->isVisible();
  }));
  // The 4 px margin and the 60 px height from the calculation above, now measured on the real
  // items.
  EXPECT_NEAR(thumb->y(), bar->height() - 4 - 60, 1);

  // A smaller contentY moves towards older messages. The thumb's state is read right after it
  // without a wait, so the change has to show it at once.
  view->setProperty("contentY", view->property("contentY").toReal() - 300);
  EXPECT_TRUE(state->shown());
  scheduler.advance(ChatScrollbarState::kHideDelayMs - 1);
  EXPECT_TRUE(state->shown());
  scheduler.advance(1);
  EXPECT_FALSE(state->shown());

  // Resting on the thumb keeps it.
  view->setProperty("contentY", view->property("contentY").toReal() - 100);
  state->setHovered(true);
  // Ten times the usual delay passes without hiding it, so hovering holds the timer off rather
  // than lengthening it.
  scheduler.advance(10 * ChatScrollbarState::kHideDelayMs);
  EXPECT_TRUE(state->shown());
  // Leaving the thumb starts the delay again; it does not hide it on the spot.
  state->setHovered(false);
  scheduler.advance(ChatScrollbarState::kHideDelayMs);
  EXPECT_FALSE(state->shown());
}

// Rows scrolled out wait for reuse; a change of the list's height (the edit
// or reply bar coming and going) lets them go, their rows first. Edits and
// deletes redraw in place. None of it may log a QML warning.
TEST_F(MessageListTest, RowsLetGoOrChangedInPlaceLogNoQmlWarnings) {
  QStringList warnings;
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& e : list) warnings << e.toString();
  });
  const QDateTime t = localTime(2026, 12, 14, 9, 0);
  std::vector<::marlune::ChatMessage> messages;
  for (int i = 0; i < 60; ++i) {
    // The messages are 400 seconds apart, more than six minutes, so no two of them form a group
    // and each row is built with its full header.
    auto m = wire("h" + std::to_string(i), i % 3 ? "Bob" : "alice", t.addSecs(400 * i),
                  i % 4 ? "line **" + std::to_string(i) + "**"
                        : "see https://x.example/" + std::to_string(i));
    if (i % 4 == 0) m.add_link_previews()->set_url("https://x.example/" + std::to_string(i));
    // Every fifth message replies to the one before it. For the first message that would be "h-1",
    // which does not exist, so the preview for an absent message is covered as well.
    if (i % 5 == 0) m.mutable_reply_to()->set_message_id("h" + std::to_string(i - 1));
    messages.push_back(m);
  }
  seed(messages);
  show(520, 480);

  auto* view = list->property("view").value<QQuickItem*>();
  for (int round = 0; round < 3; ++round) {
    // Far enough to push the rows built so far out of sight, so that some are waiting for reuse
    // when the height changes.
    view->setProperty("contentY", view->property("contentY").toReal() - 1500);
    settle();
    window->setHeight(window->height() - 40);  // the edit bar appears
    settle();
    window->setHeight(window->height() + 40);
    settle();
  }
  // Back to the newest end, because the next steps look for the bubbles of h59 and h58, and a row
  // far outside the view has none.
  QMetaObject::invokeMethod(view, "positionViewAtBeginning");
  settle();

  auto changed = [&](const char* id, auto change) {
    for (const auto& m : chat().state().messages) {
      if (m.id == QLatin1String(id)) {
        // The change is made on a copy and handed in like a message from the server, so the list
        // updates along its normal path.
        models::ChatMessage copy = m;
        change(copy);
        chat().applyIncomingMessage(copy);
        // Must leave the loop here: applying the message changes the very list that is being
        // walked.
        return;
      }
    }
    ADD_FAILURE() << "no message " << id;
  };
  changed("h59", [](models::ChatMessage& m) {
    m.content = QStringLiteral("first, edited");
    m.isEdited = true;
  });
  settle();
  ASSERT_NE(bubbleOf("h59"), nullptr);
  auto* mark = bubbleOf("h59")->findChild<QQuickItem*>(QStringLiteral("editedMark"));
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(mark->isVisible());
  EXPECT_TRUE(texts("messageBlock").contains("first, edited"));
  changed("h58", [](models::ChatMessage& m) { m.isDeleted = true; });
  settle();
  // The edit and the delete hit different rows, so each can be checked without the other hiding
  // it.
  EXPECT_EQ(texts("deletedText"), QStringList{"[Message deleted]"});
  // Once more a height change, now with an edited and a deleted row among those that may be let
  // go.
  window->setHeight(window->height() - 40);
  settle();
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// A long channel already in the cache: the list opens at its newest message,
// whole above the list's lower edge, while the cache's copy gives way to the
// server's first page; scrolling up pages older history without moving what
// is on screen.
TEST_F(MessageListTest, ALongCachedChannelOpensAtItsNewestMessageAndPagesUpWithoutJumps) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  MessageDatabase& cache = container->read(messageDatabaseProvider);
  cache.openAtPath(dir.path(), QString(64, QLatin1Char('7')));
  const QDateTime start = localTime(2026, 12, 6, 8, 0);
  std::vector<::marlune::ChatMessage> history;
  QList<models::ChatMessage> cached;
  for (int i = 0; i < 10'000; ++i) {
    const std::string n = std::to_string(i);
    // Rows of one, two and several lines, so heights differ as rows are built.
    const std::string text = i % 7 == 0   ? "a longer note " + n + std::string(240, 'x') + " end"
                             : i % 3 == 0 ? "line " + n + "\n\nand a second paragraph"
                                          : "message " + n;
    history.push_back(wire("l" + n, i % 4 == 0 ? "Bob" : "Ann", start.addSecs(60 * i), text));
    // Converted from the same wire message, so the cache and the server agree and replacing one
    // copy by the other changes nothing visible.
    cached.append(models::convertChatMessage(history.back()));
  }
  // The newest message is the tallest.
  history.back().set_content("the newest\n\n" + std::string(600, 'y') + "\n\nlast line");
  // The cached copy has to follow the new content, or the newest row would change its height when
  // the server's page replaces it.
  cached.back() = models::convertChatMessage(history.back());
  // Filled before show(), so the list finds the channel in the cache when it opens.
  cache.upsertMessages(cached);
  seed(history);
  show(520, 640);
  // The list is drawn from the cache first, so the wait is for the server's page to have been
  // asked for and loaded. The checks then apply to the state after the swap.
  ASSERT_TRUE(spinUntil(
      [&] { return server().callCount(kGetMessages) >= 1 && !chat().state().isLoading; }));
  settle();
  ASSERT_EQ(chat().state().messages.first().id, "l9999");

  auto* view = list->property("view").value<QQuickItem*>();
  const QRectF listRect = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
  // The distance from the lower edge of the view to the end of the content, 0 when the newest
  // message is fully down. originY is part of it because a list view's content need not start at
  // 0: with originY -5000, contentHeight 5640, height 640 and contentY 0 the result is 0.
  auto offset = [&] {
    return view->property("originY").toReal() + view->property("contentHeight").toReal() -
           view->height() - view->property("contentY").toReal();
  };
  ASSERT_TRUE(spinUntil([&] {
    settle();
    return bubbleOf("l9999") != nullptr;
  }));
  QQuickItem* newest = bubbleOf("l9999");
  const QRectF newestRect = newest->mapRectToScene(QRectF(0, 0, newest->width(), newest->height()));
  EXPECT_NEAR(offset(), 0, 1);
  // Half a pixel is allowed for rounding. Together with the check of the upper edge this says that
  // the whole message fits inside the list.
  EXPECT_LE(newestRect.bottom(), listRect.bottom() + 0.5);
  EXPECT_GE(newestRect.top(), listRect.top() - 0.5);
  EXPECT_TRUE(texts("messageBlock").contains("last line"));
  EXPECT_TRUE(chat().viewIsNearBottom());

  // Up a step at a time, as far as the loaded rows reach (the list stops at
  // its top until the next page is in): each step moves what is on screen by
  // exactly that step, older pages arriving on the way included.
  const int pagesBefore = server().callCount(kGetMessages);
  // The distance left to the top of the loaded rows: contentY -4000 with originY -5000 leaves 1000
  // px.
  auto room = [&] {
    return view->property("contentY").toReal() - view->property("originY").toReal();
  };
  // Ends once three more pages have been asked for; the limit of 400 steps only keeps a list that
  // stops paging from looping without end.
  for (int step = 0; step < 400 && server().callCount(kGetMessages) < pagesBefore + 3; ++step) {
    ASSERT_TRUE(spinUntil([&] {
      settle();
      return !chat().state().isLoadingMore && room() > 50;
    })) << "step "
        << step << ": no older page";
    const QList<QQuickItem*> bubbles = all(QStringLiteral("messageBubble"));
    ASSERT_FALSE(bubbles.isEmpty());
    // The highest bubble starting inside the list: still inside after the step.
    QQuickItem* anchor = nullptr;
    // all() lists the bubbles from top to bottom, so the first one that starts at or below the
    // upper edge is the highest. Moving down by a step of up to 250 px keeps it on screen.
    for (QQuickItem* b : bubbles)
      if (anchor == nullptr && b->mapToScene({0, 0}).y() >= listRect.top()) anchor = b;
    ASSERT_NE(anchor, nullptr);
    // The id is kept rather than the pointer, as the row may be built anew when a page arrives.
    const QString anchorId =
        anchor->property("row").value<QObject*>()->property("messageId").toString();
    const qreal before = anchor->mapToScene({0, 0}).y();
    // Stays one pixel short of the top: with 120 px of room the step is 119. A step past the end
    // could be corrected by the view, and the bubble would then not move by the full amount.
    const qreal by = std::min<qreal>(250, room() - 1);
    view->setProperty("contentY", view->property("contentY").toReal() - by);
    settle();
    ASSERT_TRUE(spinUntil([&] { return !chat().state().isLoadingMore; }));
    settle();
    QQuickItem* again = bubbleOf(anchorId);
    ASSERT_NE(again, nullptr) << "step " << step << " lost " << anchorId.toStdString();
    // Scrolling up by a step moves the content down by the same amount, so the bubble is expected
    // at its old place plus that step, even if older rows were added above it in the meantime.
    EXPECT_NEAR(again->mapToScene({0, 0}).y(), before + by, 1) << "step " << step;
  }
  EXPECT_GE(server().callCount(kGetMessages), pagesBefore + 3);  // three older pages on the way
  // Closed before the temporary directory, which is deleted with its contents when the test
  // returns.
  cache.close();
}

TEST_F(MessageListTest, TheScrollbarHasNoThumbWhenEverythingFits) {
  seed({wire("f1", "Ann", localTime(2026, 12, 14, 9, 0), "just one")});
  show();
  auto* thumb = root->findChild<QQuickItem*>(QStringLiteral("chatScrollbarThumb"));
  // The thumb exists even with nothing to scroll and is merely invisible, so a missing item would
  // be a failure of another kind.
  ASSERT_NE(thumb, nullptr);
  EXPECT_FALSE(thumb->isVisible());
}

}  // namespace
}  // namespace marlune
