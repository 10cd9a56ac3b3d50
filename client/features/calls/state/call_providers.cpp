/*
 * Wires the call notifiers to the rest of the client. Each builder reads the services it needs
 * from the provider container and packs them into a struct of callbacks, so the notifiers ask for
 * voice state, settings and sign-in at the moment of use. Control also runs the other way: a
 * change of the voice session's connected flag is pushed into the call notifier. Callbacks that
 * reach the voice notifier, and those of the direct call that reach the container, hold a QPointer
 * and do nothing or report nothing once the object is gone.
 */
#include "features/calls/state/call_providers.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/app_lifecycle.h"
#include "core/services/api/grpc_client.h"
#include "core/services/desktop/in_app_toast.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/services/desktop/notification_router.h"
#include "core/services/voice/call_device_services.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_history.h"
#include "features/calls/state/call_join.h"
#include "features/voice/state/voice_providers.h"

#include <QPointer>

namespace marlune::calls {
namespace {

// The notifier with its subscription to the voice session's connected flag.
class CallNotifierHolder : public CallNotifier {
 public:
  CallNotifierHolder(Services services, voice::VoiceNotifier& voice)
      : CallNotifier(std::move(services)) {
    // The listener sees the whole voice state, so the flag is compared here and only a real
    // connect or disconnect reaches the call logic; a change of video or channel name alone is
    // dropped.
    sub_ = voice.listen([this](const voice::VoiceState& prev, const voice::VoiceState& next) {
      if (prev.isConnected != next.isConnected) {
        voiceConnectionChanged(prev.isConnected, next.isConnected);
      }
    });
  }

 private:
  // As a member of the derived class this is destroyed before the CallNotifier base, which is the
  // part its callback calls into.
  state::Subscription sub_;
};

}  // namespace

const state::Family<CallNotifier, QString> callStateProviderFamily(
    QStringLiteral("callState"), [](state::Ref& ref, const QString& userId) {
      // QPointer turns null when its QObject is destroyed, which lets callbacks that outlive the
      // container test it before use.
      QPointer<state::ProviderContainer> container(&ref.container());
      CallNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.scheduler = &ref.read(schedulerProvider).get();
      services.userId = userId;
      voice::VoiceNotifier* voice = &ref.read(voice::voiceStateProvider);
      QPointer<voice::VoiceNotifier> voiceGuard(voice);
      services.voice.leave = [voiceGuard](bool userInitiated) -> QCoro::Task<> {
        if (voiceGuard) {
          co_await voiceGuard->leaveChannel(userInitiated);
        }
      };
      services.voice.channelId = [voiceGuard]() -> std::optional<QString> {
        if (!voiceGuard) return std::nullopt;
        const auto& s = voiceGuard->state();
        // A channel counts from the connecting phase on. When the session is neither connected nor
        // connecting, a channel id still held in its state is not reported.
        return s.isConnected || s.isConnecting ? s.currentChannelId : std::nullopt;
      };
      services.voice.videoEnabled = [voiceGuard] {
        return voiceGuard && voiceGuard->state().isVideoEnabled;
      };
      services.voice.updateChannelName = [voiceGuard](const QString& name) {
        if (voiceGuard) voiceGuard->updateChannelName(name);
      };
      services.notices.allowed = [container] {
        // The setting is read at each notice, so a switch flipped during a call applies without
        // rebuilding the notifier.
        return container &&
               container->read(notificationSettingsProvider).state().allows(NotificationKind::call);
      };
      api::WindowFocusService* focus = &ref.read(windowFocusServiceProvider);
      services.notices.windowFocused = [focus] { return focus->isFocused(); };
      services.notices.inApp = [](const QString& icon, const QString& title, const QString& body,
                                  std::function<void()> onTap) {
        InAppToast::show(icon, title, body, std::move(onTap));
      };
      services.notices.desktop = [](const QString& callId, const QString& callerName,
                                    const QString& channelId) {
        // The callback returns void, so the notification task is spawned and runs on without
        // anyone waiting for its result.
        spawn(NativeNotificationService::instance().showCallNotification(callId, callerName,
                                                                         channelId));
      };
      services.notices.route = [container](const QString& payload) {
        if (container) NotificationRouter::handleWithContainer(payload, *container);
      };
      services.audioRouting = &voice::AudioRoutingService::instance();
      services.screen = &voice::ScreenManagementService::instance();
      services.ongoing = &voice::AndroidCallService::instance();
      // Constructing the holder already subscribes to the voice session, so start() below runs
      // with the connected flag being followed.
      auto notifier = std::make_unique<CallNotifierHolder>(std::move(services), *voice);
      // The member of the empty id (a view whose user is not known yet) stays idle.
      if (!userId.isEmpty()) {
        notifier->start();
      }
      return notifier;
    });

const state::Provider<CallHistoryNotifier> callHistoryProvider(
    QStringLiteral("callHistory"), [](state::Ref& ref) {
      api::GrpcClient* client = &ref.read(grpcClientProvider);
      state::ProviderContainer* container = &ref.container();
      CallHistoryNotifier::Services services;
      services.fetch = [client](QString token) { return client->listCallHistory(token); };
      // Read when used: the history follows the client, not sign-in.
      services.userId = [container]() -> std::optional<QString> {
        const auto& user = container->read(currentUserProvider).state();
        // With nobody signed in the history gets no id at all rather than an empty one.
        return user ? std::optional(user->id) : std::nullopt;
      };
      return std::make_unique<CallHistoryNotifier>(std::move(services));
    });

const state::Provider<CallJoinRoad> callJoinProvider(QStringLiteral("callJoin"),
                                                     [](state::Ref& ref) {
                                                       return std::make_unique<CallJoinRoad>(
                                                           ref.container());
                                                     });

void exposeCallProvidersToQml() {
  state::exposeToQml(callStateProviderFamily);
  state::exposeToQml(callJoinProvider);
  state::exposeToQml(callHistoryProvider);
}

}  // namespace marlune::calls
