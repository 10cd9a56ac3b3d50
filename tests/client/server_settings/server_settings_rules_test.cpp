// The server settings page's rules as tables: tab visibility and the
// fallback, the overview's changes and what a save sends, transfer
// candidates, role counts and order, the editor's groups, the members'
// filter, order and menus, and the bans' and mutes' times at both sides of
// every unit boundary.
#include "features/settings/server/server_settings_rules.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace marlune::server_settings {
namespace {

// Builds the rights that the rules take: a set of permission bits and, apart from them, the owner
// flag. The tables use perms(0, true) to show that an owner needs no bits at all.
ServerPermissions perms(qint64 bits, bool owner = false) {
  ServerPermissions p;
  p.bits = bits;
  p.isOwner = owner;
  return p;
}

// Asks tabVisible about each tab in a fixed order and collects the names, so one list comparison
// checks both the tabs shown and those hidden.
QStringList visible(const ServerPermissions& p) {
  QStringList out;
  for (Tab t : {Tab::overview, Tab::roles, Tab::emojis, Tab::members, Tab::bans, Tab::mutes,
                Tab::auditLog}) {
    if (tabVisible(t, p)) out << tabName(t);
  }
  return out;
}

TEST(ServerSettingsTabs, EachPermissionShowsItsTabs) {
  const QStringList all = {"overview", "roles", "emojis", "members", "bans", "mutes", "auditLog"};
  struct Case {
    ServerPermissions p;
    QStringList tabs;
  };
  // The overview is in every row, even with no rights. The members tab comes with any of 0x10,
  // 0x20, 0x40 and 0x400, next to the tab that belongs to the right. Combined bits give the union:
  // 0x40 shows bans and 0x400 mutes, so both together show members, bans and mutes, with members
  // listed once.
  const Case cases[] = {
      {perms(0, true), all},
      {perms(0x80), all},
      {perms(0), {"overview"}},
      {perms(0x8), {"overview"}},  // Manage Channels opens the page, shows nothing more
      {perms(0x10), {"overview", "roles", "members"}},
      {perms(0x20), {"overview", "members"}},
      {perms(0x40), {"overview", "members", "bans"}},
      {perms(0x100), {"overview", "emojis"}},
      {perms(0x200), {"overview"}},
      {perms(0x400), {"overview", "members", "mutes"}},
      {perms(0x800), {"overview", "auditLog"}},
      {perms(0x40 | 0x400), {"overview", "members", "bans", "mutes"}},
      {perms(0x10 | 0x100), {"overview", "roles", "emojis", "members"}},
      {perms(0x20 | 0x800), {"overview", "members", "auditLog"}},
      {perms(0x1 | 0x1000 | 0x8000), {"overview"}},
  };
  for (const Case& c : cases) {
    // The bits are printed in decimal, so a failure of the row 0x40 | 0x400 reads 1088.
    EXPECT_EQ(visible(c.p), c.tabs) << c.p.bits << " owner " << c.p.isOwner;
  }
}

TEST(ServerSettingsTabs, TheFallbackIsTheFirstVisibleTabAndNamesRoundTrip) {
  EXPECT_EQ(firstVisibleTab(perms(0)), Tab::overview);
  // 0x400 also shows members and mutes, but the fallback goes by tab order and not by the right
  // held, so it is still the overview.
  EXPECT_EQ(firstVisibleTab(perms(0x400)), Tab::overview);
  for (Tab t : {Tab::overview, Tab::roles, Tab::emojis, Tab::members, Tab::bans, Tab::mutes,
                Tab::auditLog}) {
    EXPECT_EQ(tabFromName(tabName(t)), t);
  }
  // A name has to match in full: "audit" is only the start of "auditLog" and gives no tab.
  EXPECT_FALSE(tabFromName("audit"));
}

// Each row runs through two rules: whether the fields count as a change, and what a save would
// send. The name is compared after cleaning, the description exactly as typed.
TEST(ServerSettingsOverview, EditsAreChangesAndSavesSendWhatTheyShould) {
  models::ServerInfo server;
  server.id = "s1";
  server.name = "Makers";
  server.description = "We make things";
  server.isPublic = false;
  // The zero-width space cannot be seen in source text, so it is written as an escape and joined
  // into the names below.
  const QString zw = QString::fromUtf8("\u200B");
  struct Case {
    const char* what;
    OverviewFields fields;
    bool changed;
    // No value means that the save leaves the name out, which happens when nothing remains of it
    // after cleaning.
    std::optional<QString> sentName;
    QString sentDescription;
  };
  // A cleared name is not a change by itself, but it does not hide one in the description either.
  // For the name made of a zero-width space, a space and another zero-width space, the outer
  // characters must go before trimming: trimming does not remove them, so done first it would
  // leave the inner space as a name.
  const Case cases[] = {
      {"nothing", {"Makers", "We make things", false}, false, "Makers", "We make things"},
      {"zero-width in the name",
       {"Mak" + zw + "ers", "We make things", false},
       false,
       "Makers",
       "We make things"},
      {"spaces around the name",
       {"  Makers ", "We make things", false},
       false,
       "Makers",
       "We make things"},
      {"a new name", {"Builders", "We make things", false}, true, "Builders", "We make things"},
      {"a trailing space in the description",
       {"Makers", "We make things ", false},
       true,
       "Makers",
       "We make things"},
      {"the public flag", {"Makers", "We make things", true}, true, "Makers", "We make things"},
      {"a cleared name alone",
       {"", "We make things", false},
       false,
       std::nullopt,
       "We make things"},
      {"a name of zero-width characters",
       {zw + " " + zw, "We make things", false},
       false,
       std::nullopt,
       "We make things"},
      {"a cleared name and a new description",
       {"", "Now with more", false},
       true,
       std::nullopt,
       "Now with more"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overviewHasChanges(server, c.fields), c.changed) << c.what;
    // The save is built from the fields alone, without the stored server, so it carries the
    // description and the public flag even when they have not changed.
    const OverviewSave save = overviewSave(c.fields);
    EXPECT_EQ(save.name, c.sentName) << c.what;
    EXPECT_EQ(save.description, c.sentDescription) << c.what;
    EXPECT_EQ(save.isPublic, c.fields.isPublic) << c.what;
  }
  // Until the server is known there is nothing to compare with, so even fully filled fields count
  // as no change.
  EXPECT_FALSE(overviewHasChanges(std::nullopt, {"New", "", true}));
}

TEST(ServerSettingsOverview, EditingNeedsOwnerAdministratorOrManageServer) {
  EXPECT_TRUE(mayEditOverview(perms(0, true)));
  EXPECT_TRUE(mayEditOverview(perms(0x80)));
  EXPECT_TRUE(mayEditOverview(perms(0x200)));
  // 0x8 is enough to open the page, as the tab table notes, but not to edit the overview.
  EXPECT_FALSE(mayEditOverview(perms(0x8)));
  EXPECT_FALSE(mayEditOverview(perms(0x10 | 0x20 | 0x40)));
}

TEST(ServerSettingsConfirmations, OnlyTheExactNameTrimmedConfirms) {
  struct Case {
    const char* typed;
    bool ok;
  };
  // Spaces around the typed text are forgiven, but case and missing letters are not.
  for (const Case& c : {Case{"Makers", true}, Case{"  Makers  ", true}, Case{"makers", false},
                        Case{"MAKERS", false}, Case{"Maker", false}, Case{"", false}}) {
    EXPECT_EQ(confirmationMatches(c.typed, "Makers"), c.ok) << c.typed;
  }
  // An empty name must not be confirmed by an empty field, though the two are equal; otherwise a
  // name not yet filled in would confirm itself.
  EXPECT_FALSE(confirmationMatches("", ""));
}

// Builds a member with only the fields that the rules here read; roles may be left out for tests
// that do not count them.
models::MemberInfo member(const QString& id, const QString& name, QStringList roles = {}) {
  models::MemberInfo m;
  m.userId = id;
  m.username = name;
  m.roleIds = std::move(roles);
  return m;
}

// Reduces a list to its usernames in the same order, so comparisons check the order as well as the
// selection.
QStringList names(const QList<models::MemberInfo>& list) {
  QStringList out;
  for (const auto& m : list) out << m.username;
  return out;
}

TEST(ServerSettingsTransfer, NeitherTheOwnerNorTheUserIsACandidate) {
  const QList<models::MemberInfo> members = {member("o", "owner"), member("a", "alice"),
                                             member("me", "me"), member("s", "Sally"),
                                             member("b", "bob")};
  const auto candidates = transferCandidates(members, "o", "me");
  // The candidates keep the order of the input. Sorted by name, bob would come before Sally.
  EXPECT_EQ(names(candidates), (QStringList{"alice", "Sally", "bob"}));
  // This filter trims and ignores case, so "  AL " finds alice and Sally. The members tab's
  // filter, tested further down, does not trim.
  EXPECT_EQ(names(filterCandidates(candidates, "  AL ")), (QStringList{"alice", "Sally"}));
  EXPECT_EQ(names(filterCandidates(candidates, "")), names(candidates));
  EXPECT_TRUE(filterCandidates(candidates, "zed").isEmpty());
  // On a server with nobody but the owner and the user there is no one to transfer to.
  EXPECT_TRUE(transferCandidates({member("o", "owner"), member("me", "me")}, "o", "me").isEmpty());
}

// The name is set to the id, so a role is told apart by its id alone in the results.
models::ServerRoleInfo role(const QString& id, int position, bool isDefault = false) {
  models::ServerRoleInfo r;
  r.id = id;
  r.name = id;
  r.position = position;
  r.isDefault = isDefault;
  return r;
}

TEST(ServerSettingsRoles, CountsOrderAndTheEditorsGroups) {
  // Each listed id adds one: "mod" gets 2 from the first member and 1 from the second, and the
  // third, without roles, adds nothing.
  const auto counts = roleMemberCounts(
      {member("a", "a", {"mod", "mod", "dj"}), member("b", "b", {"mod"}), member("c", "c")});
  EXPECT_EQ(counts.value("mod"), 3);  // listed twice by one member: counted twice
  EXPECT_EQ(counts.value("dj"), 1);
  // A role that nobody holds has no entry needed in the result; value() turns a missing one into
  // 0.
  EXPECT_EQ(counts.value("none"), 0);
  EXPECT_EQ(memberCountText(0), "0 members");
  EXPECT_EQ(memberCountText(1), "1 member");
  EXPECT_EQ(memberCountText(3), "3 members");

  QStringList order;
  // The default role has the lowest position, -5, and still comes last, so its flag outweighs the
  // number. The rest rise by position, and b and c, tied at 2, keep the order they came in.
  for (const auto& r :
       sortedRoles({role("everyone", -5, true), role("b", 2), role("a", 1), role("c", 2)})) {
    order << r.id;
  }
  EXPECT_EQ(order, (QStringList{"a", "b", "c", "everyone"}));

  QStringList labels;
  // The bits of all groups are joined in display order, which is why the expected list is not in
  // numeric order. A permission moved to another place or group changes it.
  QList<qint64> bits;
  for (const PermissionGroup& g : rolePermissionGroups()) {
    labels << g.label;
    for (const Permission& p : g.rows) bits << p.bit;
  }
  EXPECT_EQ(labels,
            (QStringList{"TEXT", "GENERAL", "ROLES", "MODERATION", "EXPRESSION", "ADVANCED"}));
  EXPECT_EQ(bits, (QList<qint64>{0x1, 0x2, 0x4, 0x2000, 0x4000, 0x8, 0x1000, 0x800, 0x200, 0x10,
                                 0x20, 0x40, 0x400, 0x100, 0x80}));
  // The size is asserted first because first() and last() must not be called on an empty list.
  ASSERT_EQ(rolePresetColors().size(), 16);
  EXPECT_EQ(rolePresetColors().first(), 0xFF99AAB5u);
  EXPECT_EQ(rolePresetColors().last(), 0xFFA84300u);
}

TEST(ServerSettingsMembers, TheFilterIsUntrimmedAndTheOwnerComesFirst) {
  const QList<models::MemberInfo> members = {member("1", "zed"), member("2", "alice"),
                                             member("3", "Sally"), member("4", "Bob"),
                                             member("5", "al ")};
  // The owner, id "1", leads although "zed" would sort last. The others ignore case, and "al "
  // precedes "alice" because a space sorts before a letter.
  EXPECT_EQ(names(filterMembers(members, "", "1")),
            (QStringList{"zed", "al ", "alice", "Bob", "Sally"}));
  // Being the owner does not exempt zed from the filter; the first place is given only among the
  // names that match.
  EXPECT_EQ(names(filterMembers(members, "AL", "1")), (QStringList{"al ", "alice", "Sally"}));
  EXPECT_EQ(names(filterMembers(members, "al ", "1")), (QStringList{"al "}));  // not trimmed
  EXPECT_TRUE(filterMembers(members, "nobody", "1").isEmpty());
}

TEST(ServerSettingsMembers, MenusFollowTheRights) {
  struct Case {
    ServerPermissions p;
    bool self;
    bool owner;
    MemberMenu menu;  // shown, roles, divider, kick, ban
  };
  // The divider needs roles above it and a kick or ban below it, so 0x10 alone has none. In the
  // last two rows the entries follow the rights as usual and only shown is false. A caller must
  // therefore check shown first, as the other flags do not say whether a menu may appear.
  const Case cases[] = {
      {perms(0x20), false, false, {true, false, false, true, false}},
      {perms(0x10 | 0x40), false, false, {true, true, true, false, true}},
      {perms(0x10), false, false, {true, true, false, false, false}},
      {perms(0x400), false, false, {false, false, false, false, false}},
      {perms(0x80), false, false, {true, true, true, true, true}},
      {perms(0, true), true, false, {false, true, true, true, true}},  // one's own tile
      {perms(0x80), false, true, {false, true, true, true, true}},     // the owner's tile
  };
  for (const Case& c : cases) {
    const MemberMenu m = memberMenu(c.p, c.self, c.owner);
    EXPECT_EQ(m.shown, c.menu.shown) << c.p.bits;
    EXPECT_EQ(m.roles, c.menu.roles) << c.p.bits;
    EXPECT_EQ(m.divider, c.menu.divider) << c.p.bits;
    EXPECT_EQ(m.kick, c.menu.kick) << c.p.bits;
    EXPECT_EQ(m.ban, c.menu.ban) << c.p.bits;
  }
}

TEST(ServerSettingsTimes, TimeAgoCutsWholeUnitsAtEachBoundary) {
  // A fixed present passed to the rule keeps the boundaries exact; with the real clock a test one
  // second short of an hour could tip over.
  const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
  const qint64 day = 86400;
  struct Case {
    qint64 secondsAgo;
    const char* text;
  };
  // Units are cut, not rounded: 36 hours are 1.5 days and read 1d. Days run through day 30, months
  // of 30 days begin at day 31, and years of 365 days begin at day 366. So day 60 gives 60 / 30 =
  // 2mo, day 365 gives 365 / 30 = 12mo, and day 731 gives 731 / 365 = 2y. A time in the future, as
  // from a clock that runs ahead, reads like the present.
  const Case cases[] = {
      {-60, "just now"},
      {0, "just now"},
      {59 * 60, "just now"},
      {3600 - 1, "just now"},
      {3600, "1h ago"},
      {2 * 3600, "2h ago"},
      {day - 1, "23h ago"},
      {day, "1d ago"},
      {36 * 3600, "1d ago"},
      {30 * day, "30d ago"},
      {30 * day + day - 1, "30d ago"},
      {31 * day, "1mo ago"},
      {45 * day, "1mo ago"},
      {60 * day, "2mo ago"},
      {365 * day, "12mo ago"},
      {366 * day, "1y ago"},
      {400 * day, "1y ago"},
      {731 * day, "2y ago"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeAgo(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
  }
}

TEST(ServerSettingsTimes, ExpiryLabelsAtEachBoundary) {
  const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
  struct Case {
    qint64 secondsLeft;
    const char* text;
  };
  // Zero seconds left is not yet expired; only a time already past is. Below a minute no number is
  // shown, and above that the largest whole unit is cut: 3599 / 60 gives 59m, and 90 minutes read
  // 1h.
  const Case cases[] = {
      {-1, "Expired"},          {0, "Expires soon"},          {30, "Expires soon"},
      {59, "Expires soon"},     {60, "Expires in 1m"},        {3599, "Expires in 59m"},
      {3600, "Expires in 1h"},  {90 * 60, "Expires in 1h"},   {86399, "Expires in 23h"},
      {86400, "Expires in 1d"}, {25 * 3600, "Expires in 1d"}, {3 * 86400, "Expires in 3d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expiresLabel(now.addSecs(c.secondsLeft), now), c.text) << c.secondsLeft;
  }
  // No end time at all means a permanent entry, which is different from one whose time has run
  // out.
  EXPECT_EQ(expiresLabel(std::nullopt, now), "Permanent");
}

}  // namespace
}  // namespace marlune::server_settings
