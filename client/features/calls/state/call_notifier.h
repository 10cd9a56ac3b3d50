#pragma once

#include "core/async/task_scope.h"
#include "core/services/api/grpc_bridge.h"
#include "core/state/notifier.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"
#include "features/calls/state/call_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace marlune {
class Answer;
class CallEvent;
namespace api {
class GrpcClient;
}
namespace voice {
class AudioRoutingService;
class ScreenManagementService;
class AndroidCallService;
}  // namespace voice
}  // namespace marlune

namespace marlune::calls {

// The text shown for a failed call request: the server's message out of a
// gRPC error's text ("… message: <text>)"), else the whole text.
QString extractCallError(const QString& errorText);

// The signed-in user's one direct call: starts, answers and ends calls,
// follows the incoming-call stream (reopened with the shared backoff and
// reconciled with the server's active call after every opening), clears a
// call that rings too long and ends an accepted call whose voice dropped.
// The call's media are the views' (they join the voice session with the
// endpoint, token and fingerprint kept here). Log lines go under "CallProvider".
class CallNotifier : public state::Notifier<CallState> {
  Q_OBJECT
  Q_PROPERTY(marlune::calls::CallState state READ state NOTIFY changed)
 public:
  static constexpr int kRingingTimeoutMs = 35'000;
  static constexpr int kEndCallTimeoutMs = 5'000;
  static constexpr const char* kTag = "CallProvider";

  // What the notifier asks of the voice session.
  struct Voice {
    // Leaves the session (userInitiated); may throw.
    std::function<QCoro::Task<>(bool userInitiated)> leave;
    // The session's channel while connecting or connected, else none.
    std::function<std::optional<QString>()> channelId;
    std::function<bool()> videoEnabled;
    std::function<void(const QString&)> updateChannelName;
  };

  // How an incoming call is announced.
  struct Notices {
    // Do-not-disturb off, notifications on and call notifications on.
    std::function<bool()> allowed;
    std::function<bool()> windowFocused;
    // The in-app toast (icon, title, body, tap).
    std::function<void(const QString&, const QString&, const QString&, std::function<void()>)>
        inApp;
    // The desktop notification (call id, caller name, channel id).
    std::function<void(const QString&, const QString&, const QString&)> desktop;
    // Routes a tapped notification's payload.
    std::function<void(const QString& payload)> route;
  };

  struct Services {
    api::GrpcClient* client = nullptr;
    Scheduler* scheduler = nullptr;
    QString userId;
    Voice voice;
    Notices notices;
    // The call-time device services; none: skipped.
    voice::AudioRoutingService* audioRouting = nullptr;
    voice::ScreenManagementService* screen = nullptr;
    voice::AndroidCallService* ongoing = nullptr;
    unsigned randomSeed = std::random_device{}();
  };

  explicit CallNotifier(Services services, QObject* parent = nullptr);
  ~CallNotifier() override;

  // Opens the incoming-call stream (and reconciles); the provider calls it once.
  void start();

  QCoro::Task<bool> initiateCall(QString channelId);
  QCoro::Task<bool> answerCall(bool accept);
  QCoro::Task<> endCall(bool userInitiated = false);

  // The voice session's connected flag changed.
  void voiceConnectionChanged(bool wasConnected, bool connected);

  // For views: the same operations, answered.
  Q_INVOKABLE marlune::Answer* answer(bool accept);
  Q_INVOKABLE marlune::Answer* hangUp();

  // For tests and the voice-disconnect rule.
  const QString& userId() const { return services_.userId; }
  const std::optional<QString>& callModeId() const { return callModeId_; }
  bool streaming() const { return stream_ != nullptr; }

 private:
  void publish(const CallState::Change& change);
  void startStream();
  void onStreamDone(const std::optional<api::GrpcError>& error);
  void handleEvent(const models::CallInfo& call);
  QCoro::Task<> reconcile();
  void armRingingTimer(const models::CallInfo& call);
  void cancelRingingTimer();
  void onRingingTimeout(const QString& callId);
  void onCallAccepted();
  void onCallEnded();
  void stopOngoing();
  void announceIncoming(const models::CallInfo& call);
  // Leaves voice for `call` when the voice session is that call's channel.
  void leaveVoiceFor(const models::CallInfo& call, bool userInitiated);
  void sendEndCall(const QString& callId);

  Services services_;
  ReconnectionHelper reconnect_;
  std::unique_ptr<api::ServerStream<::marlune::CallEvent>> stream_;
  Scheduler::TimerId ringingTimer_ = 0;
  std::optional<QString> callModeId_;
  // The call an endCall is tearing down (its voice drop ends nothing more).
  std::optional<QString> endingCallId_;
  bool disposed_ = false;
  TaskScope tasks_;  // last
};

}  // namespace marlune::calls
