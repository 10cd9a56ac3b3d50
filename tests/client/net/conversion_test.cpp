/*
 * Checks the pure conversions between wire messages and client models: enums, whole users,
 * timestamps, error texts and endpoint settings. Each test feeds fixed input to a static or free
 * function and compares the result, so no server or event loop is involved. The common thread is
 * what happens to unset, empty or unknown input, which has to end in a defined default or an empty
 * optional and not in a failure.
 */
#include "core/models/user.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "core/services/api/user_conversion.h"
#include "core/services/endpoints.h"

#include <gtest/gtest.h>

#include <map>

namespace marlune::api {
namespace {

using models::Mood;
using models::UserRole;
using models::UserStatus;

TEST(UserConversion, WireEnumsMapToClientValuesWithDefaults) {
  // One wire number is run through all three enums at once. For instance 2 is away, moderator and
  // focused, while 4 and 99 land on the same defaults as 0: offline, user and none.
  const struct {
    int wire;
    UserStatus status;
    UserRole role;
    Mood mood;
  } cases[] = {
      {0, UserStatus::offline, UserRole::user, Mood::none},
      {1, UserStatus::online, UserRole::user, Mood::happy},
      {2, UserStatus::away, UserRole::moderator, Mood::focused},
      {3, UserStatus::busy, UserRole::admin, Mood::deeplyFocused},
      {4, UserStatus::offline, UserRole::user, Mood::none},
      {99, UserStatus::offline, UserRole::user, Mood::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    // The cast can carry numbers such as 99 that have no enumerator, because proto3 enums are
    // generated with int as their underlying type.
    EXPECT_EQ(userStatusFromProto(static_cast<::marlune::UserStatus>(c.wire)), c.status);
    EXPECT_EQ(userRoleFromProto(static_cast<::marlune::UserRole>(c.wire)), c.role);
    EXPECT_EQ(moodFromProto(static_cast<::marlune::Mood>(c.wire)), c.mood);
  }
}

// The round trip starts from the client value because reading is many to one: several wire numbers
// read as offline or as user. Checking the wire constant as well pins which of them gets written.
TEST(UserConversion, ClientValuesMapToWireAndBack) {
  const std::pair<UserStatus, ::marlune::UserStatus> statuses[] = {
      {UserStatus::online, ::marlune::USER_STATUS_ONLINE},
      {UserStatus::away, ::marlune::USER_STATUS_AWAY},
      {UserStatus::busy, ::marlune::USER_STATUS_BUSY},
      {UserStatus::offline, ::marlune::USER_STATUS_OFFLINE}};
  for (const auto& [client, wire] : statuses) {
    EXPECT_EQ(userStatusToProto(client), wire);
    EXPECT_EQ(userStatusFromProto(wire), client);
  }
  const std::pair<UserRole, ::marlune::UserRole> roles[] = {
      {UserRole::user, ::marlune::USER_ROLE_USER},
      {UserRole::moderator, ::marlune::USER_ROLE_MODERATOR},
      {UserRole::admin, ::marlune::USER_ROLE_ADMIN}};
  for (const auto& [client, wire] : roles) {
    EXPECT_EQ(userRoleToProto(client), wire);
    EXPECT_EQ(userRoleFromProto(wire), client);
  }
  const std::pair<Mood, ::marlune::Mood> moods[] = {
      {Mood::none, ::marlune::MOOD_NONE},
      {Mood::happy, ::marlune::MOOD_HAPPY},
      {Mood::focused, ::marlune::MOOD_FOCUSED},
      {Mood::deeplyFocused, ::marlune::MOOD_DEEPLY_FOCUSED}};
  for (const auto& [client, wire] : moods) {
    EXPECT_EQ(moodToProto(client), wire);
    EXPECT_EQ(moodFromProto(wire), client);
  }
}

TEST(UserConversion, StoredRolePositions) {
  // Stored positions are not wire numbers: 2 means admin here but moderator on the wire, so the
  // two conversions must not be swapped. Positions outside 0 to 2, such as 7 and -1, fall back to
  // the plain user role.
  const std::pair<int, UserRole> cases[] = {{0, UserRole::user},
                                            {1, UserRole::moderator},
                                            {2, UserRole::admin},
                                            {7, UserRole::user},
                                            {-1, UserRole::user}};
  for (const auto& [index, role] : cases) {
    EXPECT_EQ(models::userRoleFromIndex(index), role) << index;
  }
  EXPECT_EQ(models::userRoleText(UserRole::moderator), "UserRole.moderator");
}

TEST(UserConversion, WireUserFieldByField) {
  ::marlune::User full;
  full.set_id("u1");
  full.set_username("alice");
  full.set_email("a@example.org");
  full.set_avatar_url("https://cdn.example.org/a.png");
  full.set_status(::marlune::USER_STATUS_BUSY);
  full.set_role(::marlune::USER_ROLE_ADMIN);
  // The length is given because the key holds a zero byte; without it the string would stop after
  // the first byte and the test would miss truncation in the conversion.
  full.set_public_key(std::string("\x01\x00\x02", 3));
  full.set_key_version(3);
  full.set_email_verified(true);
  full.set_discriminator("0042");
  full.set_description("hi");
  full.set_mood(::marlune::MOOD_FOCUSED);
  full.set_mood_label("deep work");
  full.mutable_created_at()->set_seconds(100);

  const models::User u = convertAuthUser(full);
  EXPECT_EQ(u.id, "u1");
  EXPECT_EQ(u.username, "alice");
  EXPECT_EQ(u.email, "a@example.org");
  EXPECT_EQ(u.avatarUrl, QString("https://cdn.example.org/a.png"));
  EXPECT_EQ(u.status, UserStatus::busy);
  EXPECT_EQ(u.role, UserRole::admin);
  ASSERT_TRUE(u.publicKey.has_value());
  EXPECT_EQ(*u.publicKey, QByteArray("\x01\x00\x02", 3));
  EXPECT_EQ(u.keyVersion, 3);
  EXPECT_TRUE(u.emailVerified);
  EXPECT_EQ(u.discriminator, "0042");
  EXPECT_EQ(u.description, "hi");
  EXPECT_EQ(u.mood, Mood::focused);
  EXPECT_EQ(u.moodLabel, "deep work");

  // The empty message (a reply without a user) and empty optional fields.
  ::marlune::User sparse;
  // An avatar or key that is set but empty has to come out the same as one that was not set: as an
  // empty optional, not as an optional holding an empty value.
  sparse.set_avatar_url("");
  sparse.set_public_key("");
  sparse.set_status(::marlune::USER_STATUS_UNSPECIFIED);
  sparse.set_role(::marlune::USER_ROLE_UNSPECIFIED);
  for (const auto& wire : {::marlune::User(), sparse}) {
    const models::User e = convertAuthUser(wire);
    EXPECT_EQ(e.id, "");
    EXPECT_FALSE(e.avatarUrl.has_value());
    EXPECT_FALSE(e.publicKey.has_value());
    EXPECT_EQ(e.status, UserStatus::offline);
    EXPECT_EQ(e.role, UserRole::user);
    EXPECT_EQ(e.mood, Mood::none);
    EXPECT_EQ(e.keyVersion, 0);
    EXPECT_FALSE(e.emailVerified);
  }
}

TEST(UserConversion, UnknownStatusNumberOnTheWireReadsAsOffline) {
  // Field 6 (status) as varint 42: a number the enum lacks.
  const std::string bytes = std::string("\x0a\x02u1", 4) + std::string("\x30\x2a", 2);
  ::marlune::User wire;
  // Parsing has to succeed, since a proto3 enum field keeps a number it does not know. The tag
  // byte 0x30 is field 6 shifted left by 3 with wire type 0, and 0x2a is 42. The fallback to
  // offline therefore happens in convertAuthUser and not in the parser.
  ASSERT_TRUE(wire.ParseFromString(bytes));
  EXPECT_EQ(wire.id(), "u1");
  EXPECT_EQ(convertAuthUser(wire).status, UserStatus::offline);
}

TEST(UserModel, CopyWithKeepsWhatIsNotGiven) {
  models::User u;
  u.id = "u1";
  u.avatarUrl = QString("a.png");
  u.status = UserStatus::away;
  u.moodLabel = "x";
  // Without arguments every parameter means "keep", so the optional avatar survives and is not
  // reset to empty.
  const models::User same = u.copyWith();
  EXPECT_EQ(same.avatarUrl, u.avatarUrl);
  EXPECT_EQ(same.status, UserStatus::away);
  // The id is not among the arguments, so it has to be carried over from the source.
  const models::User changed = u.copyWith(QString("b.png"), UserStatus::busy, Mood::happy, "y");
  EXPECT_EQ(changed.id, "u1");
  EXPECT_EQ(changed.avatarUrl, QString("b.png"));
  EXPECT_EQ(changed.status, UserStatus::busy);
  EXPECT_EQ(changed.mood, Mood::happy);
  EXPECT_EQ(changed.moodLabel, "y");
}

// Nanoseconds below a full millisecond are cut off, not rounded: 1 s and 999,999,999 ns give 1000
// + 999 = 1999. Nanoseconds count forward even before the epoch, so -1 s and 500,000,000 ns give
// -1000 + 500 = -500.
TEST(TimeConversion, ChannelLastMessageToMillis) {
  const struct {
    std::int64_t seconds;
    std::int32_t nanos;
    std::int64_t millis;
  } cases[] = {{1, 999'999'999, 1999},
               {0, 0, 0},
               {1'700'000'000, 1'000'000, 1'700'000'000'001},
               {2, 999'999, 2000},
               {-1, 500'000'000, -500}};
  for (const auto& c : cases) {
    ::marlune::Channel channel;
    // Calling the mutable accessor marks the timestamp as present even when both numbers are 0,
    // which is why the {0, 0} case yields 0 and not nullopt.
    channel.mutable_last_message_at()->set_seconds(c.seconds);
    channel.mutable_last_message_at()->set_nanos(c.nanos);
    EXPECT_EQ(GrpcClient::timestampToMillis(channel), c.millis) << c.seconds << "/" << c.nanos;
    EXPECT_EQ(GrpcClient::timestampToDateTime(channel.last_message_at()).toMSecsSinceEpoch(),
              c.millis);
  }
  // A channel without a last message has to stay distinguishable from one whose message is at the
  // epoch. The plain timestamp conversion has no such case and returns the epoch itself, in UTC.
  EXPECT_EQ(GrpcClient::timestampToMillis(::marlune::Channel()), std::nullopt);
  const QDateTime epoch = GrpcClient::timestampToDateTime(::marlune::Timestamp());
  EXPECT_EQ(epoch.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(epoch.timeSpec(), Qt::UTC);
}

TEST(GrpcErrorText, OneFormForEveryFailure) {
  // A number outside the gRPC codes keeps its value in the text and in code(); just the name falls
  // back to UNKNOWN, as 42 shows.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {16, "gRPC Error (code: 16, codeName: UNAUTHENTICATED, message: m)"},
      {7, "gRPC Error (code: 7, codeName: PERMISSION_DENIED, message: m)"},
      {4, "gRPC Error (code: 4, codeName: DEADLINE_EXCEEDED, message: m)"},
      {14, "gRPC Error (code: 14, codeName: UNAVAILABLE, message: m)"},
      {42, "gRPC Error (code: 42, codeName: UNKNOWN, message: m)"},
  };
  for (const auto& c : cases) {
    const GrpcError e(c.code, "m");
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(e.code(), c.code);
  }
  // UNAUTHENTICATED and PERMISSION_DENIED count as a rejection of the credentials. UNAVAILABLE
  // does not, nor does an exception that is not a GrpcError, so a network fault cannot pass for a
  // refused session.
  EXPECT_TRUE(GrpcClient::isAuthRejection(std::make_exception_ptr(GrpcError(16, ""))));
  EXPECT_TRUE(GrpcClient::isAuthRejection(std::make_exception_ptr(GrpcError(7, ""))));
  EXPECT_FALSE(GrpcClient::isAuthRejection(std::make_exception_ptr(GrpcError(14, ""))));
  EXPECT_FALSE(GrpcClient::isAuthRejection(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(EndpointSettings, TestRootsComeFromTheEnvironment) {
  // Static storage lets the lambda below read the map without capturing it, so the lambda stays
  // convertible to a plain function pointer.
  static std::map<std::string, QString> env;
  const auto read = [](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? QString() : it->second;
  };
  env = {};
  // With no variable set the reader returns a null QString for each name, and the roots path stays
  // empty.
  EXPECT_TRUE(Endpoints::fromEnvironment(read).apiTlsRootsPath.isEmpty());
  // The blanks around the path are part of the input and have to be trimmed off.
  env = {{"MARLUNE_API_TLS_ROOTS", " /tmp/roots.pem "},
         {"MARLUNE_API_HOST", "127.0.0.1"},
         {"MARLUNE_API_PORT", "6000"}};
  const Endpoints e = Endpoints::fromEnvironment(read);
  EXPECT_EQ(e.apiTlsRootsPath, "/tmp/roots.pem");
  const GrpcClientConfig config = GrpcClientConfig::fromEndpoints(e);
  EXPECT_EQ(config.host, "127.0.0.1");
  EXPECT_EQ(config.port, 6000);
  EXPECT_TRUE(config.rootCertificates.isEmpty());  // unreadable file: system roots
}

}  // namespace
}  // namespace marlune::api
