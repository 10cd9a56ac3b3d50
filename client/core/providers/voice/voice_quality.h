#pragma once

#include "core/state/notifier.h"
#include "core/utils/scheduler.h"

#include <QObject>
#include <QString>

#include <functional>

namespace marlune::voice {

class AudioFFI;

// The rating of the running voice connection.
class VoiceQualityValues {
  Q_GADGET
 public:
  enum class VoiceConnectionQuality { good, fair, poor, unknown };
  Q_ENUM(VoiceConnectionQuality)
};
using VoiceConnectionQuality = VoiceQualityValues::VoiceConnectionQuality;

// Nothing measured: unknown; loss above 5 % or a round trip above 300 ms: poor;
// above 1.5 % or 150 ms: fair; else good. All comparisons are strict.
VoiceConnectionQuality rateVoiceConnection(double rttMs, double worstInboundLoss);
// Retransmission requests stay on above 2 % loss and come on at 5 % or more.
bool nackWanted(bool nackOn, double worstInboundLoss);

// What the quality bars show for a rating.
struct QualityBarsLook {
  int litBars = 0;
  QString tooltip;
};
QualityBarsLook qualityBarsLook(VoiceConnectionQuality quality);

// Rates the connection from the engine's statistics every 2 s while connected,
// and switches the engine's NACK with a gap between the thresholds.
class VoiceQualityNotifier : public state::Notifier<VoiceConnectionQuality> {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 2000;

  struct Services {
    std::function<AudioFFI*()> audio;
    // The voice session's connected flag.
    state::Notifier<bool>* connected = nullptr;
    Scheduler* scheduler = nullptr;
  };

  explicit VoiceQualityNotifier(Services services, QObject* parent = nullptr);
  ~VoiceQualityNotifier() override;
  bool nackOn() const { return nack_; }

 private:
  void start();
  void stop();
  void tick();
  void poll();
  void applyNack(bool wanted);
  void publish(VoiceConnectionQuality quality);

  Services services_;
  Scheduler& scheduler_;
  Scheduler::TimerId timer_ = 0;
  bool nack_ = false;
  state::Subscription connected_;
};

}  // namespace marlune::voice
