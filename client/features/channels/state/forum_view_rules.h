#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/channels/forum_models.h"
#include "core/models/chat/chat_models.h"
#include "core/permissions/permissions.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune {

// The short label of how long ago `ms` (milliseconds since the epoch) was:
// "just now" under a minute (and for 0 or less), then whole minutes "m ago",
// hours "h ago", days "d ago" and weeks "w ago".
QString relativeActivityLabel(qint64 ms, const QDateTime& now);

// "1 reply", else the count and " replies" ("0 replies").
QString forumReplyCountLabel(int count);

// Whether the user may manage the forum's tags: the channel is known and
// belongs to a server where the user is the owner or holds Administrator
// (128) or Manage Channels (8).
bool canManageForum(const std::optional<models::ChannelInfo>& channel,
                    const std::optional<ServerPermissions>& permissions);

// The filtered posts whose lower-cased title holds the trimmed, lower-cased
// search text (all of them for an empty one), in their order.
QList<models::ForumPostInfo> searchForumPosts(const QList<models::ForumPostInfo>& posts,
                                              const QString& searchText);

// What the forum view's body shows, the first that applies.
enum class ForumBody { loading, error, noPosts, noMatch, list };
ForumBody forumBody(bool isLoading, bool hasError, bool hasLoadedPosts, bool hasVisiblePosts);

// The names of the channel's tags that the post carries, in the channel's order.
QStringList forumPostTagNames(const models::ForumPostInfo& post,
                              const QList<models::ForumTagInfo>& channelTags);

// A post's replies as a thread: its root message id is the thread id.
models::ThreadInfo forumPostThread(const models::ForumPostInfo& post);

// At 640 or more the panel stands beside the list; narrower it replaces it.
inline constexpr qreal kForumSplitWidth = 640;
struct ForumHostLayout {
  bool showList = true;
  bool showPanel = false;
};
ForumHostLayout forumHostLayout(qreal width, bool threadOpen);

// One post card of the forum view.
struct ForumPostRow {
  Q_GADGET
  Q_PROPERTY(QString postId MEMBER postId CONSTANT)
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(QStringList tagNames MEMBER tagNames CONSTANT)
  Q_PROPERTY(QString replyLabel MEMBER replyLabel CONSTANT)
  Q_PROPERTY(QString activityLabel MEMBER activityLabel CONSTANT)
 public:
  QString postId;
  QString title;
  QStringList tagNames;
  QString replyLabel;
  QString activityLabel;

  QString key() const { return postId; }
  bool operator==(const ForumPostRow&) const = default;
};
ForumPostRow forumPostRow(const models::ForumPostInfo& post,
                          const QList<models::ForumTagInfo>& channelTags, const QDateTime& now);

// One tag chip: of the view's filter (selected when filtered on) or of the
// compose dialog (selected when chosen).
struct ForumTagChipRow {
  Q_GADGET
  Q_PROPERTY(QString tagId MEMBER tagId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(bool selected MEMBER selected CONSTANT)
 public:
  QString tagId;
  QString name;
  bool selected = false;

  QString key() const { return tagId; }
  bool operator==(const ForumTagChipRow&) const = default;
};

}  // namespace marlune
