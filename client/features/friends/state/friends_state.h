#pragma once

#include "core/models/friends/friend_models.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune {

// The friends list grouped for the list views: ids in the order of `friends`.
// Online means online or busy; away and offline friends are only under All.
struct FriendsListStructure {
  QStringList closeIds;
  QStringList otherIds;
  QStringList onlineCloseIds;
  QStringList onlineOtherIds;

  bool isEmpty() const { return closeIds.isEmpty() && otherIds.isEmpty(); }
  bool onlineIsEmpty() const { return onlineCloseIds.isEmpty() && onlineOtherIds.isEmpty(); }
  bool operator==(const FriendsListStructure&) const = default;
};
size_t qHash(const FriendsListStructure& s, size_t seed = 0);

// What one friend row shows; the user id is the row's key.
struct FriendTileData {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(QString username MEMBER username CONSTANT)
  Q_PROPERTY(QString avatarUrl READ avatarUrlText CONSTANT)
  Q_PROPERTY(int status READ statusValue CONSTANT)
  Q_PROPERTY(QString description MEMBER description CONSTANT)
  Q_PROPERTY(bool isClose MEMBER isClose CONSTANT)
  Q_PROPERTY(int mood READ moodValue CONSTANT)
  Q_PROPERTY(QString moodLabel MEMBER moodLabel CONSTANT)
 public:
  QString userId;
  QString username;
  std::optional<QString> avatarUrl;
  models::UserStatus status = models::UserStatus::offline;
  QString description;
  bool isClose = false;
  models::Mood mood = models::Mood::none;
  QString moodLabel;

  static FriendTileData from(const models::FriendInfo& info);
  QString key() const { return userId; }
  QString avatarUrlText() const { return avatarUrl.value_or(QString()); }
  int statusValue() const { return static_cast<int>(status); }
  int moodValue() const { return static_cast<int>(mood); }
  bool operator==(const FriendTileData&) const = default;
};
size_t qHash(const FriendTileData& t, size_t seed = 0);

// The user's friends and open friend requests. Replaced whole; `copyWith`
// keeps every field not given except `error`, which it clears unless given.
struct FriendsState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(bool isReconnecting MEMBER isReconnecting CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(int friendCount READ friendCount CONSTANT)
  Q_PROPERTY(int pendingCount READ pendingCount CONSTANT)
  Q_PROPERTY(int outgoingCount READ outgoingCount CONSTANT)
 public:
  QList<models::FriendInfo> friends;              // the server's order (the cache's before a load)
  QList<models::FriendRequest> pendingRequests;   // sent to the user
  QList<models::FriendRequest> outgoingRequests;  // sent by the user, still open
  QList<models::FriendInfo> searchResults;
  bool isLoading = false;       // a first load runs while no friend is known
  bool isReconnecting = false;  // the last load failed and a retry is scheduled
  std::optional<QString> error;

  struct Changes {
    std::optional<QList<models::FriendInfo>> friends;
    std::optional<QList<models::FriendRequest>> pendingRequests;
    std::optional<QList<models::FriendRequest>> outgoingRequests;
    std::optional<QList<models::FriendInfo>> searchResults;
    std::optional<bool> isLoading;
    std::optional<bool> isReconnecting;
    std::optional<QString> error;  // never carried over
  };
  FriendsState copyWith(Changes changes) const;

  FriendsListStructure listStructure() const;
  // The first friend with that id.
  std::optional<models::FriendInfo> friendById(const QString& userId) const;
  std::optional<FriendTileData> tileDataFor(const QString& userId) const;
  // The rows of the friends list: close friends first, then the others.
  QList<FriendTileData> tileRows() const;
  // Friend id to username, for naming direct messages.
  QHash<QString, QString> usernamesById() const;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  int friendCount() const { return static_cast<int>(friends.size()); }
  int pendingCount() const { return static_cast<int>(pendingRequests.size()); }
  int outgoingCount() const { return static_cast<int>(outgoingRequests.size()); }
};

// The list without the elements whose id is `id`, in order.
QList<models::FriendInfo> withoutFriend(const QList<models::FriendInfo>& list, const QString& id);
QList<models::FriendRequest> withoutRequest(const QList<models::FriendRequest>& list,
                                            const QString& id);
// The very same list when a request with that id is in it, else the list
// with the request appended.
QList<models::FriendRequest> appendRequestUnique(const QList<models::FriendRequest>& list,
                                                 const models::FriendRequest& request);
models::FriendInfo withCloseFlag(models::FriendInfo info, bool isClose);

}  // namespace marlune
