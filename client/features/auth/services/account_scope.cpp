/*
 * Keeps one process-wide table of hooks through which sign-in code can reset, refresh or listen to
 * other features. Registration stores a function under a mutex; a later call copies what it needs
 * under the same mutex, releases it and then runs the copy against the given container. A hook
 * that was never registered is skipped, so the calls work with any subset in place.
 */
#include "features/auth/services/account_scope.h"

#include <QHash>

#include <mutex>

namespace marlune {
namespace {

// The mutex guards the other three members, so they may be read or replaced only while it is held.
struct Registry {
  std::mutex mutex;
  QHash<QString, AccountScope::Reset> resets;
  AccountScope::Reset ownMembers;
  AccountScope::PresenceSource presence;
};

Registry& registry() {
  // Created on first use, so registration from another file's static initialisers still finds a
  // constructed table.
  static Registry instance;
  return instance;
}

}  // namespace

const QStringList& AccountScope::resetOrder() {
  // This list drives the reset: a hook registered under a name that is absent here is stored but
  // never run.
  static const QStringList order = {
      QStringLiteral("serversProvider"),
      QStringLiteral("forumProvider"),
      QStringLiteral("pinProvider"),
      QStringLiteral("reactionProvider"),
      QStringLiteral("serverSettingsProvider"),
      QStringLiteral("serverMembersProvider"),
      QStringLiteral("serverRolesProvider"),
      QStringLiteral("notificationPreferencesProvider"),
      QStringLiteral("pendingScrollMessageIdProvider"),
      QStringLiteral("friendsPendingTabRequestProvider"),
      QStringLiteral("friendsStateProvider"),
      QStringLiteral("searchProvider"),
      QStringLiteral("inviteProvider"),
      QStringLiteral("discoveryProvider"),
      QStringLiteral("activeThreadProvider"),
      QStringLiteral("channelThreadsProvider"),
      QStringLiteral("chatEncryptionProvider"),
      QStringLiteral("firstRunHeroDismissedProvider"),
      QStringLiteral("lastVoiceSessionProvider"),
      QStringLiteral("acknowledgedNsfwProvider"),
  };
  return order;
}

void AccountScope::registerReset(const QString& name, Reset reset) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.resets.insert(name, std::move(reset));
}

void AccountScope::registerOwnMemberCachesRefresh(Reset refresh) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.ownMembers = std::move(refresh);
}

void AccountScope::registerPresenceSource(PresenceSource source) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.presence = std::move(source);
}

void AccountScope::resetAccountScopedState(state::ProviderContainer& container) {
  // Hooks run after the lock is released because std::mutex is not recursive: a hook that
  // registered something would otherwise block on itself. A hook registered during the run takes
  // effect at the next reset.
  std::vector<Reset> steps;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const QString& name : resetOrder()) {
      if (auto it = r.resets.constFind(name); it != r.resets.constEnd()) {
        steps.push_back(*it);
      }
    }
  }
  for (const auto& step : steps) {
    // Steps run one after another on the calling thread; an exception from one leaves the
    // remaining steps undone.
    step(container);
  }
}

void AccountScope::invalidateOwnMemberCaches(state::ProviderContainer& container) {
  Reset refresh;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Copied so that the call below runs without the lock, even if the hook is replaced meanwhile.
    refresh = r.ownMembers;
  }
  if (refresh) {
    refresh(container);
  }
}

state::Subscription AccountScope::subscribePresence(
    state::ProviderContainer& container,
    std::function<void(const models::PresenceUpdate&)> onUpdate) {
  PresenceSource source;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    source = r.presence;
  }
  // Without a source the caller gets a default-constructed subscription, and onUpdate is dropped
  // without being called.
  if (!source) {
    return {};
  }
  return source(container, std::move(onUpdate));
}

}  // namespace marlune
