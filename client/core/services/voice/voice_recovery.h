#pragma once

#include "core/state/notifier.h"

#include <cstdint>
#include <optional>

namespace marlune::voice {

enum class RecoveryAction { skip, rebind, fullRejoin };

struct RecoveryDecision {
  RecoveryAction action = RecoveryAction::skip;
  int rebindCount = 0;
  // Milliseconds on the session's clock.
  std::int64_t rebindWindowStartMs = 0;
  bool operator==(const RecoveryDecision&) const = default;
};

// At most three rebinds in a 60 s window; the next network change in the
// window, and every forced recovery, is a full rejoin. Times in milliseconds.
RecoveryDecision decideRecovery(int rebindCount, bool forceFullRejoin, bool connected,
                                std::int64_t nowMs, bool rebindInFlight,
                                std::optional<std::int64_t> rebindWindowStartMs);

inline constexpr std::int64_t kRebindWindowMs = 60'000;
inline constexpr int kMaxRebinds = 3;
inline constexpr std::int64_t kFullRejoinWindowMs = 300'000;
inline constexpr int kMaxFullRejoins = 4;

// The automatic rejoin counter: the reconnect banner rejoins when it grows.
// Never reset.
class VoiceAutoReconnectNotifier : public state::Notifier<int> {
  Q_OBJECT
 public:
  explicit VoiceAutoReconnectNotifier(QObject* parent = nullptr)
      : state::Notifier<int>(0, parent) {}
  int request() {
    setState(state() + 1);
    return state();
  }
};

}  // namespace marlune::voice
