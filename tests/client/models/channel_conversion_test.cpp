/*
 * Checks the conversion of channels, channel events, custom emoji, forum posts and permission
 * overrides between wire messages and the client's types. Most tests build a message, convert it
 * and compare; some go the other way, from a client value to its wire enum. Much of it is about
 * what is absent: which fields stay unset, which become zero and which fallback an unknown number
 * gets. Listed channels, channels in events and direct-message channels go through different
 * converters and keep different fields of the same message.
 */
#include "core/models/channels/channel_conversion.h"

#include "models_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlune::models {
namespace {

TEST(ChannelConversion, WireTypeToName) {
  // 0 and the unknown 17 both become "text", so a channel type this client doesn't know is still
  // shown as a text channel.
  const std::pair<int, const char*> cases[] = {{0, "text"},  {1, "text"},  {2, "voice"}, {3, "dm"},
                                               {4, "stage"}, {5, "forum"}, {17, "text"}};
  for (const auto& [wire, name] : cases) {
    SCOPED_TRACE(wire);
    const auto decoded = test::withVarint(::marlune::Channel(), 5, wire);
    EXPECT_EQ(convertChannel(decoded).type, name);
  }
}

TEST(ChannelConversion, NameToWireTypeIsExact) {
  // The names don't make a round trip: wire type 3 reads as "dm", but "dm" is sent as text. The
  // match is case-sensitive, so "Voice" also ends up as text.
  const std::pair<const char*, ::marlune::ChannelType> cases[] = {
      {"text", ::marlune::CHANNEL_TYPE_TEXT},   {"voice", ::marlune::CHANNEL_TYPE_VOICE},
      {"Voice", ::marlune::CHANNEL_TYPE_TEXT},  {"stage", ::marlune::CHANNEL_TYPE_STAGE},
      {"forum", ::marlune::CHANNEL_TYPE_FORUM}, {"dm", ::marlune::CHANNEL_TYPE_TEXT},
      {"", ::marlune::CHANNEL_TYPE_TEXT}};
  for (const auto& [name, wire] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(channelTypeToWire(QString::fromUtf8(name)), wire);
  }
}

TEST(ChannelConversion, VoiceQualityToWire) {
  // Numbers outside 0 to 3 fall back to normal quality, on both sides of the range.
  const std::pair<int, ::marlune::VoiceQuality> cases[] = {
      {0, ::marlune::VOICE_QUALITY_NORMAL}, {1, ::marlune::VOICE_QUALITY_LOW_LATENCY},
      {2, ::marlune::VOICE_QUALITY_HIGH},   {3, ::marlune::VOICE_QUALITY_MAXIMUM},
      {9, ::marlune::VOICE_QUALITY_NORMAL}, {-1, ::marlune::VOICE_QUALITY_NORMAL}};
  for (const auto& [number, wire] : cases) EXPECT_EQ(voiceQualityToWire(number), wire) << number;
}

::marlune::Channel fullChannel() {
  ::marlune::Channel w;
  // The values set here differ from the defaults, so a field that a converter drops or resets
  // shows up. Several tests rely on these exact values.
  w.set_id("c1");
  w.set_name("general");
  w.set_type(::marlune::CHANNEL_TYPE_VOICE);
  w.add_members("u1");
  w.add_members("u2");
  w.set_server_id("s1");
  w.set_category_id("k1");
  w.set_position(4);
  w.set_slow_mode_seconds(30);
  w.set_voice_quality(::marlune::VOICE_QUALITY_HIGH);
  w.set_video_quality("720p");
  w.set_user_limit(12);
  w.set_nsfw(true);
  w.mutable_last_message_at()->set_seconds(1'700'000'000);
  w.mutable_last_message_at()->set_nanos(999'999'999);
  return w;
}

TEST(ChannelConversion, FullChannel) {
  const ChannelInfo c = convertListedChannel(fullChannel());
  EXPECT_EQ(c.id, "c1");
  EXPECT_EQ(c.name, "general");
  EXPECT_EQ(c.type, "voice");
  EXPECT_EQ(c.members, QStringList({"u1", "u2"}));
  EXPECT_EQ(c.serverId, QString("s1"));
  EXPECT_EQ(c.categoryId, QString("k1"));
  EXPECT_EQ(c.position, 4);
  EXPECT_EQ(c.slowModeSeconds, 30);
  // Quality is kept as the plain number that voiceQualityToWire takes, so 2 stands for high.
  EXPECT_EQ(c.voiceQuality, 2);
  EXPECT_EQ(c.videoQuality, "720p");
  EXPECT_EQ(c.userLimit, 12);
  EXPECT_TRUE(c.nsfw);
  // Kept in milliseconds with the rest cut off: 999,999,999 nanoseconds become 999.
  EXPECT_EQ(c.lastMessageAt, 1'700'000'000'999LL);
}

TEST(ChannelConversion, LastMessageTimeOnlyForListedChannels) {
  // The message does carry a last-message time, but convertChannel leaves it out; only the
  // converter for listed channels fills it in.
  EXPECT_FALSE(convertChannel(fullChannel()).lastMessageAt.has_value());
  ::marlune::ChannelEvent event;
  *event.mutable_channel() = fullChannel();
  ASSERT_TRUE(convertChannelEvent(event).channel.has_value());
  EXPECT_FALSE(convertChannelEvent(event).channel->lastMessageAt.has_value());

  ::marlune::Channel without = fullChannel();
  // Without the field the time is absent, which is different from a time of zero.
  without.clear_last_message_at();
  EXPECT_FALSE(convertListedChannel(without).lastMessageAt.has_value());
  ::marlune::Channel zero = fullChannel();
  // mutable_last_message_at() keeps the field present while Clear() zeroes its contents, so the
  // result is 0 and not an absent value.
  zero.mutable_last_message_at()->Clear();
  EXPECT_EQ(convertListedChannel(zero).lastMessageAt, 0);
}

TEST(ChannelConversion, MissingServerAndCategoryAreAbsent) {
  const ChannelInfo c = convertListedChannel(::marlune::Channel());
  EXPECT_FALSE(c.serverId.has_value());
  EXPECT_FALSE(c.categoryId.has_value());
  EXPECT_EQ(c.type, "text");
  EXPECT_TRUE(c.members.isEmpty());
  EXPECT_EQ(c.voiceQuality, 0);
  ::marlune::Channel empty;
  // Setting the field to an empty text still marks it as present, so serverId holds an empty
  // string instead of being absent.
  empty.set_server_id("");
  EXPECT_EQ(convertChannel(empty).serverId, QString(""));
}

TEST(ChannelConversion, DmChannelIgnoresReplyType) {
  // The message says voice and has a server, a category and limits. Only id, name and members come
  // through; the type is forced to "dm" and the rest stays at its defaults.
  const ChannelInfo c = convertDmChannel(fullChannel());
  EXPECT_EQ(c.id, "c1");
  EXPECT_EQ(c.name, "general");
  EXPECT_EQ(c.type, "dm");
  EXPECT_EQ(c.members, QStringList({"u1", "u2"}));
  EXPECT_FALSE(c.serverId.has_value());
  EXPECT_FALSE(c.categoryId.has_value());
  EXPECT_FALSE(c.lastMessageAt.has_value());
  EXPECT_EQ(c.position, 0);
  EXPECT_EQ(c.slowModeSeconds, 0);
  EXPECT_EQ(c.voiceQuality, 0);
  EXPECT_EQ(c.userLimit, 0);
  EXPECT_TRUE(c.videoQuality.isEmpty());
  EXPECT_FALSE(c.nsfw);
}

TEST(ChannelConversion, EventTypes) {
  // 0 and the unknown 99 are both read as created, so a caller can't recognise an unknown event by
  // its type.
  const std::pair<int, ChannelEventType> cases[] = {
      {0, ChannelEventType::created},         {1, ChannelEventType::created},
      {2, ChannelEventType::deleted},         {3, ChannelEventType::renamed},
      {4, ChannelEventType::categoryCreated}, {5, ChannelEventType::categoryUpdated},
      {6, ChannelEventType::categoryDeleted}, {7, ChannelEventType::channelMoved},
      {8, ChannelEventType::updated},         {99, ChannelEventType::created}};
  for (const auto& [wire, type] : cases) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(convertChannelEvent(test::withVarint(::marlune::ChannelEvent(), 1, wire)).type, type);
  }
}

TEST(ChannelConversion, EventParts) {
  ::marlune::ChannelEvent deleted;
  deleted.set_event_type(::marlune::CHANNEL_EVENT_TYPE_DELETED);
  deleted.set_channel_id("c9");
  const ChannelEvent d = convertChannelEvent(deleted);
  EXPECT_EQ(d.type, ChannelEventType::deleted);
  // A deletion carries just the channel's id, so handlers have to use channelId and not expect a
  // channel.
  EXPECT_FALSE(d.channel.has_value());
  EXPECT_FALSE(d.category.has_value());
  EXPECT_EQ(d.channelId, "c9");

  ::marlune::ChannelEvent category;
  // No event type is set here, yet the category comes through: the parts are converted when
  // present, whatever the type says.
  category.mutable_category()->set_id("k1");
  category.mutable_category()->set_server_id("s1");
  category.mutable_category()->set_name("Voice");
  category.mutable_category()->set_position(2);
  const ChannelEvent k = convertChannelEvent(category);
  ASSERT_TRUE(k.category.has_value());
  EXPECT_EQ(k.category->id, "k1");
  EXPECT_EQ(k.category->serverId, "s1");
  EXPECT_EQ(k.category->name, "Voice");
  EXPECT_EQ(k.category->position, 2);
  EXPECT_TRUE(k.channelId.isEmpty());
}

TEST(ChannelInfoCopy, CategoryArgumentHasThreeStates) {
  const ChannelInfo c = convertChannel(fullChannel());

  // Clearing needs the special value noCategory, since leaving the argument out means "keep", as
  // the next copy shows.
  const ChannelInfo cleared = c.copyWith({.categoryId = ChannelInfo::noCategory});
  EXPECT_FALSE(cleared.categoryId.has_value());

  // Only the position is named, so the category k1 must survive the move.
  const ChannelInfo moved = c.copyWith({.position = 9});
  EXPECT_EQ(moved.position, 9);
  EXPECT_EQ(moved.categoryId, QString("k1"));

  const ChannelInfo recategorised = c.copyWith({.categoryId = QString("k2")});
  EXPECT_EQ(recategorised.categoryId, QString("k2"));

  // A copy without arguments must equal the original. The fields are compared one by one, so a
  // field added to ChannelInfo is covered only once it gets a line here.
  const ChannelInfo same = c.copyWith();
  EXPECT_EQ(same.id, c.id);
  EXPECT_EQ(same.name, c.name);
  EXPECT_EQ(same.type, c.type);
  EXPECT_EQ(same.members, c.members);
  EXPECT_EQ(same.serverId, c.serverId);
  EXPECT_EQ(same.categoryId, c.categoryId);
  EXPECT_EQ(same.position, c.position);
  EXPECT_EQ(same.slowModeSeconds, c.slowModeSeconds);
  EXPECT_EQ(same.voiceQuality, c.voiceQuality);
  EXPECT_EQ(same.videoQuality, c.videoQuality);
  EXPECT_EQ(same.userLimit, c.userLimit);
  EXPECT_EQ(same.nsfw, c.nsfw);
  EXPECT_EQ(same.lastMessageAt, c.lastMessageAt);

  const ChannelInfo renamed = c.copyWith({.name = QString("news"), .members = QStringList{"u9"}});
  EXPECT_EQ(renamed.name, "news");
  EXPECT_EQ(renamed.members, QStringList({"u9"}));
  EXPECT_EQ(renamed.categoryId, QString("k1"));
}

TEST(EmojiConversion, InlineUrlAndEvents) {
  ::marlune::CustomEmoji w;
  w.set_id("e1");
  w.set_server_id("s1");
  w.set_name("party");
  w.set_image_url("https://img/full");
  w.set_is_animated(true);
  w.set_uploaded_by("u1");
  const CustomEmojiInfo plain = convertEmoji(w);
  EXPECT_EQ(plain.id, "e1");
  EXPECT_EQ(plain.serverId, "s1");
  EXPECT_EQ(plain.name, "party");
  EXPECT_TRUE(plain.isAnimated);
  // Without a thumbnail the inline address falls back to the full image; once one is set below,
  // the thumbnail wins.
  EXPECT_EQ(plain.inlineUrl(), "https://img/full");
  w.set_thumbnail_url("https://img/thumb");
  EXPECT_EQ(convertEmoji(w).inlineUrl(), "https://img/thumb");

  ::marlune::EmojiEvent removed;
  removed.set_deleted(true);
  const EmojiEventInfo r = convertEmojiEvent(removed);
  // A removal may arrive without the emoji itself, so emoji has to be checked before use.
  EXPECT_FALSE(r.emoji.has_value());
  EXPECT_TRUE(r.deleted);
  ::marlune::EmojiEvent added;
  *added.mutable_emoji() = w;
  const EmojiEventInfo a = convertEmojiEvent(added);
  ASSERT_TRUE(a.emoji.has_value());
  EXPECT_EQ(a.emoji->id, "e1");
  EXPECT_FALSE(a.deleted);
}

TEST(ForumConversion, PostTimesAreWholeSeconds) {
  ::marlune::ForumPost w;
  w.set_id("p1");
  w.set_channel_id("c1");
  w.set_author_id("u1");
  w.set_author_name("ana");
  w.set_title("Help");
  w.add_tag_ids("t1");
  w.add_tag_ids("t2");
  w.set_root_message_id("m1");
  w.mutable_created_at()->set_seconds(1'700'000'000);
  // Half a second is set and must vanish: post times are whole seconds expressed in milliseconds,
  // unlike a channel's last-message time.
  w.mutable_created_at()->set_nanos(500'000'000);
  w.set_reply_count(7);
  const ForumPostInfo p = ForumPostInfo::fromProto(w);
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.channelId, "c1");
  EXPECT_EQ(p.authorId, "u1");
  EXPECT_EQ(p.title, "Help");
  EXPECT_EQ(p.tagIds, QStringList({"t1", "t2"}));
  EXPECT_EQ(p.rootMessageId, "m1");
  EXPECT_EQ(p.createdAt, 1'700'000'000'000LL);
  // An activity time that was never sent becomes 0 here, not an absent value.
  EXPECT_EQ(p.lastActivityAt, 0);
  EXPECT_EQ(p.replyCount, 7);

  EXPECT_FALSE(convertForumPostEvent(::marlune::ForumPostEvent()).post.has_value());
  ::marlune::ForumPostEvent event;
  event.set_event_type(::marlune::FORUM_POST_EVENT_TYPE_ACTIVITY);
  *event.mutable_post() = w;
  ASSERT_TRUE(convertForumPostEvent(event).post.has_value());
  EXPECT_EQ(convertForumPostEvent(event).post->id, "p1");

  ::marlune::ForumTag tag;
  tag.set_id("t1");
  tag.set_name("bug");
  tag.set_channel_id("c1");
  EXPECT_EQ(convertForumTag(tag).id, "t1");
  EXPECT_EQ(convertForumTag(tag).name, "bug");

  // The flag means "sort by creation"; false gives recent activity.
  EXPECT_EQ(forumSortToWire(false), ::marlune::FORUM_SORT_RECENT_ACTIVITY);
  EXPECT_EQ(forumSortToWire(true), ::marlune::FORUM_SORT_CREATION);
}

TEST(PermissionOverrideConversion, TargetsAndBitPatterns) {
  EXPECT_EQ(permissionTargetTypeToWire(PermissionTargetType::role), ::marlune::ROLE_TARGET);
  EXPECT_EQ(permissionTargetTypeToWire(PermissionTargetType::user), ::marlune::USER_TARGET);

  ::marlune::ChannelPermissionOverride w;
  w.set_id("o1");
  w.set_target_id("r1");
  w.set_allow_bits(3);
  // The highest of the 64 bits. The wire type is unsigned and the client's is signed, so the same
  // bits read as the smallest qint64, a negative number.
  w.set_deny_bits(1ULL << 63);
  const ChannelPermissionOverrideInfo o = mapOverride(w);
  EXPECT_EQ(o.targetId, "r1");
  EXPECT_EQ(o.allowBits, 3);
  EXPECT_EQ(o.denyBits, std::numeric_limits<qint64>::min());
  // A mask with bit 63 set is negative, so code that tests it with "> 0" would miss it; compare
  // the masked bits with zero instead.
  EXPECT_LT(o.denyBits, 0);
}

}  // namespace
}  // namespace marlune::models
