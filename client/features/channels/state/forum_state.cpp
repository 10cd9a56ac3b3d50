#include "features/channels/state/forum_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include <algorithm>
#include <random>
#include <utility>

namespace marlune {
namespace {

const QString kForumStateTag = QStringLiteral("ForumProvider");

qint64 keyOf(const models::ForumPostInfo& post, bool byCreation) {
  return byCreation ? post.createdAt : post.lastActivityAt;
}

}  // namespace

QList<models::ForumPostInfo> sortForumPosts(QList<models::ForumPostInfo> posts, bool byCreation) {
  std::stable_sort(posts.begin(), posts.end(),
                   [byCreation](const models::ForumPostInfo& a, const models::ForumPostInfo& b) {
                     return keyOf(a, byCreation) > keyOf(b, byCreation);
                   });
  return posts;
}

QList<models::ForumPostInfo> filterForumPosts(const QList<models::ForumPostInfo>& posts,
                                              const QSet<QString>& filter) {
  if (filter.isEmpty()) {
    return posts;
  }
  QList<models::ForumPostInfo> shown;
  for (const auto& post : posts) {
    const bool carriesAll = std::all_of(filter.cbegin(), filter.cend(), [&](const QString& tag) {
      return post.tagIds.contains(tag);
    });
    if (carriesAll) {
      shown.append(post);
    }
  }
  return shown;
}

ForumNotifier::ForumNotifier(api::GrpcClient& client, Scheduler& scheduler, QObject* parent)
    : Notifier(ForumState{}, parent), client_(client), scheduler_(scheduler) {}

ForumNotifier::~ForumNotifier() {
  dispose();
}

void ForumNotifier::dispose() {
  disposed_ = true;
  subscriptions_.clear();
  for (auto& [channel, reconnector] : reconnectors_) {
    reconnector->cancel();
  }
  reconnectors_.clear();
}

const ReconnectionHelper* ForumNotifier::reconnectorOf(const QString& channelId) const {
  auto it = reconnectors_.find(channelId);
  return it == reconnectors_.end() ? nullptr : it->second.get();
}

QCoro::Task<> ForumNotifier::subscribeToChannel(QString channelId) {
  auto start = state();
  start.isLoading = true;
  start.error.reset();
  setState(std::move(start));
  const bool byCreation = state().sortsByCreation(channelId);
  try {
    auto postsCall = client_.listForumPosts(channelId, byCreation);
    QList<models::ForumPostInfo> posts = co_await tasks_.guard(postsCall);
    auto tagsCall = client_.listForumTags(channelId);
    QList<models::ForumTagInfo> tags = co_await tasks_.guard(tagsCall);
    auto next = state();
    next.postsByChannel.insert(channelId, sortForumPosts(std::move(posts), byCreation));
    next.tagsByChannel.insert(channelId, std::move(tags));
    next.isLoading = false;
    next.error.reset();
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const QString text = errorText(std::current_exception());
    log(QStringLiteral("forum load failed for ") + channelId + QStringLiteral(": ") + text,
        kForumStateTag);
    auto failed = state();
    failed.isLoading = false;
    failed.error = text;
    setState(std::move(failed));
    co_return;
  }
  startStream(channelId);
}

void ForumNotifier::startStream(const QString& channelId) {
  if (disposed_ || subscriptions_.count(channelId) != 0) {
    return;
  }
  auto& reconnector = reconnectors_[channelId];
  if (!reconnector) {
    reconnector =
        std::make_unique<ReconnectionHelper>(scheduler_, std::mt19937(std::random_device{}()));
  }
  ReconnectionHelper* helper = reconnector.get();
  // The stream belongs to this notifier and drops its callbacks when it goes.
  subscriptions_[channelId] = std::shared_ptr<void>(client_.streamForumPosts(
      channelId,
      [this, channelId, helper](const models::ForumPostEvent& event) {
        helper->markConnected();
        applyEvent(channelId, event);
      },
      [this, channelId](const std::optional<api::GrpcError>& error) {
        if (error) {
          log(QStringLiteral("forum stream error (") + channelId + QStringLiteral("): ") +
                  errorText(*error),
              kForumStateTag);
        }
        scheduleStreamReconnect(channelId);
      }));
}

void ForumNotifier::scheduleStreamReconnect(const QString& channelId) {
  if (disposed_) {
    return;
  }
  // Called from the stream's own end, which a stream allows.
  subscriptions_.erase(channelId);
  auto it = reconnectors_.find(channelId);
  if (it == reconnectors_.end()) {
    return;
  }
  it->second->scheduleReconnect([this, channelId] {
    if (!disposed_) {
      spawn(recoverStream(channelId));
    }
  });
}

QCoro::Task<> ForumNotifier::recoverStream(QString channelId) {
  const bool byCreation = state().sortsByCreation(channelId);
  try {
    auto call = client_.listForumPosts(channelId, byCreation);
    QList<models::ForumPostInfo> posts = co_await tasks_.guard(call);
    auto next = state();
    next.postsByChannel.insert(channelId, sortForumPosts(std::move(posts), byCreation));
    next.error.reset();
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    // The posts stay as they were; the stream opens again all the same.
  }
  startStream(channelId);
}

void ForumNotifier::applyEvent(const QString& channelId, const models::ForumPostEvent& event) {
  if (!event.post) {
    return;
  }
  const models::ForumPostInfo& post = *event.post;
  const bool byCreation = state().sortsByCreation(channelId);
  const qint64 key = keyOf(post, byCreation);
  auto next = state();
  QList<models::ForumPostInfo> posts = next.postsFor(channelId);
  auto same = std::find_if(posts.begin(), posts.end(),
                           [&](const models::ForumPostInfo& p) { return p.id == post.id; });
  if (same != posts.end()) {
    const bool moved = keyOf(*same, byCreation) != key;
    *same = post;
    if (moved) {
      posts = sortForumPosts(std::move(posts), byCreation);
    }
  } else {
    // The list is in display order: before the first post with a smaller key.
    auto at = std::partition_point(posts.begin(), posts.end(), [&](const models::ForumPostInfo& p) {
      return keyOf(p, byCreation) >= key;
    });
    posts.insert(at, post);
  }
  next.postsByChannel.insert(channelId, std::move(posts));
  next.error.reset();
  setState(std::move(next));
}

QCoro::Task<> ForumNotifier::createPost(QString channelId, QString title, QString content,
                                        QStringList tagIds) {
  auto call = client_.createForumPost(channelId, title, content, tagIds);
  co_await tasks_.guard(call);
}

QCoro::Task<> ForumNotifier::createTag(QString channelId, QString name) {
  auto call = client_.createForumTag(channelId, name);
  const models::ForumTagInfo tag = co_await tasks_.guard(call);
  auto next = state();
  QList<models::ForumTagInfo> tags = next.tagsFor(channelId);
  const bool known = std::any_of(tags.cbegin(), tags.cend(), [&](const models::ForumTagInfo& t) {
    return t.id == tag.id || t.name.compare(tag.name, Qt::CaseInsensitive) == 0;
  });
  if (known) {
    co_return;
  }
  tags.append(tag);
  next.tagsByChannel.insert(channelId, std::move(tags));
  next.error.reset();
  setState(std::move(next));
}

void ForumNotifier::toggleTagFilter(const QString& channelId, const QString& tagId) {
  auto next = state();
  next.error.reset();
  QSet<QString> filter = next.tagFilterByChannel.value(channelId);
  if (!filter.remove(tagId)) {
    filter.insert(tagId);
  }
  next.tagFilterByChannel.insert(channelId, std::move(filter));
  setState(std::move(next));
}

void ForumNotifier::setSortByCreation(const QString& channelId, bool value) {
  auto next = state();
  next.error.reset();
  next.sortByCreation.insert(channelId, value);
  if (next.postsByChannel.contains(channelId)) {
    next.postsByChannel.insert(channelId,
                               sortForumPosts(next.postsByChannel.value(channelId), value));
  }
  setState(std::move(next));
}

const state::Provider<ForumNotifier> forumProvider(QStringLiteral("forum"), [](state::Ref& ref) {
  auto notifier = std::make_unique<ForumNotifier>(ref.read(grpcClientProvider),
                                                  ref.read(schedulerProvider).get());
  ref.onDispose([raw = notifier.get()] { raw->dispose(); });
  return notifier;
});

ForumPostsNotifier::ForumPostsNotifier(ForumNotifier& forum, QString channelId, QObject* parent)
    : Notifier(ForumPostsState{}, parent), channelId_(std::move(channelId)) {
  const ForumState& now = forum.state();
  source_ = now.postsFor(channelId_);
  filter_ = now.tagFilterByChannel.value(channelId_);
  setState(ForumPostsState{filterForumPosts(source_, filter_)});
  subscription_ = forum.listen([this](const ForumState&, const ForumState& next) { follow(next); });
}

void ForumPostsNotifier::follow(const ForumState& forum) {
  const QList<models::ForumPostInfo> posts = forum.postsFor(channelId_);
  QSet<QString> filter = forum.tagFilterByChannel.value(channelId_);
  // Another channel's change, or one that left this channel's list as it was.
  if (posts.isSharedWith(source_) && filter == filter_) {
    return;
  }
  source_ = posts;
  filter_ = std::move(filter);
  setState(ForumPostsState{filterForumPosts(source_, filter_)});
}

const state::Family<ForumPostsNotifier, QString> forumPostsProvider(
    QStringLiteral("forumPosts"), [](state::Ref& ref, const QString& channelId) {
      return std::make_unique<ForumPostsNotifier>(ref.read(forumProvider), channelId);
    });

}  // namespace marlune
