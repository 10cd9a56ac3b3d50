/*
 * Supplies avatar addresses by user id for a server's chat, and the name of a single author, and
 * keeps both current. Plain functions compute the values; two auto-disposed provider families wrap
 * them in notifiers. Each family fills its notifier once, then listens to the signed-in user and
 * the friends, and the avatar map also to the server's members. A change reads all inputs afresh
 * from the container instead of patching the old result. The avatar map first compares signatures,
 * so that changes which leave avatars alone cost no rebuild.
 */
#include "features/chat/state/chat_identity.h"

#include "features/auth/state/auth_providers.h"
#include "features/friends/state/friends_notifier.h"
#include "features/friends/state/friends_providers.h"
#include "features/servers/state/server_permissions.h"

#include <memory>

namespace marlune {
namespace {

// Joins id and address of each entry that has an avatar, with one separator inside a pair and
// another after it, so that "a" with "bc" cannot read the same as "ab" with "c". Entries without
// an avatar add nothing. Order counts: a reordered list gives a different signature and merely
// causes an extra rebuild.
template <typename Entry, typename Id>
QString signatureOf(const QList<Entry>& entries, Id id) {
  QString out;
  for (const auto& e : entries) {
    if (e.avatarUrl && !e.avatarUrl->isEmpty()) {
      out += id(e) + QChar(0) + *e.avatarUrl + QChar(1);
    }
  }
  return out;
}

}  // namespace

QHash<QString, QString> buildChatAvatarMap(const std::optional<models::User>& user,
                                           const QList<models::MemberInfo>& members,
                                           const QList<models::FriendInfo>& friends) {
  // Inserting an id again replaces its address, so the order of the steps sets the precedence:
  // friends over members, members over the signed-in user. Missing and empty addresses are skipped
  // and so never displace a real one.
  QHash<QString, QString> map;
  if (user && user->avatarUrl && !user->avatarUrl->isEmpty()) {
    map.insert(user->id, *user->avatarUrl);
  }
  for (const auto& m : members) {
    if (m.avatarUrl && !m.avatarUrl->isEmpty()) {
      map.insert(m.userId, *m.avatarUrl);
    }
  }
  for (const auto& f : friends) {
    if (f.avatarUrl && !f.avatarUrl->isEmpty()) {
      map.insert(f.id, *f.avatarUrl);
    }
  }
  return map;
}

QString avatarSignature(const QList<models::MemberInfo>& members) {
  return signatureOf(members, [](const models::MemberInfo& m) { return m.userId; });
}

QString avatarSignature(const QList<models::FriendInfo>& friends) {
  return signatureOf(friends, [](const models::FriendInfo& f) { return f.id; });
}

std::optional<QString> chatAuthorName(const QString& userId,
                                      const std::optional<models::User>& user,
                                      const QList<models::FriendInfo>& friends) {
  // A signed-in user with an empty name falls through to the friends. No match at all yields
  // nullopt, which callers can tell apart from an empty name.
  if (user && user->id == userId && !user->username.isEmpty()) {
    return user->username;
  }
  for (const auto& f : friends) {
    if (f.id == userId) {
      return f.username;
    }
  }
  return std::nullopt;
}

const state::Family<ChatAvatarMapNotifier, QString> chatAvatarMapProvider(
    QStringLiteral("chatAvatarMap"),
    [](state::Ref& ref, const QString& serverId) {
      state::ProviderContainer* container = &ref.container();
      auto notifier = std::make_unique<ChatAvatarMapNotifier>();
      // Ownership leaves with the returned unique_ptr, while the callbacks still need the
      // notifier; moving the pointer does not change the object's address.
      ChatAvatarMapNotifier* raw = notifier.get();
      auto members = [container, serverId]() -> QList<models::MemberInfo> {
        // An empty id stands for a chat without a server, so the members provider is neither read
        // here nor listened to below.
        if (serverId.isEmpty()) {
          return {};
        }
        const auto& value = container->read(serverMembersProvider(serverId)).state();
        // Members still loading or failed count as an empty list, so the map is then built from
        // the user and friends alone.
        return value.hasValue() ? value.value() : QList<models::MemberInfo>();
      };
      auto recompute = [container, raw, members] {
        raw->update(buildChatAvatarMap(container->read(currentUserProvider).state(), members(),
                                       container->read(friendsStateProvider).state().friends));
      };
      // Fills the map before any listener is added, so the notifier is returned with its content
      // in place.
      recompute();
      // Only what the map shows rebuilds it: the user's id and avatar, and the
      // members' and friends' avatar signatures.
      raw->inputs.push_back(
          container->listen(currentUserProvider, [recompute](const auto& prev, const auto& next) {
            const auto idOf = [](const auto& u) { return u ? u->id : QString(); };
            const auto urlOf = [](const auto& u) { return u ? u->avatarUrl : std::nullopt; };
            // A changed user name alone does not rebuild the map, since it holds only ids and
            // addresses.
            if (idOf(prev) != idOf(next) || urlOf(prev) != urlOf(next)) {
              recompute();
            }
          }));
      raw->inputs.push_back(container->listen(
          friendsStateProvider, [recompute](const FriendsState& prev, const FriendsState& next) {
            if (avatarSignature(prev.friends) != avatarSignature(next.friends)) {
              recompute();
            }
          }));
      if (!serverId.isEmpty()) {
        raw->inputs.push_back(container->listen(
            serverMembersProvider(serverId), [recompute](const auto& prev, const auto& next) {
              const auto listOf = [](const auto& v) {
                return v.hasValue() ? v.value() : QList<models::MemberInfo>();
              };
              // Going from loading to a list without avatars compares two empty signatures and
              // skips the rebuild; the first avatar to appear makes them differ.
              if (avatarSignature(listOf(prev)) != avatarSignature(listOf(next))) {
                recompute();
              }
            }));
      }
      // The callbacks hold the raw pointer, so what listen returned is released when the provider
      // is disposed.
      ref.onDispose([raw] { raw->inputs.clear(); });
      return notifier;
    },
    state::Lifetime::autoDispose);

// Keyed by user id. Server members are not consulted, so an author who is neither the signed-in
// user nor a friend gets nullopt from here.
const state::Family<ChatAuthorNameNotifier, QString> chatAuthorNameProvider(
    QStringLiteral("chatAuthorName"),
    [](state::Ref& ref, const QString& userId) {
      state::ProviderContainer* container = &ref.container();
      auto notifier = std::make_unique<ChatAuthorNameNotifier>();
      ChatAuthorNameNotifier* raw = notifier.get();
      auto recompute = [container, raw, userId] {
        raw->update(chatAuthorName(userId, container->read(currentUserProvider).state(),
                                   container->read(friendsStateProvider).state().friends));
      };
      recompute();
      // The notifier publishes only a changed name, whatever input moved.
      raw->inputs.push_back(container->listen(
          currentUserProvider, [recompute](const auto&, const auto&) { recompute(); }));
      raw->inputs.push_back(container->listen(
          friendsStateProvider, [recompute](const auto&, const auto&) { recompute(); }));
      ref.onDispose([raw] { raw->inputs.clear(); });
      return notifier;
    },
    state::Lifetime::autoDispose);

}  // namespace marlune
