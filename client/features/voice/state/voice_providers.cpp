#include "features/voice/state/voice_providers.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/app_lifecycle.h"
#include "core/services/api/connectivity.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/desktop/in_app_toast.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "core/state/qml_providers.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/state/auth_providers.h"
#include "features/voice/state/voice_join.h"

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
      auto* last = &ref.read(lastVoiceSessionProvider);
      services.forgetLastSession = [last] { last->clear(); };
      auto voice = std::make_unique<VoiceNotifier>(std::move(services));
      // A held push-to-talk key's release may reach another window.
      api::WindowFocusService* focus = &ref.read(windowFocusServiceProvider);
      VoiceNotifier* raw = voice.get();
      const auto id = focus->addListener([raw](bool focused) {
        if (!focused) {
          raw->windowFocusLost();
        }
      });
      QObject::connect(raw, &QObject::destroyed, focus, [focus, id] { focus->removeListener(id); });
      return voice;
    });

namespace {

// The kick listener following the signed-in flag.
class KickListenerHolder : public VoiceKickListenerNotifier {
 public:
  KickListenerHolder(Services services, IsAuthenticatedNotifier& signedIn)
      : VoiceKickListenerNotifier(std::move(services)) {
    setSignedIn(signedIn.value());
    sub_ = signedIn.listen([this](bool, bool next) { setSignedIn(next); });
  }

 private:
  state::Subscription sub_;
};

}  // namespace

const state::Provider<VoiceKickListenerNotifier> voiceKickListenerProvider(
    QStringLiteral("voiceKickListener"), [](state::Ref& ref) {
      VoiceKickListenerNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.voice = &ref.read(voiceStateProvider);
      services.scheduler = &Scheduler::system();
      services.notice = [](const QString& icon, const QString& title, const QString& body) {
        InAppToast::show(icon, title, body);
      };
      return std::make_unique<KickListenerHolder>(std::move(services),
                                                  ref.read(isAuthenticatedProvider));
    });

const state::Provider<LastVoiceSessionNotifier> lastVoiceSessionProvider(
    QStringLiteral("lastVoiceSession"), [](state::Ref& ref) {
      return std::make_unique<LastVoiceSessionNotifier>(ref.read(settingsStoreProvider));
    });

namespace {

// Holds the refresher and its subscription to the session's connected flag.
class RefresherHolder : public VoiceSessionRefresherNotifier {
 public:
  RefresherHolder(LastVoiceSessionNotifier& last, VoiceNotifier& voice)
      : VoiceSessionRefresherNotifier(last, Scheduler::system()) {
    setConnected(voice.state().isConnected);
    sub_ = voice.listen([this](const VoiceState& prev, const VoiceState& next) {
      if (prev.isConnected != next.isConnected) {
        setConnected(next.isConnected);
      }
    });
  }

 private:
  state::Subscription sub_;
};

}  // namespace

const state::Provider<VoiceSessionRefresherNotifier> voiceSessionRefresherProvider(
    QStringLiteral("voiceSessionRefresher"), [](state::Ref& ref) {
      return std::make_unique<RefresherHolder>(ref.read(lastVoiceSessionProvider),
                                               ref.read(voiceStateProvider));
    });

const state::Provider<VoicePreferredRegionNotifier> voicePreferredRegionProvider(
    QStringLiteral("voicePreferredRegion"), [](state::Ref& ref) {
      return std::make_unique<VoicePreferredRegionNotifier>(ref.read(settingsStoreProvider));
    });

const state::Provider<VoiceJoinRoad> voiceJoinProvider(QStringLiteral("voiceJoin"),
                                                       [](state::Ref& ref) {
                                                         return std::make_unique<VoiceJoinRoad>(
                                                             ref.container());
                                                       });

void exposeVoiceProvidersToQml() {
  state::exposeToQml(voiceJoinProvider);
}

void registerVoiceSessionResets() {
  AccountScope::registerReset(QStringLiteral("lastVoiceSessionProvider"),
                              [](state::ProviderContainer& container) {
                                container.read(lastVoiceSessionProvider).clear();
                              });
}

}  // namespace marlune::voice
