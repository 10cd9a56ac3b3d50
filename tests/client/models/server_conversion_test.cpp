/*
 * Covers conversion of servers, members, roles, server events, folders, bans, mutes, invites and
 * audit entries into client models. Many cases come in pairs, one with a field set and one
 * without, to fix whether a missing value turns into a default, a fallback or an empty optional.
 * Time sources differ by type: some are timestamp messages with seconds and nanoseconds, others
 * plain second counts. The fixture fixes the local zone before each test, since converted dates
 * are expected in local time.
 */
#include "core/models/servers/server_conversion.h"
#include "core/models/moderation/moderation_conversion.h"

#include "models_test_support.h"

#include <gtest/gtest.h>

namespace marlune::models {
namespace {

// Fixture without data of its own. It exists so that tests comparing wall-clock text see the same
// zone whatever ran before them.
class ServerConversion : public ::testing::Test {
 protected:
  void SetUp() override { test::useFixedLocalZone(); }
};

::marlune::User wireUser(const char* name, const char* avatar) {
  ::marlune::User u;
  // The nested user's id differs from the member's own. The member test expects the outer user id,
  // so reading this one instead would fail.
  u.set_id("ignored");
  u.set_username(name);
  u.set_avatar_url(avatar);
  u.set_description("about me");
  return u;
}

TEST_F(ServerConversion, ServerFieldsAndTimes) {
  ::marlune::Server w;
  w.set_id("s1");
  w.set_name("Guild");
  w.set_description("desc");
  w.set_icon_url("https://icon");
  w.set_owner_id("u1");
  w.set_is_public(true);
  w.set_member_count(42);
  w.mutable_created_at()->set_seconds(1'700'000'000);
  // Adds 0.999 seconds, which the converter drops: the expected value ends in 000 milliseconds and
  // is neither rounded up nor kept.
  w.mutable_created_at()->set_nanos(999'000'000);
  const ServerInfo s = convertServer(w);
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.name, "Guild");
  EXPECT_EQ(s.description, "desc");
  EXPECT_EQ(s.iconUrl, QString("https://icon"));
  EXPECT_EQ(s.ownerId, "u1");
  EXPECT_TRUE(s.isPublic);
  EXPECT_EQ(s.memberCount, 42);
  EXPECT_EQ(s.createdAt.toMSecsSinceEpoch(), 1'700'000'000'000LL);
  EXPECT_EQ(s.createdAt.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(test::localText(s.createdAt), "2023-11-15T03:43:20");

  // A default server still gets a creation date, the epoch in local time, while the missing icon
  // becomes an empty optional.
  const ServerInfo empty = convertServer(::marlune::Server());
  EXPECT_FALSE(empty.iconUrl.has_value());
  EXPECT_TRUE(empty.name.isEmpty());
  EXPECT_EQ(empty.memberCount, 0);
  EXPECT_EQ(empty.createdAt.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(empty.createdAt.timeSpec(), Qt::LocalTime);
  // Midnight UTC appears as 05:30, which makes the offset of the fixed zone visible.
  EXPECT_EQ(test::localText(empty.createdAt), "1970-01-01T05:30:00");
}

// Compares the two member converters on the same input. They differ only in the name used when no
// user is attached: the list version falls back to the user id and the event version leaves it
// empty.
TEST_F(ServerConversion, MemberWithAndWithoutUser) {
  ::marlune::ServerMember withUser;
  withUser.set_user_id("u1");
  withUser.add_role_ids("r1");
  withUser.add_role_ids("r2");
  *withUser.mutable_user() = wireUser("ana", "https://a");
  ::marlune::ServerMember emptyAvatar = withUser;
  // Works on a copy of the first member, so clearing the avatar here leaves the original with its
  // address.
  emptyAvatar.mutable_user()->set_avatar_url("");
  ::marlune::ServerMember noUser;
  noUser.set_user_id("u2");

  const struct {
    const char* label;
    // Held by reference, so the three members declared above must outlive this table.
    const ::marlune::ServerMember& wire;
    QString listName;
    QString eventName;
    std::optional<QString> avatar;
    QString description;
  } cases[] = {
      {"user", withUser, "ana", "ana", QString("https://a"), "about me"},
      {"empty avatar", emptyAvatar, "ana", "ana", std::nullopt, "about me"},
      {"no user", noUser, "u2", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const MemberInfo listed = convertMember(c.wire);
    const MemberInfo event = convertEventMember(c.wire);
    EXPECT_EQ(listed.userId, QString::fromStdString(c.wire.user_id()));
    EXPECT_EQ(listed.username, c.listName);
    EXPECT_EQ(event.username, c.eventName);
    EXPECT_EQ(listed.avatarUrl, c.avatar);
    EXPECT_EQ(event.avatarUrl, c.avatar);
    EXPECT_EQ(listed.description, c.description);
    EXPECT_EQ(event.description, c.description);
    // Only the number of roles is compared in the loop. Their values and order are checked once
    // after it.
    EXPECT_EQ(listed.roleIds.size(), c.wire.role_ids_size());
  }
  EXPECT_EQ(convertMember(withUser).roleIds, QStringList({"r1", "r2"}));
}

TEST_F(ServerConversion, RoleColourAndPermissionBits) {
  ::marlune::Role w;
  w.set_id("r1");
  w.set_server_id("s1");
  w.set_name("Mods");
  w.set_position(3);
  w.set_is_default(true);
  // Bits 63, 2 and 0 are set. The model stores permissions as a signed number, so bit 63 makes it
  // negative, and the cast back to unsigned shows that no bit was lost. Test single bits with a
  // mask, not by asking whether the value is positive.
  w.set_permissions(0x8000'0000'0000'0005ULL);
  const ServerRoleInfo none = convertRole(w);
  // No colour was set, and the result is an empty optional instead of 0, which would read as
  // black.
  EXPECT_FALSE(none.color.has_value());
  EXPECT_EQ(none.id, "r1");
  EXPECT_EQ(none.name, "Mods");
  EXPECT_EQ(none.position, 3);
  EXPECT_TRUE(none.isDefault);
  EXPECT_LT(none.permissions, 0);
  EXPECT_EQ(static_cast<quint64>(none.permissions), 0x8000'0000'0000'0005ULL);
  // Needs all 32 bits, because the top byte is FF. A signed 32-bit field would turn it negative.
  w.set_color(0xFF00'AA11u);
  EXPECT_EQ(convertRole(w).color, 0xFF00'AA11u);
}

TEST_F(ServerConversion, EventTypesAndParts) {
  // Numbers 0, 7 and 250 have no type of their own and come out as created, the same as 1, so an
  // unknown event looks like a new server.
  const std::pair<int, ServerEventType> cases[] = {
      {0, ServerEventType::created},       {1, ServerEventType::created},
      {2, ServerEventType::updated},       {3, ServerEventType::deleted},
      {4, ServerEventType::memberJoined},  {5, ServerEventType::memberLeft},
      {6, ServerEventType::memberUpdated}, {7, ServerEventType::created},
      {250, ServerEventType::created}};
  for (const auto& [wire, type] : cases) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(convertServerEvent(test::withVarint(::marlune::ServerEvent(), 1, wire)).type, type);
  }

  const ServerEvent bare = convertServerEvent(::marlune::ServerEvent());
  EXPECT_FALSE(bare.server.has_value());
  // The server id is optional here, so a missing id can be told apart from an empty one.
  EXPECT_FALSE(bare.serverId.has_value());
  EXPECT_FALSE(bare.member.has_value());

  ::marlune::ServerEvent full;
  full.set_event_type(::marlune::SERVER_EVENT_TYPE_MEMBER_LEFT);
  full.mutable_server()->set_id("s1");
  full.set_server_id("s1");
  // Only the user id is given, without a user. The name then stays empty, which shows that events
  // use the event version of the member converter and don't fall back to "u9".
  full.mutable_member()->set_user_id("u9");
  const ServerEvent e = convertServerEvent(full);
  ASSERT_TRUE(e.server.has_value());
  EXPECT_EQ(e.server->id, "s1");
  EXPECT_EQ(e.serverId, QString("s1"));
  ASSERT_TRUE(e.member.has_value());
  EXPECT_EQ(e.member->userId, "u9");
  EXPECT_EQ(e.member->username, "");
  EXPECT_EQ(serverEventTypeText(e.type), "ServerEventType.memberLeft");
}

TEST_F(ServerConversion, EventTypeTexts) {
  // The text form is the type name, a dot and the value name. Each type is listed, so a new one
  // needs its own row here.
  const std::pair<ServerEventType, const char*> cases[] = {
      {ServerEventType::created, "ServerEventType.created"},
      {ServerEventType::updated, "ServerEventType.updated"},
      {ServerEventType::deleted, "ServerEventType.deleted"},
      {ServerEventType::memberJoined, "ServerEventType.memberJoined"},
      {ServerEventType::memberLeft, "ServerEventType.memberLeft"},
      {ServerEventType::memberUpdated, "ServerEventType.memberUpdated"}};
  for (const auto& [type, textForm] : cases) EXPECT_EQ(serverEventTypeText(type), textForm);
}

TEST_F(ServerConversion, PublicServerPage) {
  ::marlune::PublicServerList w;
  w.add_servers()->set_id("a");
  w.add_servers()->set_id("b");
  // The total counts more than this page: 77 against two servers, so it can't be used as the
  // length of the list.
  w.set_total_count(77);
  w.set_has_more(true);
  const PublicServerListResult page = convertPublicServerList(w);
  ASSERT_EQ(page.servers.size(), 2);
  EXPECT_EQ(page.servers[0].id, "a");
  EXPECT_EQ(page.servers[1].id, "b");
  EXPECT_EQ(page.totalCount, 77);
  EXPECT_TRUE(page.hasMore);
}

TEST_F(ServerConversion, PreferencesAndFolders) {
  ::marlune::ServerOrganization w;
  auto* folder = w.add_folders();
  folder->set_id("f1");
  folder->set_name("Games");
  folder->add_server_ids("s1");
  folder->add_server_ids("s2");
  folder->set_position(2);
  auto* placed = w.add_preferences();
  placed->set_server_id("s1");
  placed->set_is_favorite(true);
  // Zero is set on purpose. An explicit position 0 must be kept as a real place, while the second
  // preference, which sets none, gets an empty optional.
  placed->set_position(0);
  w.add_preferences()->set_server_id("s2");
  const ServerOrganizationInfo o = convertServerOrganization(w);
  ASSERT_EQ(o.folders.size(), 1);
  EXPECT_EQ(o.folders[0].id, "f1");
  EXPECT_EQ(o.folders[0].name, "Games");
  // The order of the server ids is part of the result, so a converter that sorted or grouped them
  // could break a user's arrangement.
  EXPECT_EQ(o.folders[0].serverIds, QStringList({"s1", "s2"}));
  EXPECT_EQ(o.folders[0].position, 2);
  ASSERT_EQ(o.preferences.size(), 2);
  EXPECT_TRUE(o.preferences[0].isFavorite);
  EXPECT_EQ(o.preferences[0].position, 0);
  EXPECT_FALSE(o.preferences[1].isFavorite);
  EXPECT_FALSE(o.preferences[1].position.has_value());

  // Passing just a name replaces it and leaves the servers, id and position as they were.
  const ServerFolderInfo renamed = o.folders[0].copyWith(QString("Play"));
  EXPECT_EQ(renamed.name, "Play");
  EXPECT_EQ(renamed.serverIds, QStringList({"s1", "s2"}));
  EXPECT_EQ(renamed.id, "f1");
  EXPECT_EQ(renamed.position, 2);
  // An empty optional for the name means "keep it", so "Games" stays, while the given list
  // replaces the old one completely and isn't appended to it.
  const ServerFolderInfo refilled = o.folders[0].copyWith(std::nullopt, QStringList{"s3"});
  EXPECT_EQ(refilled.name, "Games");
  EXPECT_EQ(refilled.serverIds, QStringList({"s3"}));
}

TEST_F(ServerConversion, BansAndMutes) {
  ::marlune::Ban ban;
  ban.set_user_id("u1");
  ban.set_reason("Banned by moderator");
  ban.mutable_banned_at()->set_seconds(1'700'000'000);
  // Ten nanoseconds are less than a millisecond and vanish in the conversion.
  ban.mutable_banned_at()->set_nanos(10);
  const BanInfo bare = convertBan(ban);
  // With no user attached, the user id serves as the name, so a ban list entry is never blank.
  EXPECT_EQ(bare.username, "u1");
  EXPECT_FALSE(bare.avatarUrl.has_value());
  EXPECT_EQ(bare.reason, "Banned by moderator");
  EXPECT_EQ(bare.bannedAt.toMSecsSinceEpoch(), 1'700'000'000'000LL);
  EXPECT_EQ(bare.bannedAt.timeSpec(), Qt::LocalTime);
  *ban.mutable_user() = wireUser("ana", "");
  EXPECT_EQ(convertBan(ban).username, "ana");
  EXPECT_FALSE(convertBan(ban).avatarUrl.has_value());
  ban.mutable_user()->set_avatar_url("https://a");
  EXPECT_EQ(convertBan(ban).avatarUrl, QString("https://a"));

  ::marlune::Mute mute;
  mute.set_user_id("u2");
  // Mutes give their times as plain seconds, so the converter has to multiply by 1000:
  // 1,700,000,000 becomes 1,700,000,000,000 milliseconds.
  mute.set_muted_at(1'700'000'000);
  const MuteInfo open = convertMute(mute);
  EXPECT_EQ(open.username, "u2");
  EXPECT_EQ(open.mutedAt.toMSecsSinceEpoch(), 1'700'000'000'000LL);
  EXPECT_EQ(test::localText(open.mutedAt), "2023-11-15T03:43:20");
  EXPECT_FALSE(open.expiresAt.has_value());
  // An expiry of 0 is treated like a missing one, so the mute has no end and isn't taken to have
  // ended in 1970.
  mute.set_expires_at(0);
  EXPECT_FALSE(convertMute(mute).expiresAt.has_value());
  // One hour, or 3600 seconds, after the mute began.
  mute.set_expires_at(1'700'003'600);
  ASSERT_TRUE(convertMute(mute).expiresAt.has_value());
  EXPECT_EQ(convertMute(mute).expiresAt->toSecsSinceEpoch(), 1'700'003'600);
}

TEST_F(ServerConversion, Invites) {
  ::marlune::Invite w;
  w.set_code("abc");
  w.set_uses(3);
  const InviteInfo open = convertInvite(w);
  EXPECT_EQ(open.code, "abc");
  EXPECT_EQ(open.uses, 3);
  EXPECT_FALSE(open.maxUses.has_value());
  EXPECT_FALSE(open.expiresAt.has_value());
  EXPECT_FALSE(open.server.has_value());
  EXPECT_FALSE(open.isExpired());
  // Even a moment far in the future doesn't expire an invite that has no expiry date.
  EXPECT_FALSE(open.isExpired(QDateTime::fromSecsSinceEpoch(4'000'000'000)));

  // Unlike a mute's expiry, an explicit 0 is kept here. The optional holds 0, which differs from
  // the missing limit tested above.
  w.set_max_uses(0);
  w.mutable_expires_at()->set_seconds(1'700'000'000);
  w.mutable_server()->set_name("Guild");
  const InviteInfo limited = convertInvite(w);
  EXPECT_EQ(limited.maxUses, 0);
  ASSERT_TRUE(limited.expiresAt.has_value());
  EXPECT_EQ(limited.expiresAt->timeSpec(), Qt::LocalTime);
  ASSERT_TRUE(limited.server.has_value());
  EXPECT_EQ(limited.server->name, "Guild");
  const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  // The boundary is strict: at the exact expiry moment the invite still works, and one millisecond
  // later it has expired.
  EXPECT_FALSE(limited.isExpired(at));
  EXPECT_TRUE(limited.isExpired(at.addMSecs(1)));
  // Called without a moment, the check must also report this 2023 expiry as past.
  EXPECT_TRUE(limited.isExpired());
}

TEST_F(ServerConversion, AuditEntriesAndActionNames) {
  ::marlune::AuditLogEntry w;
  w.set_id("a1");
  w.set_actor_name("ana");
  w.set_action(::marlune::MEMBER_BAN);
  w.set_target_id("u2");
  w.set_target_type("user");
  w.set_reason("spam");
  w.set_created_at(1'700'000'000);
  const AuditLogEntryInfo e = convertAuditLogEntry(w);
  EXPECT_EQ(e.id, "a1");
  EXPECT_EQ(e.actorName, "ana");
  // The action is stored as its wire number, 21, and not as an enum, so the name lookup can also
  // deal with numbers it doesn't know.
  EXPECT_EQ(e.action, 21);
  EXPECT_EQ(e.targetId, "u2");
  EXPECT_EQ(e.targetType, "user");
  EXPECT_EQ(e.reason, "spam");
  // Stays a plain number of seconds. Unlike ban and mute times it isn't converted to a date-time,
  // so code that shows it must not read it as milliseconds.
  EXPECT_EQ(e.createdAt, 1'700'000'000);
  EXPECT_EQ(e.actionName(), "Member Banned");

  // The numbers have gaps between groups. Those without a name, here 0 and 83, give "Unknown" with
  // the number in brackets, which keeps the value visible.
  const std::pair<int, const char*> names[] = {
      {0, "Unknown (0)"},
      {1, "Channel Created"},
      {2, "Channel Updated"},
      {3, "Channel Deleted"},
      {10, "Role Created"},
      {11, "Role Updated"},
      {12, "Role Deleted"},
      {13, "Role Assigned"},
      {14, "Role Revoked"},
      {20, "Member Kicked"},
      {21, "Member Banned"},
      {22, "Member Unbanned"},
      {23, "Member Muted"},
      {24, "Member Unmuted"},
      {30, "Server Updated"},
      {31, "Server Transferred"},
      {40, "Invite Created"},
      {41, "Invite Deleted"},
      {50, "Permission Override Set"},
      {51, "Permission Override Deleted"},
      {60, "Category Created"},
      {61, "Category Updated"},
      {62, "Category Deleted"},
      {70, "Emoji Uploaded"},
      {71, "Emoji Deleted"},
      {80, "Message Deleted"},
      {81, "Message Pinned"},
      {82, "Message Unpinned"},
      {83, "Unknown (83)"},
  };
  for (const auto& [action, name] : names) {
    SCOPED_TRACE(action);
    // Built directly, without the wire, so that 83 reaches the name lookup unchanged. Decoded from
    // the wire, the same number ends up as 0, as the last check shows.
    AuditLogEntryInfo entry;
    entry.action = action;
    EXPECT_EQ(entry.actionName(), name);
  }
  // A number the wire enum lacks decodes as no action.
  const auto unknown = test::withVarint(::marlune::AuditLogEntry(), 5, 83);
  EXPECT_EQ(convertAuditLogEntry(unknown).actionName(), "Unknown (0)");
}

}  // namespace
}  // namespace marlune::models
