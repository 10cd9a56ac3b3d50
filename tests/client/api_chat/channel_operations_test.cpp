// The channel, category, emoji, forum, permission-override and notification-level
// operations against the fake server: requests, token handling, reply conversion and streams.
#include "api_chat_test_support.h"

#include "fake_channel_store.h"

#include <google/protobuf/util/message_differencer.h>

#include <vector>

namespace marlune::api {
namespace {

using test::doneInto;
using test::msg;
using test::Probe;
using test::RequestCase;
using test::StreamCase;
using test::withVarint;
using testing::await;

// Builds the full gRPC path, so rpc("ChannelService", "ListChannels") gives
// "/marlune.ChannelService/ListChannels". The same string selects recorded calls, canned replies
// and scripted streams on the fake server, so a misspelt name shows up as a failing test and not
// as a compile error.
std::string rpc(const char* service, const char* method) {
  return std::string("/marlune.") + service + "/" + method;
}
// Forum posts and forum tags use this helper too, while ReorderChannels goes through categories().
// Pick the helper by the service that owns the method, not by what the method acts on.
std::string channels(const char* method) {
  return rpc("ChannelService", method);
}
std::string categories(const char* method) {
  return rpc("CategoryService", method);
}
std::string emoji(const char* method) {
  return rpc("EmojiService", method);
}
std::string permissions(const char* method) {
  return rpc("ChannelPermissionService", method);
}
std::string notifications(const char* method) {
  return rpc("NotificationPreferenceService", method);
}

// The highest bit of a 64-bit permission mask. The client holds masks as signed qint64 and the
// messages take them unsigned, so this bit turns the client's value negative and shows whether a
// conversion keeps the bit pattern.
constexpr std::uint64_t kBit63 = std::uint64_t{1} << 63;

// Supplies the store contents that the shared checks of ApiFixture work on. expectRequests and
// expectRefreshAndRetry call prepare() before each case; expectStreams does not, and a test that
// talks to the store directly has to call it itself.
class ChannelOperations : public test::ApiFixture {
 protected:
  // Server s1 with channels ch1 (in cat1) and ch2, categories cat1 and cat2, the emoji e1
  // and e2, the forum f1 and overrides on ch1; a direct-message channel dm1 with u2.
  void prepare() override {
    state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      // Starting from empty data drops whatever an earlier case added, changed or deleted, so the
      // deleteChannel case cannot affect the cases after it.
      d = {};
      // Each reference is filled in completely before the next emplace_back on the same list. Keep
      // that order, because growing a container may move its elements and leave an older reference
      // dangling.
      auto& ch1 = d.channels.emplace_back();
      ch1.set_id("ch1");
      ch1.set_name("general");
      ch1.set_type(::marlune::CHANNEL_TYPE_TEXT);
      ch1.set_server_id("s1");
      ch1.set_category_id("cat1");
      auto& ch2 = d.channels.emplace_back();
      ch2.set_id("ch2");
      ch2.set_type(::marlune::CHANNEL_TYPE_VOICE);
      ch2.set_server_id("s1");
      // The direct-message channel has members but no server id. The store test expects it to be
      // the only result of listChannels() without a server, and to be missing from the list for
      // s1.
      auto& dm = d.channels.emplace_back();
      dm.set_id("dm1");
      dm.set_type(::marlune::CHANNEL_TYPE_DM);
      dm.add_members("me");
      dm.add_members("u2");
      for (const char* id : {"cat1", "cat2"}) {
        auto& c = d.categories.emplace_back();
        c.set_id(id);
        c.set_server_id("s1");
        c.set_name(id);
      }
      for (const char* id : {"e1", "e2"}) {
        auto& e = d.emojis.emplace_back();
        e.set_id(id);
        e.set_server_id("s1");
        e.set_name(id);
      }
      // One role override and one user override, so the two deleteChannelPermission cases each
      // have an entry of their own target type. Their allow and deny bits are left unset.
      for (const auto& [target, type] :
           {std::pair{"r1", ::marlune::ROLE_TARGET}, std::pair{"u2", ::marlune::USER_TARGET}}) {
        auto& o = d.overrides.emplace_back();
        o.set_channel_id("ch1");
        o.set_target_id(target);
        o.set_target_type(type);
      }
    });
  }
};

// Makes one createChannel case in which the type text is also the case name, so the empty type
// runs under an empty trace name. The text is kept as a bare pointer by both the name and the
// lambda, so pass a string literal or something that outlives the case.
RequestCase createChannelCase(const char* type, ::marlune::ChannelType sent) {
  return {type, channels("CreateChannel"),
          [type](GrpcClient& c) -> QCoro::Task<> {
            // The coroutine reads type from the lambda object, not from a copy of its own. That
            // works because the lambda sits in the case's std::function, and the case list
            // outlives the await.
            auto call = c.createChannel("new", type, "s1");
            co_await call;
          },
          msg<::marlune::CreateChannelRequest>([sent](auto& r) {
            r.set_name("new");
            r.set_type(sent);
            r.set_server_id("s1");
          })};
}

// Builds the table shared by the request test and the refresh test. Each entry pairs a client call
// with the exact message it must produce. Field presence is compared as well, so a setter given a
// zero value is part of the expectation and must not be dropped as redundant.
std::vector<RequestCase> channelRequestCases() {
  using namespace ::marlune;
  using models::PermissionTargetType;
  std::vector<RequestCase> cases = {
      {"listChannels, direct messages", channels("ListChannels"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Without an argument the client must leave server_id out altogether, hence the empty
         // expected message. This is how a request for direct messages differs from one for a
         // server's channels.
         auto call = c.listChannels();
         co_await call;
       },
       msg<ListChannelsRequest>([](auto&) {})},
      {"listChannels, one server", channels("ListChannels"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.listChannels("s1");
         co_await call;
       },
       msg<ListChannelsRequest>([](auto& r) { r.set_server_id("s1"); })},
      {"updateChannel, user limit alone", channels("UpdateChannel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Only userLimit is given, so the request may carry nothing but the channel id and that
         // limit. Sending the other options with default values would overwrite settings the
         // caller did not mean to touch.
         auto call = c.updateChannel("ch1", {.userLimit = 10});
         co_await call;
       },
       msg<UpdateChannelRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_user_limit(10);
       })},
      {"updateChannel, unknown voice quality", channels("UpdateChannel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // A quality number the client does not know is still sent, but as NORMAL: 9 becomes
         // VOICE_QUALITY_NORMAL instead of being dropped or passed through as 9.
         auto call = c.updateChannel("ch1", {.voiceQuality = 9});
         co_await call;
       },
       msg<UpdateChannelRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_voice_quality(VOICE_QUALITY_NORMAL);
       })},
      {"updateChannel, every field at its zero value", channels("UpdateChannel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Here every option is present and holds its zero value, and each must reach the request.
         // A client that tested for a non-zero or non-empty value instead of for presence would
         // fail this case, and a user could then never clear a name or switch nsfw off.
         auto call = c.updateChannel("ch1", {.name = QString(""),
                                             .nsfw = false,
                                             .slowModeSeconds = 0,
                                             .userLimit = 0,
                                             .videoQuality = QString(""),
                                             .voiceQuality = 0});
         co_await call;
       },
       msg<UpdateChannelRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_name("");
         r.set_slow_mode_seconds(0);
         r.set_voice_quality(VOICE_QUALITY_NORMAL);
         r.set_video_quality("");
         r.set_user_limit(0);
         r.set_nsfw(false);
       })},
      {"updateChannel, several fields", channels("UpdateChannel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Quality 3 maps to MAXIMUM. Together with 0 for NORMAL above and 2 for HIGH in the reply
         // test, this pins the numbers the client uses for these levels.
         auto call = c.updateChannel(
             "ch1", {.name = QString("lobby"), .slowModeSeconds = 30, .voiceQuality = 3});
         co_await call;
       },
       msg<UpdateChannelRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_name("lobby");
         r.set_slow_mode_seconds(30);
         r.set_voice_quality(VOICE_QUALITY_MAXIMUM);
       })},
      {"deleteChannel", channels("DeleteChannel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.deleteChannel("ch2");
         co_await call;
       },
       msg<DeleteChannelRequest>([](auto& r) { r.set_channel_id("ch2"); })},
      {"leaveChannel", channels("LeaveChannel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.leaveChannel("dm1");
         co_await call;
       },
       msg<LeaveChannelRequest>([](auto& r) { r.set_channel_id("dm1"); })},
      {"createDmChannel", channels("CreateDMChannel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.createDmChannel("u3");
         co_await call;
       },
       msg<CreateDMChannelRequest>([](auto& r) { r.set_user_id("u3"); })},
      {"listCategories", categories("ListCategories"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.listCategories("s1");
         co_await call;
       },
       msg<ListCategoriesRequest>([](auto& r) { r.set_server_id("s1"); })},
      {"createCategory", categories("CreateCategory"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.createCategory("s1", "Voice rooms");
         co_await call;
       },
       msg<CreateCategoryRequest>([](auto& r) {
         r.set_server_id("s1");
         r.set_name("Voice rooms");
       })},
      {"updateCategory", categories("UpdateCategory"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Position 0 is a real position, the first one, so it has to be sent like any other.
         auto call = c.updateCategory("cat1", "Renamed", 0);
         co_await call;
       },
       msg<UpdateCategoryRequest>([](auto& r) {
         r.set_category_id("cat1");
         r.set_name("Renamed");
         r.set_position(0);
       })},
      {"deleteCategory", categories("DeleteCategory"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.deleteCategory("cat2");
         co_await call;
       },
       msg<DeleteCategoryRequest>([](auto& r) { r.set_category_id("cat2"); })},
      {"reorderChannels", categories("ReorderChannels"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // Lists are built before the co_await: g++ 12 rejects braced lists in coroutines.
         QList<ChannelOrderRecord> entries;
         entries.append(ChannelOrderRecord{QString("cat2"), QString("ch1"), 0});
         // std::nullopt means that ch2 belongs to no category. The expected second entry therefore
         // has no category_id at all, while the first one moves ch1 into cat2.
         entries.append(ChannelOrderRecord{std::nullopt, QString("ch2"), 1});
         auto call = c.reorderChannels("s1", entries);
         co_await call;
       },
       msg<ReorderChannelsRequest>([](auto& r) {
         r.set_server_id("s1");
         auto* first = r.add_entries();
         first->set_channel_id("ch1");
         first->set_category_id("cat2");
         first->set_position(0);
         auto* second = r.add_entries();
         second->set_channel_id("ch2");
         second->set_position(1);
       })},
      {"reorderCategories", categories("ReorderCategories"),
       [](GrpcClient& c) -> QCoro::Task<> {
         QList<CategoryOrderRecord> entries;
         entries.append(CategoryOrderRecord{QString("cat2"), 0});
         entries.append(CategoryOrderRecord{QString("cat1"), 1});
         auto call = c.reorderCategories("s1", entries);
         co_await call;
       },
       msg<ReorderCategoriesRequest>([](auto& r) {
         r.set_server_id("s1");
         auto* first = r.add_entries();
         first->set_category_id("cat2");
         first->set_position(0);
         auto* second = r.add_entries();
         second->set_category_id("cat1");
         second->set_position(1);
       })},
      {"listEmojis", emoji("ListEmojis"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.listEmojis("s1");
         co_await call;
       },
       msg<ListEmojisRequest>([](auto& r) { r.set_server_id("s1"); })},
      {"getEmojis, in the given order", emoji("GetEmojis"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The ids are given in the reverse of the order in which prepare() stores them. Repeated
         // fields are compared element by element, so a client that sorted them would fail.
         auto call = c.getEmojis(QStringList() << "e2"
                                               << "e1");
         co_await call;
       },
       msg<GetEmojisRequest>([](auto& r) {
         r.add_emoji_ids("e2");
         r.add_emoji_ids("e1");
       })},
      {"getEmojis, no ids", emoji("GetEmojis"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // An empty id list still has to make the call: expectRequests wants exactly one recorded
         // request, so returning early in the client would fail here.
         auto call = c.getEmojis(QStringList());
         co_await call;
       },
       msg<GetEmojisRequest>([](auto&) {})},
      {"uploadEmoji", emoji("UploadEmoji"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The explicit length keeps the trailing zero byte: 0x89, P, N, G and 0 make 5 bytes,
         // whereas measuring the text as a C string would stop at 4. The expected image data is
         // built with the same length for the same reason.
         auto call = c.uploadEmoji("s1", "party", QByteArray("\x89PNG\0", 5), "image/png");
         co_await call;
       },
       msg<UploadEmojiRequest>([](auto& r) {
         r.set_server_id("s1");
         r.set_name("party");
         r.set_image_data(std::string("\x89PNG\0", 5));
         r.set_content_type("image/png");
       })},
      {"deleteEmoji", emoji("DeleteEmoji"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.deleteEmoji("s1", "e1");
         co_await call;
       },
       msg<DeleteEmojiRequest>([](auto& r) {
         r.set_server_id("s1");
         r.set_emoji_id("e1");
       })},
      {"listForumPosts, recent activity", channels("ListForumPosts"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.listForumPosts("f1", false);
         co_await call;
       },
       msg<ListForumPostsRequest>([](auto& r) {
         r.set_channel_id("f1");
         // The call passes neither a page size nor a starting point, so the limit of 50 and the
         // starting value 0 come from the client. Changing either default there means changing
         // both listForumPosts cases.
         r.set_limit(50);
         r.set_before_activity_at(0);
         r.set_sort(FORUM_SORT_RECENT_ACTIVITY);
       })},
      {"listForumPosts, creation", channels("ListForumPosts"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The boolean picks the sort order: true asks for creation order, false in the case above
         // for recent activity. Nothing else in the request changes.
         auto call = c.listForumPosts("f1", true);
         co_await call;
       },
       msg<ListForumPostsRequest>([](auto& r) {
         r.set_channel_id("f1");
         r.set_limit(50);
         r.set_before_activity_at(0);
         r.set_sort(FORUM_SORT_CREATION);
       })},
      {"createForumPost", channels("CreateForumPost"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The tags are deliberately out of alphabetical order, because the request must keep them
         // in the order the caller gave.
         auto call = c.createForumPost("f1", "Title", "Body",
                                       QStringList() << "tag2"
                                                     << "tag1");
         co_await call;
       },
       msg<CreateForumPostRequest>([](auto& r) {
         r.set_channel_id("f1");
         r.set_title("Title");
         r.set_content("Body");
         r.add_tag_ids("tag2");
         r.add_tag_ids("tag1");
       })},
      {"listForumTags", channels("ListForumTags"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.listForumTags("f1");
         co_await call;
       },
       msg<ListForumTagsRequest>([](auto& r) { r.set_channel_id("f1"); })},
      {"createForumTag", channels("CreateForumTag"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.createForumTag("f1", "bug");
         co_await call;
       },
       msg<CreateForumTagRequest>([](auto& r) {
         r.set_channel_id("f1");
         r.set_name("bug");
       })},
      {"getChannelPermissions", permissions("GetChannelPermissions"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.getChannelPermissions("ch1");
         co_await call;
       },
       msg<GetChannelPermissionsRequest>([](auto& r) { r.set_channel_id("ch1"); })},
      {"setChannelPermission, role", permissions("SetChannelPermission"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.setChannelPermission("ch1", "r1", PermissionTargetType::role, 3, 0);
         co_await call;
       },
       msg<SetChannelPermissionRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_target_type(ROLE_TARGET);
         r.set_target_id("r1");
         r.set_allow_bits(3);
         r.set_deny_bits(0);
       })},
      {"setChannelPermission, user with bit 63", permissions("SetChannelPermission"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The cast gives -9223372036854775800, which is 2^63 + 8 read as a signed number. The
         // request must carry the unsigned value with the same bits, so a range check or clamp on
         // negative masks would break this case.
         auto call = c.setChannelPermission("ch1", "u2", PermissionTargetType::user, 0,
                                            static_cast<qint64>(kBit63 | 8));
         co_await call;
       },
       msg<SetChannelPermissionRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_target_type(USER_TARGET);
         r.set_target_id("u2");
         r.set_allow_bits(0);
         r.set_deny_bits(kBit63 | 8);
       })},
      {"deleteChannelPermission, role", permissions("DeleteChannelPermission"),
       [](GrpcClient& c) -> QCoro::Task<> {
         // The target type goes along with the id even for a deletion, so a role and a user are
         // told apart by the type and not by the form of the id.
         auto call = c.deleteChannelPermission("ch1", "r1", PermissionTargetType::role);
         co_await call;
       },
       msg<DeleteChannelPermissionRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_target_type(ROLE_TARGET);
         r.set_target_id("r1");
       })},
      {"deleteChannelPermission, user", permissions("DeleteChannelPermission"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.deleteChannelPermission("ch1", "u2", PermissionTargetType::user);
         co_await call;
       },
       msg<DeleteChannelPermissionRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_target_type(USER_TARGET);
         r.set_target_id("u2");
       })},
      {"getNotificationPreferences", notifications("GetNotificationPreferences"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.getNotificationPreferences();
         co_await call;
       },
       msg<Empty>([](auto&) {})},
      {"setChannelNotificationLevel, inherit", notifications("SetChannelNotificationLevel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.setChannelNotificationLevel("ch1", NOTIFICATION_LEVEL_INHERIT);
         co_await call;
       },
       msg<SetChannelNotificationLevelRequest>([](auto& r) {
         r.set_channel_id("ch1");
         r.set_level(NOTIFICATION_LEVEL_INHERIT);
       })},
      {"setServerNotificationLevel", notifications("SetServerNotificationLevel"),
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.setServerNotificationLevel("s1", NOTIFICATION_LEVEL_MENTIONS_ONLY);
         co_await call;
       },
       msg<SetServerNotificationLevelRequest>([](auto& r) {
         r.set_server_id("s1");
         r.set_level(NOTIFICATION_LEVEL_MENTIONS_ONLY);
       })},
  };
  // The type names are matched exactly; everything else, "dm" included, makes a text channel.
  for (const auto& [type, sent] :
       std::vector<std::pair<const char*, ChannelType>>{{"text", CHANNEL_TYPE_TEXT},
                                                        {"voice", CHANNEL_TYPE_VOICE},
                                                        {"stage", CHANNEL_TYPE_STAGE},
                                                        {"forum", CHANNEL_TYPE_FORUM},
                                                        {"Voice", CHANNEL_TYPE_TEXT},
                                                        {"dm", CHANNEL_TYPE_TEXT},
                                                        {"", CHANNEL_TYPE_TEXT}}) {
    // Appended after the fixed entries, so these channel types also go through the refresh and
    // retry check.
    cases.push_back(createChannelCase(type, sent));
  }
  return cases;
}

// Uses the session that is already signed in. The order of the table does not matter, since the
// store is refilled before each case.
TEST_F(ChannelOperations, EachOperationSendsItsRequest) {
  expectRequests(channelRequestCases());
}

// Runs the same table with the access token revoked before each case. The retry has to succeed, so
// a new entry in the table must be a call that the prepared store accepts.
TEST_F(ChannelOperations, EachOperationRefreshesOnceAndRetriesOnUnauthenticated) {
  expectRefreshAndRetry(channelRequestCases());
}

// Checks reply conversion with a canned list instead of the store: one channel has its optional
// parts filled in, the other has little more than an id, so both the mapping and the defaults are
// covered.
TEST_F(ChannelOperations, ListedChannelsKeepTheirLastMessageTimeAndDefaults) {
  ::marlune::ChannelList list;
  auto* full = list.add_channels();
  full->set_id("ch1");
  full->set_name("general");
  full->set_type(::marlune::CHANNEL_TYPE_FORUM);
  full->add_members("me");
  full->add_members("u2");
  full->set_server_id("s1");
  full->set_category_id("cat1");
  full->set_position(3);
  full->set_slow_mode_seconds(10);
  full->set_voice_quality(::marlune::VOICE_QUALITY_HIGH);
  full->set_video_quality("720p");
  full->set_user_limit(25);
  full->set_nsfw(true);
  full->mutable_last_message_at()->set_seconds(1'700'000'000);
  // The nanoseconds are cut down to whole milliseconds, not rounded: 999,999,999 ns gives 999 ms,
  // hence the expected 1,700,000,000,999. Rounding would move the time on to the next full second.
  full->mutable_last_message_at()->set_nanos(999'999'999);
  ::marlune::Channel bare;
  bare.set_id("ch2");
  *list.add_channels() = withVarint(withVarint(bare, 5, 77), 11, 9);  // unknown type and quality
  state().setReply(channels("ListChannels"), list);

  const auto listed = await(client->listChannels("s1"));
  // The size is asserted, not just expected, because the indexing below would be out of range on a
  // shorter list.
  ASSERT_EQ(listed.size(), 2);
  const models::ChannelInfo& c = listed[0];
  EXPECT_EQ(c.id, "ch1");
  EXPECT_EQ(c.type, "forum");
  EXPECT_EQ(c.members, QStringList({"me", "u2"}));
  EXPECT_EQ(c.serverId, "s1");
  EXPECT_EQ(c.categoryId, "cat1");
  EXPECT_EQ(c.position, 3);
  EXPECT_EQ(c.slowModeSeconds, 10);
  EXPECT_EQ(c.voiceQuality, 2);
  EXPECT_EQ(c.videoQuality, "720p");
  EXPECT_EQ(c.userLimit, 25);
  EXPECT_TRUE(c.nsfw);
  EXPECT_EQ(c.lastMessageAt, 1'700'000'000'999);

  // Values the client does not know must not make the call fail: type 77 reads as "text" and
  // quality 9 as 0. Missing fields convert in two ways: the name becomes an empty string, while
  // the server, the category and the last message time become empty optionals.
  const models::ChannelInfo& d = listed[1];
  EXPECT_EQ(d.type, "text");
  EXPECT_EQ(d.name, "");
  EXPECT_TRUE(d.members.isEmpty());
  EXPECT_FALSE(d.serverId.has_value());
  EXPECT_FALSE(d.categoryId.has_value());
  EXPECT_EQ(d.voiceQuality, 0);
  EXPECT_FALSE(d.lastMessageAt.has_value());
}

// One reply is given to three methods to show that the conversion depends on the method called.
// Creating and updating keep the server fields but leave out the last message time; opening a
// direct channel keeps only the id, name and members.
TEST_F(ChannelOperations, CreatedUpdatedAndDirectChannelsConvertTheirOwnWay) {
  ::marlune::Channel reply;
  reply.set_id("ch9");
  reply.set_name("lobby");
  // The reply says voice on purpose. The "dm" type expected further down can then only come from
  // createDmChannel itself.
  reply.set_type(::marlune::CHANNEL_TYPE_VOICE);
  reply.add_members("u2");
  reply.set_server_id("s1");
  reply.set_category_id("cat1");
  reply.set_position(4);
  reply.set_user_limit(5);
  reply.set_nsfw(true);
  reply.set_video_quality("auto");
  reply.mutable_last_message_at()->set_seconds(1'700'000'000);
  for (const char* method : {"CreateChannel", "UpdateChannel", "CreateDMChannel"}) {
    state().setReply(channels(method), reply);
  }

  // Both calls finish before the loop body first runs, and the two results must pass the same
  // checks. The reply does carry a last message time, so its absence here shows that the
  // conversion leaves it out.
  for (const auto& made : {await(client->createChannel("lobby", "voice", "s1")),
                           await(client->updateChannel("ch9", {.userLimit = 5}))}) {
    EXPECT_EQ(made.type, "voice");
    EXPECT_EQ(made.serverId, "s1");
    EXPECT_EQ(made.categoryId, "cat1");
    EXPECT_EQ(made.userLimit, 5);
    EXPECT_FALSE(made.lastMessageAt.has_value());
  }

  const models::ChannelInfo dm = await(client->createDmChannel("u2"));
  EXPECT_EQ(dm.id, "ch9");
  EXPECT_EQ(dm.name, "lobby");
  EXPECT_EQ(dm.type, "dm");
  EXPECT_EQ(dm.members, QStringList({"u2"}));
  EXPECT_FALSE(dm.serverId.has_value());
  EXPECT_FALSE(dm.categoryId.has_value());
  EXPECT_FALSE(dm.lastMessageAt.has_value());
  // The reply holds position 4, user limit 5, video quality "auto" and nsfw true. The defaults
  // expected here prove that these values are ignored for a direct channel, not merely missing.
  EXPECT_EQ(dm.position, 0);
  EXPECT_EQ(dm.userLimit, 0);
  EXPECT_EQ(dm.videoQuality, "");
  EXPECT_FALSE(dm.nsfw);
}

// Runs without canned replies, so each step sees what the earlier ones left in the store. The
// order of the calls matters: the list sizes and positions below depend on the creation and the
// moves before them.
TEST_F(ChannelOperations, ChannelsAndCategoriesFollowTheServersStore) {
  prepare();
  const models::ChannelInfo created = await(client->createChannel("news", "forum", "s1"));
  EXPECT_EQ(created.type, "forum");
  EXPECT_FALSE(created.categoryId.has_value());

  // The empty category takes ch1 out of cat1, where prepare() had put it, and the position is the
  // one passed in, 5, not the entry's index in the list.
  await(client->reorderChannels("s1", {ChannelOrderRecord{std::nullopt, QString("ch1"), 5}}));
  const auto listed = await(client->listChannels("s1"));
  // The three are ch1, ch2 and the forum created above. ch1 is expected first although its
  // position is now 5 and ch2 was prepared without one, so do not read this list as sorted by
  // position.
  ASSERT_EQ(listed.size(), 3);
  EXPECT_EQ(listed[0].id, "ch1");
  EXPECT_FALSE(listed[0].categoryId.has_value());
  EXPECT_EQ(listed[0].position, 5);

  const auto direct = await(client->listChannels());
  ASSERT_EQ(direct.size(), 1);
  EXPECT_EQ(direct[0].type, "dm");

  const models::CategoryInfo renamed = await(client->updateCategory("cat1", "Talk", 7));
  EXPECT_EQ(renamed.name, "Talk");
  EXPECT_EQ(renamed.position, 7);
  EXPECT_EQ(renamed.serverId, "s1");
  const auto ordered = await(client->listCategories("s1"));
  ASSERT_EQ(ordered.size(), 2);
  // Unlike the channels, the categories are expected in position order: cat1 has just moved to 7
  // and so comes after cat2, which was stored second.
  EXPECT_EQ(ordered[0].id, "cat2");
  EXPECT_EQ(ordered[1].id, "cat1");
}

TEST_F(ChannelOperations, EmojiForumAndOverrideRepliesConvert) {
  ::marlune::EmojiList emojis;
  auto* thumb = emojis.add_emojis();
  thumb->set_id("e1");
  thumb->set_image_url("https://cdn.test/e1.png");
  thumb->set_thumbnail_url("https://cdn.test/e1-small.png");
  thumb->set_is_animated(true);
  auto* plain = emojis.add_emojis();
  plain->set_id("e2");
  plain->set_image_url("https://cdn.test/e2.png");
  state().setReply(emoji("ListEmojis"), emojis);
  const auto listed = await(client->listEmojis("s1"));
  ASSERT_EQ(listed.size(), 2);
  // inlineUrl() prefers the thumbnail and falls back to the full image, as e2 shows, which has no
  // thumbnail URL.
  EXPECT_EQ(listed[0].inlineUrl(), "https://cdn.test/e1-small.png");
  EXPECT_TRUE(listed[0].isAnimated);
  EXPECT_EQ(listed[1].inlineUrl(), "https://cdn.test/e2.png");
  EXPECT_FALSE(listed[1].isAnimated);

  ::marlune::ForumPostList posts;
  auto* post = posts.add_posts();
  post->set_id("p1");
  post->set_author_id("u2");
  post->set_title("Why");
  post->add_tag_ids("t2");
  post->add_tag_ids("t1");
  post->set_root_message_id("m1");
  post->mutable_created_at()->set_seconds(1'700'000'000);
  post->mutable_created_at()->set_nanos(500'000'000);
  post->set_reply_count(12);
  state().setReply(channels("ListForumPosts"), posts);
  const auto forum = await(client->listForumPosts("f1", true));
  ASSERT_EQ(forum.size(), 1);
  // Forum times keep whole seconds only, so the half second in the reply is lost. This differs
  // from a channel's last message time, which keeps its milliseconds.
  EXPECT_EQ(forum[0].createdAt, 1'700'000'000'000);
  // A missing activity time becomes 0 here and not an empty optional, so callers have to treat 0
  // as "not given".
  EXPECT_EQ(forum[0].lastActivityAt, 0);
  EXPECT_EQ(forum[0].tagIds, QStringList({"t2", "t1"}));
  EXPECT_EQ(forum[0].replyCount, 12);

  ::marlune::ChannelPermissionList overrides;
  auto* o = overrides.add_overrides();
  o->set_target_id("r1");
  o->set_allow_bits(3);
  o->set_deny_bits(kBit63 | 1);
  *overrides.add_overrides() = withVarint(::marlune::ChannelPermissionOverride(), 3, 7);
  state().setReply(permissions("GetChannelPermissions"), overrides);
  const auto mapped = await(client->getChannelPermissions("ch1"));
  ASSERT_EQ(mapped.size(), 2);
  EXPECT_EQ(mapped[0].targetId, "r1");
  EXPECT_EQ(mapped[0].allowBits, 3);
  // With bit 63 set the signed value is below zero, yet casting it back gives the original mask.
  // Test single bits of such a mask and do not compare its size.
  EXPECT_LT(mapped[0].denyBits, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(mapped[0].denyBits), kBit63 | 1);
  // The second override has no id and no bits, only a raw value of 7 in field 3. It must still
  // arrive as an entry of its own with defaults, so that one odd override does not shorten or fail
  // the whole list.
  EXPECT_EQ(mapped[1].targetId, "");
  EXPECT_EQ(mapped[1].denyBits, 0);
}

// Creates things through the client and reads them back from the store, which shows that the reply
// to a creation and a later read agree, for example on the tag's id.
TEST_F(ChannelOperations, MadeThingsComeBackAsTheServerStoredThem) {
  prepare();
  const auto post = await(client->createForumPost("f1", "Title", "Body", {"t1"}));
  EXPECT_TRUE(post.id.startsWith("post-"));
  EXPECT_EQ(post.authorId, "me");
  EXPECT_EQ(post.tagIds, QStringList({"t1"}));
  // The remainder is 0 because forum times are converted from whole seconds. The exact time
  // depends on when the test runs, so only its form and sign are checked.
  EXPECT_EQ(post.createdAt % 1000, 0);
  EXPECT_GT(post.createdAt, 0);

  const auto tag = await(client->createForumTag("f1", "bug"));
  EXPECT_EQ(tag.name, "bug");
  const auto tags = await(client->listForumTags("f1"));
  ASSERT_EQ(tags.size(), 1);
  EXPECT_EQ(tags[0].id, tag.id);

  const auto uploaded = await(client->uploadEmoji("s1", "party", QByteArray("gif"), "image/gif"));
  EXPECT_EQ(uploaded.name, "party");
  EXPECT_TRUE(uploaded.isAnimated);
  EXPECT_EQ(uploaded.inlineUrl(), uploaded.imageUrl);
  // An id the server does not know is left out of the result without an error or a gap. Three ids
  // therefore give two emojis, in the order asked for, and callers must match them by id and not
  // by index.
  const auto resolved = await(client->getEmojis({uploaded.id, "e1", "unknown"}));
  ASSERT_EQ(resolved.size(), 2);
  EXPECT_EQ(resolved[0].id, uploaded.id);
  EXPECT_EQ(resolved[1].id, "e1");

  // -1 has all 64 bits set, the extreme case for the signed to unsigned conversion and back, while
  // 1024 sets bit 10 alone.
  const auto set = await(
      client->setChannelPermission("ch1", "r1", models::PermissionTargetType::role, 1024, -1));
  EXPECT_EQ(set.targetId, "r1");
  EXPECT_EQ(set.allowBits, 1024);
  EXPECT_EQ(set.denyBits, -1);

  await(client->setChannelNotificationLevel("ch1", ::marlune::NOTIFICATION_LEVEL_NONE));
  await(client->setServerNotificationLevel("s1", ::marlune::NOTIFICATION_LEVEL_ALL));
  const ::marlune::NotificationPreferences prefs = await(client->getNotificationPreferences());
  // Exactly one entry of each kind is expected, so no other notification level may be set earlier
  // in this test.
  ASSERT_EQ(prefs.channel_levels_size(), 1);
  EXPECT_EQ(prefs.channel_levels(0).channel_id(), "ch1");
  EXPECT_EQ(prefs.channel_levels(0).level(), ::marlune::NOTIFICATION_LEVEL_NONE);
  ASSERT_EQ(prefs.server_levels_size(), 1);
  EXPECT_EQ(prefs.server_levels(0).level(), ::marlune::NOTIFICATION_LEVEL_ALL);
}

TEST_F(ChannelOperations, NotificationPreferencesArriveUnchanged) {
  ::marlune::NotificationPreferences prefs;
  auto* server = prefs.add_server_levels();
  server->set_server_id("s1");
  server->set_level(::marlune::NOTIFICATION_LEVEL_MENTIONS_ONLY);
  auto* channel = prefs.add_channel_levels();
  channel->set_channel_id("ch1");
  channel->set_level(::marlune::NOTIFICATION_LEVEL_INHERIT);
  state().setReply(notifications("GetNotificationPreferences"), prefs);
  const ::marlune::NotificationPreferences got = await(client->getNotificationPreferences());
  // The client hands over the protobuf message itself and not a converted model, so the whole
  // message is compared at once and a field added later is covered without a change here.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, prefs));
}

// Turns an event into one line of text so that a stream case can state its expected result as a
// literal. The channel and category parts appear only when the event has them, which makes their
// absence visible too: a deletion by id reads "deleted id=ch1".
std::string describe(const models::ChannelEvent& e) {
  // Indexed by the numeric value of the event type, so the order must match that enum. A new type
  // needs its name at the same position; with eight names, 7 is the highest index that may be
  // used.
  static const char* names[] = {"created",         "deleted",         "renamed",
                                "categoryCreated", "categoryUpdated", "categoryDeleted",
                                "channelMoved",    "updated"};
  std::string out = names[static_cast<int>(e.type)];
  out += " id=" + e.channelId.toStdString();
  if (e.channel) {
    // The time is printed only as present or absent. That is enough to show that channels arriving
    // in events lose their last message time, even when the server sends one.
    out += " channel=" + e.channel->id.toStdString() + "/" + e.channel->type.toStdString() +
           (e.channel->lastMessageAt ? "/with-time" : "/no-time");
  }
  if (e.category) {
    out += " category=" + e.category->id.toStdString() + "/" + std::to_string(e.category->position);
  }
  return out;
}

// Wraps one channel event as a stream case. The event is serialised at once, so the caller's
// object may go away afterwards, but the name is kept as a pointer and should be a literal.
StreamCase channelEventCase(const char* name, const ::marlune::ChannelEvent& item,
                            const char* converted) {
  return {name,
          channels("StreamChannelEvents"),
          [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
            // The listener holds its own share of the probe, so a late event cannot write to a
            // destroyed one. The returned handle is kept by expectStreams until the case ends.
            return c.streamChannelEvents(
                [p](const models::ChannelEvent& e) { p->items.push_back(describe(e)); },
                doneInto(p));
          },
          msg<::marlune::StreamChannelEventsRequest>([](auto&) {}),
          item.SerializeAsString(),
          converted};
}

// Collects the channel, emoji and forum streams in one table. Each entry holds a single wire item
// and the text its listener must produce from it.
std::vector<StreamCase> channelStreamCases() {
  using namespace ::marlune;
  std::vector<StreamCase> cases;
  {
    ChannelEvent deleted;
    deleted.set_event_type(CHANNEL_EVENT_TYPE_DELETED);
    deleted.set_channel_id("ch1");
    cases.push_back(channelEventCase("deleted by id", deleted, "deleted id=ch1"));
  }
  {
    // An unspecified type is read as "created", and the unset channel id leaves nothing after
    // "id=". The item has a last message time of 5 seconds, yet the expected text says no-time.
    ChannelEvent unspecified;
    unspecified.set_event_type(CHANNEL_EVENT_TYPE_UNSPECIFIED);
    unspecified.mutable_channel()->set_id("ch2");
    unspecified.mutable_channel()->set_type(CHANNEL_TYPE_STAGE);
    unspecified.mutable_channel()->mutable_last_message_at()->set_seconds(5);
    cases.push_back(channelEventCase("type 0 with a channel", unspecified,
                                     "created id= channel=ch2/stage/no-time"));
  }
  // Type 99 in field 1 is unknown and falls back to "created" as well. The event is still
  // delivered, so one from a newer server would look like a creation without a channel.
  cases.push_back(
      channelEventCase("unknown type", withVarint(ChannelEvent(), 1, 99), "created id="));
  {
    ChannelEvent category;
    category.set_event_type(CHANNEL_EVENT_TYPE_CATEGORY_UPDATED);
    category.mutable_category()->set_id("cat1");
    category.mutable_category()->set_position(2);
    cases.push_back(channelEventCase("category", category, "categoryUpdated id= category=cat1/2"));
  }
  {
    // The id appears twice because the event and the channel inside it each carry one. The
    // channel's type is unset and therefore reads as "text".
    ChannelEvent moved;
    moved.set_event_type(CHANNEL_EVENT_TYPE_CHANNEL_MOVED);
    moved.set_channel_id("ch1");
    moved.mutable_channel()->set_id("ch1");
    cases.push_back(
        channelEventCase("moved", moved, "channelMoved id=ch1 channel=ch1/text/no-time"));
  }
  // Builds a case for the emoji stream of server s1. The text shows both the optional emoji and
  // the deleted flag, since a removal arrives with no emoji at all.
  const auto emojiCase = [](const char* name, const EmojiEvent& item, const char* converted) {
    return StreamCase{name,
                      emoji("StreamEmojiEvents"),
                      [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                        return c.streamEmojiEvents(
                            "s1",
                            [p](const models::EmojiEventInfo& e) {
                              p->items.push_back((e.emoji ? e.emoji->id.toStdString() : "none") +
                                                 (e.deleted ? " deleted" : " kept"));
                            },
                            doneInto(p));
                      },
                      msg<StreamEmojiEventsRequest>([](auto& r) { r.set_server_id("s1"); }),
                      item.SerializeAsString(),
                      converted};
  };
  {
    EmojiEvent removed;
    removed.set_server_id("s1");
    removed.set_deleted(true);
    cases.push_back(emojiCase("emoji removed", removed, "none deleted"));
    EmojiEvent added;
    added.mutable_emoji()->set_id("e3");
    cases.push_back(emojiCase("emoji added", added, "e3 kept"));
  }
  // Builds a case for the posts of forum f1. The activity time is part of the text, so the case
  // checks the time conversion along with the id.
  const auto forumCase = [](const char* name, const ForumPostEvent& item, const char* converted) {
    return StreamCase{name,
                      channels("StreamForumPosts"),
                      [](GrpcClient& c, std::shared_ptr<Probe> p) -> std::shared_ptr<void> {
                        return c.streamForumPosts(
                            "f1",
                            [p](const models::ForumPostEvent& e) {
                              p->items.push_back(e.post ? e.post->id.toStdString() + " " +
                                                              std::to_string(e.post->lastActivityAt)
                                                        : "no post");
                            },
                            doneInto(p));
                      },
                      msg<StreamForumPostsRequest>([](auto& r) { r.set_channel_id("f1"); }),
                      item.SerializeAsString(),
                      converted};
  };
  {
    ForumPostEvent activity;
    activity.set_event_type(FORUM_POST_EVENT_TYPE_ACTIVITY);
    activity.mutable_post()->set_id("p1");
    activity.mutable_post()->mutable_last_activity_at()->set_seconds(1'700'000'001);
    // The 999 milliseconds must disappear: 1,700,000,001 s becomes 1700000001000, the same cut to
    // whole seconds as for posts in a list.
    activity.mutable_post()->mutable_last_activity_at()->set_nanos(999'000'000);
    cases.push_back(forumCase("forum activity", activity, "p1 1700000001000"));
    // An event without a post must still reach the listener, so listeners have to check for the
    // post before using it.
    cases.push_back(forumCase("forum event without a post", ForumPostEvent(), "no post"));
  }
  return cases;
}

// expectStreams pushes each item twice and expects the same text both times, so the conversion
// must not depend on earlier events.
TEST_F(ChannelOperations, EachStreamSendsItsRequestConvertsItsItemsAndEnds) {
  expectStreams(channelStreamCases());
}

// Streams differ from the unary calls in the table: a rejected token ends the stream with the
// error, with no refresh and no second attempt. Whoever opens a stream has to renew the session
// and open it again.
TEST_F(ChannelOperations, AStreamOpenedWithAnExpiredTokenFailsWithoutARefresh) {
  expireSession();
  auto probe = std::make_shared<Probe>();
  // The item listener is left empty because only the end of the stream matters here. The handle
  // stays in a local so that the stream is not released while the test waits for that end.
  auto events = client->streamChannelEvents({}, doneInto(probe));
  ASSERT_TRUE(testing::spinUntil([&] { return probe->dones == 1; }));
  ASSERT_TRUE(probe->error.has_value());
  // 16 is the gRPC status code UNAUTHENTICATED.
  EXPECT_EQ(probe->error->code(), 16);
  EXPECT_EQ(state().callCount("/marlune.AuthService/RefreshToken"), 0);
}

}  // namespace
}  // namespace marlune::api
