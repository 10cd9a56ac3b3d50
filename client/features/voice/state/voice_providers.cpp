/*
 * Builds the long-lived voice objects. Each provider's factory reads what it depends on from the
 * container, packs it into a Services struct and hands that to the notifier. The voice session is
 * the centre: its factory pulls in the roster, audio settings, pop-outs and engines, and the kick
 * listener, refresher, quality rating and debug statistics read the session in turn, so the
 * roster's factory must not read the session back. Small holder subclasses tie a notifier to
 * another notifier's flag by copying the present value first and subscribing afterwards.
 */
#include "features/voice/state/voice_providers.h"

#include "features/voice/settings/voice_settings_rules.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/voice/voice_debug.h"
#include "core/providers/voice/voice_quality.h"
#include "core/services/api/app_lifecycle.h"
#include "core/services/api/connectivity.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/desktop/extra_windows.h"
#include "core/services/desktop/in_app_toast.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/state/auth_providers.h"
#include "features/settings/audio_devices.h"
#include "features/voice/state/stored_user_volumes.h"
#include "features/voice/state/stream_popout.h"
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
      // The engine is fetched when this is called, so building the roster doesn't start it.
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

const state::Provider<VideoFfiHolder> videoFfiProvider(QStringLiteral("videoFfi"), [](state::Ref&) {
  auto holder = std::make_unique<VideoFfiHolder>();
  // A throwing engine is turned into a null pointer, so the session's factory, which reads this
  // provider, still completes and simply hands out no video engine.
  try {
    holder->ffi = &getVideoFFI();
  } catch (const std::exception&) {
    holder->ffi = nullptr;
  }
  return holder;
});
// Defined here and not in the header, where ExtraWindowHost is only declared: destroying the
// unique_ptr needs the complete type.
ExtraWindowsHolder::ExtraWindowsHolder() = default;
ExtraWindowsHolder::~ExtraWindowsHolder() = default;

ExtraWindowHost& ExtraWindowsHolder::host() {
  // The host takes `program` as it stands at the first call; setting it afterwards doesn't reach
  // the host already made.
  if (!host_) {
    host_ = std::make_unique<ExtraWindowHost>(program);
  }
  return *host_;
}

const state::Provider<ExtraWindowsHolder> extraWindowsProvider(
    QStringLiteral("extraWindows"),
    [](state::Ref&) { return std::make_unique<ExtraWindowsHolder>(); });

const state::Provider<StreamPopoutNotifier> streamPopoutProvider(
    QStringLiteral("streamPopout"), [](state::Ref& ref) {
      // Calls host() at once, so `program` must be set before this provider is read. Building the
      // voice session reads it too.
      return std::make_unique<StreamPopoutNotifier>(ref.read(extraWindowsProvider).host());
    });
namespace {

// Stored volumes reach the engine as participants enter a connected session;
// the follower lives as long as the session's notifier.
void followStoredUserVolumes(VoiceNotifier& voice, VoiceSignalingNotifier& signaling,
                             SettingsStore& settings) {
  // A child of the voice notifier, so QObject ownership deletes it with the session. It owns both
  // subscriptions, and their callbacks use the follower's own volumes.
  struct Follower : QObject {
    StoredUserVolumes volumes;
    state::Subscription session, roster;
    Follower(StoredUserVolumes v, QObject* parent) : QObject(parent), volumes(std::move(v)) {}
  };
  AudioFFI* audio = voice.audio();
  auto* follower = new Follower(StoredUserVolumes(
                                    [&settings](const QString& userId) -> std::optional<double> {
                                      const QString key = QStringLiteral("user_volume_") + userId;
                                      // Tells "never set" from a stored 1.0: a missing key gives
                                      // none, so there is no stored volume to apply, while a
                                      // stored 1.0 is returned as a value.
                                      if (!settings.contains(key)) {
                                        return std::nullopt;
                                      }
                                      return settings.getDouble(key, 1.0);
                                    },
                                    [audio](const QString& userId, double volume) {
                                      // The engine pointer was taken once above and may be null;
                                      // volumes are then dropped.
                                      if (audio != nullptr) {
                                        audio->setUserVolume(userId, volume);
                                      }
                                    }),
                                &voice);
  auto ids = [](const VoiceSignalingState& s) {
    QStringList out;
    for (const RemoteVoiceState& p : s.participants) {
      out << p.userId;
    }
    return out;
  };
  // The listeners report later changes, so the present state is passed on by hand first. The
  // roster goes before the connected flag, so a session that is already connected finds its
  // participants known.
  follower->volumes.rosterChanged(ids(signaling.state()));
  follower->volumes.sessionChanged(voice.state().isConnected);
  follower->roster = signaling.listen([follower, ids](const auto&, const auto& next) {
    follower->volumes.rosterChanged(ids(next));
  });
  follower->session = voice.listen([follower](const auto& previous, const auto& next) {
    // The session's state changes for many reasons; just a flip of the flag counts. From false to
    // true is passed on, while a change that leaves it true on both sides is not.
    if (previous.isConnected != next.isConnected) {
      follower->volumes.sessionChanged(next.isConnected);
    }
  });
}

}  // namespace

const state::Provider<VoiceNotifier> voiceStateProvider(
    QStringLiteral("voiceState"), [](state::Ref& ref) {
      VoiceNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.scheduler = &Scheduler::system();
      services.audio = ref.read(audioFfiProvider).ffi;
      VideoFFI* video = ref.read(videoFfiProvider).ffi;
      // The pointer is fixed when the session is built; replacing the holder's ffi later has no
      // effect on it.
      services.video = [video] { return video; };
      services.signaling = &ref.read(voiceSignalingProvider);
      services.prefs = &ref.read(audioPrefsProvider);
      services.crypto = &ref.read(cryptoFfiProvider);
      services.networkChanges = &api::NetworkChangeService::instance().changes();
      auto* reconnect = &ref.read(voiceAutoReconnectProvider);
      services.requestAutoReconnect = [reconnect] { reconnect->request(); };
      auto* last = &ref.read(lastVoiceSessionProvider);
      services.forgetLastSession = [last] { last->clear(); };
      auto* settings = &ref.read(settingsStoreProvider);
      // Settings are read each time this runs, so choices saved since the session was built are
      // applied.
      services.applySavedVideoPrefs = [settings](VideoFFI& video) {
        applySavedVideoPrefs(video, *settings);
      };
      auto* popouts = &ref.read(streamPopoutProvider);
      // The callback is synchronous and closeAll is a coroutine, so it is spawned: the caller goes
      // on while the windows close one after another.
      services.closePopouts = [popouts] { spawn(popouts->closeAll()); };
      services.savedCameraId = [settings] {
        return settings->getString(QString::fromLatin1(kVideoCameraKey));
      };
      // A chosen device lists the devices again, so the pickers show the choice.
      state::ProviderContainer* container = &ref.container();
      // Keeps the container and not `ref`, which belongs to this factory call. Naming the device
      // provider inside the lambda also keeps the session from building the device list.
      services.invalidateAudioDevices = [container] {
        container->invalidate(audioDevicesProvider);
      };
      auto voice = std::make_unique<VoiceNotifier>(std::move(services));
      // A held push-to-talk key's release may reach another window.
      api::WindowFocusService* focus = &ref.read(windowFocusServiceProvider);
      // The unique_ptr is given away at the end, so the listeners use the plain pointer and must
      // be gone before the session is.
      VoiceNotifier* raw = voice.get();
      const auto id = focus->addListener([raw](bool focused) {
        if (!focused) {
          raw->windowFocusLost();
        }
      });
      // Without the removal the focus service would call into a destroyed session. Naming `focus`
      // as the context object makes Qt drop this connection if the service dies first, so the
      // lambda can't touch it afterwards.
      QObject::connect(raw, &QObject::destroyed, focus, [focus, id] { focus->removeListener(id); });
      followStoredUserVolumes(*raw, ref.read(voiceSignalingProvider),
                              ref.read(settingsStoreProvider));
      return voice;
    });

namespace {

// The kick listener following the signed-in flag.
class KickListenerHolder : public VoiceKickListenerNotifier {
 public:
  KickListenerHolder(Services services, IsAuthenticatedNotifier& signedIn)
      : VoiceKickListenerNotifier(std::move(services)) {
    // The present value comes first, because a user who is already signed in causes no change for
    // the listener to report.
    setSignedIn(signedIn.value());
    sub_ = signedIn.listen([this](bool, bool next) { setSignedIn(next); });
  }

 private:
  // A member of the derived class, so it is destroyed before the base notifier that its callback
  // calls.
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
    // A session that is already connected when the refresher is built is picked up here; the
    // listener below then forwards just the flips.
    setConnected(voice.state().isConnected);
    sub_ = voice.listen([this](const VoiceState& prev, const VoiceState& next) {
      if (prev.isConnected != next.isConnected) {
        setConnected(next.isConnected);
      }
    });
  }

 private:
  // Goes before the base class on destruction, so no session change reaches a half-destroyed
  // refresher.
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

// The road stores the container and gathers its services per call, so building it doesn't build
// the voice session.
const state::Provider<VoiceJoinRoad> voiceJoinProvider(QStringLiteral("voiceJoin"),
                                                       [](state::Ref& ref) {
                                                         return std::make_unique<VoiceJoinRoad>(
                                                             ref.container());
                                                       });

namespace {

// The connected flag of the voice session as a notifier of its own.
class ConnectedFlag : public state::Notifier<bool> {
 public:
  // VoiceQualityNotifier takes its connected flag as a notifier, so the one field is split off
  // from the whole session state.
  explicit ConnectedFlag(VoiceNotifier& voice) : state::Notifier<bool>(voice.state().isConnected) {
    sub_ = voice.listen([this](const VoiceState&, const VoiceState& next) {
      // Compared with the flag's own value, so its listeners hear nothing when other fields of the
      // session change.
      if (next.isConnected != state()) {
        setState(next.isConnected);
      }
    });
  }

 private:
  state::Subscription sub_;
};

class QualityHolder : public VoiceQualityNotifier {
 public:
  // The base class is built before flag_, so it gets the raw pointer while the parameter still
  // owns the flag. Moving the unique_ptr into flag_ afterwards leaves the object at the same
  // address, so that pointer stays valid.
  QualityHolder(std::unique_ptr<ConnectedFlag> flag, Services services)
      : VoiceQualityNotifier(withFlag(flag.get(), std::move(services))), flag_(std::move(flag)) {}

 private:
  // Static because it runs before the base class exists. It fills `connected`, which the provider
  // below leaves unset.
  static Services withFlag(ConnectedFlag* flag, Services services) {
    services.connected = flag;
    return services;
  }
  std::unique_ptr<ConnectedFlag> flag_;
};

}  // namespace

const state::Provider<VoiceQualityNotifier> voiceQualityProvider(
    QStringLiteral("voiceQuality"), [](state::Ref& ref) {
      VoiceNotifier& voice = ref.read(voiceStateProvider);
      VoiceQualityNotifier::Services services;
      // Taken once from the session, so the rating and the session work on the same engine.
      AudioFFI* audio = voice.audio();
      services.audio = [audio] { return audio; };
      services.scheduler = &Scheduler::system();
      return std::make_unique<QualityHolder>(std::make_unique<ConnectedFlag>(voice),
                                             std::move(services));
    });

const state::Provider<VoiceDebugNotifier> voiceDebugProvider(
    QStringLiteral("voiceDebug"), [](state::Ref& ref) {
      VoiceNotifier* voice = &ref.read(voiceStateProvider);
      VoiceDebugNotifier::Services services;
      AudioFFI* audio = voice->audio();
      services.audio = [audio] { return audio; };
      services.client = &ref.read(grpcClientProvider);
      // A channel id held while the session isn't connected, such as during a join, is reported as
      // none.
      services.connectedChannelId = [voice]() -> std::optional<QString> {
        const VoiceState& s = voice->state();
        return s.isConnected ? s.currentChannelId : std::nullopt;
      };
      services.appVisible = &ref.read(appVisibleProvider);
      services.scheduler = &Scheduler::system();
      return std::make_unique<VoiceDebugNotifier>(std::move(services));
    });

void exposeVoiceProvidersToQml() {
  state::exposeToQml(voiceJoinProvider);
  state::exposeToQml(voiceStateProvider);
  state::exposeToQml(streamPopoutProvider);
}

void registerVoiceSessionResets() {
  AccountScope::registerReset(QStringLiteral("lastVoiceSessionProvider"),
                              [](state::ProviderContainer& container) {
                                // Reading makes the notifier if nothing has used it yet, so the
                                // reset doesn't depend on voice having been opened. It works on
                                // the container it is given and captures none.
                                container.read(lastVoiceSessionProvider).clear();
                              });
}

}  // namespace marlune::voice
