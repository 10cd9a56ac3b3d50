#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/forum_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

struct ForumState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  // Each channel's loaded posts in display order.
  QHash<QString, QList<models::ForumPostInfo>> postsByChannel;
  // Each channel's tags: the server's order, then those created here.
  QHash<QString, QList<models::ForumTagInfo>> tagsByChannel;
  bool isLoading = false;        // one flag for every channel's load
  std::optional<QString> error;  // of the last failed load; any change without one clears it
  // The tags a post must all carry to be shown; absent or empty: no filter.
  QHash<QString, QSet<QString>> tagFilterByChannel;
  // True: newest created first; false or absent: most recent activity first.
  QHash<QString, bool> sortByCreation;

  QList<models::ForumPostInfo> postsFor(const QString& channelId) const {
    return postsByChannel.value(channelId);
  }
  QList<models::ForumTagInfo> tagsFor(const QString& channelId) const {
    return tagsByChannel.value(channelId);
  }
  bool sortsByCreation(const QString& channelId) const {
    return sortByCreation.value(channelId, false);
  }
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// Newest first by creation time, or by last activity.
QList<models::ForumPostInfo> sortForumPosts(QList<models::ForumPostInfo> posts, bool byCreation);
// The posts, in order, that carry every tag of `filter` (all of them when it is empty).
QList<models::ForumPostInfo> filterForumPosts(const QList<models::ForumPostInfo>& posts,
                                              const QSet<QString>& filter);

// Forum channels: their posts and tags, each opened channel's post stream
// (kept for the notifier's life and reopened on its own backoff, with the
// posts fetched again first), the tag filter and the sort mode.
class ForumNotifier : public state::Notifier<ForumState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ForumState state READ state NOTIFY changed)

 public:
  ForumNotifier(api::GrpcClient& client, Scheduler& scheduler, QObject* parent = nullptr);
  ~ForumNotifier() override;

  // Loads the posts and tags and starts the channel's stream; a failure is
  // the state's `error`. A second call refreshes the lists and keeps the stream.
  QCoro::Task<> subscribeToChannel(QString channelId);
  // Fail by throwing, unlogged; a new post arrives through the stream.
  QCoro::Task<> createPost(QString channelId, QString title, QString content, QStringList tagIds);
  QCoro::Task<> createTag(QString channelId, QString name);
  Q_INVOKABLE void toggleTagFilter(const QString& channelId, const QString& tagId);
  // Re-sorts the loaded posts; nothing is fetched.
  Q_INVOKABLE void setSortByCreation(const QString& channelId, bool value);

  // Closes every stream and drops every pending reconnect.
  void dispose();

  // One post event of a channel, as the stream delivers it.
  void applyEvent(const QString& channelId, const models::ForumPostEvent& event);
  bool hasStream(const QString& channelId) const { return subscriptions_.count(channelId) != 0; }
  const ReconnectionHelper* reconnectorOf(const QString& channelId) const;

 private:
  void startStream(const QString& channelId);
  void scheduleStreamReconnect(const QString& channelId);
  QCoro::Task<> recoverStream(QString channelId);

  api::GrpcClient& client_;
  Scheduler& scheduler_;
  std::map<QString, std::shared_ptr<void>> subscriptions_;
  std::map<QString, std::unique_ptr<ReconnectionHelper>> reconnectors_;
  bool disposed_ = false;
  TaskScope tasks_;  // last: ends first
};

// Account-scoped ("forumProvider" in the reset).
extern const state::Provider<ForumNotifier> forumProvider;

struct ForumPostsState {
  QList<models::ForumPostInfo> posts;
};

// One channel's posts after its tag filter, following the forum state.
class ForumPostsNotifier : public state::Notifier<ForumPostsState> {
  Q_OBJECT
 public:
  ForumPostsNotifier(ForumNotifier& forum, QString channelId, QObject* parent = nullptr);

 private:
  void follow(const ForumState& forum);

  QString channelId_;
  QList<models::ForumPostInfo> source_;
  QSet<QString> filter_;
  state::Subscription subscription_;
};

extern const state::Family<ForumPostsNotifier, QString> forumPostsProvider;

}  // namespace marlune
