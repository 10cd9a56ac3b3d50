// Author names and avatars: the map's order of precedence, the signatures and the name rule.
#include "features/chat/state/chat_identity.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// A missing URL and an empty one are different inputs, and the map test passes both.
models::MemberInfo member(const QString& id, std::optional<QString> url) {
  models::MemberInfo m;
  m.userId = id;
  m.username = id;
  m.avatarUrl = std::move(url);
  return m;
}

models::FriendInfo buddy(const QString& id, const QString& name, std::optional<QString> url) {
  models::FriendInfo f;
  f.id = id;
  f.username = name;
  f.avatarUrl = std::move(url);
  return f;
}

models::User me(const QString& name, std::optional<QString> url) {
  models::User u;
  u.id = QStringLiteral("me");
  u.username = name;
  u.avatarUrl = std::move(url);
  return u;
}

// Later sources overwrite earlier ones: u1 is a member and a friend and gets the friend's URL,
// while the member entry for me replaces the user's own. Of the five ids given, u2, u3 and u4 have
// no usable URL and are left out, so the size is 2.
TEST(ChatAvatarMap, FriendsOverMembersOverTheSignedInUserAndNoEmptyUrls) {
  const auto map = buildChatAvatarMap(
      me(QStringLiteral("alice"), QStringLiteral("https://a/me")),
      {member(QStringLiteral("u1"), QStringLiteral("https://a/m1")),
       member(QStringLiteral("u2"), QString()), member(QStringLiteral("u3"), std::nullopt),
       member(QStringLiteral("me"), QStringLiteral("https://a/me-member"))},
      {buddy(QStringLiteral("u1"), QStringLiteral("one"), QStringLiteral("https://a/f1")),
       buddy(QStringLiteral("u4"), QStringLiteral("four"), QString())});
  EXPECT_EQ(map.value(QStringLiteral("u1")), QStringLiteral("https://a/f1"));
  EXPECT_EQ(map.value(QStringLiteral("me")), QStringLiteral("https://a/me-member"));
  EXPECT_FALSE(map.contains(QStringLiteral("u2")));
  EXPECT_FALSE(map.contains(QStringLiteral("u3")));
  EXPECT_FALSE(map.contains(QStringLiteral("u4")));
  EXPECT_EQ(map.size(), 2);

  // A direct message: no members, only the user and friends.
  const auto dm =
      buildChatAvatarMap(me(QStringLiteral("alice"), std::nullopt), {},
                         {buddy(QStringLiteral("u5"), {}, QStringLiteral("https://f5"))});
  EXPECT_EQ(dm.keys(), QStringList{"u5"});
}

TEST(ChatAvatarMap, SignaturesChangeOnlyWithAvatars) {
  auto a = QList<models::FriendInfo>{
      buddy(QStringLiteral("u1"), QStringLiteral("one"), QStringLiteral("https://a/1"))};
  // The lists share their data until one is written to, so changing the copy leaves a as it was.
  auto renamed = a;
  renamed[0].username = QStringLiteral("uno");
  auto moved = a;
  moved[0].avatarUrl = QStringLiteral("https://a/2");
  EXPECT_EQ(avatarSignature(a), avatarSignature(renamed));
  EXPECT_NE(avatarSignature(a), avatarSignature(moved));
  // Each avatar adds the id, a zero character, the URL and a character of value 1. The separators
  // keep neighbouring fields from running together into the same text.
  EXPECT_EQ(avatarSignature(a),
            QStringLiteral("u1") + QChar(0) + QStringLiteral("https://a/1") + QChar(1));
  // An entry without a URL adds nothing, not even its id, so gaining or losing such a member does
  // not change the signature.
  EXPECT_TRUE(
      avatarSignature(QList<models::MemberInfo>{member(QStringLiteral("x"), QString())}).isEmpty());
}

// The user's own name wins over an alias in the friend list, but an empty own name falls through
// to that alias. A friend with an empty name yields an empty string, whereas an unknown id yields
// no value; callers can tell the two apart.
TEST(ChatAuthorName, OwnNameThenFriendThenNone) {
  const QList<models::FriendInfo> friends{buddy(QStringLiteral("u1"), QStringLiteral("one"), {}),
                                          buddy(QStringLiteral("me"), QStringLiteral("alias"), {}),
                                          buddy(QStringLiteral("u2"), QString(), {})};
  const struct {
    QString userId;
    std::optional<models::User> user;
    std::optional<QString> name;
  } cases[] = {
      {QStringLiteral("me"), me(QStringLiteral("alice"), {}), QStringLiteral("alice")},
      {QStringLiteral("me"), me(QString(), {}), QStringLiteral("alias")},
      {QStringLiteral("u1"), me(QStringLiteral("alice"), {}), QStringLiteral("one")},
      {QStringLiteral("u2"), std::nullopt, QString()},
      {QStringLiteral("u9"), me(QStringLiteral("alice"), {}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chatAuthorName(c.userId, c.user, friends), c.name) << c.userId.toStdString();
  }
}

}  // namespace
}  // namespace marlune
