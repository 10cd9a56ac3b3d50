#pragma once

#include "core/async/task_scope.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"
#include "features/channels/state/forum_view_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace marlune {

class Answer;

// One forum channel's post list for the view: the visible posts (tag filter,
// then the title search) as cards, the tag chips, the sort mode and the body
// case. Built per channel id, so another channel starts with an empty search.
//   ForumViewModel { id: forum; channelId: "f1"; searchText: field.text }
class ForumViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool hasLoadedPosts READ hasLoadedPosts NOTIFY changed)
  Q_PROPERTY(bool hasTags READ hasTags NOTIFY changed)
  Q_PROPERTY(bool sortByCreation READ sortByCreation NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* posts READ posts CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* tags READ tags CONSTANT)

 public:
  explicit ForumViewModel(QObject* parent = nullptr);
  ~ForumViewModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  // "loading", "error", "noPosts", "noMatch" or "list".
  QString body() const { return body_; }
  QString errorText() const { return errorText_; }
  bool hasLoadedPosts() const { return hasLoadedPosts_; }
  bool hasTags() const { return tags_.rowCount() > 0; }
  bool sortByCreation() const { return sortByCreation_; }
  state::KeyedListModel* posts() { return &posts_; }
  state::KeyedListModel* tags() { return &tags_; }

  // Loads the channel's posts and tags and starts its post stream.
  Q_INVOKABLE void load();
  Q_INVOKABLE void setSort(bool byCreation);
  Q_INVOKABLE void toggleTag(const QString& tagId);

  // The wall clock of the activity labels; tests set it.
  static void setClockForTests(std::function<QDateTime()> now);

 signals:
  void channelIdChanged();
  void searchTextChanged();
  void changed();

 private:
  void refresh();

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  QString searchText_;
  QString body_ = QStringLiteral("loading");
  QString errorText_;
  bool hasLoadedPosts_ = false;
  bool sortByCreation_ = false;
  state::Subscription forum_;
  state::Subscription filtered_;
  state::KeyedListModelOf<ForumPostRow> posts_;
  state::KeyedListModelOf<ForumTagChipRow> tags_;
};

// A forum channel's host: whether the thread panel is open, whether the user
// may manage tags, opening a post's thread and the two dialogs' requests.
class ForumHostModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
  Q_PROPERTY(bool threadOpen READ threadOpen NOTIFY threadOpenChanged)
  Q_PROPERTY(bool canManage READ canManage NOTIFY canManageChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* tags READ tags CONSTANT)
  Q_PROPERTY(bool hasTags READ hasTags NOTIFY tagsChanged)

 public:
  explicit ForumHostModel(QObject* parent = nullptr);
  ~ForumHostModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  bool threadOpen() const { return threadOpen_; }
  bool canManage() const { return canManage_; }
  // The channel's tags (names only), in its list's order.
  state::KeyedListModel* tags() { return &tags_; }
  bool hasTags() const { return tags_.rowCount() > 0; }

  // Whether the panel stands beside the list or replaces it at `width`.
  Q_INVOKABLE static bool showsList(qreal width, bool threadOpen) {
    return forumHostLayout(width, threadOpen).showList;
  }
  Q_INVOKABLE static bool showsPanel(qreal width, bool threadOpen) {
    return forumHostLayout(width, threadOpen).showPanel;
  }

  // Opens the post's thread (its root message id) in the channel's panel.
  Q_INVOKABLE void openPost(const QString& postId);
  // Both trim what they send; a failure shows its snack ("Failed to create
  // post: …", "Failed to add tag: …") and fails the answer.
  Q_INVOKABLE marlune::Answer* createPost(const QString& title, const QString& body,
                                          const QStringList& tagIds);
  Q_INVOKABLE marlune::Answer* createTag(const QString& name);

 signals:
  void channelIdChanged();
  void threadOpenChanged();
  void canManageChanged();
  void tagsChanged();

 private:
  void refresh();

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  bool threadOpen_ = false;
  bool canManage_ = false;
  state::Subscription active_;
  state::Subscription channels_;
  state::Subscription permissions_;
  state::Subscription forum_;
  QString permissionsServer_;
  state::KeyedListModelOf<ForumTagChipRow> tags_;
};

}  // namespace marlune
