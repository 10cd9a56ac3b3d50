/*
 * Keeps the set of hidden direct-message channels of one account and saves it in the settings
 * store. The state is a set for lookups, while order_ holds the same ids in the order they were
 * hidden and is what gets stored, so both must change together. The provider ties each notifier to
 * one user id and has it rebuilt when the account changes.
 */
#include "features/settings/state/hidden_dms.h"

#include "core/storage/settings_store.h"
#include "features/auth/state/auth_providers.h"

#include <memory>
#include <utility>

namespace marlune {

std::optional<QString> HiddenDmsNotifier::prefsKey(const std::optional<QString>& userId) {
  // Without an account there is no key, so load and persist do nothing and hiding lasts only in
  // memory.
  if (!userId || userId->isEmpty()) {
    return std::nullopt;
  }
  return QStringLiteral("hidden_dm_ids_") + *userId;
}

HiddenDmsNotifier::HiddenDmsNotifier(SettingsStore* store, std::optional<QString> userId)
    : store_(store), userId_(std::move(userId)) {
  load();
}

void HiddenDmsNotifier::load() {
  const auto key = prefsKey(userId_);
  if (!key || store_ == nullptr) {
    return;
  }
  // Removed without being read, so its ids are not carried over.
  store_->remove(kLegacyKey);
  QStringList stored;
  for (const QString& id : store_->getStringList(*key)) {
    // Keeps the first of each duplicate, so a, b, a becomes a, b and order_ matches the set.
    if (!stored.contains(id)) {
      stored.append(id);
    }
  }
  order_ = stored;
  setState(QSet<QString>(stored.begin(), stored.end()));
}

void HiddenDmsNotifier::hideDm(const QString& channelId) {
  if (!state().contains(channelId)) {
    order_.append(channelId);
    auto next = state();
    next.insert(channelId);
    setState(std::move(next));
  }
  persist();
}

void HiddenDmsNotifier::unhideDm(const QString& channelId) {
  if (!state().contains(channelId)) {
    return;
  }
  order_.removeAll(channelId);
  auto next = state();
  next.remove(channelId);
  setState(std::move(next));
  persist();
}

void HiddenDmsNotifier::persist() {
  const auto key = prefsKey(userId_);
  if (!key || store_ == nullptr) {
    return;
  }
  store_->setStringList(*key, order_);
}

const state::Provider<HiddenDmsNotifier> hiddenDmsProvider(
    QStringLiteral("hiddenDms"), [](state::Ref& ref) {
      auto& auth = ref.read(authStateProvider);
      const auto accountOf = [](const AuthState& s) {
        return s.user ? std::optional(s.user->id) : std::nullopt;
      };
      auto accountChange = std::make_shared<state::Subscription>(
          auth.listen([&ref, account = accountOf(auth.state()), accountOf](const AuthState&,
                                                                           const AuthState& next) {
            // Other changes of the auth state must not rebuild the notifier; only a different user
            // id does.
            if (accountOf(next) != account) {
              ref.invalidateSelf();
            }
          }));
      // Ends the listening on disposal, as the listener holds a reference to `ref`.
      ref.onDispose([accountChange] { accountChange->reset(); });
      return std::make_unique<HiddenDmsNotifier>(&ref.read(settingsStoreProvider),
                                                 accountOf(auth.state()));
    });

}  // namespace marlune
