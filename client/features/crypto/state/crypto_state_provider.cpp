// The key state's provider: the composition of the key state with the
// sign-in state it reads the signed-in user from.
#include "core/providers/api/api_providers.h"
#include "core/services/api/session_lifecycle_guard.h"
#include "features/auth/state/auth_providers.h"
#include "features/crypto/state/crypto_state.h"

namespace marlune {

namespace {

// What the session lifecycle guard asks of the key state on resume.
class CryptoKeyUnlock final : public api::KeyUnlockParticipant {
 public:
  CryptoKeyUnlock(CryptoNotifier& notifier, CryptoService& crypto)
      : notifier_(notifier), crypto_(crypto) {}
  bool secretReadUnavailable() const override { return crypto_.secretStorageUnavailable(); }
  bool needsKeyUnlock() const override {
    return notifier_.state().requiresKeyUnlock && !notifier_.state().isReady;
  }
  QCoro::Task<> initialize() override { return notifier_.initialize(false); }

 private:
  CryptoNotifier& notifier_;
  CryptoService& crypto_;
};

// The signed-in user's id from the sign-in state, once it carries the user.
template <typename State>
std::optional<QString> userIdOf(const State& state) {
  if constexpr (requires { state.user->id; }) {
    if (state.user) {
      return state.user->id;
    }
  }
  return std::nullopt;
}

}  // namespace

const state::Provider<CryptoNotifier> cryptoStateProvider(
    QStringLiteral("cryptoState"), [](state::Ref& ref) {
      auto& client = ref.read(grpcClientProvider);
      auto& crypto = ref.read(cryptoServiceProvider);
      auto& recovery = ref.read(connectionRecoveryServiceProvider);
      auto* container = &ref.container();
      // Read at each use: the key state must not be rebuilt with the sign-in state.
      CryptoNotifier::OwnUserId ownUserId = [container]() -> std::optional<QString> {
        return userIdOf(container->read(authStateProvider).state());
      };
      CryptoNotifier::OwnEmail ownEmail = [container]() -> std::optional<QString> {
        const auto& state = container->read(authStateProvider).state();
        if (state.user) {
          return state.user->email;
        }
        return std::nullopt;
      };
      auto notifier =
          std::make_unique<CryptoNotifier>(client, crypto, &recovery, std::move(ownUserId),
                                           Scheduler::system(), std::move(ownEmail));
      auto& participants = ref.read(api::sessionLifecycleParticipantsProvider);
      auto unlock = std::make_shared<CryptoKeyUnlock>(*notifier, crypto);
      participants.bindKeyUnlock(unlock.get());
      ref.onDispose([&participants, unlock] { participants.unbindKeyUnlock(unlock.get()); });
      return notifier;
    });

}  // namespace marlune
