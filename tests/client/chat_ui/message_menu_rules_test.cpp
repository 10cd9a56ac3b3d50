// The message menu's entries by role, ownership and channel, its placement
// near the window's edges, and the pin failure texts.
#include "features/chat/rules/message_menu_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// Every signed-in case shares the id "me", so an author of "me" in the table below means the
// user's own message and "u2" someone else's. Only the role varies, and the optional return type
// lets a case hold std::nullopt for nobody signed in.
std::optional<models::User> user(models::UserRole role) {
  models::User u;
  u.id = QStringLiteral("me");
  u.role = role;
  return u;
}

TEST(MessageMenu, EntriesByRoleOwnershipAndDirectMessage) {
  using R = models::UserRole;
  // Entries are compared as ordered lists, so the order and the place of the divider count too.
  // Admins and moderators get edit, delete and moderate on another's message. The admin's own
  // message in a "dm" has neither moderate nor report, and no thread. An empty channel type still
  // offers thread, and with no user the menu equals a plain user's on another's message.
  const struct {
    std::optional<models::User> user;
    const char* author;
    bool pinned;
    const char* channelType;
    QStringList entries;
  } cases[] = {
      {user(R::user),
       "u2",
       false,
       "text",
       {"copy", "reply", "thread", "react", "pin", "divider", "report"}},
      {user(R::admin),
       "u2",
       false,
       "text",
       {"copy", "reply", "thread", "react", "pin", "divider", "edit", "delete", "moderate",
        "report"}},
      {user(R::moderator),
       "u2",
       true,
       "text",
       {"copy", "reply", "thread", "react", "unpin", "divider", "edit", "delete", "moderate",
        "report"}},
      {user(R::user),
       "me",
       false,
       "text",
       {"copy", "reply", "thread", "react", "pin", "divider", "edit", "delete"}},
      {user(R::admin),
       "me",
       false,
       "dm",
       {"copy", "reply", "react", "pin", "divider", "edit", "delete"}},
      {user(R::user),
       "u2",
       false,
       "",
       {"copy", "reply", "thread", "react", "pin", "divider", "report"}},
      {std::nullopt,
       "u2",
       false,
       "text",
       {"copy", "reply", "thread", "react", "pin", "divider", "report"}},
  };
  for (const auto& c : cases) {
    // The flags are worked out first and the entries from them alone, so a wrong list can come
    // from either step.
    const auto flags = messageMenuFlags(c.user, QString::fromLatin1(c.author), c.pinned,
                                        QString::fromLatin1(c.channelType));
    EXPECT_EQ(messageMenuEntries(flags), c.entries) << c.author << " " << c.channelType;
  }
  EXPECT_EQ(messageMenuLabel("thread"), "Create Thread");
  EXPECT_EQ(messageMenuLabel("pin"), "Pin message");
  EXPECT_EQ(messageMenuLabel("unpin"), "Unpin message");
  // The toolbar's Edit follows the same rule.
  EXPECT_FALSE(messageMenuFlags(user(R::user), "u2", false, "text").mayEdit);
  EXPECT_TRUE(messageMenuFlags(user(R::moderator), "u2", false, "text").mayEdit);
}

TEST(MessageMenu, PlacedInsideTheWindow) {
  // The expected points imply a menu of 220 by 280: at x 780 it ends exactly at 1000 and stays
  // put. One pixel further it is pulled back to 772, which leaves 8 free at the edge, and likewise
  // 521 becomes 512. Each axis is corrected on its own, so (781, 100) keeps its y.
  const QSizeF window(1000, 800);
  const struct {
    QPointF at;
    QPointF placed;
  } cases[] = {
      {{100, 100}, {100, 100}}, {{780, 520}, {780, 520}},  // exactly fits
      {{781, 100}, {772, 100}}, {{100, 521}, {100, 512}},
      {{990, 790}, {772, 512}},  // near the bottom-right corner
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageMenuPosition(c.at, window), c.placed) << c.at.x() << "," << c.at.y();
  }
}

TEST(MessageMenu, PinFailureTexts) {
  // Code 7 replaces the passed message with a fixed sentence, while code 9 shows a non-empty
  // message as it is and falls back to its own text otherwise. With 14, or no code, the message is
  // ignored and the last argument picks "pin" or "unpin".
  EXPECT_EQ(pinFailureText(7, "nope", true), "You don't have permission to pin messages here.");
  EXPECT_EQ(pinFailureText(9, "", true), "Channel pin limit reached.");
  EXPECT_EQ(pinFailureText(9, "Only 50 pins per channel", true), "Only 50 pins per channel");
  EXPECT_EQ(pinFailureText(14, "unavailable", true), "Failed to pin message.");
  EXPECT_EQ(pinFailureText(std::nullopt, "", false), "Failed to unpin message.");
}

}  // namespace
}  // namespace marlune
