/*
 * Checks how users, friend lists, friend events, presence updates and profiles from the wire
 * become client models. A small builder makes users with non-default values, and raw varints
 * supply enum numbers, known or not. Much of the weight lies on rules that go beyond copying:
 * close friends lose their mood, a leaving user is reported offline, and an empty avatar means
 * none in some conversions but is kept in an identity update. The tests use no fixture and share
 * no mutable state.
 */
#include "core/models/friends/friend_conversion.h"

#include "models_test_support.h"

#include <gtest/gtest.h>

namespace marlune::models {
namespace {

::marlune::User wireUser(const char* id, ::marlune::Mood mood, const char* label) {
  ::marlune::User u;
  u.set_id(id);
  // The name is derived from the id, so "u1" becomes "name-u1". Friends in a list then differ in
  // both fields, and a mixed-up entry is noticed.
  u.set_username(std::string("name-") + id);
  u.set_email("e@x");
  u.set_avatar_url("https://avatar");
  // Busy and admin differ from the fallbacks, offline and user, so a status or role that was never
  // copied can't pass by luck.
  u.set_status(::marlune::USER_STATUS_BUSY);
  u.set_role(::marlune::USER_ROLE_ADMIN);
  u.set_discriminator("0042");
  u.set_description("hi");
  u.set_mood(mood);
  u.set_mood_label(label);
  return u;
}

TEST(FriendConversion, UserToFriend) {
  const FriendInfo f = convertUserToFriend(wireUser("u1", ::marlune::MOOD_HAPPY, "sunny"));
  EXPECT_EQ(f.id, "u1");
  EXPECT_EQ(f.username, "name-u1");
  EXPECT_EQ(f.email, "e@x");
  EXPECT_EQ(f.avatarUrl, QString("https://avatar"));
  EXPECT_EQ(f.status, UserStatus::busy);
  EXPECT_EQ(f.role, UserRole::admin);
  EXPECT_EQ(f.discriminator, "0042");
  EXPECT_EQ(f.description, "hi");
  // A user alone says nothing about closeness. The flag is raised only when a friend list names
  // the id among its close friends.
  EXPECT_FALSE(f.isCloseFriend);
  EXPECT_EQ(f.mood, Mood::happy);
  EXPECT_EQ(f.moodLabel, "sunny");

  ::marlune::User bare;
  // The avatar is set explicitly, but to an empty string. The friend model treats that as no
  // avatar, so callers need to test only the optional.
  bare.set_avatar_url("");
  const FriendInfo b = convertUserToFriend(bare);
  EXPECT_FALSE(b.avatarUrl.has_value());
  EXPECT_EQ(b.status, UserStatus::offline);
  EXPECT_EQ(b.role, UserRole::user);
  EXPECT_EQ(b.mood, Mood::none);
}

TEST(FriendConversion, CloseFriendsLoseTheirMood) {
  ::marlune::FriendList w;
  *w.add_friends() = wireUser("a", ::marlune::MOOD_HAPPY, "one");
  *w.add_friends() = wireUser("b", ::marlune::MOOD_FOCUSED, "two");
  *w.add_friends() = wireUser("c", ::marlune::MOOD_DEEPLY_FOCUSED, "three");
  // Only "b" is marked as close, with an ordinary friend on either side to show that the change
  // doesn't spill over.
  w.add_close_friend_ids("b");
  // This id matches no friend in the list. It must be ignored: the result still has three entries
  // and no placeholder is added.
  w.add_close_friend_ids("nobody");
  const QList<FriendInfo> list = convertFriendList(w);
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_FALSE(list[0].isCloseFriend);
  EXPECT_EQ(list[0].mood, Mood::happy);
  EXPECT_EQ(list[0].moodLabel, "one");
  EXPECT_EQ(list[1].id, "b");
  EXPECT_TRUE(list[1].isCloseFriend);
  // "b" arrived focused with the label "two", and both are cleared because it is a close friend.
  // Status and avatar, checked below, stay untouched.
  EXPECT_EQ(list[1].mood, Mood::none);
  EXPECT_TRUE(list[1].moodLabel.isEmpty());
  EXPECT_EQ(list[1].status, UserStatus::busy);
  EXPECT_EQ(list[1].avatarUrl, QString("https://avatar"));
  EXPECT_EQ(list[2].mood, Mood::deeplyFocused);
  EXPECT_EQ(list[2].moodLabel, "three");
}

TEST(FriendConversion, EventTypes) {
  // Numbers 0, 5, 6 and 11 have no event type of their own here and give the same result as 1,
  // requestReceived. A caller can't tell such an event from a real request by its type alone.
  const std::pair<int, FriendEventUpdateType> cases[] = {
      {0, FriendEventUpdateType::requestReceived},  {1, FriendEventUpdateType::requestReceived},
      {2, FriendEventUpdateType::requestAccepted},  {3, FriendEventUpdateType::requestRejected},
      {4, FriendEventUpdateType::friendRemoved},    {5, FriendEventUpdateType::requestReceived},
      {6, FriendEventUpdateType::requestReceived},  {7, FriendEventUpdateType::requestSent},
      {8, FriendEventUpdateType::requestCancelled}, {9, FriendEventUpdateType::closeAdded},
      {10, FriendEventUpdateType::closeRemoved},    {11, FriendEventUpdateType::requestReceived}};
  for (const auto& [wire, type] : cases) {
    SCOPED_TRACE(wire);
    // Writing the number as a raw varint in field 1 allows values for which the generated enum has
    // no name.
    EXPECT_EQ(convertFriendEvent(test::withVarint(::marlune::FriendEvent(), 1, wire)).type, type);
  }
}

TEST(FriendConversion, EventParts) {
  const FriendEventUpdate bare = convertFriendEvent(::marlune::FriendEvent());
  EXPECT_FALSE(bare.request.has_value());
  EXPECT_FALSE(bare.friendInfo.has_value());
  // The channel id is a plain string, so a missing one reads as empty, while the request and
  // friend parts are optionals.
  EXPECT_EQ(bare.dmChannelId, "");

  ::marlune::FriendEvent w;
  w.set_event_type(::marlune::FRIEND_EVENT_TYPE_REQUEST_ACCEPTED);
  auto* r = w.mutable_request();
  r->set_id("q1");
  r->set_from_user_id("u1");
  r->set_from_username("ana");
  r->set_to_user_id("u2");
  r->set_to_username("bo");
  *w.mutable_friend_() = wireUser("u1", ::marlune::MOOD_NONE, "");
  w.set_dm_channel_id("dm1");
  const FriendEventUpdate e = convertFriendEvent(w);
  ASSERT_TRUE(e.request.has_value());
  // The sender and receiver pairs are compared in order, so swapping the two sides of the request
  // would fail.
  EXPECT_EQ(QStringList({e.request->id, e.request->fromUserId, e.request->fromUsername,
                         e.request->toUserId, e.request->toUsername}),
            QStringList({"q1", "u1", "ana", "u2", "bo"}));
  ASSERT_TRUE(e.friendInfo.has_value());
  EXPECT_EQ(e.friendInfo->id, "u1");
  EXPECT_EQ(e.dmChannelId, "dm1");
}

TEST(PresenceConversion, StatusMapping) {
  // Numbers 4 and 8 lie outside the mapped range and become offline, the same result as 0.
  const std::pair<int, UserStatus> cases[] = {{0, UserStatus::offline}, {1, UserStatus::online},
                                              {2, UserStatus::away},    {3, UserStatus::busy},
                                              {4, UserStatus::offline}, {8, UserStatus::offline}};
  for (const auto& [wire, status] : cases) {
    SCOPED_TRACE(wire);
    ::marlune::PresenceUpdate w;
    *w.mutable_user_joined() = test::withVarint(::marlune::UserPresence(), 3, wire);
    // The status is wrapped in a joined update on purpose. A left update always gives offline here
    // and would hide the mapping.
    EXPECT_EQ(convertPresenceUpdate(w).status, status);
  }
}

TEST(PresenceConversion, Kinds) {
  ::marlune::UserPresence p;
  // One presence is reused for the joined, left and updated cases, so differences between the
  // results come from the kind of update, not from the input.
  p.set_user_id("u1");
  p.set_username("ana");
  p.set_status(::marlune::PRESENCE_STATUS_ONLINE);
  p.set_mood(::marlune::MOOD_HAPPY);
  p.set_mood_label("yay");

  ::marlune::PresenceUpdate joined;
  *joined.mutable_user_joined() = p;
  const PresenceUpdate j = convertPresenceUpdate(joined);
  EXPECT_EQ(j.type, PresenceUpdateType::joined);
  EXPECT_EQ(j.userId, "u1");
  EXPECT_EQ(j.username, "ana");
  EXPECT_EQ(j.status, UserStatus::online);
  EXPECT_FALSE(j.channelId.has_value());
  // The input has a happy mood and a label, but a joined update drops both. Only the updated case
  // further down passes them on.
  EXPECT_EQ(j.mood, Mood::none);
  EXPECT_TRUE(j.moodLabel.isEmpty());
  EXPECT_FALSE(j.avatarUrl.has_value());
  EXPECT_FALSE(j.role.has_value());
  EXPECT_FALSE(j.description.has_value());
  EXPECT_FALSE(j.isSnapshot);

  // Set after the joined update was filled by assignment, which copied the presence, so only the
  // later cases see a channel.
  p.set_channel_id("v1");
  ::marlune::PresenceUpdate left;
  *left.mutable_user_left() = p;
  left.set_is_snapshot(true);
  const PresenceUpdate l = convertPresenceUpdate(left);
  EXPECT_EQ(l.type, PresenceUpdateType::left);
  // The input still says online. Leaving overrides it.
  EXPECT_EQ(l.status, UserStatus::offline);
  EXPECT_EQ(l.channelId, QString("v1"));
  EXPECT_TRUE(l.isSnapshot);

  ::marlune::PresenceUpdate updated;
  *updated.mutable_user_updated() = p;
  const PresenceUpdate u = convertPresenceUpdate(updated);
  EXPECT_EQ(u.type, PresenceUpdateType::updated);
  EXPECT_EQ(u.status, UserStatus::online);
  EXPECT_EQ(u.channelId, QString("v1"));
  EXPECT_EQ(u.mood, Mood::happy);
  EXPECT_EQ(u.moodLabel, "yay");
  EXPECT_FALSE(u.avatarUrl.has_value());

  ::marlune::PresenceUpdate identity;
  auto* id = identity.mutable_user_identity_updated();
  id->set_user_id("u1");
  id->set_username("ana");
  // An identity update keeps this empty string as a value instead of turning it into an empty
  // optional, so the receiver can tell a blank avatar from one that wasn't mentioned.
  id->set_avatar_url("");
  id->set_role(::marlune::USER_ROLE_MODERATOR);
  id->add_badges(::marlune::USER_BADGE_MARLUNE_TEAM);
  id->set_status(::marlune::PRESENCE_STATUS_AWAY);
  id->set_mood(::marlune::MOOD_FOCUSED);
  id->set_mood_label("deep");
  identity.set_is_snapshot(true);
  const PresenceUpdate i = convertPresenceUpdate(identity);
  EXPECT_EQ(i.type, PresenceUpdateType::identityUpdated);
  EXPECT_EQ(i.avatarUrl, QString(""));
  // The description was never set, yet the optional holds an empty string. Comparing an empty
  // optional with QString would fail here.
  EXPECT_EQ(i.description, QString(""));
  EXPECT_EQ(i.role, UserRole::moderator);
  EXPECT_EQ(i.status, UserStatus::away);
  EXPECT_EQ(i.mood, Mood::focused);
  EXPECT_EQ(i.moodLabel, "deep");
  EXPECT_FALSE(i.channelId.has_value());
  EXPECT_TRUE(i.isSnapshot);

  ::marlune::PresenceUpdate nothing;
  // Only the snapshot flag is set and no kind of update is chosen. The result is an updated entry
  // with an empty user id, so a consumer has to cope with an update that names nobody.
  nothing.set_is_snapshot(true);
  const PresenceUpdate n = convertPresenceUpdate(nothing);
  EXPECT_EQ(n.type, PresenceUpdateType::updated);
  EXPECT_TRUE(n.userId.isEmpty());
  EXPECT_TRUE(n.username.isEmpty());
  EXPECT_EQ(n.status, UserStatus::offline);
  EXPECT_FALSE(n.channelId.has_value());
  EXPECT_EQ(n.mood, Mood::none);
  EXPECT_TRUE(n.isSnapshot);
}

TEST(ProfileConversion, AvatarAndBadges) {
  ::marlune::UserProfile w;
  w.set_id("u1");
  w.set_username("ana");
  w.set_discriminator("0001");
  w.set_avatar_url("");
  w.set_description("bio");
  w.add_badges(::marlune::USER_BADGE_EARLY_SUPPORTER);
  // This unspecified badge sits in the middle of the list. It is left out and the others keep
  // their order, so four badges go in and three come out.
  w.add_badges(::marlune::USER_BADGE_UNSPECIFIED);
  w.add_badges(::marlune::USER_BADGE_MARLUNE_TEAM);
  w.add_badges(::marlune::USER_BADGE_MARLUNE_TESTER);
  const UserProfileData p = profileFromProto(w);
  EXPECT_EQ(p.username, "ana");
  EXPECT_EQ(p.discriminator, "0001");
  EXPECT_FALSE(p.avatarUrl.has_value());
  EXPECT_EQ(p.description, "bio");
  EXPECT_EQ(p.badges, QList<UserBadge>({UserBadge::earlySupporter, UserBadge::marluneTeam,
                                        UserBadge::marluneTester}));
  // The same profile with a real address now fills the optional, which shows that the earlier
  // empty result came from the blank string.
  w.set_avatar_url("https://a");
  EXPECT_EQ(profileFromProto(w).avatarUrl, QString("https://a"));

  // A badge number the client does not know arrives as an unknown field and is dropped.
  const auto unknownBadge = test::withVarint(::marlune::UserProfile(), 7, 9);
  EXPECT_TRUE(profileFromProto(unknownBadge).badges.isEmpty());
}

}  // namespace
}  // namespace marlune::models
