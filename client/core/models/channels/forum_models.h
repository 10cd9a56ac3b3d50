#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace marlune {
class ForumPost;
}

namespace marlune::models {

// A post of a forum channel. Times are milliseconds of whole seconds; 0 when unset.
struct ForumPostInfo {
  QString id;
  QString channelId;
  QString authorId;
  QString title;
  QStringList tagIds;
  QString rootMessageId;
  qint64 createdAt = 0;
  qint64 lastActivityAt = 0;
  int replyCount = 0;

  static ForumPostInfo fromProto(const ::marlune::ForumPost& wire);
};

struct ForumTagInfo {
  QString id;
  QString name;
};

// The forum state merges the post by id whatever the wire event's type.
struct ForumPostEvent {
  std::optional<ForumPostInfo> post;
};

}  // namespace marlune::models
