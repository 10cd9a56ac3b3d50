// The server rails' and narrow panes' decisions as tables: the drop rules,
// badges, menus, the rail's content, the encryption banner and the You tab's
// presentation.

#include "features/channels/state/server_rail_rules.h"
#include "features/servers/state/server_organization_state.h"

#include <gtest/gtest.h>

namespace marlune::rail {
namespace {

// Checks the decision functions behind the rails, the narrow pane and the You tab by calling them
// directly, with no window or server. Most tests are tables: a row holds the inputs and the
// expected result, and the loop streams the row's label or inputs so that a failure names its
// case. ids() turns literals into the id lists these functions take, and organization() supplies
// the one arrangement that the drop and menu tests share; their expected values depend on its ids
// and on the folder name "Games".
QStringList ids(std::initializer_list<const char*> names) {
  QStringList out;
  for (const char* name : names) out << QString::fromUtf8(name);
  return out;
}

// Favourites f1 f2; folder "Games" (g1 g2); ungrouped u1 u2.
ServerOrganizationState organization() {
  // u1 and u2 are not recorded here at all: a server with no folder and no favourite preference is
  // what counts as ungrouped.
  ServerOrganizationState state;
  state.folders = {{QStringLiteral("games"), QStringLiteral("Games"), ids({"g1", "g2"}), 0}};
  for (const char* id : {"f1", "f2"}) {
    models::ServerPrefInfo pref;
    pref.serverId = QString::fromUtf8(id);
    pref.isFavorite = true;
    // The map is keyed by server id, so the key and the preference's own serverId must agree.
    state.preferences.insert(pref.serverId, pref);
  }
  return state;
}

TEST(ServerRailDropRules, TargetsAcceptOnlyTheirOwnPayloads) {
  const QStringList favorites = ids({"f1", "f2"});
  const QStringList ungrouped = ids({"u1", "u2"});
  const QStringList folder = ids({"g1", "g2"});
  struct Case {
    const char* label;
    bool accepted;
    bool expected;
  };
  // The calls run while the table is built, so three functions with different parameters can share
  // one loop. Gaps and folders work in opposite ways: a gap takes ids from its own list (f2 is in
  // f1, f2), a folder takes ids outside it (g2 is refused). An empty payload is in no list, so the
  // folder has to refuse it explicitly.
  const Case cases[] = {
      {"a favourites gap takes a favourite", gapAccepts(favorites, "f2"), true},
      {"a favourites gap refuses an ungrouped server", gapAccepts(favorites, "u1"), false},
      {"an ungrouped gap takes an ungrouped server", gapAccepts(ungrouped, "u2"), true},
      {"an ungrouped gap refuses a favourite", gapAccepts(ungrouped, "f1"), false},
      {"no gap takes a folder member", gapAccepts(favorites, "g1") || gapAccepts(ungrouped, "g1"),
       false},
      {"a gap refuses an empty payload", gapAccepts(ungrouped, ""), false},
      {"a folder tile takes an outside server", folderAccepts(folder, "u1"), true},
      {"a folder tile takes a favourite", folderAccepts(folder, "f1"), true},
      {"a folder tile refuses its members", folderAccepts(folder, "g2"), false},
      {"a folder tile refuses an empty payload", folderAccepts(folder, ""), false},
      {"a server takes another server", serverAccepts("u1", "u2"), true},
      {"a server refuses itself", serverAccepts("u1", "u1"), false},
      {"a server refuses an empty payload", serverAccepts("u1", ""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.accepted, c.expected) << c.label;
  }
}

TEST(ServerRailDropRules, DropOntoServerFollowsTheFolders) {
  const auto state = organization();
  struct Case {
    const char* dragged;
    const char* target;
    ServerDrop expected;
  };
  // The target is looked at first: if it sits in a folder, the dragged server goes there, as with
  // u1 onto g2. Otherwise a dragged folder member leaves its folder, as with g1 onto u1. When
  // neither is in a folder, a new one is needed and its name is asked for. Being a favourite makes
  // no difference: f1 is treated like u1.
  const Case cases[] = {
      {"u1", "g2", {ServerDrop::MoveIntoFolder, QStringLiteral("games")}},
      {"f1", "g1", {ServerDrop::MoveIntoFolder, QStringLiteral("games")}},
      // A member dropped on a member of its own folder: the move changes nothing.
      {"g1", "g2", {ServerDrop::MoveIntoFolder, QStringLiteral("games")}},
      {"g1", "u1", {ServerDrop::LeaveFolder, {}}},
      {"g2", "f1", {ServerDrop::LeaveFolder, {}}},
      {"u1", "u2", {ServerDrop::AskFolderName, {}}},
      {"f1", "u2", {ServerDrop::AskFolderName, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dropOntoServer(state, c.dragged, c.target), c.expected)
        << c.dragged << " onto " << c.target;
  }
}

TEST(ServerRailForms, FolderNamesAreTrimmedAndBlankIsNone) {
  // Only the outer blanks go; the space inside the name stays.
  EXPECT_EQ(folderNameFrom(QStringLiteral("New Folder")), QStringLiteral("New Folder"));
  EXPECT_EQ(folderNameFrom(QStringLiteral("  Work  ")), QStringLiteral("Work"));
  // Blank and null input both give nullopt rather than an empty string, so a caller has one case
  // to test for "no name".
  EXPECT_EQ(folderNameFrom(QStringLiteral("   ")), std::nullopt);
  EXPECT_EQ(folderNameFrom(QString()), std::nullopt);
}

TEST(ServerRailForms, MentionBadgesStopAtTwoDigitsAndHideInDeepFocus) {
  struct Case {
    qint64 count;
    models::Mood mood;
    qint64 shown;
    const char* text;
  };
  // The shown count and the text are separate results. 99 is the last number written out and 100
  // becomes "99+", while the shown count stays exact. Deep focus sets the shown count to 0 but
  // leaves the text alone: 7 still gives "7", so hiding the badge depends on the count, not on the
  // text.
  const Case cases[] = {
      {0, models::Mood::none, 0, "0"},
      {1, models::Mood::happy, 1, "1"},
      {99, models::Mood::none, 99, "99"},
      {100, models::Mood::focused, 100, "99+"},
      {5000, models::Mood::none, 5000, "99+"},
      {7, models::Mood::deeplyFocused, 0, "7"},
      {100, models::Mood::deeplyFocused, 0, "99+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownMentionCount(c.count, c.mood), c.shown) << c.count;
    EXPECT_EQ(mentionBadgeText(c.count), QString::fromUtf8(c.text)) << c.count;
  }
}

TEST(ServerRailForms, MiniGridsHoldFourCells) {
  // The result has four entries whatever the input: longer lists are cut after the first four in
  // their order, shorter ones are filled up with empty ids. A view can therefore lay out its cells
  // without checking the length.
  EXPECT_EQ(miniGridCells(ids({"a", "b", "c", "d", "e", "f"})), ids({"a", "b", "c", "d"}));
  EXPECT_EQ(miniGridCells(ids({"a"})), ids({"a", "", "", ""}));
  EXPECT_EQ(miniGridCells({}), ids({"", "", "", ""}));
}

TEST(ServerRailForms, MenusOfferWhatTheServerAllows) {
  const auto state = organization();
  // Joins each entry as label|icon|action, so one list comparison covers the wording, the icon,
  // the action and the order of the entries.
  const auto labels = [](const QList<RailMenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries)
      out << e.label + QLatin1Char('|') + e.icon + QLatin1Char('|') + e.action;
    return out;
  };
  EXPECT_EQ(labels(serverMenuEntries(state, QStringLiteral("f1"))),
            QStringList{QStringLiteral("Remove from favorites|star|unfavorite")});
  EXPECT_EQ(labels(serverMenuEntries(state, QStringLiteral("u1"))),
            QStringList{QStringLiteral("Add to favorites|star-outline|favorite")});
  // g1 is in a folder and no favourite, so it gets both entries, the second naming its folder. The
  // extra parentheses keep the preprocessor from splitting the braced list at its comma into more
  // macro arguments.
  EXPECT_EQ(labels(serverMenuEntries(state, QStringLiteral("g1"))),
            (QStringList{QStringLiteral("Add to favorites|star-outline|favorite"),
                         QStringLiteral("Remove from \"Games\"|folder-off|leaveFolder")}));
  const auto folder = folderMenuEntries();
  // An ASSERT, because the lines below index the list and must not run on a shorter one.
  ASSERT_EQ(folder.size(), 2);
  EXPECT_EQ(folder[0].label, QStringLiteral("Rename folder"));
  EXPECT_FALSE(folder[0].destructive);
  EXPECT_EQ(folder[1].label, QStringLiteral("Delete folder"));
  EXPECT_TRUE(folder[1].destructive);
}

TEST(ServerRailForms, NarrowRailContentOrder) {
  struct Case {
    bool loading, error, empty;
    MobileRailContent expected;
  };
  // Loading wins over an error, and the error is shown only when there is nothing to list. So
  // (false, true, true) gives Error, but (false, true, false) keeps the List. An empty rail
  // without an error is a List too, not a spinner.
  const Case cases[] = {
      {true, false, true, MobileRailContent::Spinner},
      {true, true, true, MobileRailContent::Spinner},
      {false, false, true, MobileRailContent::List},
      {false, true, true, MobileRailContent::Error},
      {false, true, false, MobileRailContent::List},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mobileRailContent(c.loading, c.error, c.empty), c.expected)
        << c.loading << c.error << c.empty;
  }
}

TEST(NarrowPaneForms, CryptoBannerCases) {
  const QString failure = QStringLiteral("no keys");
  struct Case {
    bool ready;
    std::optional<QString> error;
    bool recovery;
    CryptoBanner expected;
    QString text;
    bool unlock;
  };
  // Recovery is decided first: it wins over an error and appears even when encryption is ready.
  // Unlocking is offered for Recovery and Failed, where the user can act, but not for SettingUp.
  const Case cases[] = {
      {true, std::nullopt, false, CryptoBanner::None, QString(), false},
      {true, std::nullopt, true, CryptoBanner::Recovery,
       QStringLiteral("Encrypted backup found. Enter your passphrase to unlock your DMs."), true},
      {false, failure, true, CryptoBanner::Recovery,
       QStringLiteral("Encrypted backup found. Enter your passphrase to unlock your DMs."), true},
      {false, failure, false, CryptoBanner::Failed,
       QStringLiteral("Encryption failed to start: no keys"), true},
      {false, std::nullopt, false, CryptoBanner::SettingUp,
       QStringLiteral("Setting up encryption…"), false},
      {true, failure, false, CryptoBanner::SettingUp, QStringLiteral("Setting up encryption…"),
       false},
  };
  for (const auto& c : cases) {
    const auto banner = cryptoBannerFor(c.ready, c.error, c.recovery);
    EXPECT_EQ(banner, c.expected) << c.text.toStdString();
    // A missing error is passed on as an empty string; among these rows the error's text appears
    // only in the Failed banner, as "no keys".
    EXPECT_EQ(cryptoBannerText(banner, c.error.value_or(QString())), c.text);
    EXPECT_EQ(cryptoBannerOffersUnlock(banner), c.unlock) << c.text.toStdString();
  }
}

TEST(NarrowPaneForms, MemberCounts) {
  EXPECT_EQ(memberCountText(1), QStringLiteral("1 member"));
  // Zero takes the plural; 1 is the single value with "member".
  EXPECT_EQ(memberCountText(0), QStringLiteral("0 members"));
  EXPECT_EQ(memberCountText(42), QStringLiteral("42 members"));
}

TEST(YouTabForms, StatusTable) {
  struct Case {
    const char* name;
    const char* label;
    const char* color;
  };
  const Case cases[] = {
      {"online", "Online", "#4CAF50"},
      {"away", "Away", "#F59E0B"},
      {"busy", "Busy", "#EF4444"},
      {"offline", "Invisible", "#9E9E9E"},
  };
  for (const auto& c : cases) {
    const auto status = statusFromName(QString::fromUtf8(c.name));
    // Converts the name to a status and back, so a name that fell back to another status would
    // show up here before its label and colour are compared.
    EXPECT_EQ(models::userStatusName(status), QString::fromUtf8(c.name));
    EXPECT_EQ(statusLabel(status), QString::fromUtf8(c.label)) << c.name;
    EXPECT_EQ(statusColor(status), QString::fromUtf8(c.color)) << c.name;
  }
}

TEST(YouTabForms, MoodLabelsAndTags) {
  struct Case {
    const char* name;
    const char* custom;
    const char* defaultLabel;
    const char* shown;
  };
  // A custom label replaces the default, as "Sunny" does for "Happy", and an empty one falls back
  // to it. Mood none ignores a custom label and shows nothing.
  const Case cases[] = {
      {"none", "", "", ""},
      {"none", "ignored", "", ""},
      {"happy", "", "Happy", "Happy"},
      {"focused", "", "Focused", "Focused"},
      {"deeplyFocused", "", "Deeply Focused", "Deeply Focused"},
      {"happy", "Sunny", "Happy", "Sunny"},
  };
  for (const auto& c : cases) {
    const auto mood = moodFromName(QString::fromUtf8(c.name));
    EXPECT_EQ(moodDefaultLabel(mood), QString::fromUtf8(c.defaultLabel)) << c.name;
    EXPECT_EQ(moodShownLabel(mood, QString::fromUtf8(c.custom)), QString::fromUtf8(c.shown))
        << c.name << " " << c.custom;
    // Checks both directions at once: none must have no icon, and the other moods must have one.
    EXPECT_EQ(moodIcon(mood).isEmpty(), mood == models::Mood::none) << c.name;
  }
  EXPECT_EQ(tagCopyText(QStringLiteral("alice"), QStringLiteral("0420")),
            QStringLiteral("alice#0420"));
  // Without a tag the copy text is empty, not "alice" or "alice#", which lets a caller see that
  // there is nothing to copy.
  EXPECT_EQ(tagCopyText(QStringLiteral("alice"), QString()), QString());
}

}  // namespace
}  // namespace marlune::rail
