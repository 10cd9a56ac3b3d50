/*
 * Keeps the set of confirmed channel ids and registers the reset that invalidates its provider.
 */
#include "features/channels/state/acknowledged_nsfw.h"

#include "features/auth/services/account_scope.h"

namespace marlune {

void AcknowledgedNsfwNotifier::acknowledge(const QString& channelId) {
  // An empty or known id sets no new state.
  if (channelId.isEmpty() || state().contains(channelId)) {
    return;
  }
  // Changes a copy, because the state is replaced as a whole through setState.
  QSet<QString> next = state();
  next.insert(channelId);
  setState(std::move(next));
}

const state::Provider<AcknowledgedNsfwNotifier> acknowledgedNsfwProvider(
    QStringLiteral("acknowledgedNsfw"),
    [](state::Ref&) { return std::make_unique<AcknowledgedNsfwNotifier>(); });

void registerChannelListResets() {
  AccountScope::registerReset(
      QStringLiteral("acknowledgedNsfwProvider"),
      [](state::ProviderContainer& container) { container.invalidate(acknowledgedNsfwProvider); });
}

}  // namespace marlune
