#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/channels/emoji_models.h"
#include "core/models/channels/forum_models.h"
#include "core/models/channels/permission_override_models.h"

#include "marlune/channels.pb.h"
#include "marlune/emoji.pb.h"

namespace marlune::models {

// Wire channel type to the client's name; unknown values give "text".
QString channelTypeToString(::marlune::ChannelType type);
// The client's name to the wire type (exact match); any other name, "dm" included, is text.
::marlune::ChannelType channelTypeToWire(const QString& type);
// 0..3 select the voice quality of that number; any other number is normal.
::marlune::VoiceQuality voiceQualityToWire(int quality);
// Unknown values give `created`.
ChannelEventType mapChannelEventType(::marlune::ChannelEventType type);
// seconds × 1000 + nanos ÷ 1,000,000; absent without a timestamp.
std::optional<qint64> timestampToMillis(const ::marlune::Channel& wire);

// A channel without its last-message time (replies of create and update, events).
ChannelInfo convertChannel(const ::marlune::Channel& wire);
// A channel of a channel list, with its last-message time.
ChannelInfo convertListedChannel(const ::marlune::Channel& wire);
// The reply of opening a direct-message channel: type "dm", no server or category.
ChannelInfo convertDmChannel(const ::marlune::Channel& wire);
CategoryInfo convertCategory(const ::marlune::Category& wire);
ChannelEvent convertChannelEvent(const ::marlune::ChannelEvent& wire);

CustomEmojiInfo convertEmoji(const ::marlune::CustomEmoji& wire);
EmojiEventInfo convertEmojiEvent(const ::marlune::EmojiEvent& wire);
ForumTagInfo convertForumTag(const ::marlune::ForumTag& wire);
ForumPostEvent convertForumPostEvent(const ::marlune::ForumPostEvent& wire);
::marlune::ForumSort forumSortToWire(bool sortByCreation);

// user → USER_TARGET, role → ROLE_TARGET.
::marlune::PermissionOverrideTargetType permissionTargetTypeToWire(PermissionTargetType type);
ChannelPermissionOverrideInfo mapOverride(const ::marlune::ChannelPermissionOverride& wire);

}  // namespace marlune::models
