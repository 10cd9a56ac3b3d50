// GrpcClient operations: Channels, categories, ordering, emoji, forums, permission overrides and
// notification levels.
#include "core/models/channels/channel_conversion.h"
#include "core/services/api/grpc_client.h"

namespace marlune::api {
namespace {

using CategoryApi = AsyncApi<::marlune::CategoryService>;
using ChannelApi = AsyncApi<::marlune::ChannelService>;
using ChannelPermissionApi = AsyncApi<::marlune::ChannelPermissionService>;
using EmojiApi = AsyncApi<::marlune::EmojiService>;
using NotificationPreferenceApi = AsyncApi<::marlune::NotificationPreferenceService>;

std::string utf8(const QString& s) {
  return s.toStdString();
}

template <typename Model, typename Wire, typename Convert>
QList<Model> convertAll(const google::protobuf::RepeatedPtrField<Wire>& wire, Convert convert) {
  QList<Model> out;
  out.reserve(wire.size());
  for (const auto& item : wire) {
    out.append(convert(item));
  }
  return out;
}

}  // namespace

// ----- channels -----

QCoro::Task<QList<models::ChannelInfo>> GrpcClient::listChannels(std::optional<QString> serverId) {
  ::marlune::ListChannelsRequest request;
  if (serverId) {
    request.set_server_id(utf8(*serverId));
  }
  auto call =
      refreshingCall(services_.channelServiceClient, &ChannelApi::ListChannels, std::move(request));
  const ::marlune::ChannelList reply = co_await call;
  co_return convertAll<models::ChannelInfo>(reply.channels(), &models::convertListedChannel);
}

QCoro::Task<models::ChannelInfo> GrpcClient::createChannel(QString name, QString type,
                                                           QString serverId) {
  ::marlune::CreateChannelRequest request;
  request.set_name(utf8(name));
  request.set_type(models::channelTypeToWire(type));
  request.set_server_id(utf8(serverId));
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::CreateChannel,
                             std::move(request));
  const ::marlune::Channel reply = co_await call;
  co_return models::convertChannel(reply);
}

QCoro::Task<models::ChannelInfo> GrpcClient::updateChannel(QString channelId,
                                                           ChannelUpdate changes) {
  ::marlune::UpdateChannelRequest request;
  request.set_channel_id(utf8(channelId));
  if (changes.name) {
    request.set_name(utf8(*changes.name));
  }
  if (changes.slowModeSeconds) {
    request.set_slow_mode_seconds(static_cast<std::uint32_t>(*changes.slowModeSeconds));
  }
  if (changes.voiceQuality) {
    request.set_voice_quality(models::voiceQualityToWire(*changes.voiceQuality));
  }
  if (changes.videoQuality) {
    request.set_video_quality(utf8(*changes.videoQuality));
  }
  if (changes.userLimit) {
    request.set_user_limit(static_cast<std::uint32_t>(*changes.userLimit));
  }
  if (changes.nsfw) {
    request.set_nsfw(*changes.nsfw);
  }
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::UpdateChannel,
                             std::move(request));
  const ::marlune::Channel reply = co_await call;
  co_return models::convertChannel(reply);
}

QCoro::Task<> GrpcClient::deleteChannel(QString channelId) {
  ::marlune::DeleteChannelRequest request;
  request.set_channel_id(utf8(channelId));
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::DeleteChannel,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::leaveChannel(QString channelId) {
  ::marlune::LeaveChannelRequest request;
  request.set_channel_id(utf8(channelId));
  auto call =
      refreshingCall(services_.channelServiceClient, &ChannelApi::LeaveChannel, std::move(request));
  co_await call;
}

QCoro::Task<models::ChannelInfo> GrpcClient::createDmChannel(QString userId) {
  ::marlune::CreateDMChannelRequest request;
  request.set_user_id(utf8(userId));
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::CreateDMChannel,
                             std::move(request));
  const ::marlune::Channel reply = co_await call;
  co_return models::convertDmChannel(reply);
}

ChannelEventStream GrpcClient::streamChannelEvents(
    std::function<void(const models::ChannelEvent&)> onItem, opsupport::StreamDone onDone) {
  return openStream(services_.channelServiceClient, &ChannelApi::StreamChannelEvents,
                    ::marlune::StreamChannelEventsRequest(), &models::convertChannelEvent,
                    std::move(onItem), std::move(onDone));
}

// ----- categories and ordering -----

QCoro::Task<QList<models::CategoryInfo>> GrpcClient::listCategories(QString serverId) {
  ::marlune::ListCategoriesRequest request;
  request.set_server_id(utf8(serverId));
  auto call = refreshingCall(services_.categoryServiceClient, &CategoryApi::ListCategories,
                             std::move(request));
  const ::marlune::CategoryList reply = co_await call;
  co_return convertAll<models::CategoryInfo>(reply.categories(), &models::convertCategory);
}

QCoro::Task<models::CategoryInfo> GrpcClient::createCategory(QString serverId, QString name) {
  ::marlune::CreateCategoryRequest request;
  request.set_server_id(utf8(serverId));
  request.set_name(utf8(name));
  auto call = refreshingCall(services_.categoryServiceClient, &CategoryApi::CreateCategory,
                             std::move(request));
  const ::marlune::Category reply = co_await call;
  co_return models::convertCategory(reply);
}

QCoro::Task<models::CategoryInfo> GrpcClient::updateCategory(QString categoryId, QString name,
                                                             int position) {
  ::marlune::UpdateCategoryRequest request;
  request.set_category_id(utf8(categoryId));
  request.set_name(utf8(name));
  request.set_position(position);
  auto call = refreshingCall(services_.categoryServiceClient, &CategoryApi::UpdateCategory,
                             std::move(request));
  const ::marlune::Category reply = co_await call;
  co_return models::convertCategory(reply);
}

QCoro::Task<> GrpcClient::deleteCategory(QString categoryId) {
  ::marlune::DeleteCategoryRequest request;
  request.set_category_id(utf8(categoryId));
  auto call = refreshingCall(services_.categoryServiceClient, &CategoryApi::DeleteCategory,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::reorderChannels(QString serverId, QList<ChannelOrderRecord> entries) {
  ::marlune::ReorderChannelsRequest request;
  request.set_server_id(utf8(serverId));
  for (const ChannelOrderRecord& record : entries) {
    auto* entry = request.add_entries();
    entry->set_channel_id(utf8(record.channelId));
    if (record.categoryId) {
      entry->set_category_id(utf8(*record.categoryId));
    }
    entry->set_position(record.position);
  }
  auto call = refreshingCall(services_.categoryServiceClient, &CategoryApi::ReorderChannels,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::reorderCategories(QString serverId, QList<CategoryOrderRecord> entries) {
  ::marlune::ReorderCategoriesRequest request;
  request.set_server_id(utf8(serverId));
  for (const CategoryOrderRecord& record : entries) {
    auto* entry = request.add_entries();
    entry->set_category_id(utf8(record.categoryId));
    entry->set_position(record.position);
  }
  auto call = refreshingCall(services_.categoryServiceClient, &CategoryApi::ReorderCategories,
                             std::move(request));
  co_await call;
}

// ----- custom emoji -----

QCoro::Task<QList<models::CustomEmojiInfo>> GrpcClient::listEmojis(QString serverId) {
  ::marlune::ListEmojisRequest request;
  request.set_server_id(utf8(serverId));
  auto call =
      refreshingCall(services_.emojiServiceClient, &EmojiApi::ListEmojis, std::move(request));
  const ::marlune::EmojiList reply = co_await call;
  co_return convertAll<models::CustomEmojiInfo>(reply.emojis(), &models::convertEmoji);
}

QCoro::Task<QList<models::CustomEmojiInfo>> GrpcClient::getEmojis(QStringList emojiIds) {
  ::marlune::GetEmojisRequest request;
  for (const QString& id : emojiIds) {
    request.add_emoji_ids(utf8(id));
  }
  auto call =
      refreshingCall(services_.emojiServiceClient, &EmojiApi::GetEmojis, std::move(request));
  const ::marlune::EmojiList reply = co_await call;
  co_return convertAll<models::CustomEmojiInfo>(reply.emojis(), &models::convertEmoji);
}

QCoro::Task<models::CustomEmojiInfo> GrpcClient::uploadEmoji(QString serverId, QString name,
                                                             QByteArray imageData,
                                                             QString contentType) {
  ::marlune::UploadEmojiRequest request;
  request.set_server_id(utf8(serverId));
  request.set_name(utf8(name));
  request.set_image_data(
      std::string(imageData.constData(), static_cast<std::size_t>(imageData.size())));
  request.set_content_type(utf8(contentType));
  auto call =
      refreshingCall(services_.emojiServiceClient, &EmojiApi::UploadEmoji, std::move(request));
  const ::marlune::CustomEmoji reply = co_await call;
  co_return models::convertEmoji(reply);
}

QCoro::Task<> GrpcClient::deleteEmoji(QString serverId, QString emojiId) {
  ::marlune::DeleteEmojiRequest request;
  request.set_server_id(utf8(serverId));
  request.set_emoji_id(utf8(emojiId));
  auto call =
      refreshingCall(services_.emojiServiceClient, &EmojiApi::DeleteEmoji, std::move(request));
  co_await call;
}

EmojiEventStream GrpcClient::streamEmojiEvents(
    const QString& serverId, std::function<void(const models::EmojiEventInfo&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamEmojiEventsRequest request;
  request.set_server_id(utf8(serverId));
  return openStream(services_.emojiServiceClient, &EmojiApi::StreamEmojiEvents, std::move(request),
                    &models::convertEmojiEvent, std::move(onItem), std::move(onDone));
}

// ----- forums -----

QCoro::Task<QList<models::ForumPostInfo>> GrpcClient::listForumPosts(QString channelId,
                                                                     bool sortByCreation) {
  ::marlune::ListForumPostsRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_limit(50);
  request.set_before_activity_at(0);
  request.set_sort(models::forumSortToWire(sortByCreation));
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::ListForumPosts,
                             std::move(request));
  const ::marlune::ForumPostList reply = co_await call;
  co_return convertAll<models::ForumPostInfo>(reply.posts(), &models::ForumPostInfo::fromProto);
}

QCoro::Task<models::ForumPostInfo> GrpcClient::createForumPost(QString channelId, QString title,
                                                               QString content,
                                                               QStringList tagIds) {
  ::marlune::CreateForumPostRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_title(utf8(title));
  request.set_content(utf8(content));
  for (const QString& id : tagIds) {
    request.add_tag_ids(utf8(id));
  }
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::CreateForumPost,
                             std::move(request));
  const ::marlune::ForumPost reply = co_await call;
  co_return models::ForumPostInfo::fromProto(reply);
}

QCoro::Task<QList<models::ForumTagInfo>> GrpcClient::listForumTags(QString channelId) {
  ::marlune::ListForumTagsRequest request;
  request.set_channel_id(utf8(channelId));
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::ListForumTags,
                             std::move(request));
  const ::marlune::ForumTagList reply = co_await call;
  co_return convertAll<models::ForumTagInfo>(reply.tags(), &models::convertForumTag);
}

QCoro::Task<models::ForumTagInfo> GrpcClient::createForumTag(QString channelId, QString name) {
  ::marlune::CreateForumTagRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_name(utf8(name));
  auto call = refreshingCall(services_.channelServiceClient, &ChannelApi::CreateForumTag,
                             std::move(request));
  const ::marlune::ForumTag reply = co_await call;
  co_return models::convertForumTag(reply);
}

ForumPostStream GrpcClient::streamForumPosts(
    const QString& channelId, std::function<void(const models::ForumPostEvent&)> onItem,
    opsupport::StreamDone onDone) {
  ::marlune::StreamForumPostsRequest request;
  request.set_channel_id(utf8(channelId));
  return openStream(services_.channelServiceClient, &ChannelApi::StreamForumPosts,
                    std::move(request), &models::convertForumPostEvent, std::move(onItem),
                    std::move(onDone));
}

// ----- permission overrides -----

QCoro::Task<QList<models::ChannelPermissionOverrideInfo>> GrpcClient::getChannelPermissions(
    QString channelId) {
  ::marlune::GetChannelPermissionsRequest request;
  request.set_channel_id(utf8(channelId));
  auto call = refreshingCall(services_.channelPermissionServiceClient,
                             &ChannelPermissionApi::GetChannelPermissions, std::move(request));
  const ::marlune::ChannelPermissionList reply = co_await call;
  co_return convertAll<models::ChannelPermissionOverrideInfo>(reply.overrides(),
                                                              &models::mapOverride);
}

QCoro::Task<models::ChannelPermissionOverrideInfo> GrpcClient::setChannelPermission(
    QString channelId, QString targetId, models::PermissionTargetType targetType, qint64 allowBits,
    qint64 denyBits) {
  ::marlune::SetChannelPermissionRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_target_type(models::permissionTargetTypeToWire(targetType));
  request.set_target_id(utf8(targetId));
  request.set_allow_bits(static_cast<std::uint64_t>(allowBits));
  request.set_deny_bits(static_cast<std::uint64_t>(denyBits));
  auto call = refreshingCall(services_.channelPermissionServiceClient,
                             &ChannelPermissionApi::SetChannelPermission, std::move(request));
  const ::marlune::ChannelPermissionOverride reply = co_await call;
  co_return models::mapOverride(reply);
}

QCoro::Task<> GrpcClient::deleteChannelPermission(QString channelId, QString targetId,
                                                  models::PermissionTargetType targetType) {
  ::marlune::DeleteChannelPermissionRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_target_type(models::permissionTargetTypeToWire(targetType));
  request.set_target_id(utf8(targetId));
  auto call = refreshingCall(services_.channelPermissionServiceClient,
                             &ChannelPermissionApi::DeleteChannelPermission, std::move(request));
  co_await call;
}

// ----- notification levels -----

QCoro::Task<::marlune::NotificationPreferences> GrpcClient::getNotificationPreferences() {
  auto call =
      refreshingCall(services_.notificationPreferenceServiceClient,
                     &NotificationPreferenceApi::GetNotificationPreferences, ::marlune::Empty());
  ::marlune::NotificationPreferences reply = co_await call;
  co_return reply;
}

QCoro::Task<> GrpcClient::setChannelNotificationLevel(QString channelId,
                                                      ::marlune::NotificationLevel level) {
  ::marlune::SetChannelNotificationLevelRequest request;
  request.set_channel_id(utf8(channelId));
  request.set_level(level);
  auto call =
      refreshingCall(services_.notificationPreferenceServiceClient,
                     &NotificationPreferenceApi::SetChannelNotificationLevel, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::setServerNotificationLevel(QString serverId,
                                                     ::marlune::NotificationLevel level) {
  ::marlune::SetServerNotificationLevelRequest request;
  request.set_server_id(utf8(serverId));
  request.set_level(level);
  auto call =
      refreshingCall(services_.notificationPreferenceServiceClient,
                     &NotificationPreferenceApi::SetServerNotificationLevel, std::move(request));
  co_await call;
}

}  // namespace marlune::api
