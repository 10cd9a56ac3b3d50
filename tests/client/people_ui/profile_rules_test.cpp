// What the profile panel derives for self, a stranger, a user with a request
// sent, an offline friend and a profile with empty fields; the voice activity
// only in the signed-in user's own channel; the invitable servers.
#include "features/profile/presentation/profile_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

models::User me() {
  models::User u;
  u.id = QStringLiteral("me");
  u.username = QStringLiteral("alice");
  u.discriminator = QStringLiteral("0042");
  u.status = models::UserStatus::away;
  return u;
}

struct Case {
  const char* name;
  QString userId;
  bool friendOffline = false;
  bool requestSent = false;
  std::optional<models::UserProfileData> profile;
  ProfileView expected;
};

TEST(ProfileRules, TheDerivedValuesFollowWhoTheUserIs) {
  FriendsState friends;
  models::FriendInfo dee;
  dee.id = QStringLiteral("u-dee");
  dee.username = QStringLiteral("Dee");
  dee.discriminator = QStringLiteral("7777");
  dee.status = models::UserStatus::offline;
  friends.friends = {dee};
  friends.outgoingRequests = {{QStringLiteral("r1"), QStringLiteral("me"), QStringLiteral("alice"),
                               QStringLiteral("u-gus"), QStringLiteral("Gus")}};
  models::ChannelInfo dm;
  dm.id = QStringLiteral("dm-dee");
  dm.type = QStringLiteral("dm");
  dm.members = {QStringLiteral("me"), QStringLiteral("u-dee")};

  models::UserProfileData empty;  // loaded, with empty name, tag and description
  models::UserProfileData full;
  full.username = QStringLiteral("Gustav");
  full.discriminator = QStringLiteral("1234");
  full.avatarUrl = QStringLiteral("https://img.example/g.png");
  full.description = QStringLiteral("Hi there");
  full.badges = {models::UserBadge::earlySupporter};

  const auto view = [&](const QString& userId, const QString& caller,
                        std::optional<models::UserProfileData> profile) {
    ProfileInputs in;
    in.userId = userId;
    in.callerName = caller;
    in.callerAvatarUrl = QStringLiteral("https://img.example/caller.png");
    in.me = me();
    in.friends = &friends;
    in.dmChannels = {dm};
    in.profile = std::move(profile);
    return profileView(in);
  };

  // Self: the own status, tag and description; the hint for an empty one.
  auto self = view(QStringLiteral("me"), QStringLiteral("alice"), std::nullopt);
  EXPECT_TRUE(self.isSelf);
  EXPECT_EQ(self.status, "away");
  EXPECT_EQ(self.statusLabel, "Away");
  EXPECT_EQ(self.discriminator, "0042");
  EXPECT_EQ(self.dmChannelId, "");
  EXPECT_EQ(self.friendButton, "");
  EXPECT_TRUE(self.showBioHint);

  // A stranger: no status, "Add Friend", nothing about them.
  auto stranger = view(QStringLiteral("u-zed"), QStringLiteral("Zed"), std::nullopt);
  EXPECT_FALSE(stranger.isSelf);
  EXPECT_EQ(stranger.status, "");
  EXPECT_EQ(stranger.friendButton, "add");
  EXPECT_EQ(stranger.displayName, "Zed");
  EXPECT_EQ(stranger.discriminator, "");
  EXPECT_EQ(stranger.description, "");
  EXPECT_FALSE(stranger.showBioHint);

  // A request sent: "sent"; the loaded profile names and pictures them.
  auto gus = view(QStringLiteral("u-gus"), QStringLiteral("Gus"), full);
  EXPECT_EQ(gus.friendButton, "sent");
  EXPECT_EQ(gus.displayName, "Gustav");
  EXPECT_EQ(gus.avatarUrl, "https://img.example/g.png");
  EXPECT_EQ(gus.discriminator, "1234");
  EXPECT_EQ(gus.description, "Hi there");
  ASSERT_EQ(gus.badges.size(), 1);
  EXPECT_EQ(gus.badges[0].label, "Early Supporter");

  // An offline friend with an empty profile: grey "Invisible", the caller's
  // name and picture, the friend's tag, the direct message.
  auto deeView = view(QStringLiteral("u-dee"), QStringLiteral("Dee (caller)"), empty);
  EXPECT_TRUE(deeView.isFriend);
  EXPECT_EQ(deeView.friendButton, "unfriend");
  EXPECT_EQ(deeView.status, "offline");
  EXPECT_EQ(deeView.statusLabel, "Invisible");
  EXPECT_EQ(deeView.displayName, "Dee (caller)");
  EXPECT_EQ(deeView.avatarUrl, "https://img.example/caller.png");
  EXPECT_EQ(deeView.discriminator, "7777");
  EXPECT_EQ(deeView.dmChannelId, "dm-dee");
}

TEST(ProfileRules, VoiceActivityShowsOnlyForSomeoneInTheUsersOwnChannel) {
  const auto voice = [](const char* userId, bool connected, const char* channel,
                        QStringList participants) {
    ProfileInputs in;
    in.userId = QString::fromLatin1(userId);
    in.me = me();
    in.voiceConnected = connected;
    if (channel != nullptr) in.voiceChannelName = QString::fromLatin1(channel);
    in.voiceParticipantIds = std::move(participants);
    return profileView(in).voiceChannel;
  };
  EXPECT_EQ(voice("u-bob", true, "Lounge", {"u-bob"}), "Lounge");
  EXPECT_EQ(voice("u-bob", true, "Lounge", {"u-ann"}), "");
  EXPECT_EQ(voice("u-bob", false, "Lounge", {"u-bob"}), "");
  EXPECT_EQ(voice("u-bob", true, nullptr, {"u-bob"}), "");
  EXPECT_EQ(voice("me", true, "Lounge", {"me"}), "");
}

TEST(ProfileRules, InvitableServersNeedOwnershipAdministratorOrCreateInvite) {
  const auto server = [](const char* id) {
    models::ServerInfo s;
    s.id = QString::fromLatin1(id);
    return s;
  };
  const QList<models::ServerInfo> servers = {server("own"), server("admin"), server("invite"),
                                             server("none"), server("manage")};
  const auto kept = invitableServers(servers, [](const QString& id) {
    ServerPermissions p;
    if (id == "own") p.isOwner = true;
    if (id == "admin") p.bits = 0x80;
    if (id == "invite") p.bits = 0x1000 | 0x1;
    if (id == "manage") p.bits = 0x200;
    return p;
  });
  QStringList ids;
  for (const auto& s : kept) ids << s.id;
  EXPECT_EQ(ids, (QStringList{"own", "admin", "invite"}));
}

}  // namespace
}  // namespace marlune
