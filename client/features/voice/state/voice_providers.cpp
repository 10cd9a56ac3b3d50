#include "features/voice/state/voice_providers.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/connectivity.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "features/auth/state/auth_providers.h"

namespace marlune::voice {

const state::Provider<AudioPrefsNotifier> audioPrefsProvider(
    QStringLiteral("audioPrefs"), [](state::Ref& ref) {
      return std::make_unique<AudioPrefsNotifier>(ref.read(currentUserProvider),
                                                  ref.read(settingsStoreProvider));
    });

const state::Provider<VoiceSignalingNotifier> voiceSignalingProvider(
    QStringLiteral("voiceSignaling"), [](state::Ref& ref) {
      state::ProviderContainer* container = &ref.container();
      VoiceSignalingNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.recovery = &ref.read(connectionRecoveryServiceProvider);
      services.scheduler = &Scheduler::system();
      services.audio = [] { return &getAudioFFI(); };
      // Read when used: the roster follows sign-in without being rebuilt by it.
      services.localUserId = [container]() -> std::optional<QString> {
        const auto& user = container->read(currentUserProvider).state();
        return user ? std::optional(user->id) : std::nullopt;
      };
      return std::make_unique<VoiceSignalingNotifier>(std::move(services));
    });

const state::Provider<VoiceAutoReconnectNotifier> voiceAutoReconnectProvider(
    QStringLiteral("voiceAutoReconnect"),
    [](state::Ref&) { return std::make_unique<VoiceAutoReconnectNotifier>(); });

const state::Provider<VoiceNotifier> voiceStateProvider(
    QStringLiteral("voiceState"), [](state::Ref& ref) {
      VoiceNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.scheduler = &Scheduler::system();
      services.audio = ref.read(audioFfiProvider).ffi;
      services.video = [] { return &getVideoFFI(); };
      services.signaling = &ref.read(voiceSignalingProvider);
      services.prefs = &ref.read(audioPrefsProvider);
      services.crypto = &ref.read(cryptoFfiProvider);
      services.networkChanges = &api::NetworkChangeService::instance().changes();
      auto* reconnect = &ref.read(voiceAutoReconnectProvider);
      services.requestAutoReconnect = [reconnect] { reconnect->request(); };
      return std::make_unique<VoiceNotifier>(std::move(services));
    });

}  // namespace marlune::voice
