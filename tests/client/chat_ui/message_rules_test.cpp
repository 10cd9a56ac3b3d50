// The message list's and bubble's decisions: groups, dividers, time texts and
// their cache, call rows, mention highlights, reply previews, link previews.
#include "features/chat/rules/message_rules.h"
#include "wire_test_support.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace marlune {
namespace {

// The content, attachments and message type keep their defaults, and the author's id doubles as
// the display name. Tests that depend on one of these set it afterwards.
models::ChatMessage message(const QString& author, const QDateTime& at, const QString& id = "m") {
  models::ChatMessage m;
  m.id = id;
  m.authorId = author;
  m.authorName = author;
  m.timestamp = at;
  return m;
}

// The moment this stands for depends on the process's time zone, so a test has to set its zone
// before it builds any times.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// A zone with daylight saving (central Europe), set for one test.
struct DaylightSavingZone {
  // In this POSIX notation the sign is reversed: -1 is one hour east of UTC. Summer time runs from
  // the last Sunday of March to the last Sunday of October, ending at 03:00, which in 2026 means
  // 29 March and 25 October. The C library takes up the new value through tzset.
  DaylightSavingZone() {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  // TZ belongs to the whole process, so the fixed zone is put back on leaving the scope, even when
  // a failed ASSERT returns early. Otherwise later tests would run in this zone.
  ~DaylightSavingZone() { testing::useFixedLocalZone(); }
};

TEST(MessageGroups, FiveWholeMinutesOfOneAuthorGroup) {
  testing::useFixedLocalZone();
  const QDateTime t0 = local(2026, 12, 14, 10, 0);
  // The gap is cut to whole minutes before it is compared: 359 s counts as 5 and still groups, 360
  // s counts as 6 and starts a new group. A message 30 s older than its neighbour comes to 0
  // minutes and groups. Another author starts a group however short the gap.
  const struct {
    const char* olderAuthor;
    qint64 secondsLater;
    bool startsGroup;
  } cases[] = {
      {"u1", 0, false},  {"u1", 299, false}, {"u1", 359, false},  // 5 min 59 s
      {"u1", 360, true}, {"u2", 10, true},   {"u1", -30, false},  // out of order: truncated
  };
  for (const auto& c : cases) {
    const auto older = message(QString::fromLatin1(c.olderAuthor), t0);
    const auto m = message("u1", t0.addSecs(c.secondsLater));
    EXPECT_EQ(startsMessageGroup(m, &older), c.startsGroup)
        << c.olderAuthor << " " << c.secondsLater;
  }
  EXPECT_TRUE(startsMessageGroup(message("u1", t0), nullptr));  // the oldest loaded
}

TEST(MessageGroups, MomentsAreKeptForListedMessagesOnly) {
  DaylightSavingZone zone;
  MessageMoments moments;
  const QDateTime late = local(2026, 10, 24, 23, 30);
  const auto a = message("u1", late, "a");
  EXPECT_EQ(moments.of(a).ms, late.toMSecsSinceEpoch());
  EXPECT_EQ(moments.of(a).day, QDate(2026, 10, 24));
  // The day is the local one, also for a time given in UTC.
  const auto b =
      message("u1", QDateTime(QDate(2026, 10, 24), QTime(22, 30), QTimeZone::utc()), "b");
  // Summer time still holds at that moment, so 22:30 UTC is 00:30 on the 25th here.
  EXPECT_EQ(moments.of(b).day, QDate(2026, 10, 25));
  EXPECT_EQ(moments.size(), 2);
  // The set names the ids to keep, not those to drop, so "a" goes and "b" stays.
  moments.retain(QSet<QString>{"b"});
  EXPECT_EQ(moments.size(), 1);
  EXPECT_EQ(moments.of(b).day, QDate(2026, 10, 25));
}

TEST(DayDividers, LabelsByCalendarDayAlsoAcrossDaylightSaving) {
  testing::useFixedLocalZone();
  const QDate today(2026, 12, 14);
  EXPECT_EQ(dayDividerLabel(local(2026, 12, 14, 0, 0), today), "Today");
  EXPECT_EQ(dayDividerLabel(local(2026, 12, 13, 23, 59), today), "Yesterday");
  EXPECT_EQ(dayDividerLabel(local(2026, 12, 12, 12, 0), today), "12 December 2026");
  EXPECT_EQ(dayDividerLabel(local(2026, 3, 3, 9, 0), today), "3 March 2026");
  // Both ends of a day belong to it, while one minute across midnight already makes two days.
  EXPECT_TRUE(isSameLocalDay(local(2026, 12, 14, 0, 0), local(2026, 12, 14, 23, 59)));
  EXPECT_FALSE(isSameLocalDay(local(2026, 12, 13, 23, 59), local(2026, 12, 14, 0, 0)));

  // From here on local() builds its times in this zone; the checks above ran in the fixed one.
  DaylightSavingZone zone;
  // 2026-10-25 has 25 hours here: midnight minus 86,400 s lands on the 24th at
  // 01:00, so the whole of the 24th before then would miss "Yesterday".
  const QDate afterChange(2026, 10, 26);
  EXPECT_EQ(dayDividerLabel(local(2026, 10, 25, 0, 30), afterChange), "Yesterday");
  EXPECT_EQ(formatMessageTime(local(2026, 10, 25, 0, 30), afterChange), "Yesterday at 00:30");
  EXPECT_EQ(dayDividerLabel(local(2026, 10, 24, 23, 30), afterChange), "24 October 2026");
  // The spring change (a 23-hour day).
  const QDate afterSpring(2026, 3, 30);
  EXPECT_EQ(dayDividerLabel(local(2026, 3, 29, 23, 30), afterSpring), "Yesterday");
  // Going back 86,400 s from midnight on the 30th would reach 23:00 on the 28th, as the 29th lost
  // an hour. 23:30 on the 28th would then pass for "Yesterday", so days have to be compared by
  // date.
  EXPECT_EQ(formatMessageTime(local(2026, 3, 28, 23, 30), afterSpring), "28/3/2026 23:30");
  // Midnight in the zone, not in UTC.
  EXPECT_FALSE(isSameLocalDay(local(2026, 10, 25, 23, 59), local(2026, 10, 26, 0, 1)));
}

TEST(MessageTimes, TodayYesterdayAndDatesWithTheirCache) {
  testing::useFixedLocalZone();
  const QDate today(2026, 12, 14);
  // Day and month are written without a leading zero, hours and minutes with one: 3 July at 9:05
  // reads "3/7/2026 09:05". The day dividers spell the month out instead.
  const struct {
    QDateTime at;
    const char* text;
  } cases[] = {
      {local(2026, 12, 13, 23, 59), "Yesterday at 23:59"},
      {local(2026, 12, 12, 23, 59), "12/12/2026 23:59"},
      {local(2026, 12, 14, 8, 5), "Today at 08:05"},
      {local(2026, 7, 3, 9, 5), "3/7/2026 09:05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatMessageTime(c.at, today), QString::fromUtf8(c.text));
  }
  // UTC instants are shown in local time (+05:30).
  EXPECT_EQ(
      formatMessageTime(QDateTime(QDate(2026, 12, 14), QTime(2, 35), QTimeZone::utc()), today),
      "Today at 08:05");

  MessageTimeTexts cache;
  EXPECT_EQ(cache.text("a", local(2026, 12, 14, 8, 5), today), "Today at 08:05");
  // Kept for the day even if asked with another time, recomputed the next day.
  EXPECT_EQ(cache.text("a", local(2026, 1, 1, 1, 1), today), "Today at 08:05");
  EXPECT_EQ(cache.text("a", local(2026, 12, 14, 8, 5), today.addDays(1)), "Yesterday at 08:05");
  // Starting at the current size counts the entry for "a", so the numbered ids fill the cache
  // exactly to its limit. They are asked for with today while "a" was last kept for tomorrow, and
  // it still survives, so the day is tracked per entry.
  for (int i = cache.size(); i < MessageTimeTexts::kLimit; ++i) {
    cache.text(QString::number(i), local(2026, 12, 14, 8, 5), today);
  }
  EXPECT_EQ(cache.size(), MessageTimeTexts::kLimit);
  cache.text("a", local(2026, 12, 14, 8, 5), today.addDays(1));  // a hit: nothing goes
  EXPECT_EQ(cache.size(), MessageTimeTexts::kLimit);
  // An unknown id at the limit empties the whole cache before its own text is added, which leaves
  // one entry rather than dropping a single old one.
  cache.text("new", local(2026, 12, 14, 8, 5), today);
  EXPECT_EQ(cache.size(), 1);
}

TEST(CallRows, TextsAndDurations) {
  auto m = message("me", local(2026, 12, 14, 8, 0));
  m.authorName = "Ann";
  m.messageType = models::ChatMessageType::callMissed;
  // The second argument tells whether the call was the user's own. Only the other side's missed
  // call names the author.
  EXPECT_EQ(callRowText(m, true), "Call not answered");
  EXPECT_EQ(callRowText(m, false), "Missed call from Ann");
  m.messageType = models::ChatMessageType::callEnded;
  // The content holds the length in whole seconds: 750 is 12 minutes and 30 seconds, so "12:30".
  // Minutes do not roll over into hours, hence "75:00" for 4500. Text that is not a whole number,
  // a negative one or none at all shows as "0:00".
  const struct {
    const char* content;
    const char* text;
  } durations[] = {{"7", "0:07"}, {"750", "12:30"}, {"4500", "75:00"}, {"abc", "0:00"},
                   {"", "0:00"},  {"-5", "0:00"},   {"12.5", "0:00"}};
  for (const auto& d : durations) {
    m.content = QString::fromLatin1(d.content);
    EXPECT_EQ(callRowText(m, false), QStringLiteral("Call ended · ") + QString::fromLatin1(d.text))
        << d.content;
  }
  // The content left from the loop does not matter: an ordinary message has no call text.
  m.messageType = models::ChatMessageType::normal;
  EXPECT_EQ(callRowText(m, false), "");
}

TEST(MentionHighlights, BoldOnlyWhereTheNameEnds) {
  const auto mention = [](const char* name) {
    models::MentionInfo m;
    m.userId = QStringLiteral("u-") + QString::fromLatin1(name);
    m.username = QString::fromLatin1(name);
    return m;
  };
  // A name matches only where it ends, so "@bobby" stays plain unless bobby is mentioned too, and
  // an underscore counts as part of the name. Listing bob twice must not wrap the same text in a
  // second pair of asterisks.
  const struct {
    const char* text;
    QList<models::MentionInfo> mentions;
    const char* out;
  } cases[] = {
      {"hi @bob", {mention("bob")}, "hi **@bob**"},
      {"@bob and @bobby", {mention("bob")}, "**@bob** and @bobby"},
      {"@bob and @bobby", {mention("bob"), mention("bobby")}, "**@bob** and **@bobby**"},
      {"@bob, @bob.", {mention("bob"), mention("bob")}, "**@bob**, **@bob**."},
      {"@Bob", {mention("bob")}, "@Bob"},  // case-sensitive
      {"mail bob@bob_x", {mention("bob")}, "mail bob@bob_x"},
      {"no mention here", {mention("bob")}, "no mention here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applyMentionHighlights(QString::fromUtf8(c.text), c.mentions),
              QString::fromUtf8(c.out))
        << c.text;
  }
  MentionHighlights cache;
  EXPECT_EQ(cache.text("m1", "@bob", {mention("bob")}), "**@bob**");
  EXPECT_EQ(cache.text("m1", "@bob!", {mention("bob")}), "**@bob**!");  // the text changed
  // The entry for "m1" is already there, so counting from 1 reaches the limit exactly. The next
  // new id then clears everything but itself.
  for (int i = 1; i < MentionHighlights::kLimit; ++i) {
    cache.text(QString::number(i), "x", {});
  }
  EXPECT_EQ(cache.size(), MentionHighlights::kLimit);
  cache.text("fresh", "x", {});
  EXPECT_EQ(cache.size(), 1);
}

TEST(ReplyPreviews, SecondLineFromTextOrAttachments) {
  const auto file = [](const char* name, const char* type) {
    models::FileAttachment a;
    a.filename = QString::fromLatin1(name);
    a.contentType = QString::fromLatin1(type);
    return a;
  };
  using Icon = ReplyPreviewContent::Icon;
  // Text wins over attachments. Without it, one image gives a prompt, several images a count, and
  // a single other file its name, or "Attachment" if that is empty. A mix is counted as
  // attachments even when it includes an image. The last member is true whenever the line is not
  // the message's own text.
  const struct {
    QList<models::FileAttachment> files;
    const char* text;
    ReplyPreviewContent out;
  } cases[] = {
      {{}, "hello", {"hello", Icon::none, false}},
      {{file("a.png", "image/png")}, "hello", {"hello", Icon::none, false}},
      {{}, "", {"Original message", Icon::none, true}},
      {{file("a.png", "image/png")}, "", {"Click to see image", Icon::image, true}},
      {{file("a.png", "image/png"), file("b.jpg", "image/jpeg")},
       "",
       {"2 images", Icon::image, true}},
      {{file("a.pdf", "application/pdf")}, "", {"a.pdf", Icon::attachment, true}},
      {{file("", "application/pdf")}, "", {"Attachment", Icon::attachment, true}},
      {{file("a", "text/plain"), file("b", "image/png"), file("c", "x/y")},
       "",
       {"3 attachments", Icon::attachment, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildReplyPreviewContent(c.files, QString::fromUtf8(c.text)), c.out)
        << c.out.text.toStdString();
  }

  models::MessageReference ref{"r1", "u1", "Stored", ""};
  // The expected value sits in extra parentheses because the macro would otherwise split it at the
  // commas inside the braces.
  EXPECT_EQ(replyPreviewFor(ref, std::nullopt),
            (ReplyPreview{"r1", "Stored", {"Original message", Icon::none, true}}));
  auto loaded = message("u1", local(2026, 1, 1, 1, 1), "r1");
  loaded.authorName = "Loaded";
  loaded.attachments = {file("p.png", "image/png")};
  EXPECT_EQ(replyPreviewFor(ref, loaded),
            (ReplyPreview{"r1", "Loaded", {"Click to see image", Icon::image, true}}));
  // The stored text now comes before the loaded message's image, since the loaded message has no
  // text of its own. The stored name likewise fills in for the cleared one.
  ref.content = "kept copy";
  loaded.authorName.clear();
  EXPECT_EQ(replyPreviewFor(ref, loaded),
            (ReplyPreview{"r1", "Stored", {"kept copy", Icon::none, false}}));
}

TEST(LinkPreviews, FirstOfEachLinkAtMostThreeAndSafeImages) {
  const auto preview = [](const char* url) {
    models::LinkPreviewInfo p;
    p.url = QString::fromLatin1(url);
    p.title = p.url;
    return p;
  };
  // Both copies share one link and differ only in title, which shows which of them was kept. The
  // repeat takes none of the three places, so b and c still fit and d is left out.
  auto first = preview("https://a.example/1");
  auto repeat = preview("https://a.example/1");
  repeat.title = "second copy";
  const auto kept = keptLinkPreviews({first, repeat, preview("https://b.example"),
                                      preview("https://c.example"), preview("https://d.example")});
  ASSERT_EQ(kept.size(), 3);
  EXPECT_EQ(kept[0].title, "https://a.example/1");
  EXPECT_EQ(kept[1].url, "https://b.example");
  EXPECT_EQ(kept[2].url, "https://c.example");
  EXPECT_TRUE(keptLinkPreviews({}).isEmpty());

  EXPECT_EQ(linkPreviewCard("youtube"), "youtube");
  EXPECT_EQ(linkPreviewCard("twitter"), "twitter");
  // The type is matched with its exact case, and anything else falls back to the generic card.
  EXPECT_EQ(linkPreviewCard("YouTube"), "generic");
  EXPECT_EQ(linkPreviewCard(""), "generic");

  EXPECT_EQ(safePreviewImageUrl("https://img.example/a.png"), "https://img.example/a.png");
  for (const char* unsafe : {"", "data:image/png;base64,AAAA", "/relative/a.png",
                             "file:///etc/x.png", "https://", "javascript:alert(1)"}) {
    EXPECT_EQ(safePreviewImageUrl(QString::fromLatin1(unsafe)), "") << unsafe;
  }
  EXPECT_EQ(linkHost("https://www.example.org/path?q=1"), "www.example.org");
  EXPECT_EQ(linkHost("not a url"), "not a url");
}

}  // namespace
}  // namespace marlune
