/*
 * Converts channels, categories, emoji, forum posts and permission overrides between the wire and
 * the client's models. Most functions read a wire message into a fresh struct; the few ending in
 * ToWire go the other way, for values the client sends. Events wrap the converters of the objects
 * they carry and fill those parts only when the wire has them. Enum numbers without a case fall to
 * a default instead of failing.
 */
#include "core/models/channels/channel_conversion.h"

#include "core/models/wire_values.h"

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

// Forum times keep whole seconds.
qint64 wholeSecondsMillis(bool present, const ::marlune::Timestamp& t) {
  // An absent time becomes 0, the same value as the epoch itself. The nanos are ignored: 12
  // seconds and 900,000,000 nanos give 12000, where timestampToMillis would give 12900.
  return present ? t.seconds() * 1000 : 0;
}

}  // namespace

// A type without a case shows as a text channel.
QString channelTypeToString(::marlune::ChannelType type) {
  switch (type) {
    case ::marlune::CHANNEL_TYPE_VOICE:
      return QStringLiteral("voice");
    case ::marlune::CHANNEL_TYPE_DM:
      return QStringLiteral("dm");
    case ::marlune::CHANNEL_TYPE_STAGE:
      return QStringLiteral("stage");
    case ::marlune::CHANNEL_TYPE_FORUM:
      return QStringLiteral("forum");
    default:
      return QStringLiteral("text");
  }
}

::marlune::ChannelType channelTypeToWire(const QString& type) {
  // Not a full inverse of channelTypeToString: "dm" has no branch here and leaves as the text
  // type, like any unknown string. The comparison is case-sensitive.
  if (type == QLatin1String("voice")) return ::marlune::CHANNEL_TYPE_VOICE;
  if (type == QLatin1String("stage")) return ::marlune::CHANNEL_TYPE_STAGE;
  if (type == QLatin1String("forum")) return ::marlune::CHANNEL_TYPE_FORUM;
  return ::marlune::CHANNEL_TYPE_TEXT;
}

::marlune::VoiceQuality voiceQualityToWire(int quality) {
  // 0 and every number outside 1 to 3 mean normal quality.
  switch (quality) {
    case 1:
      return ::marlune::VOICE_QUALITY_LOW_LATENCY;
    case 2:
      return ::marlune::VOICE_QUALITY_HIGH;
    case 3:
      return ::marlune::VOICE_QUALITY_MAXIMUM;
    default:
      return ::marlune::VOICE_QUALITY_NORMAL;
  }
}

// An event type without a case is taken as a creation, so a new wire value needs its own case here
// before consumers can tell it apart.
ChannelEventType mapChannelEventType(::marlune::ChannelEventType type) {
  switch (type) {
    case ::marlune::CHANNEL_EVENT_TYPE_DELETED:
      return ChannelEventType::deleted;
    case ::marlune::CHANNEL_EVENT_TYPE_RENAMED:
      return ChannelEventType::renamed;
    case ::marlune::CHANNEL_EVENT_TYPE_CATEGORY_CREATED:
      return ChannelEventType::categoryCreated;
    case ::marlune::CHANNEL_EVENT_TYPE_CATEGORY_UPDATED:
      return ChannelEventType::categoryUpdated;
    case ::marlune::CHANNEL_EVENT_TYPE_CATEGORY_DELETED:
      return ChannelEventType::categoryDeleted;
    case ::marlune::CHANNEL_EVENT_TYPE_CHANNEL_MOVED:
      return ChannelEventType::channelMoved;
    case ::marlune::CHANNEL_EVENT_TYPE_UPDATED:
      return ChannelEventType::updated;
    default:
      return ChannelEventType::created;
  }
}

// Unlike the forum times, absence stays distinct from time 0 and milliseconds are kept: 12 seconds
// and 900,000,000 nanos give 12900.
std::optional<qint64> timestampToMillis(const ::marlune::Channel& wire) {
  if (!wire.has_last_message_at()) return std::nullopt;
  const auto& t = wire.last_message_at();
  return t.seconds() * 1000 + t.nanos() / 1'000'000;
}

// Leaves lastMessageAt unset even when the wire has one; convertListedChannel adds it. Channel
// events come through here, so a consumer that replaces a stored channel with the event's copy
// would lose the time it held.
ChannelInfo convertChannel(const ::marlune::Channel& wire) {
  ChannelInfo c;
  c.id = text(wire.id());
  c.name = text(wire.name());
  c.type = channelTypeToString(wire.type());
  c.members = texts(wire.members());
  // Server and category are set only when present, which leaves the defaults of ChannelInfo in
  // place for a channel outside a server or a category.
  if (wire.has_server_id()) c.serverId = text(wire.server_id());
  if (wire.has_category_id()) c.categoryId = text(wire.category_id());
  c.position = wire.position();
  c.slowModeSeconds = static_cast<int>(wire.slow_mode_seconds());
  // The enum's number is stored unmapped. voiceQualityToWire accepts such a number again, but
  // folds anything outside 1 to 3 to normal.
  c.voiceQuality = static_cast<int>(wire.voice_quality());
  c.videoQuality = text(wire.video_quality());
  c.userLimit = static_cast<int>(wire.user_limit());
  c.nsfw = wire.nsfw();
  return c;
}

ChannelInfo convertListedChannel(const ::marlune::Channel& wire) {
  ChannelInfo c = convertChannel(wire);
  c.lastMessageAt = timestampToMillis(wire);
  return c;
}

// The type is fixed to "dm" whatever the wire says, and only id, name and members are taken over.
// Everything else, the last message time included, stays at its default.
ChannelInfo convertDmChannel(const ::marlune::Channel& wire) {
  ChannelInfo c;
  c.id = text(wire.id());
  c.name = text(wire.name());
  c.type = QStringLiteral("dm");
  c.members = texts(wire.members());
  return c;
}

CategoryInfo convertCategory(const ::marlune::Category& wire) {
  return {text(wire.id()), text(wire.server_id()), text(wire.name()), wire.position()};
}

ChannelEvent convertChannelEvent(const ::marlune::ChannelEvent& wire) {
  ChannelEvent e;
  e.type = mapChannelEventType(wire.event_type());
  if (wire.has_channel()) e.channel = convertChannel(wire.channel());
  // Copied apart from the channel object, so an event that carries no channel can still name the
  // one it concerns.
  e.channelId = text(wire.channel_id());
  if (wire.has_category()) e.category = convertCategory(wire.category());
  return e;
}

CustomEmojiInfo convertEmoji(const ::marlune::CustomEmoji& wire) {
  return {text(wire.id()),        text(wire.server_id()), text(wire.name()),
          text(wire.image_url()), wire.is_animated(),     text(wire.thumbnail_url())};
}

EmojiEventInfo convertEmojiEvent(const ::marlune::EmojiEvent& wire) {
  EmojiEventInfo e;
  // Without an emoji on the wire the struct keeps its default one, while the deleted flag is still
  // copied.
  if (wire.has_emoji()) e.emoji = convertEmoji(wire.emoji());
  e.deleted = wire.deleted();
  return e;
}

ForumPostInfo ForumPostInfo::fromProto(const ::marlune::ForumPost& wire) {
  ForumPostInfo p;
  p.id = text(wire.id());
  p.channelId = text(wire.channel_id());
  p.authorId = text(wire.author_id());
  p.title = text(wire.title());
  p.tagIds = texts(wire.tag_ids());
  p.rootMessageId = text(wire.root_message_id());
  // The presence flag goes along with the value because an unset message field reads as a default
  // Timestamp.
  p.createdAt = wholeSecondsMillis(wire.has_created_at(), wire.created_at());
  p.lastActivityAt = wholeSecondsMillis(wire.has_last_activity_at(), wire.last_activity_at());
  p.replyCount = static_cast<int>(wire.reply_count());
  return p;
}

ForumTagInfo convertForumTag(const ::marlune::ForumTag& wire) {
  return {text(wire.id()), text(wire.name())};
}

ForumPostEvent convertForumPostEvent(const ::marlune::ForumPostEvent& wire) {
  ForumPostEvent e;
  if (wire.has_post()) e.post = ForumPostInfo::fromProto(wire.post());
  return e;
}

::marlune::ForumSort forumSortToWire(bool sortByCreation) {
  return sortByCreation ? ::marlune::FORUM_SORT_CREATION : ::marlune::FORUM_SORT_RECENT_ACTIVITY;
}

::marlune::PermissionOverrideTargetType permissionTargetTypeToWire(PermissionTargetType type) {
  // Any target other than a user is sent as a role.
  return type == PermissionTargetType::user ? ::marlune::USER_TARGET : ::marlune::ROLE_TARGET;
}

// The masks become signed 64-bit numbers with their bit patterns kept. One with the top bit set
// reads as negative, so test them with bitwise operators, not by sign or size.
ChannelPermissionOverrideInfo mapOverride(const ::marlune::ChannelPermissionOverride& wire) {
  return {text(wire.target_id()), static_cast<qint64>(wire.allow_bits()),
          static_cast<qint64>(wire.deny_bits())};
}

}  // namespace marlune::models
