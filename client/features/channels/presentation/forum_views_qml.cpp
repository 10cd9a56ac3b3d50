/*
 * Turns forum state from the provider container into properties and list rows for QML.
 * ForumViewModel listens to the forum and to its channel's filtered posts; ForumHostModel listens
 * to channels, forum, the active thread and the server's permissions. Each listener ends in that
 * model's refresh(), which reads all inputs again rather than using the values it was handed. User
 * actions go the other way: they call the providers, and the result comes back through the
 * listeners. Without a container or a channel id, refresh() and the actions do no work.
 */
#include "forum_views_qml.h"

#include "core/async/task.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/forum_state.h"
#include "features/chat/state/thread_state.h"
#include "features/servers/state/server_permissions.h"
#include "shared/widgets/frame_ui.h"

#include <stdexcept>

namespace marlune {
namespace {

// One clock shared by all ForumViewModel instances, created on first use. It returns a reference
// so that setClockForTests can replace the function in place.
std::function<QDateTime()>& clock() {
  static std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  return now;
}

const char* bodyName(ForumBody body) {
  switch (body) {
    case ForumBody::loading:
      return "loading";
    case ForumBody::error:
      return "error";
    case ForumBody::noPosts:
      return "noPosts";
    case ForumBody::noMatch:
      return "noMatch";
    // Leaves the switch for the final return, which also answers "list" for a value outside the
    // enumerators.
    case ForumBody::list:
      break;
  }
  return "list";
}

// Keeps the order of `tags` and marks a chip as on when its id is in `on`. ForumHostModel passes
// an empty set, so none of its chips is on.
QList<ForumTagChipRow> tagChips(const QList<models::ForumTagInfo>& tags, const QSet<QString>& on) {
  QList<ForumTagChipRow> rows;
  rows.reserve(tags.size());
  for (const auto& t : tags) rows.append({t.id, t.name, on.contains(t.id)});
  return rows;
}

}  // namespace

// ----- the post list -----

ForumViewModel::ForumViewModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (container_) {
    forum_ = container_->listen(forumProvider,
                                [this](const ForumState&, const ForumState&) { refresh(); });
  }
}

ForumViewModel::~ForumViewModel() = default;

void ForumViewModel::setClockForTests(std::function<QDateTime()> now) {
  // An empty function puts the system clock back, so clock() never holds one that cannot be
  // called.
  clock() = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}

void ForumViewModel::setChannelId(const QString& channelId) {
  if (channelId == channelId_) return;
  channelId_ = channelId;
  // The old channel's subscription goes first, so an empty id leaves this model following no
  // posts.
  filtered_ = {};
  if (container_ && !channelId_.isEmpty()) {
    filtered_ =
        container_->listen(forumPostsProvider(channelId_),
                           [this](const ForumPostsState&, const ForumPostsState&) { refresh(); });
  }
  // Handlers of this signal see the new id while the rows and body are still those from before;
  // refresh() then replaces them.
  emit channelIdChanged();
  refresh();
}

void ForumViewModel::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  emit searchTextChanged();
  refresh();
}

void ForumViewModel::refresh() {
  if (!container_ || channelId_.isEmpty()) return;
  const ForumState& forum = container_->read(forumProvider).state();
  const auto tags = forum.tagsFor(channelId_);
  const auto filtered = container_->read(forumPostsProvider(channelId_)).state().posts;
  // The tag filter is already applied in `filtered`; the search narrows that result further and
  // does not touch the provider's state.
  const auto visible = searchForumPosts(filtered, searchText_);
  // Read once per refresh, so all rows measure their age against the same moment.
  const QDateTime now = clock()();
  QList<ForumPostRow> rows;
  rows.reserve(visible.size());
  for (const auto& p : visible) rows.append(forumPostRow(p, tags, now));
  posts_.setRows(std::move(rows));
  tags_.setRows(tagChips(tags, forum.tagFilterByChannel.value(channelId_)));
  // Taken from the unfiltered posts. With 5 loaded posts and a search that matches none, this
  // stays true while `visible` is empty, which lets forumBody tell "no match" from "no posts".
  hasLoadedPosts_ = !forum.postsFor(channelId_).isEmpty();
  sortByCreation_ = forum.sortsByCreation(channelId_);
  body_ = QString::fromLatin1(
      bodyName(forumBody(forum.isLoading, forum.hasError(), hasLoadedPosts_, !visible.isEmpty())));
  errorText_ = forum.errorText();
  // One signal serves body, errorText, hasTags and the sort mode, and it fires on each completed
  // refresh even if the values are equal. It must come after tags_.setRows, because hasTags counts
  // those rows.
  emit changed();
}

void ForumViewModel::load() {
  if (container_ && !channelId_.isEmpty()) {
    // Started without waiting for it; loading, posts and errors reach the view as changes of the
    // forum state.
    spawn(container_->read(forumProvider).subscribeToChannel(channelId_));
  }
}

void ForumViewModel::setSort(bool byCreation) {
  if (container_ && !channelId_.isEmpty()) {
    container_->read(forumProvider).setSortByCreation(channelId_, byCreation);
  }
}

void ForumViewModel::toggleTag(const QString& tagId) {
  if (container_ && !channelId_.isEmpty()) {
    container_->read(forumProvider).toggleTagFilter(channelId_, tagId);
  }
}

// ----- the host -----

ForumHostModel::ForumHostModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (container_) {
    channels_ = container_->listen(
        channelsStateProvider, [this](const ChannelsState&, const ChannelsState&) { refresh(); });
    forum_ = container_->listen(forumProvider,
                                [this](const ForumState&, const ForumState&) { refresh(); });
  }
}

ForumHostModel::~ForumHostModel() = default;

void ForumHostModel::setChannelId(const QString& channelId) {
  if (channelId == channelId_) return;
  channelId_ = channelId;
  // Unlike the channel and forum subscriptions, which last as long as the model, this one belongs
  // to a single channel id and is replaced with it.
  active_ = {};
  if (container_ && !channelId_.isEmpty()) {
    active_ = container_->listen(
        activeThreadProvider(channelId_),
        [this](const ActiveThreadState&, const ActiveThreadState&) { refresh(); });
  }
  emit channelIdChanged();
  refresh();
}

void ForumHostModel::refresh() {
  if (!container_ || channelId_.isEmpty()) return;
  const auto channel = container_->read(channelsStateProvider).state().channelById(channelId_);
  const QString serverId = channel && channel->serverId ? *channel->serverId : QString();
  // refresh() runs on each channel, forum, thread or permission change, so the permission
  // subscription is swapped only when the server id differs. Two channels of the same server share
  // one subscription.
  if (serverId != permissionsServer_) {
    permissionsServer_ = serverId;
    permissions_ = {};
    if (!serverId.isEmpty()) {
      permissions_ = container_->listen(
          myServerPermissionsProvider(serverId),
          [this](const ServerPermissions&, const ServerPermissions&) { refresh(); });
    }
  }
  // Stays empty for a channel that is unknown or has no server; canManageForum decides what that
  // means.
  std::optional<ServerPermissions> permissions;
  if (!serverId.isEmpty()) {
    permissions = container_->read(myServerPermissionsProvider(serverId)).state();
  }
  const bool manage = canManageForum(channel, permissions);
  if (manage != canManage_) {
    canManage_ = manage;
    emit canManageChanged();
  }
  const bool open = !container_->read(activeThreadProvider(channelId_)).state().isClosed();
  if (open != threadOpen_) {
    threadOpen_ = open;
    emit threadOpenChanged();
  }
  // hasTags() is derived from the row count, so it is read before and after the rows are set.
  // Going from 0 to 3 tags emits tagsChanged; going from 3 to 4 does not.
  const bool hadTags = hasTags();
  tags_.setRows(tagChips(container_->read(forumProvider).state().tagsFor(channelId_), {}));
  if (hadTags != hasTags()) emit tagsChanged();
}

void ForumHostModel::openPost(const QString& postId) {
  if (!container_ || channelId_.isEmpty()) return;
  // Searches all loaded posts of the channel, not just the visible ones. An id that is not among
  // them opens nothing.
  for (const auto& post : container_->read(forumProvider).state().postsFor(channelId_)) {
    if (post.id == postId) {
      spawn(container_->read(activeThreadProvider(channelId_)).open(forumPostThread(post)));
      return;
    }
  }
}

Answer* ForumHostModel::createPost(const QString& title, const QString& body,
                                   const QStringList& tagIds) {
  return Answer::run(this, [&]() -> QCoro::Task<> {
    if (!container_ || channelId_.isEmpty()) {
      throw std::runtime_error("No forum channel");
    }
    // The snack goes out even when the dialog has closed meanwhile.
    auto report = [](QCoro::Task<> request) -> QCoro::Task<> {
      try {
        // The request is a by-value parameter and the lambda captures nothing, so the coroutine
        // owns all it needs after `report` has gone out of scope.
        co_await std::move(request);
      } catch (...) {
        const QString text =
            QStringLiteral("Failed to create post: ") + errorText(std::current_exception());
        SnackBarHost::instance()->showComposedError(text);
        // Thrown again with the prefixed text, so the answer fails with the same words the snack
        // shows.
        throw std::runtime_error(text.toStdString());
      }
    };
    return report(container_->read(forumProvider)
                      .createPost(channelId_, title.trimmed(), body.trimmed(), tagIds));
  });
}

Answer* ForumHostModel::createTag(const QString& name) {
  return Answer::run(this, [&]() -> QCoro::Task<> {
    if (!container_ || channelId_.isEmpty()) {
      throw std::runtime_error("No forum channel");
    }
    auto report = [](QCoro::Task<> request) -> QCoro::Task<> {
      try {
        co_await std::move(request);
      } catch (...) {
        const QString text =
            QStringLiteral("Failed to add tag: ") + errorText(std::current_exception());
        SnackBarHost::instance()->showComposedError(text);
        throw std::runtime_error(text.toStdString());
      }
    };
    // Same path as createPost: the outer lambda checks and starts the request, and `report` waits
    // for it and handles a failure.
    return report(container_->read(forumProvider).createTag(channelId_, name.trimmed()));
  });
}

}  // namespace marlune
