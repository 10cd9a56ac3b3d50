#pragma once

#include "core/models/friends/friend_models.h"
#include "core/models/servers/server_models.h"
#include "core/models/user.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace marlune {

// User id to avatar URL for one chat: the signed-in user, then the server's
// members (none for direct messages), then friends; a later entry wins and
// only non-empty URLs are kept.
QHash<QString, QString> buildChatAvatarMap(const std::optional<models::User>& user,
                                           const QList<models::MemberInfo>& members,
                                           const QList<models::FriendInfo>& friends);
// What the map depends on: each entry with an avatar as id, U+0000, URL, U+0001.
QString avatarSignature(const QList<models::MemberInfo>& members);
QString avatarSignature(const QList<models::FriendInfo>& friends);
// The signed-in user's name for their own id (when not empty), else the first
// friend's with that id, else none (the message's own author name is shown).
std::optional<QString> chatAuthorName(const QString& userId,
                                      const std::optional<models::User>& user,
                                      const QList<models::FriendInfo>& friends);

// A value recomputed from its inputs and published only when it changed.
template <typename V>
class DerivedNotifier : public state::Notifier<V> {
 public:
  // By reference: GCC 12 under the sanitizers takes the move of an empty
  // std::optional<QString> for a read of uninitialised memory.
  explicit DerivedNotifier(const V& initial) : state::Notifier<V>(initial) {}
  void update(V next) {
    if (!(next == this->state())) {
      this->setState(std::move(next));
    }
  }
  std::vector<state::Subscription> inputs;
};

class ChatAvatarMapNotifier : public DerivedNotifier<QHash<QString, QString>> {
  Q_OBJECT
 public:
  ChatAvatarMapNotifier() : DerivedNotifier({}) {}
  Q_INVOKABLE QString avatarOf(const QString& userId) const { return state().value(userId); }
};

class ChatAuthorNameNotifier : public DerivedNotifier<std::optional<QString>> {
  Q_OBJECT
 public:
  ChatAuthorNameNotifier() : DerivedNotifier(std::nullopt) {}
};

// Keyed by server id; "" for direct-message channels.
extern const state::Family<ChatAvatarMapNotifier, QString> chatAvatarMapProvider;
// Keyed by user id.
extern const state::Family<ChatAuthorNameNotifier, QString> chatAuthorNameProvider;

}  // namespace marlune
