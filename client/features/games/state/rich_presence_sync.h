#pragma once

#include "core/async/task_scope.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/games/services/game_detection_service.h"

#include <QByteArray>
#include <QObject>

#include <optional>

namespace marlune::games {

// Equal when both are none, or both hold the same bytes.
bool bytesEqual(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b);

// Tells the server the signed-in user's game: while a user is signed in it
// follows the detected games and sends the first one's activity whenever its
// bytes differ from the last sent (no activity once the list empties),
// without waiting; failures are dropped. Each sign-in change starts afresh
// with nothing sent.
class RichPresenceSync : public QObject {
  Q_OBJECT
 public:
  explicit RichPresenceSync(state::ProviderContainer& container);
  ~RichPresenceSync() override;

 private:
  void follow(bool signedIn);
  void onGames(const state::AsyncValue<DetectedGames>& value);

  state::ProviderContainer& container_;
  state::Subscription signedIn_;
  state::Subscription games_;
  std::optional<QByteArray> lastSent_;
  std::optional<DetectedGames> lastList_;
  TaskScope tasks_;
};

// Kept by the root view for the application's life ("richPresenceSync").
extern const state::Provider<RichPresenceSync> richPresenceSyncProvider;

}  // namespace marlune::games
