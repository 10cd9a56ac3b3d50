// The message list's rows across builds: an arrival makes one row and shares
// the rest; a change of a message, its older neighbour or the day makes the
// rows it concerns again, and what they show follows.
#include "features/chat/presentation/message_list_qml.h"
#include "features/chat/state/chat_state.h"
#include "wire_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace marlune {
namespace {

const QDate kToday(2026, 12, 14);

models::ChatMessage message(int i, const QString& author, const QTime& at) {
  models::ChatMessage m;
  m.id = QStringLiteral("m%1").arg(i);
  m.authorId = author;
  m.authorName = author;
  m.content = QStringLiteral("text %1").arg(i);
  m.timestamp = QDateTime(kToday, at, Qt::LocalTime);
  return m;
}

// Newest first: m3 (bob), then m2, m1, m0 (alice), a minute apart.
QList<models::ChatMessage> listed() {
  return {message(3, "bob", QTime(10, 3)), message(2, "alice", QTime(10, 2)),
          message(1, "alice", QTime(10, 1)), message(0, "alice", QTime(10, 0))};
}

MessageRowInputs inputs(const QDate& today = kToday) {
  MessageRowInputs in;
  in.today = today;
  in.currentUserId = QStringLiteral("alice");
  return in;
}

TEST(MessageRowBuilder, AnArrivalMakesOneRowAndSharesTheOthers) {
  testing::useFixedLocalZone();
  MessageRowBuilder builder;
  QList<models::ChatMessage> messages = listed();
  const QList<MessageListRow> first = builder.rows(messages, inputs());
  ASSERT_EQ(first.size(), 4);
  EXPECT_EQ(builder.rowsMade(), 4);

  // A new newest message, and the oldest trimmed away.
  messages.prepend(message(4, "bob", QTime(10, 4)));
  messages.removeLast();
  const QList<MessageListRow> next = builder.rows(messages, inputs());
  ASSERT_EQ(next.size(), 4);
  // The new row, and m1's, which lost its older neighbour: the oldest listed
  // message starts a group and carries a divider.
  EXPECT_EQ(builder.rowsMade(), 6);
  EXPECT_EQ(next[0]->messageId, "m4");
  EXPECT_FALSE(next[0]->groupStart);  // bob again, a minute later
  EXPECT_EQ(next[3]->messageId, "m1");
  EXPECT_TRUE(next[3]->groupStart);
  EXPECT_TRUE(next[3]->dayDivider);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(&next[i].facts(), &first[i - 1].facts()) << i;  // the same row, shared
  }
}

TEST(MessageRowBuilder, ChangesMakeTheRowsTheyConcernAgain) {
  testing::useFixedLocalZone();
  struct Case {
    const char* name;
    std::function<void(QList<models::ChatMessage>&)> change;
    qsizetype made;  // rows made again
    std::function<void(const QList<MessageListRow>&)> check;
  };
  const std::vector<Case> cases = {
      {"edited text",
       [](auto& l) {
         l[1].content = "**new**";
         l[1].isEdited = true;
       },
       1,
       [](const auto& r) {
         EXPECT_TRUE(r[1]->isEdited);
         EXPECT_EQ(r[1]->blocks.value(0).toMap().value("html"), "<b>new</b>");
       }},
      {"failed send", [](auto& l) { l[0].status = models::MessageStatus::failed; }, 1,
       [](const auto& r) { EXPECT_EQ(r[0]->status, "failed"); }},
      {"attachment added",
       [](auto& l) {
         models::FileAttachment a;
         a.fileId = "f1";
         a.filename = "a.txt";
         l[2].attachments << a;
       },
       1, [](const auto& r) { EXPECT_EQ(r[2]->attachments.size(), 1); }},
      {"deleted", [](auto& l) { l[2].isDeleted = true; }, 1,
       [](const auto& r) {
         EXPECT_TRUE(r[2]->isDeleted);
         EXPECT_TRUE(r[2]->blocks.isEmpty());
       }},
      // The older neighbour's author decides the group of the row above it.
      {"older author", [](auto& l) { l[2].authorId = "carol"; }, 2,
       [](const auto& r) {
         EXPECT_TRUE(r[1]->groupStart);
         EXPECT_TRUE(r[2]->groupStart);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRowBuilder builder;
    QList<models::ChatMessage> messages = listed();
    const QList<MessageListRow> before = builder.rows(messages, inputs());
    c.change(messages);
    const QList<MessageListRow> after = builder.rows(messages, inputs());
    EXPECT_EQ(builder.rowsMade(), 4 + c.made);
    c.check(after);
  }
}

TEST(MessageRowBuilder, ANewDayOrOtherInputsMakeEveryRowAgain) {
  testing::useFixedLocalZone();
  MessageRowBuilder builder;
  const QList<models::ChatMessage> messages = listed();
  EXPECT_EQ(builder.rows(messages, inputs()).at(0)->timeText, "Today at 10:03");
  EXPECT_EQ(builder.rows(messages, inputs()).at(3)->dayLabel, "Today");
  EXPECT_EQ(builder.rowsMade(), 4);

  const QList<MessageListRow> tomorrow = builder.rows(messages, inputs(kToday.addDays(1)));
  EXPECT_EQ(builder.rowsMade(), 8);
  EXPECT_EQ(tomorrow[0]->timeText, "Yesterday at 10:03");
  EXPECT_EQ(tomorrow[3]->dayLabel, "Yesterday");

  // The signed-in user, names, avatars or pins changed: the list says so.
  builder.forgetRows();
  MessageRowInputs other = inputs(kToday.addDays(1));
  other.currentUserId = QStringLiteral("bob");
  const QList<MessageListRow> bob = builder.rows(messages, other);
  EXPECT_EQ(builder.rowsMade(), 12);
  EXPECT_TRUE(bob[0]->own);
  EXPECT_FALSE(bob[1]->own);
}

TEST(MessageRowBuilder, AReplyFollowsTheRepliedMessageWhileItsRowIsKept) {
  testing::useFixedLocalZone();
  MessageRowBuilder builder;
  QList<models::ChatMessage> messages = listed();
  messages[0].replyTo = models::MessageReference{"m1", "alice", "alice", "stored copy"};
  EXPECT_EQ(builder.rows(messages, inputs()).at(0)->replyText, "text 1");

  messages[2].content = "edited";
  EXPECT_EQ(builder.rows(messages, inputs()).at(0)->replyText, "edited");
  // The replied message leaves the list: the stored copy.
  messages.removeAt(2);
  EXPECT_EQ(builder.rows(messages, inputs()).at(0)->replyText, "stored copy");
}

// The rows of the last build with `edit` applied, as the list's model applies it.
QList<MessageListRow> applied(QList<MessageListRow> rows, const MessageRowEdit& edit) {
  rows.remove(edit.goneAt, edit.goneCount);
  for (qsizetype k = 0; k < edit.added.size(); ++k) rows.insert(edit.addedAt + k, edit.added[k]);
  for (const auto& [at, row] : edit.changed) rows[at] = row;
  return rows;
}

TEST(MessageRowBuilder, AnEditMakesOnlyTheRowsThatDifferAndReadsAsAWholeBuild) {
  testing::useFixedLocalZone();
  struct Case {
    const char* name;
    std::function<void(QList<models::ChatMessage>&)> change;
    bool asEdit;     // else a whole build is asked for
    qsizetype made;  // rows the edit makes
  };
  auto newer = [](int i, const char* author, int minute) {
    return message(i, author, QTime(10, minute));
  };
  const std::vector<Case> cases = {
      {"an arrival while the oldest goes",
       [&](auto& l) {
         l.prepend(newer(4, "bob", 4));
         l.removeLast();
       },
       true, 2},  // the new row, and the oldest kept, which lost its older neighbour
      {"two arrivals",
       [&](auto& l) {
         l = QList{newer(5, "carol", 9), newer(4, "bob", 4)} + l;
       },
       true, 2},
      {"an older page",
       [&](auto& l) { l << message(-1, "bob", QTime(9, 0)) << message(-2, "bob", QTime(8, 0)); },
       true, 3},  // the two, and the row above them
      {"the newest goes", [](auto& l) { l.removeFirst(); }, true, 0},
      {"an edit in place",
       [](auto& l) {
         l[1].content = "**new**";
         l[1].isEdited = true;
       },
       true, 1},
      {"a new author above", [](auto& l) { l[2].authorId = "carol"; }, true, 2},
      {"a reply to a message that goes",
       [&](auto& l) {
         l[0].replyTo = models::MessageReference{"m0", "alice", "alice", "stored copy"};
       },
       true, 1},
      {"a move", [](auto& l) { l.move(3, 0); }, false, 0},
      {"all new", [&](auto& l) { l = {newer(9, "bob", 30)}; }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRowBuilder builder;
    QList<models::ChatMessage> messages = listed();
    const QList<MessageListRow> before = builder.rows(messages, inputs());
    c.change(messages);
    const qsizetype madeBefore = builder.rowsMade();
    const auto edit = builder.edit(messages, inputs());
    ASSERT_EQ(edit.has_value(), c.asEdit);
    if (!edit) continue;
    EXPECT_EQ(builder.rowsMade() - madeBefore, c.made);
    const QList<MessageListRow> rows = applied(before, *edit);
    MessageRowBuilder whole;
    const QList<MessageListRow> expected = whole.rows(messages, inputs());
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].facts(), expected[i].facts()) << rows[i]->messageId.toStdString();
    }
  }
}

TEST(MessageRowBuilder, AReplyToAMessageThatGoesOrComesFollowsItInAnEdit) {
  testing::useFixedLocalZone();
  MessageRowBuilder builder;
  QList<models::ChatMessage> messages = listed();
  messages[0].replyTo = models::MessageReference{"m0", "alice", "alice", "stored copy"};
  QList<MessageListRow> rows = builder.rows(messages, inputs());
  EXPECT_EQ(rows[0]->replyText, "text 0");
  messages.removeLast();  // m0 trimmed away
  auto edit = builder.edit(messages, inputs());
  ASSERT_TRUE(edit);
  rows = applied(rows, *edit);
  EXPECT_EQ(rows[0]->replyText, "stored copy");
  messages << message(0, "alice", QTime(10, 0));  // paged in again
  edit = builder.edit(messages, inputs());
  ASSERT_TRUE(edit);
  rows = applied(rows, *edit);
  EXPECT_EQ(rows[0]->replyText, "text 0");
  // After other inputs changed, a whole build.
  builder.forgetRows();
  EXPECT_FALSE(builder.edit(messages, inputs()));
}

}  // namespace
}  // namespace marlune
