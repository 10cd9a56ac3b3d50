/*
 * Reports the first detected game as the user's activity while signed in. A change of sign-in
 * state calls follow, which drops the old listener on the detected games and opens a new one only
 * when signed in. Each value then passes through onGames, which builds the activity, compares its
 * serialized bytes with lastSent_ and starts sendActivity when they differ. lastSent_ and
 * lastList_ belong to one sign-in and are cleared with it.
 */
#include "features/games/state/rich_presence_sync.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "features/auth/state/auth_providers.h"
#include "features/games/state/game_providers.h"

#include "marlune/friends.pb.h"

namespace marlune::games {

namespace {

// Sent and forgotten: a failure changes nothing and is not retried.
QCoro::Task<> sendActivity(const TaskScope& scope, api::GrpcClient& client,
                           std::optional<::marlune::GameActivity> activity) {
  try {
    auto call = client.setGameActivity(std::move(activity));
    co_await scope.guard(call);
  } catch (...) {
  }
}

// The activity of the first game; fields at their default stay unset, so the
// bytes are the standard encoding.
std::optional<::marlune::GameActivity> activityFor(const DetectedGames& games) {
  if (games.empty()) {
    return std::nullopt;
  }
  const DetectedGame& first = games.front();
  ::marlune::GameActivity activity;
  if (!first.entry.id.isEmpty()) {
    activity.set_game_id(first.entry.id.toStdString());
  }
  if (!first.entry.name.isEmpty()) {
    activity.set_game_name(first.entry.name.toStdString());
  }
  if (const qint64 ms = first.started.toMSecsSinceEpoch(); ms != 0) {
    activity.set_started_at_unix_ms(ms);
  }
  return activity;
}

}  // namespace

bool bytesEqual(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b) {
  // Two absent values are equal, but an absent one differs from an empty array: no game is not the
  // same as an activity whose fields are all unset.
  if (!a || !b) {
    return !a && !b;
  }
  return *a == *b;
}

RichPresenceSync::RichPresenceSync(state::ProviderContainer& container) : container_(container) {
  signedIn_ = container_.listen(isAuthenticatedProvider, [this](bool previous, bool next) {
    if (previous != next) {
      follow(next);
    }
  });
  // The listener above acts on changes, so the state at construction is followed here.
  follow(container_.read(isAuthenticatedProvider).value());
}

RichPresenceSync::~RichPresenceSync() {
  tasks_.close();
}

void RichPresenceSync::follow(bool signedIn) {
  // The listener goes first, then the memory of what was sent, so the next sign-in sends the
  // running game again even if it is the same one.
  games_.reset();
  lastSent_.reset();
  lastList_.reset();
  if (!signedIn) {
    return;
  }
  games_ = container_.listen(
      detectedGamesProvider,
      [this](const state::AsyncValue<DetectedGames>&,
             const state::AsyncValue<DetectedGames>& next) { onGames(next); },
      true);
}

void RichPresenceSync::onGames(const state::AsyncValue<DetectedGames>& value) {
  // A value without data leaves the previous list in place, so it does not clear the activity.
  if (value.hasValue()) {
    lastList_ = value.value();
  }
  static const DetectedGames none;
  auto activity = activityFor(lastList_ ? *lastList_ : none);
  std::optional<QByteArray> bytes;
  if (activity) {
    bytes = QByteArray::fromStdString(activity->SerializeAsString());
  }
  // A list that differs only in a window handle gives the same bytes and is not sent. With no game
  // at sign-in both sides are absent and nothing goes out; when the last game ends, bytes is
  // absent, lastSent_ is not, and an empty activity is sent once.
  if (bytesEqual(bytes, lastSent_)) {
    return;
  }
  // The bytes are recorded before the call completes, so an equal list arriving meanwhile starts
  // no second call.
  lastSent_ = std::move(bytes);
  spawn(sendActivity(tasks_, container_.read(grpcClientProvider), std::move(activity)));
}

const state::Provider<RichPresenceSync> richPresenceSyncProvider(
    QStringLiteral("richPresenceSync"),
    [](state::Ref& ref) { return std::make_unique<RichPresenceSync>(ref.container()); });

}  // namespace marlune::games
