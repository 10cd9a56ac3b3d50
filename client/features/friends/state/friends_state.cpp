/*
 * Derives what the friends views show from one state value and builds the next one. Nothing here
 * edits a state in place: the list helpers return a list, a caller puts it into Changes, and
 * copyWith produces the whole following state. Grouped ids, rows and look-ups are worked out from
 * `friends` on every call and are not stored, so they cannot drift from the list but cost a walk
 * through it each time.
 */
#include "features/friends/state/friends_state.h"

#include <QHashFunctions>

#include <utility>

namespace marlune {
namespace {

bool isOnline(models::UserStatus status) {
  return status == models::UserStatus::online || status == models::UserStatus::busy;
}

}  // namespace

// Covers the same four lists as the defaulted ==, so equal structures hash equally. A list added
// to the struct belongs here too, or unequal values will collide more often.
size_t qHash(const FriendsListStructure& s, size_t seed) {
  return qHashMulti(seed, s.closeIds, s.otherIds, s.onlineCloseIds, s.onlineOtherIds);
}

FriendTileData FriendTileData::from(const models::FriendInfo& info) {
  FriendTileData t;
  t.userId = info.id;
  t.username = info.username;
  t.avatarUrl = info.avatarUrl;
  t.status = info.status;
  t.description = info.description;
  t.isClose = info.isCloseFriend;
  t.mood = info.mood;
  t.moodLabel = info.moodLabel;
  return t;
}

// The avatar's presence is hashed beside its text, because a missing avatar and an empty one give
// the same text but are unequal under ==.
size_t qHash(const FriendTileData& t, size_t seed) {
  return qHashMulti(seed, t.userId, t.username, t.avatarUrl.has_value(), t.avatarUrlText(),
                    t.statusValue(), t.description, t.isClose, t.moodValue(), t.moodLabel);
}

// An empty optional means "keep", so clearing a list takes an empty list, not a missing one. The
// error is moved over without a fallback: setting only isLoading on a state with 3 friends and an
// error gives 3 friends, loading, no error.
FriendsState FriendsState::copyWith(Changes changes) const {
  FriendsState next;
  next.friends = changes.friends ? std::move(*changes.friends) : friends;
  next.pendingRequests =
      changes.pendingRequests ? std::move(*changes.pendingRequests) : pendingRequests;
  next.outgoingRequests =
      changes.outgoingRequests ? std::move(*changes.outgoingRequests) : outgoingRequests;
  next.searchResults = changes.searchResults ? std::move(*changes.searchResults) : searchResults;
  next.isLoading = changes.isLoading.value_or(isLoading);
  next.isReconnecting = changes.isReconnecting.value_or(isReconnecting);
  next.error = std::move(changes.error);
  return next;
}

// An online friend is listed twice: a busy close friend lands in closeIds and onlineCloseIds, an
// away one only in closeIds.
FriendsListStructure FriendsState::listStructure() const {
  FriendsListStructure s;
  for (const auto& f : friends) {
    (f.isCloseFriend ? s.closeIds : s.otherIds).append(f.id);
    if (isOnline(f.status)) {
      (f.isCloseFriend ? s.onlineCloseIds : s.onlineOtherIds).append(f.id);
    }
  }
  return s;
}

std::optional<models::FriendInfo> FriendsState::friendById(const QString& userId) const {
  for (const auto& f : friends) {
    if (f.id == userId) {
      return f;
    }
  }
  return std::nullopt;
}

std::optional<FriendTileData> FriendsState::tileDataFor(const QString& userId) const {
  for (const auto& f : friends) {
    if (f.id == userId) {
      return FriendTileData::from(f);
    }
  }
  return std::nullopt;
}

// Two passes keep the order within each group: A, B (close), C, D (close) becomes B, D, A, C.
QList<FriendTileData> FriendsState::tileRows() const {
  QList<FriendTileData> rows;
  rows.reserve(friends.size());
  for (const auto& f : friends) {
    if (f.isCloseFriend) {
      rows.append(FriendTileData::from(f));
    }
  }
  for (const auto& f : friends) {
    if (!f.isCloseFriend) {
      rows.append(FriendTileData::from(f));
    }
  }
  return rows;
}

// If an id occurs twice the later name wins, while friendById returns the earlier entry.
QHash<QString, QString> FriendsState::usernamesById() const {
  QHash<QString, QString> map;
  map.reserve(friends.size());
  for (const auto& f : friends) {
    map.insert(f.id, f.username);
  }
  return map;
}

QList<models::FriendInfo> withoutFriend(const QList<models::FriendInfo>& list, const QString& id) {
  QList<models::FriendInfo> kept;
  kept.reserve(list.size());
  for (const auto& f : list) {
    if (f.id != id) {
      kept.append(f);
    }
  }
  return kept;
}

QList<models::FriendRequest> withoutRequest(const QList<models::FriendRequest>& list,
                                            const QString& id) {
  QList<models::FriendRequest> kept;
  kept.reserve(list.size());
  for (const auto& r : list) {
    if (r.id != id) {
      kept.append(r);
    }
  }
  return kept;
}

// Only the id is compared, so a request delivered twice is kept once, and the entry already listed
// stays even if the new one differs in other fields.
QList<models::FriendRequest> appendRequestUnique(const QList<models::FriendRequest>& list,
                                                 const models::FriendRequest& request) {
  for (const auto& r : list) {
    if (r.id == request.id) {
      return list;
    }
  }
  QList<models::FriendRequest> next = list;
  next.append(request);
  return next;
}

models::FriendInfo withCloseFlag(models::FriendInfo info, bool isClose) {
  info.isCloseFriend = isClose;
  return info;
}

}  // namespace marlune
