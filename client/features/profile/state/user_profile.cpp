/*
 * Provides user profiles by id, each fetched in the background when its notifier is built. The
 * notifier is returned at once and later receives either the profile or the error.
 */
#include "features/profile/state/user_profile.h"

#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_client.h"

#include <QPointer>

namespace marlune {
namespace {

using ProfileNotifier = state::AsyncNotifier<models::UserProfileData>;

// userId is a copy owned by the coroutine, which makes moving it into the request harmless to the
// caller. The QPointer drops a late result if the notifier was disposed meanwhile.
QCoro::Task<> fetchProfile(QPointer<ProfileNotifier> target, api::GrpcClient& client,
                           QString userId) {
  try {
    auto call = client.getUserProfile(std::move(userId));
    models::UserProfileData profile = co_await call;
    if (target) {
      target->setData(std::move(profile));
    }
  } catch (...) {
    if (target) {
      target->setError(std::current_exception());
    }
  }
}

}  // namespace

const state::Family<ProfileNotifier, QString> userProfileProvider(
    QStringLiteral("userProfile"),
    [](state::Ref& ref, const QString& userId) {
      // Set before the fetch is spawned, so the keep-alive time includes the fetch.
      ref.keepAliveFor(ref.read(schedulerProvider).get(), kUserProfileKeepAliveMs);
      auto& client = ref.read(grpcClientProvider);
      auto notifier = std::make_unique<ProfileNotifier>();
      spawn(fetchProfile(QPointer<ProfileNotifier>(notifier.get()), client, userId));
      return notifier;
    },
    state::Lifetime::autoDispose);

}  // namespace marlune
