// Included inside GrpcClient's class body (public section). Channels, categories, ordering, emoji,
// forums, permission overrides and notification levels. Every unary call refreshes once and
// retries on UNAUTHENTICATED; the streams carry the bearer token current when they open.

// ----- channels -----
// Without a server id: the direct-message channels. Listed channels keep their last-message time.
QCoro::Task<QList<models::ChannelInfo>> listChannels(std::optional<QString> serverId = {});
// `type` is a channel type name; anything but "voice", "stage" and "forum" makes a text
// channel. A new channel starts outside every category.
QCoro::Task<models::ChannelInfo> createChannel(QString name, QString type, QString serverId);
QCoro::Task<models::ChannelInfo> updateChannel(QString channelId, ChannelUpdate changes);
QCoro::Task<> deleteChannel(QString channelId);
QCoro::Task<> leaveChannel(QString channelId);
// The channel of type "dm" with the other user, without server or category.
QCoro::Task<models::ChannelInfo> createDmChannel(QString userId);
ChannelEventStream streamChannelEvents(std::function<void(const models::ChannelEvent&)> onItem,
                                       opsupport::StreamDone onDone);

// ----- categories and ordering -----
QCoro::Task<QList<models::CategoryInfo>> listCategories(QString serverId);
QCoro::Task<models::CategoryInfo> createCategory(QString serverId, QString name);
// All three fields are always sent; a rename passes the current position.
QCoro::Task<models::CategoryInfo> updateCategory(QString categoryId, QString name, int position);
QCoro::Task<> deleteCategory(QString categoryId);
QCoro::Task<> reorderChannels(QString serverId, QList<ChannelOrderRecord> entries);
QCoro::Task<> reorderCategories(QString serverId, QList<CategoryOrderRecord> entries);

// ----- custom emoji -----
QCoro::Task<QList<models::CustomEmojiInfo>> listEmojis(QString serverId);
// The ids go out in the given order.
QCoro::Task<QList<models::CustomEmojiInfo>> getEmojis(QStringList emojiIds);
QCoro::Task<models::CustomEmojiInfo> uploadEmoji(QString serverId, QString name,
                                                 QByteArray imageData, QString contentType);
QCoro::Task<> deleteEmoji(QString serverId, QString emojiId);
EmojiEventStream streamEmojiEvents(const QString& serverId,
                                   std::function<void(const models::EmojiEventInfo&)> onItem,
                                   opsupport::StreamDone onDone);

// ----- forums -----
// The first 50 posts, by creation when `sortByCreation`, else by recent activity.
QCoro::Task<QList<models::ForumPostInfo>> listForumPosts(QString channelId, bool sortByCreation);
QCoro::Task<models::ForumPostInfo> createForumPost(QString channelId, QString title,
                                                   QString content, QStringList tagIds);
QCoro::Task<QList<models::ForumTagInfo>> listForumTags(QString channelId);
QCoro::Task<models::ForumTagInfo> createForumTag(QString channelId, QString name);
ForumPostStream streamForumPosts(const QString& channelId,
                                 std::function<void(const models::ForumPostEvent&)> onItem,
                                 opsupport::StreamDone onDone);

// ----- permission overrides -----
QCoro::Task<QList<models::ChannelPermissionOverrideInfo>> getChannelPermissions(QString channelId);
// The bits travel unsigned with the same bit pattern.
QCoro::Task<models::ChannelPermissionOverrideInfo> setChannelPermission(
    QString channelId, QString targetId, models::PermissionTargetType targetType, qint64 allowBits,
    qint64 denyBits);
QCoro::Task<> deleteChannelPermission(QString channelId, QString targetId,
                                      models::PermissionTargetType targetType);

// ----- notification levels -----
QCoro::Task<::marlune::NotificationPreferences> getNotificationPreferences();
QCoro::Task<> setChannelNotificationLevel(QString channelId, ::marlune::NotificationLevel level);
QCoro::Task<> setServerNotificationLevel(QString serverId, ::marlune::NotificationLevel level);
