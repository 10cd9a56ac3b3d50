/*
 * Pure functions that turn forum posts, tags and load flags into the labels, cards and layout the
 * forum view shows. They share no state and none reads the clock: `now` comes from the caller, so
 * equal arguments give equal results. forumPostRow builds a whole card out of the tag, reply and
 * activity helpers, while forumBody decides from four flags what stands in the body.
 */
#include "features/channels/state/forum_view_rules.h"

#include <QSet>

namespace marlune {

QString relativeActivityLabel(qint64 ms, const QDateTime& now) {
  if (ms <= 0) {
    return QStringLiteral("just now");
  }
  // Integer division drops the remainder at every step, so 119 seconds reads "1m ago". A time
  // later than `now` gives zero or a negative number here, which the next test also turns into
  // "just now".
  const qint64 seconds = (now.toMSecsSinceEpoch() - ms) / 1000;
  if (seconds < 60) return QStringLiteral("just now");
  const qint64 minutes = seconds / 60;
  if (minutes < 60) return QString::number(minutes) + QStringLiteral("m ago");
  const qint64 hours = minutes / 60;
  if (hours < 24) return QString::number(hours) + QStringLiteral("h ago");
  const qint64 days = hours / 24;
  if (days < 7) return QString::number(days) + QStringLiteral("d ago");
  // Weeks are the largest unit: 400 days ago reads "57w ago".
  return QString::number(days / 7) + QStringLiteral("w ago");
}

QString forumReplyCountLabel(int count) {
  return QString::number(count) +
         (count == 1 ? QStringLiteral(" reply") : QStringLiteral(" replies"));
}

bool canManageForum(const std::optional<models::ChannelInfo>& channel,
                    const std::optional<ServerPermissions>& permissions) {
  // Unknown permissions count as no permission, and both optionals must be tested here because
  // they are dereferenced below.
  if (!channel || !channel->serverId || !permissions) {
    return false;
  }
  return permissions->isOwner || permissions->has(Permission::administrator) ||
         permissions->has(Permission::manageChannels);
}

QList<models::ForumPostInfo> searchForumPosts(const QList<models::ForumPostInfo>& posts,
                                              const QString& searchText) {
  const QString needle = searchText.trimmed().toLower();
  if (needle.isEmpty()) {
    return posts;
  }
  QList<models::ForumPostInfo> out;
  for (const auto& p : posts) {
    if (p.title.toLower().contains(needle)) out.append(p);
  }
  return out;
}

// Loaded posts outrank the loading and error flags, so a refresh, even a failed one, keeps the
// list on screen. With nothing loaded, loading wins over an error.
ForumBody forumBody(bool isLoading, bool hasError, bool hasLoadedPosts, bool hasVisiblePosts) {
  if (isLoading && !hasLoadedPosts) return ForumBody::loading;
  if (hasError && !hasLoadedPosts) return ForumBody::error;
  if (!hasVisiblePosts && !hasLoadedPosts) return ForumBody::noPosts;
  // Reached only with posts loaded, so the emptiness comes from narrowing them and not from an
  // empty channel.
  if (!hasVisiblePosts) return ForumBody::noMatch;
  return ForumBody::list;
}

QStringList forumPostTagNames(const models::ForumPostInfo& post,
                              const QList<models::ForumTagInfo>& channelTags) {
  // The post's own tag order is lost in the set; an id that matches none of the channel's tags
  // yields no name.
  const QSet<QString> onPost(post.tagIds.cbegin(), post.tagIds.cend());
  QStringList names;
  for (const auto& tag : channelTags) {
    if (onPost.contains(tag.id)) names.append(tag.name);
  }
  return names;
}

models::ThreadInfo forumPostThread(const models::ForumPostInfo& post) {
  models::ThreadInfo thread;
  thread.id = post.rootMessageId;
  thread.parentMessageId = QString();
  thread.name = post.title;
  thread.createdAt = post.createdAt;
  thread.messageCount = post.replyCount;
  thread.lastMessageAt = post.lastActivityAt;
  return thread;
}

ForumHostLayout forumHostLayout(qreal width, bool threadOpen) {
  if (width >= kForumSplitWidth) {
    // A width of 640 with an open thread shows both; 639 with the same thread gives {false, true},
    // the panel alone.
    return {true, threadOpen};
  }
  return {!threadOpen, threadOpen};
}

ForumPostRow forumPostRow(const models::ForumPostInfo& post,
                          const QList<models::ForumTagInfo>& channelTags, const QDateTime& now) {
  // The values must follow the field order of ForumPostRow: the last two are both strings, so
  // swapping them would still compile.
  return {post.id, post.title, forumPostTagNames(post, channelTags),
          forumReplyCountLabel(post.replyCount), relativeActivityLabel(post.lastActivityAt, now)};
}

}  // namespace marlune
