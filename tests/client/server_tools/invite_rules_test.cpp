// The invite tile's labels and colours, the create dialog's details line,
// the link and the code a typed text asks for, against an injected now.
#include "features/invite/state/invite_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

namespace ir = invite_rules;

// Compares the pure invite functions with tables of rows, where a row holds the inputs and the
// exact text, tint or code expected from them. Time enters as the fixed kNow: it places an
// invite's expiry and is also passed in as the current moment. The seconds left in a row are
// therefore exact to the second, and the results do not depend on when the tests run.
const QDateTime kNow = QDateTime(QDate(2025, 3, 7), QTime(12, 0));

// An absent maxUses or leftSeconds leaves the field unset, which stands for no limit. A negative
// leftSeconds puts the expiry before kNow, and 0 puts it at kNow itself.
models::InviteInfo invite(int uses, std::optional<int> maxUses, std::optional<qint64> leftSeconds) {
  models::InviteInfo i;
  i.code = QStringLiteral("abcd");
  i.uses = uses;
  i.maxUses = maxUses;
  if (leftSeconds) i.expiresAt = kNow.addSecs(*leftSeconds);
  return i;
}

// The rows sit on the edges of the units, which are cut and not rounded: 3599 s is 59m, 3600 s is
// 1h, 86399 s is 23h and 86400 s is 1d. The expiry tint changes at the same edges, from error
// below an hour to orange below a day and then primary.
TEST(InviteRules, TileLabelsAndColoursAgainstNow) {
  const struct {
    const char* name;
    models::InviteInfo invite;
    const char* uses;
    const char* usesTint;
    const char* expiry;
    const char* expiryTint;
    // True when either limit is reached: the used-up row still has three days left, and the
    // expired row has all 5 uses left.
    bool inactive;
  } cases[] = {
      {"unlimited, never", invite(3, std::nullopt, std::nullopt), "3 uses", "primary",
       "Never expires", "primary", false},
      {"used up whatever the expiry", invite(10, 10, 3 * 86400), "10 / 10 uses", "error",
       "3d remaining", "primary", true},
      {"expired", invite(0, 5, -1), "0 / 5 uses", "primary", "Expired", "error", true},
      {"the expiry itself is not yet expired", invite(0, std::nullopt, 0), "0 uses", "primary",
       "0m remaining", "error", false},
      {"45 minutes", invite(1, 10, 45 * 60), "1 / 10 uses", "primary", "45m remaining", "error",
       false},
      {"59 minutes 59 seconds", invite(1, 10, 3599), "1 / 10 uses", "primary", "59m remaining",
       "error", false},
      {"one hour", invite(1, 10, 3600), "1 / 10 uses", "primary", "1h remaining", "orange", false},
      {"5 hours", invite(1, 10, 5 * 3600), "1 / 10 uses", "primary", "5h remaining", "orange",
       false},
      {"a second under a day", invite(1, 10, 86399), "1 / 10 uses", "primary", "23h remaining",
       "orange", false},
      {"one day", invite(1, 10, 86400), "1 / 10 uses", "primary", "1d remaining", "primary", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ir::usesLabel(c.invite), QString::fromUtf8(c.uses));
    EXPECT_EQ(ir::tintName(ir::usesTint(c.invite)), QString::fromUtf8(c.usesTint));
    EXPECT_EQ(ir::expiryLabel(c.invite, kNow), QString::fromUtf8(c.expiry));
    EXPECT_EQ(ir::tintName(ir::expiryTint(c.invite, kNow)), QString::fromUtf8(c.expiryTint));
    EXPECT_EQ(ir::inactive(c.invite, kNow), c.inactive);
  }
}

// 604799 s is one second short of 7 days, so whole division by 86400 gives 6.
TEST(InviteRules, TheDetailsLineCutsToWholeUnitsWithoutASingular) {
  const struct {
    std::optional<int> maxUses;
    std::optional<qint64> left;
    const char* details;
  } cases[] = {
      {std::nullopt, std::nullopt, "Unlimited uses \u2022 Never expires"},
      {25, 3599, "25 uses max \u2022 Expires in 59 minutes"},
      {1, 3600, "1 uses max \u2022 Expires in 1 hours"},
      {std::nullopt, 86400, "Unlimited uses \u2022 Expires in 1 days"},
      {100, 604799, "100 uses max \u2022 Expires in 6 days"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ir::inviteDetails(invite(0, c.maxUses, c.left), kNow), QString::fromUtf8(c.details));
  }
}

TEST(InviteRules, ChoicesSendNothingForUnlimitedAndNever) {
  QStringList uses;
  for (const auto& c : ir::maxUsesChoices()) uses << c.label;
  EXPECT_EQ(uses, (QStringList{"Unlimited", "1 use", "5 uses", "10 uses", "25 uses", "50 uses",
                               "100 uses"}));
  // No limit is an empty optional and not 0, so the caller can leave the field out of its request.
  EXPECT_FALSE(ir::maxUsesChoices().first().maxUses.has_value());
  EXPECT_FALSE(ir::expiryChoices().first().seconds.has_value());
  QList<qint64> seconds;
  // mid(1) skips the first choice, whose optional is empty and must not be dereferenced.
  for (const auto& c : ir::expiryChoices().mid(1)) seconds << *c.seconds;
  EXPECT_EQ(seconds, (QList<qint64>{1800, 3600, 21600, 43200, 86400, 604800}));
}

TEST(InviteRules, LinksAndTypedCodes) {
  EXPECT_EQ(ir::inviteLink("Ab-9z", "marlune.test"), "https://marlune.test/invite/Ab-9z");
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"abcd", "abcd"},
      {"  abcd \n", "abcd"},
      {"marlune://invite/abcd", "abcd"},
      {"https://marlune.test/invite/abcd", "abcd"},
      {" https://marlune.test/invite/abcd/extra?x=1 ", "abcd"},
      // No recognised link: sent as typed (trimmed).
      {"https://elsewhere.test/invite/abcd", "https://elsewhere.test/invite/abcd"},
      {"marlune://invite/ab_cd", "marlune://invite/ab_cd"},
  };
  // The host is an argument, so the same path under another host is not taken for an invite link.
  // In a recognised link the code ends at the next slash, which drops "/extra?x=1". An underscore
  // does not belong to a link's code, so "ab_cd" makes the whole text go through unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(ir::codeFromText(QString::fromUtf8(c.text), "marlune.test"),
              QString::fromUtf8(c.code))
        << c.text;
  }
}

}  // namespace
}  // namespace marlune
