// The permission table and the user's effective permissions in a server.

#include "core/permissions/permissions.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marlune {
namespace {

// Checks the fixed permission table and the calculation of a user's rights in a server, using
// plain values without a client or server. The first test pins the table's rows, its order and the
// masks and lists derived from it. The others feed roles and members to
// computeServerPermissions(), or build ServerPermissions directly, and check the bits, the
// ownership and whether the settings may be opened. role() and member() keep those inputs short.
models::ServerRoleInfo role(const char* id, qint64 bits, bool isDefault = false) {
  models::ServerRoleInfo r;
  r.id = QString::fromLatin1(id);
  r.permissions = bits;
  r.isDefault = isDefault;
  return r;
}

models::MemberInfo member(const char* userId, QStringList roles = {}) {
  models::MemberInfo m;
  m.userId = QString::fromLatin1(userId);
  m.roleIds = std::move(roles);
  return m;
}

TEST(PermissionTableTest, RowsAndDerivedValues) {
  const auto& table = Permission::all();
  // Stops the test if the count is wrong, since the rows are read by fixed index below.
  ASSERT_EQ(table.size(), 18u);
  std::set<std::int64_t> bits;
  for (const auto& row : table) {
    // Subtracting one and masking clears the lowest set bit: 4096 & 4095 is 0, while a mixed value
    // such as 6 & 5 leaves 4.
    EXPECT_EQ(row.bit & (row.bit - 1), 0) << row.name;  // one bit set
    bits.insert(row.bit);
  }
  // A set drops duplicates, so 18 entries mean that no two rows share a bit.
  EXPECT_EQ(bits.size(), 18u);
  // 262143 is 2^18 - 1: the 18 rows fill bits 0 to 17 without a gap.
  EXPECT_EQ(Permission::knownBits, 262143);
  EXPECT_EQ(Permission::knownBits, 0x3FFFF);
  // Display order is not bit order: Create Invite stands fifth.
  EXPECT_STREQ(table[4].name, "Create Invite");
  EXPECT_EQ(table[4].bit, 4096);
  EXPECT_STREQ(table[12].name, "Administrator");
  EXPECT_STREQ(table[12].group, "Advanced");
  EXPECT_STREQ(table[0].description, "Send messages in channels");

  std::vector<std::string> assignable;
  for (const auto& row : Permission::roleAssignableList()) assignable.push_back(row.name);
  EXPECT_EQ(assignable.size(), 15u);
  EXPECT_EQ(assignable.front(), "Send Messages");
  EXPECT_EQ(assignable.back(), "Mention Roles");

  std::vector<std::string> overridable;
  for (const auto& row : Permission::channelOverridableList()) overridable.push_back(row.name);
  EXPECT_EQ(overridable,
            (std::vector<std::string>{"Send Messages", "Attach Files", "Manage Messages",
                                      "Manage Channels", "Mention Everyone", "Mention Roles",
                                      "View Channel", "Connect", "Speak"}));
  // 131072 is 2^17, the highest bit in the table. 262144 is the next one up and has no row, so the
  // lookup comes back empty.
  EXPECT_STREQ(Permission::byBit(131072)->name, "Speak");
  EXPECT_FALSE(Permission::byBit(262144).has_value());
  // 4088 is 4096 - 8, which covers bits 3 to 11. Create Invite, at 4096, lies just above that
  // range.
  EXPECT_EQ(kSettingsBits, 4088);
}

TEST(ServerPermissionsTest, EffectiveBitsFromRolesAndMembers) {
  const QList<models::ServerRoleInfo> defaultSend = {role("everyone", 1, true)};
  struct Case {
    const char* name;
    std::optional<QString> user;
    std::optional<QString> owner;
    std::optional<QList<models::MemberInfo>> members;  // none: loading or failed
    std::optional<QList<models::ServerRoleInfo>> roles;
    qint64 bits;
    bool isOwner;
    bool canOpenSettings;
  };
  // Roles combine by OR: 2 and 2048 give 2050, and 2048 lies within the settings bits. Unknown
  // bits are masked off, so 2^40, 262144 and 4 leave 4. A loaded member list without the user
  // still grants the default role's 1, but a list that is not loaded grants 0. Ownership adds no
  // bits and opens the settings by itself.
  const std::vector<Case> cases = {
      {"a member without roles gets the default role", "me", "other", QList{member("me")},
       defaultSend, 1, false, false},
      {"a user missing from the member list still gets the default role", "me", "other",
       QList{member("u2", {"mod"})}, QList{role("everyone", 1, true), role("mod", 8)}, 1, false,
       false},
      {"roles add up, in any order", "me", "other", QList{member("me", {"b", "a"})},
       QList{role("a", 2), role("b", 2048), role("c", 4)}, 2050, false, true},
      {"bits beyond the table are dropped", "me", "other", QList{member("me", {"x"})},
       QList{role("x", (qint64(1) << 40) | 262144 | 4)}, 4, false, false},
      {"the owner of a server without roles", "me", "me", QList<models::MemberInfo>{},
       QList<models::ServerRoleInfo>{}, 0, true, true},
      {"the member list still loading", "me", "other", std::nullopt, defaultSend, 0, false, false},
      {"the owner with the role list failed", "me", "me", QList{member("me")}, std::nullopt, 0,
       true, true},
      {"a server not in the list has no owner", "me", std::nullopt, QList{member("me")},
       defaultSend, 1, false, false},
      {"nobody signed in", std::nullopt, "me", QList{member("me")}, defaultSend, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionInputs inputs;
    inputs.userId = c.user;
    inputs.serverOwnerId = c.owner;
    // Null stands for a list that is not available, while an empty list is passed as a real
    // pointer. Both point into the case, which outlives the call.
    inputs.members = c.members ? &*c.members : nullptr;
    inputs.roles = c.roles ? &*c.roles : nullptr;
    const ServerPermissions p = computeServerPermissions(inputs);
    EXPECT_EQ(p.bits, c.bits);
    EXPECT_EQ(p.isOwner, c.isOwner);
    EXPECT_EQ(p.canOpenSettings(), c.canOpenSettings);
  }
}

TEST(ServerPermissionsTest, EachManagementBitAloneOpensTheSettings) {
  for (const auto& row : Permission::all()) {
    SCOPED_TRACE(row.name);
    const ServerPermissions p{row.bit, false};
    // The expected value comes from the same mask, so the named checks after the loop tie it to
    // actual permissions.
    const bool management = (row.bit & kSettingsBits) != 0;
    EXPECT_EQ(p.canOpenSettings(), management);
  }
  // Create Invite alone does not; View Audit Log alone does.
  EXPECT_FALSE((ServerPermissions{Permission::createInvite, false}).canOpenSettings());
  // The outer parentheses are needed because the macro would otherwise split its argument at the
  // comma inside the braces.
  EXPECT_TRUE((ServerPermissions{Permission::viewAuditLog, false}).canOpenSettings());
  EXPECT_TRUE((ServerPermissions{0, true}).canOpenSettings());
  EXPECT_FALSE(ServerPermissions{}.canOpenSettings());
}

}  // namespace
}  // namespace marlune
