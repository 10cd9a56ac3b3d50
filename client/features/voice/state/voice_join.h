#pragma once

#include "core/providers/voice/last_voice_session.h"
#include "core/state/notifier.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {
namespace api {
class GrpcClient;
}
namespace state {
class ProviderContainer;
}
}  // namespace marlune

namespace marlune::voice {

class VoiceNotifier;
class VoiceSignalingNotifier;

// The preferred voice region sent with every join: the stored
// "voice_preferred_region", else the one guessed from the time zone (then
// stored); none when neither gives one.
class VoicePreferredRegionNotifier : public state::Notifier<std::optional<QString>> {
  Q_OBJECT
 public:
  static constexpr const char* kKey = "voice_preferred_region";
  using Resolver = std::function<std::optional<QString>()>;
  explicit VoicePreferredRegionNotifier(SettingsStore& store, Resolver resolver = {},
                                        QObject* parent = nullptr);
};

// What the join road reads.
struct VoiceJoinServices {
  api::GrpcClient* client = nullptr;
  VoiceNotifier* voice = nullptr;
  VoiceSignalingNotifier* signaling = nullptr;
  LastVoiceSessionNotifier* last = nullptr;
  std::function<std::optional<QString>()> localUserId;
  std::function<std::optional<QString>()> preferredRegion;

  static VoiceJoinServices fromContainer(state::ProviderContainer& container);
};

// Joins a server voice or stage channel: the channel join (probing when
// several voice servers are offered), the roster, stage mode and qualities,
// the media join (one more try after a wrong-server refusal) and the last
// voice session. A failed join sends the channel leave, unsubscribes the
// roster and turns stage mode off; a thrown failure is passed on.
QCoro::Task<bool> joinServerVoiceChannel(VoiceJoinServices services, QString channelId,
                                         QString channelName, bool isStage);

// Rejoins the last server channel; a failure forgets it and is shown through
// `showError` with the media join's own text.
QCoro::Task<> reconnectServerVoice(VoiceJoinServices services, LastVoiceSession last,
                                   std::function<void(const QString&)> showError);

// The join road for the views: `voiceJoin.joinServerChannel(id, name, isStage)`.
class VoiceJoinRoad : public QObject {
  Q_OBJECT
 public:
  explicit VoiceJoinRoad(state::ProviderContainer& container, QObject* parent = nullptr);
  Q_INVOKABLE void joinServerChannel(const QString& channelId, const QString& channelName,
                                     bool isStage);
  Q_INVOKABLE void reconnectLast();

 signals:
  // A join that failed with a thrown error (a refused media join shows its
  // text through the voice session's error).
  void joinFailed(const QString& text);

 private:
  state::ProviderContainer& container_;
};

}  // namespace marlune::voice
