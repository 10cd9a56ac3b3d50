// The audit log's times, ids, icons and tints, the emoji upload's limit and
// content types, and the directory's ages, dates, counts and paging point.
#include "features/discovery/state/discovery_rules.h"
#include "features/moderation/presentation/audit_log_rules.h"
#include "features/settings/emoji/emoji_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// Checks pure text, range and threshold functions by comparing tables of inputs with expected
// results, without a window or a server. The time checks pass this fixed moment as "now", so they
// give the same answer on whatever day they run. It lies at noon, which keeps the expected dates
// the same if a clock change moves an earlier time by an hour. The cases sit on both sides of each
// limit, so an off-by-one in a rule fails here first.
const QDateTime kToolNow = QDateTime(QDate(2025, 3, 14), QTime(12, 0));

// Units are cut, not rounded: 3599 s is 59 whole minutes. A time ahead of now, here by 300 s, also
// reads "just now". From exactly seven days the text is a date with the month first, so 400 days
// before 14 March 2025 gives 2/8/2024, the 8th of February.
TEST(AuditLogRules, TimesCutToWholeUnitsThenTheDate) {
  const qint64 now = kToolNow.toSecsSinceEpoch();
  const struct {
    qint64 ago;
    const char* text;
  } cases[] = {
      {-300, "just now"},
      {0, "just now"},
      {59, "just now"},
      {60, "1m ago"},
      {3599, "59m ago"},
      {3600, "1h ago"},
      {23 * 3600 + 59 * 60, "23h ago"},
      {86400, "1d ago"},
      {6 * 86400, "6d ago"},
      {7 * 86400 - 1, "6d ago"},
      {7 * 86400, "3/7/2025"},
      {400 * 86400, "2/8/2024"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_log::formatTime(now - c.ago, kToolNow), QString::fromLatin1(c.text)) << c.ago;
  }
}

// Twelve characters still fit. With thirteen, the first eight are kept and three dots follow,
// which makes eleven.
TEST(AuditLogRules, IdsOverTwelveCharactersAreCut) {
  const struct {
    const char* id;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"123456789012", "123456789012"},
      {"1234567890123", "12345678..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_log::truncateId(QString::fromLatin1(c.id)), QString::fromLatin1(c.shown));
  }
}

// The numbers come in groups with gaps between them, and a number in a gap, such as 15 or 63,
// falls back to the blue history icon like 0 and 999. The tint is chosen apart from the icon: 10,
// 12 and 14 share the shield but are green, red and blue.
TEST(AuditLogRules, IconAndTintFollowTheNumberRanges) {
  using audit_log::Tint;
  const struct {
    int action;
    const char* icon;
    Tint tint;
  } cases[] = {
      {0, "history", Tint::blue},  {1, "tag", Tint::green},     {2, "tag", Tint::blue},
      {3, "tag", Tint::red},       {4, "history", Tint::blue},  {9, "history", Tint::blue},
      {10, "shield", Tint::green}, {12, "shield", Tint::red},   {14, "shield", Tint::blue},
      {15, "history", Tint::blue}, {20, "person", Tint::red},   {21, "person", Tint::red},
      {24, "person", Tint::blue},  {25, "history", Tint::blue}, {30, "dns", Tint::blue},
      {31, "dns", Tint::blue},     {32, "history", Tint::blue}, {40, "link", Tint::green},
      {41, "link", Tint::red},     {50, "lock", Tint::blue},    {51, "lock", Tint::red},
      {60, "folder", Tint::green}, {62, "folder", Tint::red},   {63, "history", Tint::blue},
      {70, "mood", Tint::green},   {71, "mood", Tint::red},     {80, "chat", Tint::red},
      {81, "chat", Tint::blue},    {82, "history", Tint::blue}, {999, "history", Tint::blue},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_log::actionIcon(c.action), QString::fromLatin1(c.icon)) << c.action;
    EXPECT_EQ(audit_log::actionTint(c.action), c.tint) << c.action;
  }
}

// The scroll end is near when less than 200 remains: 1000 - 801 = 199 counts, 1000 - 800 = 200
// does not. An offset past the extent, as in an overscroll, counts as well.
TEST(AuditLogRules, TileLinesAndTheScrollEnd) {
  models::AuditLogEntryInfo e;
  e.action = 99;
  e.targetType = QStringLiteral("user");
  EXPECT_EQ(audit_log::actionText(e), "unknown (99)");
  EXPECT_EQ(audit_log::targetLine(e), "");  // a type without an id
  EXPECT_EQ(audit_log::reasonLine(e), "");
  e.action = 1;
  e.targetId = QStringLiteral("1234567890123");
  e.reason = QStringLiteral("spam");
  EXPECT_EQ(audit_log::actionText(e), "channel created");
  EXPECT_EQ(audit_log::targetLine(e), "Target: user 12345678...");
  EXPECT_EQ(audit_log::reasonLine(e), "Reason: spam");
  const struct {
    double offset;
    double extent;
    bool near;
  } scrolls[] = {{0, 0, true},      {0, 199, true},     {0, 200, false},
                 {801, 1000, true}, {800, 1000, false}, {1200, 1000, true}};
  for (const auto& s : scrolls) {
    EXPECT_EQ(audit_log::nearEnd(s.offset, s.extent), s.near) << s.offset << " " << s.extent;
  }
}

// The limit is inclusive: 256 * 1024 = 262144 bytes pass and one more is too large. The type comes
// from the last extension in either case, and png is the fallback for a .jpeg or for no extension.
TEST(EmojiRules, TheLimitTheNameAndTheContentType) {
  EXPECT_FALSE(emoji_rules::tooLarge(262144));
  EXPECT_TRUE(emoji_rules::tooLarge(262145));
  EXPECT_FALSE(emoji_rules::nameUsable("   "));
  EXPECT_TRUE(emoji_rules::nameUsable(" cat "));
  const struct {
    const char* file;
    const char* type;
  } cases[] = {{"a.png", "image/png"},     {"a.GIF", "image/gif"},  {"a.WebP", "image/webp"},
               {"a.gif.png", "image/png"}, {"a.jpeg", "image/png"}, {"noext", "image/png"}};
  for (const auto& c : cases) {
    EXPECT_EQ(emoji_rules::contentTypeFor(QString::fromLatin1(c.file)), QString::fromLatin1(c.type))
        << c.file;
  }
}

// Ages count elapsed days of 86400 s, not calendar days, so 86399 s is still "today" though it
// began yesterday. Months are 30 days and start after day 30, years start after day 365: 365 / 30
// gives "12mo ago", 366 days "1y ago".
TEST(DiscoveryRules, AgesDatesCountsAndThePagingPoint) {
  const struct {
    qint64 agoSeconds;
    const char* text;
  } ages[] = {{12 * 3600, "today"},      {86399, "today"},        {86400, "1d ago"},
              {2 * 86400, "2d ago"},     {30 * 86400, "30d ago"}, {31 * 86400, "1mo ago"},
              {365 * 86400, "12mo ago"}, {366 * 86400, "1y ago"}, {400 * 86400, "1y ago"}};
  for (const auto& a : ages) {
    EXPECT_EQ(discovery_rules::formatDate(kToolNow.addSecs(-a.agoSeconds), kToolNow),
              QString::fromLatin1(a.text))
        << a.agoSeconds;
  }
  // The full date puts the day first, unlike the audit log's date, which puts the month first.
  EXPECT_EQ(discovery_rules::formatFullDate(QDateTime(QDate(2024, 3, 5), QTime(9, 0))), "5/3/2024");
  EXPECT_EQ(discovery_rules::cardMemberText(1), "1 member");
  EXPECT_EQ(discovery_rules::cardMemberText(0), "0 members");
  // The sheet keeps the plural for one member while the card does not; both texts are expected as
  // they are.
  EXPECT_EQ(discovery_rules::sheetMemberText(1), "1 members");
  EXPECT_EQ(discovery_rules::countText(1), "1 server found");
  EXPECT_EQ(discovery_rules::countText(0), "0 servers found");
  EXPECT_EQ(discovery_rules::countText(45), "45 servers found");
  // Here the limit itself counts: 800 of 1000 asks for a page, while the audit log's nearEnd says
  // no to the same numbers.
  EXPECT_FALSE(discovery_rules::wantsNextPage(799, 1000));
  EXPECT_TRUE(discovery_rules::wantsNextPage(800, 1000));
}

}  // namespace
}  // namespace marlune
