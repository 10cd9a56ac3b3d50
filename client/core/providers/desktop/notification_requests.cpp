/*
 * Publishes scroll requests as numbered targets and defines the providers for both request
 * notifiers.
 */
#include "core/providers/desktop/notification_requests.h"

namespace marlune {

void PendingScrollMessageNotifier::request(const QString& channelId, const QString& messageId) {
  // Counted up before use, so the first request carries 1. clear() leaves the counter alone, which
  // keeps later numbers rising.
  ++counter_;
  setState(PendingScrollTarget{channelId, messageId, counter_});
}

void PendingScrollMessageNotifier::clear() {
  setState(std::nullopt);
}

const state::Provider<PendingScrollMessageNotifier> pendingScrollMessageIdProvider(
    QStringLiteral("pendingScrollMessageId"),
    [](state::Ref&) { return std::make_unique<PendingScrollMessageNotifier>(); });

const state::Provider<FriendsPendingTabRequestNotifier> friendsPendingTabRequestProvider(
    QStringLiteral("friendsPendingTabRequest"),
    [](state::Ref&) { return std::make_unique<FriendsPendingTabRequestNotifier>(); });

}  // namespace marlune
