// GrpcClient operations: Channels, categories, ordering, emoji, forums, permission overrides and
// notification levels.
#include "core/models/channels/channel_conversion.h"
#include "core/services/api/ops/ops_support.h"

#include "marlune/channels.grpc.pb.h"
#include "marlune/emoji.grpc.pb.h"

namespace marlune::api {
namespace {

using CategoryApi = AsyncApi<::marlune::CategoryService>;
using ChannelApi = AsyncApi<::marlune::ChannelService>;
using ChannelPermissionApi = AsyncApi<::marlune::ChannelPermissionService>;
using EmojiApi = AsyncApi<::marlune::EmojiService>;
using NotificationPreferenceApi = AsyncApi<::marlune::NotificationPreferenceService>;

using opsupport::convertAll;

}  // namespace

// ----- channels -----

QCoro::Task<QList<models::ChannelInfo>> GrpcClient::listChannels(std::optional<QString> serverId) {
  ::marlune::ListChannelsRequest request;
  // Without a server id the field stays unset, which is a different request from one that names a
  // server.
  if (serverId) {
    request.set_server_id(opsupport::text(*serverId));
  }
  // The reply wraps its channels in a list message, so the lambda picks out the repeated field and
  // convertAll maps each entry. An empty reply gives an empty list. The other list methods here
  // follow the same pattern.
  return converted<::marlune::ChannelService>(
      &ChannelApi::ListChannels, std::move(request), [](const ::marlune::ChannelList& reply) {
        return convertAll<models::ChannelInfo>(reply.channels(), &models::convertListedChannel);
      });
}

QCoro::Task<models::ChannelInfo> GrpcClient::createChannel(QString name, QString type,
                                                           QString serverId) {
  ::marlune::CreateChannelRequest request;
  request.set_name(opsupport::text(name));
  // The type arrives as text and needs its wire value, so a new kind of channel has to be known to
  // channelTypeToWire before it can be created here.
  request.set_type(models::channelTypeToWire(type));
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::ChannelService>(&ChannelApi::CreateChannel, std::move(request),
                                              models::convertChannel);
}

// Sends a partial update: the channel id always goes, and every other field is set only when the
// matching optional holds a value. With just a name given, the request carries the id and the
// name. The returned channel is the server's view after the change.
QCoro::Task<models::ChannelInfo> GrpcClient::updateChannel(QString channelId,
                                                           ChannelUpdate changes) {
  ::marlune::UpdateChannelRequest request;
  request.set_channel_id(opsupport::text(channelId));
  if (changes.name) {
    request.set_name(opsupport::text(*changes.name));
  }
  // Tests for presence, not for a non-zero number, so a given 0 is sent. The cast is to an
  // unsigned type, so the value must not be negative: -1 would become 4294967295. The user limit
  // below follows the same rule.
  if (changes.slowModeSeconds) {
    request.set_slow_mode_seconds(static_cast<std::uint32_t>(*changes.slowModeSeconds));
  }
  if (changes.voiceQuality) {
    // Voice quality is mapped to its wire value, while video quality below goes out as the text it
    // was given.
    request.set_voice_quality(models::voiceQualityToWire(*changes.voiceQuality));
  }
  if (changes.videoQuality) {
    request.set_video_quality(opsupport::text(*changes.videoQuality));
  }
  if (changes.userLimit) {
    request.set_user_limit(static_cast<std::uint32_t>(*changes.userLimit));
  }
  // Asks whether a value was given, not whether it is true. Testing the value itself would make it
  // impossible to switch the mark off, since a given false must be sent too.
  if (changes.nsfw) {
    request.set_nsfw(*changes.nsfw);
  }
  return converted<::marlune::ChannelService>(&ChannelApi::UpdateChannel, std::move(request),
                                              models::convertChannel);
}

QCoro::Task<> GrpcClient::deleteChannel(QString channelId) {
  ::marlune::DeleteChannelRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return acknowledged<::marlune::ChannelService>(&ChannelApi::DeleteChannel, std::move(request));
}

// Differs from deleteChannel only in the request and the RPC, and both take a bare channel id.
// Mixing them up compiles only if the request type is changed as well, as each RPC takes its own.
QCoro::Task<> GrpcClient::leaveChannel(QString channelId) {
  ::marlune::LeaveChannelRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return acknowledged<::marlune::ChannelService>(&ChannelApi::LeaveChannel, std::move(request));
}

// Takes the id of the other user, not of a channel; the channel comes back in the reply.
// convertDmChannel is used here, where createChannel uses convertChannel.
QCoro::Task<models::ChannelInfo> GrpcClient::createDmChannel(QString userId) {
  ::marlune::CreateDMChannelRequest request;
  request.set_user_id(opsupport::text(userId));
  return converted<::marlune::ChannelService>(&ChannelApi::CreateDMChannel, std::move(request),
                                              models::convertDmChannel);
}

ChannelEventStream GrpcClient::streamChannelEvents(
    std::function<void(const models::ChannelEvent&)> onItem, opsupport::StreamDone onDone) {
  // Items run from the stream through convertChannelEvent to onItem, and the end is reported
  // through onDone. Both callbacks are moved into the stream, so whatever they capture must stay
  // valid while the stream is open.
  return openStream<::marlune::ChannelService>(
      &ChannelApi::StreamChannelEvents, ::marlune::StreamChannelEventsRequest(),
      &models::convertChannelEvent, std::move(onItem), std::move(onDone));
}

// ----- categories and ordering -----

QCoro::Task<QList<models::CategoryInfo>> GrpcClient::listCategories(QString serverId) {
  ::marlune::ListCategoriesRequest request;
  request.set_server_id(opsupport::text(serverId));
  // Uses the category service, although channel order is handled by that service too; see
  // reorderChannels.
  return converted<::marlune::CategoryService>(
      &CategoryApi::ListCategories, std::move(request), [](const ::marlune::CategoryList& reply) {
        return convertAll<models::CategoryInfo>(reply.categories(), &models::convertCategory);
      });
}

QCoro::Task<models::CategoryInfo> GrpcClient::createCategory(QString serverId, QString name) {
  ::marlune::CreateCategoryRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_name(opsupport::text(name));
  return converted<::marlune::CategoryService>(&CategoryApi::CreateCategory, std::move(request),
                                               models::convertCategory);
}

// Name and position are both sent on every call, unlike the optional fields of updateChannel. To
// rename a category, pass its present position as well, or the position argument will go out as a
// new value.
QCoro::Task<models::CategoryInfo> GrpcClient::updateCategory(QString categoryId, QString name,
                                                             int position) {
  ::marlune::UpdateCategoryRequest request;
  request.set_category_id(opsupport::text(categoryId));
  request.set_name(opsupport::text(name));
  request.set_position(position);
  return converted<::marlune::CategoryService>(&CategoryApi::UpdateCategory, std::move(request),
                                               models::convertCategory);
}

QCoro::Task<> GrpcClient::deleteCategory(QString categoryId) {
  ::marlune::DeleteCategoryRequest request;
  request.set_category_id(opsupport::text(categoryId));
  return acknowledged<::marlune::CategoryService>(&CategoryApi::DeleteCategory, std::move(request));
}

// Sends one entry for each record, in list order, each with its own explicit position. The records
// (c1, category a, 0) and (c2, no category, 1) give two entries, the second without a category id.
QCoro::Task<> GrpcClient::reorderChannels(QString serverId, QList<ChannelOrderRecord> entries) {
  ::marlune::ReorderChannelsRequest request;
  request.set_server_id(opsupport::text(serverId));
  for (const ChannelOrderRecord& record : entries) {
    // The request owns the new entry and the pointer only fills it in place, so it must not be
    // kept or deleted.
    auto* entry = request.add_entries();
    entry->set_channel_id(opsupport::text(record.channelId));
    // A channel outside any category leaves the field unset rather than naming an empty category.
    if (record.categoryId) {
      entry->set_category_id(opsupport::text(*record.categoryId));
    }
    entry->set_position(record.position);
  }
  auto call =
      refreshingCall<::marlune::CategoryService>(&CategoryApi::ReorderChannels, std::move(request));
  // The reply holds nothing the caller needs, so its value is dropped. The await is still
  // required: it makes the task finish only after the call has, and lets a failure reach the
  // caller.
  co_await call;
}

QCoro::Task<> GrpcClient::reorderCategories(QString serverId, QList<CategoryOrderRecord> entries) {
  ::marlune::ReorderCategoriesRequest request;
  request.set_server_id(opsupport::text(serverId));
  for (const CategoryOrderRecord& record : entries) {
    auto* entry = request.add_entries();
    entry->set_category_id(opsupport::text(record.categoryId));
    // Positions are taken from the records as they are. Nothing here checks for gaps or
    // duplicates, so the caller has to number the categories consistently.
    entry->set_position(record.position);
  }
  auto call = refreshingCall<::marlune::CategoryService>(&CategoryApi::ReorderCategories,
                                                         std::move(request));
  co_await call;
}

// ----- custom emoji -----

QCoro::Task<QList<models::CustomEmojiInfo>> GrpcClient::listEmojis(QString serverId) {
  ::marlune::ListEmojisRequest request;
  request.set_server_id(opsupport::text(serverId));
  return converted<::marlune::EmojiService>(
      &EmojiApi::ListEmojis, std::move(request), [](const ::marlune::EmojiList& reply) {
        return convertAll<models::CustomEmojiInfo>(reply.emojis(), &models::convertEmoji);
      });
}

// Looks emoji up by id, with no server named. The result is whatever the reply lists, in its
// order, so match entries by id and not by their index in emojiIds.
QCoro::Task<QList<models::CustomEmojiInfo>> GrpcClient::getEmojis(QStringList emojiIds) {
  ::marlune::GetEmojisRequest request;
  for (const QString& id : emojiIds) {
    request.add_emoji_ids(opsupport::text(id));
  }
  return converted<::marlune::EmojiService>(
      &EmojiApi::GetEmojis, std::move(request), [](const ::marlune::EmojiList& reply) {
        return convertAll<models::CustomEmojiInfo>(reply.emojis(), &models::convertEmoji);
      });
}

QCoro::Task<models::CustomEmojiInfo> GrpcClient::uploadEmoji(QString serverId, QString name,
                                                             QByteArray imageData,
                                                             QString contentType) {
  ::marlune::UploadEmojiRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_name(opsupport::text(name));
  // Built from pointer and length, because image data may contain zero bytes; a string made from
  // the pointer alone would end at the first one.
  request.set_image_data(
      std::string(imageData.constData(), static_cast<std::size_t>(imageData.size())));
  // The caller names the type here, in contrast to updateAvatar, so it has to fit the bytes passed
  // along with it.
  request.set_content_type(opsupport::text(contentType));
  return converted<::marlune::EmojiService>(&EmojiApi::UploadEmoji, std::move(request),
                                            models::convertEmoji);
}

// Needs both ids: the emoji id alone does not fill the request.
QCoro::Task<> GrpcClient::deleteEmoji(QString serverId, QString emojiId) {
  ::marlune::DeleteEmojiRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_emoji_id(opsupport::text(emojiId));
  return acknowledged<::marlune::EmojiService>(&EmojiApi::DeleteEmoji, std::move(request));
}

// Can take the server id by reference because this is no coroutine: the id is copied into the
// request before the function returns. The task-returning methods take their strings by value,
// which keeps them valid if a body is suspended.
EmojiEventStream GrpcClient::streamEmojiEvents(
    const QString& serverId, std::function<void(const models::EmojiEventInfo&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamEmojiEventsRequest request;
  request.set_server_id(opsupport::text(serverId));
  return openStream<::marlune::EmojiService>(&EmojiApi::StreamEmojiEvents, std::move(request),
                                             &models::convertEmojiEvent, std::move(onItem),
                                             std::move(onDone));
}

// ----- forums -----

QCoro::Task<QList<models::ForumPostInfo>> GrpcClient::listForumPosts(QString channelId,
                                                                     bool sortByCreation) {
  ::marlune::ListForumPostsRequest request;
  request.set_channel_id(opsupport::text(channelId));
  // Limit and activity bound are constants, so every call for a channel asks for the same window
  // of posts. Loading older posts would need a new parameter for the bound.
  request.set_limit(50);
  request.set_before_activity_at(0);
  // The bool picks one of two sort orders on the wire; forumSortToWire holds the mapping.
  request.set_sort(models::forumSortToWire(sortByCreation));
  return converted<::marlune::ChannelService>(
      &ChannelApi::ListForumPosts, std::move(request), [](const ::marlune::ForumPostList& reply) {
        return convertAll<models::ForumPostInfo>(reply.posts(), &models::ForumPostInfo::fromProto);
      });
}

QCoro::Task<models::ForumPostInfo> GrpcClient::createForumPost(QString channelId, QString title,
                                                               QString content,
                                                               QStringList tagIds) {
  ::marlune::CreateForumPostRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_title(opsupport::text(title));
  request.set_content(opsupport::text(content));
  // Each tag is added as its own element of the repeated field. With no tags the loop does nothing
  // and the field stays empty.
  for (const QString& id : tagIds) {
    request.add_tag_ids(opsupport::text(id));
  }
  // The conversion is a static function of the model itself, the same one listForumPosts applies
  // to each entry, so a new post and a listed one are filled in alike.
  return converted<::marlune::ChannelService>(&ChannelApi::CreateForumPost, std::move(request),
                                              models::ForumPostInfo::fromProto);
}

QCoro::Task<QList<models::ForumTagInfo>> GrpcClient::listForumTags(QString channelId) {
  ::marlune::ListForumTagsRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return converted<::marlune::ChannelService>(
      &ChannelApi::ListForumTags, std::move(request), [](const ::marlune::ForumTagList& reply) {
        // The ids of these tags are what createForumPost expects in tagIds, not their names.
        return convertAll<models::ForumTagInfo>(reply.tags(), &models::convertForumTag);
      });
}

QCoro::Task<models::ForumTagInfo> GrpcClient::createForumTag(QString channelId, QString name) {
  ::marlune::CreateForumTagRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_name(opsupport::text(name));
  return converted<::marlune::ChannelService>(&ChannelApi::CreateForumTag, std::move(request),
                                              models::convertForumTag);
}

// Limited to one channel, so a view that switches forums needs a new stream. The caller owns the
// returned handle and receives events already converted by convertForumPostEvent.
ForumPostStream GrpcClient::streamForumPosts(
    const QString& channelId, std::function<void(const models::ForumPostEvent&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamForumPostsRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return openStream<::marlune::ChannelService>(&ChannelApi::StreamForumPosts, std::move(request),
                                               &models::convertForumPostEvent, std::move(onItem),
                                               std::move(onDone));
}

// ----- permission overrides -----

QCoro::Task<QList<models::ChannelPermissionOverrideInfo>> GrpcClient::getChannelPermissions(
    QString channelId) {
  ::marlune::GetChannelPermissionsRequest request;
  request.set_channel_id(opsupport::text(channelId));
  return converted<::marlune::ChannelPermissionService>(
      &ChannelPermissionApi::GetChannelPermissions, std::move(request),
      [](const ::marlune::ChannelPermissionList& reply) {
        // mapOverride also converts the reply of setChannelPermission, so an override looks the
        // same whether it was read or just written.
        return convertAll<models::ChannelPermissionOverrideInfo>(reply.overrides(),
                                                                 &models::mapOverride);
      });
}

// Target type and target id belong together: the id alone does not say which kind of target it
// names. Both ids are QStrings, so swapping channelId and targetId would go unnoticed by the
// compiler.
QCoro::Task<models::ChannelPermissionOverrideInfo> GrpcClient::setChannelPermission(
    QString channelId, QString targetId, models::PermissionTargetType targetType, qint64 allowBits,
    qint64 denyBits) {
  ::marlune::SetChannelPermissionRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_target_type(models::permissionTargetTypeToWire(targetType));
  request.set_target_id(opsupport::text(targetId));
  // The casts keep the bit pattern and only change the sign reading: 5 stays 5, with bits 0 and 2
  // set, and -1 becomes a mask with all 64 bits set. Bits present in both masks are not filtered
  // out here.
  request.set_allow_bits(static_cast<std::uint64_t>(allowBits));
  request.set_deny_bits(static_cast<std::uint64_t>(denyBits));
  return converted<::marlune::ChannelPermissionService>(&ChannelPermissionApi::SetChannelPermission,
                                                        std::move(request), models::mapOverride);
}

QCoro::Task<> GrpcClient::deleteChannelPermission(QString channelId, QString targetId,
                                                  models::PermissionTargetType targetType) {
  ::marlune::DeleteChannelPermissionRequest request;
  request.set_channel_id(opsupport::text(channelId));
  // Names the override by channel, target type and target id, so the type must be the one it was
  // set with.
  request.set_target_type(models::permissionTargetTypeToWire(targetType));
  request.set_target_id(opsupport::text(targetId));
  return acknowledged<::marlune::ChannelPermissionService>(
      &ChannelPermissionApi::DeleteChannelPermission, std::move(request));
}

// ----- notification levels -----

QCoro::Task<::marlune::NotificationPreferences> GrpcClient::getNotificationPreferences() {
  auto call = refreshingCall<::marlune::NotificationPreferenceService>(
      &NotificationPreferenceApi::GetNotificationPreferences, ::marlune::Empty());
  ::marlune::NotificationPreferences reply = co_await call;
  // Returned as the protobuf message, with no model in between. The local is not const, so
  // co_return can move it out instead of copying.
  co_return reply;
}

// Takes the wire enum directly, so no mapping step stands between the caller and the request,
// unlike the permission target type above. To see the level in effect afterwards, call
// getNotificationPreferences, since this task carries no value.
QCoro::Task<> GrpcClient::setChannelNotificationLevel(QString channelId,
                                                      ::marlune::NotificationLevel level) {
  ::marlune::SetChannelNotificationLevelRequest request;
  request.set_channel_id(opsupport::text(channelId));
  request.set_level(level);
  return acknowledged<::marlune::NotificationPreferenceService>(
      &NotificationPreferenceApi::SetChannelNotificationLevel, std::move(request));
}

// The server-wide counterpart of setChannelNotificationLevel. It sends the server id alone and
// does not touch levels set for single channels from here.
QCoro::Task<> GrpcClient::setServerNotificationLevel(QString serverId,
                                                     ::marlune::NotificationLevel level) {
  ::marlune::SetServerNotificationLevelRequest request;
  request.set_server_id(opsupport::text(serverId));
  request.set_level(level);
  return acknowledged<::marlune::NotificationPreferenceService>(
      &NotificationPreferenceApi::SetServerNotificationLevel, std::move(request));
}

}  // namespace marlune::api
