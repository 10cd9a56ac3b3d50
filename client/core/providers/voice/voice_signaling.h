#pragma once

#include "core/async/task_scope.h"
#include "core/providers/voice/call_view.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace marlune {
class VoiceStateEvent;
class ActiveSpeakersEvent;
class VoiceSignalingEvent;
namespace api {
class GrpcClient;
}
}  // namespace marlune

namespace marlune::voice {

class AudioFFI;

// One other participant of the voice session.
struct RemoteVoiceState {
  QString userId;
  QString username;
  bool isMuted = false;
  bool isDeafened = false;
  bool isVideoEnabled = false;
  bool isScreenSharing = false;
  bool perSenderCapable = false;

  static RemoteVoiceState fromEvent(const ::marlune::VoiceStateEvent& event);
  // Sends video: a camera or a screen.
  bool publishes() const { return isVideoEnabled || isScreenSharing; }
  bool operator==(const RemoteVoiceState&) const = default;
};

// The roster: the other participants in the order they arrived, whose video the
// client wants forwarded (in the order they were asked for) and the loudest
// speaker. Replaced whole on every change.
struct VoiceSignalingState {
  std::vector<RemoteVoiceState> participants;
  QStringList subscribedStreams;
  std::optional<QString> activeSpeakerId;

  const RemoteVoiceState* participant(const QString& userId) const;
  bool isSubscribedTo(const QString& userId) const { return subscribedStreams.contains(userId); }
  QStringList screenShareUserIds() const;
  CallLayoutSnapshot layoutSnapshot() const;
  bool operator==(const VoiceSignalingState&) const = default;
};

// Follows one voice channel's signaling stream and keeps the roster: applies
// participant and speaker events, subscribes to newly publishing participants
// (up to 10 automatically), pushes the subscription set to the server after an
// 80 ms debounce with retries, rate-limits keyframe requests per sender, and
// reopens the stream with the shared backoff, keeping the roster and dropping
// after 3 s whoever the new stream does not confirm.
class VoiceSignalingNotifier : public state::Notifier<VoiceSignalingState>, public api::Resyncable {
  Q_OBJECT
 public:
  static constexpr int kDebounceMs = 80;
  static constexpr int kRetryBaseMs = 250;
  static constexpr int kMaxRetries = 5;
  static constexpr int kReconcileMs = 3000;
  static constexpr int kKeyframeIntervalMs = 1200;
  static constexpr int kAutoSubscribeLimit = 10;

  struct Services {
    api::GrpcClient* client = nullptr;
    api::ConnectionRecoveryService* recovery = nullptr;
    Scheduler* scheduler = nullptr;
    // The audio binding, or none (a participant who goes is reset in the engine).
    std::function<AudioFFI*()> audio;
    // The signed-in user, whose own events are not part of the roster.
    std::function<std::optional<QString>()> localUserId;
    // Seeds the backoff's jitter (tests).
    unsigned randomSeed = std::random_device{}();
  };

  explicit VoiceSignalingNotifier(Services services, QObject* parent = nullptr);
  ~VoiceSignalingNotifier() override;

  const std::optional<QString>& channelId() const { return channelId_; }

  void subscribe(const QString& channelId,
                 const std::vector<RemoteVoiceState>& initialParticipants = {},
                 bool reconcileWithSnapshot = false);
  void unsubscribe();
  void removeParticipant(const QString& userId);
  void subscribeToStream(const QString& userId);
  void unsubscribeFromStream(const QString& userId);
  void requestKeyframe(const QString& userId);

  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("VoiceSignalingNotifier"); }

 private:
  // View tests put chosen rosters in place through it.
  friend class VoiceViewsTestPeer;
  struct Stream;
  void handleEvent(const ::marlune::VoiceSignalingEvent& event);
  void handleVoiceState(const ::marlune::VoiceStateEvent& event);
  void handleSpeakers(const ::marlune::ActiveSpeakersEvent& event);
  void streamEnded();
  void reconcile();
  void schedulePush();
  void sendPush();
  QCoro::Task<> pushOnce(QStringList userIds, QString channelId);
  QCoro::Task<> sendKeyframeRequest(QString channelId, QString userId);
  void cancelTimer(Scheduler::TimerId& timer);

  Services services_;
  Scheduler& scheduler_;
  ReconnectionHelper reconnect_;
  std::optional<QString> channelId_;
  std::unique_ptr<Stream> stream_;
  QSet<QString> seen_;
  std::map<QString, std::int64_t> keyframeSentAtMs_;
  Scheduler::TimerId debounceTimer_ = 0;
  Scheduler::TimerId retryTimer_ = 0;
  Scheduler::TimerId reconcileTimer_ = 0;
  int pushFailures_ = 0;
  TaskScope tasks_;  // last: ends before anything a call uses
};

}  // namespace marlune::voice
