// The channel settings page's change detection and saved values, its choice
// displays, and the override editor's cells, cycle, masks and sorts.
#include "features/channels/state/channel_settings_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

namespace cs = channel_settings;

// Runs the rules behind the channel settings page and the override editor over tables of inputs,
// with no server or scene. For the page, Edits::from copies the stored channel built here, a case
// alters the copy, hasChanges says whether there is something to save and changedValues picks the
// fields to send. For the editor, overridesFrom turns stored allow and deny masks into cells,
// cycle steps one cell, and masksOf turns the cells back into masks. The remaining tests cover
// list positions, rights and sort orders.
models::ChannelInfo voiceChannel() {
  models::ChannelInfo c;
  c.id = QStringLiteral("c1");
  c.name = QStringLiteral("lounge");
  c.type = QStringLiteral("voice");
  c.slowModeSeconds = 45;  // no choice of the list
  c.voiceQuality = 2;
  c.videoQuality = QStringLiteral("720p");
  c.userLimit = 10;
  return c;
}

TEST(ChannelSettingsRules, EditsSendOnlyWhatDiffers) {
  const auto channel = voiceChannel();
  // changes and sent are checked apart because they can disagree: picking the stored voice quality
  // again counts as a change but sends no field. A field missing from sent must stay unset, which
  // is not the same as 0, since 0 is how slow mode is switched off.
  const struct {
    const char* name;
    std::function<void(cs::Edits&)> edit;
    bool changes;
    api::ChannelUpdate sent;
  } cases[] = {
      {"untouched", [](cs::Edits&) {}, false, {}},
      {"an off-list slow mode stays unsent",
       [](cs::Edits& e) { e.nameText = "lounge"; },
       false,
       {}},
      {"Off sends 0", [](cs::Edits& e) { e.slowModeSeconds = 0; }, true, {.slowModeSeconds = 0}},
      {"the same voice quality picked again",
       [](cs::Edits& e) { e.voiceQualityTouched = true; },
       true,
       {}},
      {"a new voice quality", [](cs::Edits& e) { e.voiceQuality = 3; }, true, {.voiceQuality = 3}},
      {"spaces and zero-width marks around the name are no change",
       [](cs::Edits& e) { e.nameText = QStringLiteral("  lounge\u200B "); },
       false,
       {}},
      {"a renamed channel is sent sanitized",
       [](cs::Edits& e) { e.nameText = QStringLiteral(" den\u200B "); },
       true,
       {.name = QStringLiteral("den")}},
      {"a visually empty name is never sent, other values still are",
       [](cs::Edits& e) {
         // A space, a zero-width space and a space leave nothing once sanitized, so the name is
         // held back, while the limit going from 10 to 0 and the age gate still go out.
         e.nameText = QStringLiteral(" \u200B ");
         e.userLimit = 0;
         e.nsfw = true;
       },
       true,
       {.nsfw = true, .userLimit = 0}},
      {"video and limit",
       [](cs::Edits& e) {
         // Both differ from the stored "720p" and 10, so both are sent; the untouched fields stay
         // unset.
         e.videoQuality = QStringLiteral("auto");
         e.userLimit = 99;
       },
       true,
       {.userLimit = 99, .videoQuality = QStringLiteral("auto")}},
  };
  for (const auto& c : cases) {
    // Fresh edits for each row, so nothing carries over from the row before.
    auto edits = cs::Edits::from(channel);
    c.edit(edits);
    EXPECT_EQ(cs::hasChanges(channel, edits), c.changes) << c.name;
    const auto sent = cs::changedValues(channel, edits);
    EXPECT_EQ(sent.name, c.sent.name) << c.name;
    EXPECT_EQ(sent.nsfw, c.sent.nsfw) << c.name;
    EXPECT_EQ(sent.slowModeSeconds, c.sent.slowModeSeconds) << c.name;
    EXPECT_EQ(sent.userLimit, c.sent.userLimit) << c.name;
    EXPECT_EQ(sent.videoQuality, c.sent.videoQuality) << c.name;
    EXPECT_EQ(sent.voiceQuality, c.sent.voiceQuality) << c.name;
  }
  // With no channel to compare against there is never a change, not even with the touched flag
  // set.
  EXPECT_FALSE(cs::hasChanges(std::nullopt, cs::Edits{.voiceQualityTouched = true}));
}

TEST(ChannelSettingsRules, ChoicesShowTheEditedValueOrTheirFirstEntry) {
  const struct {
    // A value that is not on the list, such as 45 or -1, shows entry 0. That is display only: the
    // first test shows 45 staying unsent until the user picks something.
    int seconds;
    int index;
  } slow[] = {{0, 0}, {5, 1}, {45, 0}, {900, 9}, {-1, 0}};
  for (const auto& c : slow) EXPECT_EQ(cs::slowModeIndex(c.seconds), c.index) << c.seconds;
  const struct {
    // An unknown quality such as "1080p" falls back to entry 0, the same one as "auto" and an
    // empty value.
    const char* text;
    int index;
  } video[] = {{"", 0}, {"auto", 0}, {"720p", 1}, {"1080p", 0}};
  for (const auto& c : video) {
    EXPECT_EQ(cs::videoQualityIndex(QString::fromLatin1(c.text)), c.index) << c.text;
  }
  const struct {
    // Above 99 the two part ways: the text for 150 still says 150, while the slider stops at its
    // end, 99.
    int limit;
    const char* text;
    int slider;
  } limits[] = {{0, "No Limit", 0}, {1, "1", 1}, {99, "99", 99}, {150, "150", 99}};
  for (const auto& c : limits) {
    EXPECT_EQ(cs::userLimitText(c.limit), QString::fromLatin1(c.text)) << c.limit;
    EXPECT_EQ(cs::userLimitSliderValue(c.limit), c.slider) << c.limit;
  }
  // The whole list is compared, so the order of the choices is checked along with their titles.
  QStringList titles;
  for (const auto& v : cs::voiceQualityChoices()) titles << cs::voiceQualityTitle(v);
  EXPECT_EQ(titles, (QStringList{"Normal (Default)", "Low Latency", "High Quality", "Maximum"}));
}

TEST(ChannelSettingsRules, RightsOfTheOverviewAndThePermissionsTab) {
  // An owner needs no bits. 0x80 gives both rights, 0x8 only editing and 0x10 only the permissions
  // tab. The last row sets the low 18 bits except those three (0x98 = 0x80 | 0x10 | 0x8) and gives
  // neither, so no other bit among them grants a right.
  const struct {
    qint64 bits;
    bool owner;
    bool edit;
    bool permissions;
  } cases[] = {
      {0, true, true, true},        {0x80, false, true, true},
      {0x8, false, true, false},    {0x10, false, false, true},
      {0x200, false, false, false}, {0x3FFFF & ~0x98, false, false, false},
  };
  for (const auto& c : cases) {
    const ServerPermissions p{c.bits, c.owner};
    EXPECT_EQ(cs::mayEdit(p), c.edit) << c.bits;
    EXPECT_EQ(cs::mayEditPermissions(p), c.permissions) << c.bits;
  }
  // Voice and stage channels count as voice types, text and forum channels do not.
  EXPECT_TRUE(cs::isVoiceType("voice"));
  EXPECT_TRUE(cs::isVoiceType("stage"));
  EXPECT_FALSE(cs::isVoiceType("text"));
  EXPECT_FALSE(cs::isVoiceType("forum"));
}

TEST(ChannelOverrideRules, StoredMasksBecomeCellsOfOverridableBitsOnly) {
  // In the third row each bit is dropped, the allowed 0x80, 0x10 and bit 40 as well as the denied
  // 0x1000, so no cell is left. The shift needs the qint64 cast because 40 is beyond the width of
  // an int.
  const struct {
    qint64 allow;
    qint64 deny;
    QMap<qint64, cs::PermState> cells;
  } cases[] = {
      {0x1, 0x2, {{0x1, cs::PermState::allow}, {0x2, cs::PermState::deny}}},
      // A bit in both masks reads allow.
      {0x8000, 0x8000, {{0x8000, cs::PermState::allow}}},
      // Administrator, Manage Roles and bits outside the table are no cells.
      {0x80 | 0x10 | (qint64(1) << 40), 0x1000, {}},
      {0x20000 | 0x80, 0x10000, {{0x20000, cs::PermState::allow}, {0x10000, cs::PermState::deny}}},
  };
  for (const auto& c : cases) {
    const auto overrides = cs::overridesFrom({{QStringLiteral("t"), c.allow, c.deny}});
    EXPECT_EQ(overrides.value(QStringLiteral("t")), c.cells) << c.allow << " " << c.deny;
    // A target with no cells left is absent from the map, not present with an empty entry.
    EXPECT_EQ(overrides.contains(QStringLiteral("t")), !c.cells.isEmpty());
    // Walks the whole table, so a cell that should not be there would show up as something other
    // than inherit.
    for (const Permission& p : Permission::channelOverridableList()) {
      EXPECT_EQ(cs::cellState(overrides, QStringLiteral("t"), p.bit),
                c.cells.value(p.bit, cs::PermState::inherit));
    }
  }
  // Saving what was read: the shared bit goes in the allow mask only, the
  // non-overridable ones in neither.
  const auto read = cs::overridesFrom({{QStringLiteral("t"), 0x8000 | 0x80, 0x8000 | 0x4}});
  // Reading and saving without an edit does not give back the stored masks: allow 0x8080 becomes
  // 0x8000, and deny 0x8004 becomes 0x4.
  const auto masks = cs::masksOf(read, QStringLiteral("t"));
  EXPECT_EQ(masks.allow, 0x8000);
  EXPECT_EQ(masks.deny, 0x4);
}

TEST(ChannelOverrideRules, CyclingGoesAllowDenyInheritAndDropsAnEmptyTarget) {
  cs::Overrides o;
  const QString t = QStringLiteral("role-1");
  // All steps act on the same overrides, so each row starts where the last one ended. After the
  // third, 0x1 is denied and 0x2 allowed; the fourth clears 0x1 and leaves the target in place
  // because 0x2 still holds it. Only the last step empties the target and removes it.
  const struct {
    qint64 bit;
    cs::PermState after;
    bool present;
    qint64 allow;
    qint64 deny;
  } steps[] = {
      {0x1, cs::PermState::allow, true, 0x1, 0},   {0x1, cs::PermState::deny, true, 0, 0x1},
      {0x2, cs::PermState::allow, true, 0x2, 0x1}, {0x1, cs::PermState::inherit, true, 0x2, 0},
      {0x2, cs::PermState::deny, true, 0, 0x2},    {0x2, cs::PermState::inherit, false, 0, 0},
  };
  for (const auto& s : steps) {
    cs::cycle(o, t, s.bit);
    EXPECT_EQ(cs::cellState(o, t, s.bit), s.after) << s.bit;
    EXPECT_EQ(o.contains(t), s.present);
    const auto m = cs::masksOf(o, t);
    EXPECT_EQ(m.allow, s.allow);
    EXPECT_EQ(m.deny, s.deny);
  }
  // Asking for the masks of a target that is not in the map gives empty masks.
  EXPECT_TRUE(cs::masksOf(o, QStringLiteral("never")).empty());
}

TEST(ChannelOverrideRules, RolesByPositionHighestFirstMembersByNameInCodeOrder) {
  QList<models::ServerRoleInfo> roles;
  // The positions 1, 5 and 3 are in neither rising nor falling order, so the expected result needs
  // a real sort.
  for (const auto& [id, pos] : {std::pair{"a", 1}, {"b", 5}, {"c", 3}}) {
    models::ServerRoleInfo r;
    r.id = QString::fromLatin1(id);
    r.position = pos;
    roles << r;
  }
  QStringList ids;
  for (const auto& r : cs::sortRoles(roles)) ids << r.id;
  EXPECT_EQ(ids, (QStringList{"b", "c", "a"}));
  QList<models::MemberInfo> members;
  // Code order puts upper case before lower case: "Zed" comes before "alice", which a sort that
  // ignores case would turn round.
  for (const char* name : {"bob", "Zed", "alice", "Bea"}) {
    models::MemberInfo m;
    m.username = QString::fromLatin1(name);
    members << m;
  }
  QStringList names;
  for (const auto& m : cs::sortMembers(members)) names << m.username;
  EXPECT_EQ(names, (QStringList{"Bea", "Zed", "alice", "bob"}));
}

}  // namespace
}  // namespace marlune
