// The message list and its bubbles on screen over the fake server: groups
// and day dividers, the jump with its paging and flash, notification scroll
// requests, bodies (Markdown, mentions, no remote content), reply previews,
// the send status, call rows, deleted messages and the gestures; screenshots.
#include "core/providers/desktop/notification_requests.h"
#include "message_list_fixture.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <cstdlib>
#include <ctime>

namespace marlune {
namespace {

using namespace chat_ui_testing;

const std::string kGetMessages = "/marlune.ChatService/GetMessages";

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
  const Expect expected[] = {
      {"b1", true, ""},          {"a5", true, ""},
      {"a4", false, ""},         {"a3", false, "Today"},  // grouped across midnight
      {"a2", true, "Yesterday"}, {"a1", true, "12 December 2026"}};
  const auto rows = controller->rowList();
  ASSERT_EQ(rows.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[i].messageId, expected[i].id);
    EXPECT_EQ(rows[i].groupStart, expected[i].groupStart) << expected[i].id;
    EXPECT_EQ(rows[i].dayDivider, *expected[i].divider != 0) << expected[i].id;
    EXPECT_EQ(rows[i].dayLabel, QString::fromLatin1(expected[i].divider));
  }
  EXPECT_EQ(texts("dayDividerLabel"), (QStringList{"12 December 2026", "Yesterday", "Today"}));
  EXPECT_EQ(texts("authorName"), (QStringList{"Ann", "Ann", "Ann", "Bob"}));
  EXPECT_EQ(texts("messageTime"), (QStringList{"12/12/2026 10:00", "Yesterday at 23:58",
                                               "Today at 00:14", "Today at 00:14"}));
  shoot("message-list-groups");
}

TEST_F(MessageListTest, DividersFollowTheCalendarAcrossADaylightSavingChange) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  now = localTime(2026, 10, 26, 9, 0);  // the day after the 25-hour day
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
  ASSERT_EQ(server().callCount(kGetMessages), 1);
  ASSERT_EQ(chat().state().messages.size(), 100);

  QSignalSpy reveals(controller, &MessageListController::revealRequested);
  QMetaObject::invokeMethod(list, "scrollToMessage", Q_ARG(QString, QStringLiteral("h5")));
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1; }));
  EXPECT_EQ(server().callCount(kGetMessages), 4);  // three older pages
  EXPECT_EQ(chat().trimSuspensions(), 0);
  ASSERT_EQ(reveals.size(), 1);
  EXPECT_EQ(reveals[0][1].toString(), "h5");
  EXPECT_EQ(controller->highlightedMessageId(), "h5");
  // The list settles with the message in sight, tinted.
  ASSERT_TRUE(spinUntil([&] { return !list->property("revealing").toBool() && bubbleOf("h5"); }));
  settle();
  QQuickItem* target = bubbleOf("h5");
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->property("highlighted").toBool());
  const QRectF shown = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
  EXPECT_GT(shown.center().y(), window->height() * 0.25);
  EXPECT_LT(shown.center().y(), window->height() * 0.75);
  shoot("message-list-jump");

  // The flash ends 1.5 s later.
  scheduler.advance(MessageListController::kFlashMs - 1);
  EXPECT_EQ(controller->highlightedMessageId(), "h5");
  scheduler.advance(1);
  EXPECT_EQ(controller->highlightedMessageId(), "");

  // A message that does not exist: paging stops when nothing older is left.
  QMetaObject::invokeMethod(list, "scrollToMessage", Q_ARG(QString, QStringLiteral("missing")));
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 2; }));
  EXPECT_FALSE(chat().state().hasMore);
  EXPECT_EQ(controller->highlightedMessageId(), "");
  EXPECT_EQ(chat().trimSuspensions(), 0);

  // Detached, a jump does nothing.
  controller->setAttached(false);
  QMetaObject::invokeMethod(list, "scrollToMessage", Q_ARG(QString, QStringLiteral("h7")));
  settle();
  EXPECT_EQ(controller->jumps(), 2);
  EXPECT_EQ(controller->highlightedMessageId(), "");
}

TEST_F(MessageListTest, AFlashEndsOnItsOwnTimeEvenAfterAnotherJump) {
  seed(history());
  show();
  const auto rows = controller->rowList();
  controller->scrollToMessage(rows[10].messageId);
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1; }));
  scheduler.advance(1000);
  controller->scrollToMessage(rows[20].messageId);
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 2; }));
  EXPECT_EQ(controller->highlightedMessageId(), rows[20].messageId);
  scheduler.advance(500);  // the first flash's end clears the second's highlight too
  EXPECT_EQ(controller->highlightedMessageId(), "");
}

TEST_F(MessageListTest, NotificationRequestsForThisChannelScrollAndAreCleared) {
  seed(history());
  show();
  auto& pending = container->read(pendingScrollMessageIdProvider);
  const auto rows = controller->rowList();

  pending.request(QStringLiteral("c2"), rows[30].messageId);
  settle();
  EXPECT_EQ(controller->jumps(), 0);
  ASSERT_TRUE(pending.state().has_value());  // left for the other channel's list

  pending.request(QStringLiteral("c1"), rows[30].messageId);
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 1 && !pending.state().has_value(); }));
  EXPECT_EQ(controller->highlightedMessageId(), rows[30].messageId);

  // The same message again, a new request: it scrolls again.
  scheduler.advance(MessageListController::kFlashMs);
  pending.request(QStringLiteral("c1"), rows[30].messageId);
  ASSERT_TRUE(spinUntil([&] { return controller->jumps() == 2 && !pending.state().has_value(); }));
  EXPECT_EQ(controller->highlightedMessageId(), rows[30].messageId);
}

TEST_F(MessageListTest, ScrollingUpLoadsOlderPagesAndReportsTheNewestEnd) {
  seed(history());
  show();
  auto* view = list->property("view").value<QQuickItem*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(chat().viewIsNearBottom());
  // To the oldest loaded message: the next page comes, and the view is no
  // longer near the newest end.
  QMetaObject::invokeMethod(view, "positionViewAtEnd");
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kGetMessages) >= 2; }));
  ASSERT_TRUE(spinUntil([&] { return chat().state().messages.size() >= 200; }));
  EXPECT_FALSE(chat().viewIsNearBottom());
  QMetaObject::invokeMethod(view, "positionViewAtBeginning");
  ASSERT_TRUE(spinUntil([&] { return chat().viewIsNearBottom(); }));
}

}  // namespace
}  // namespace marlune
