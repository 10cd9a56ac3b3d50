/*
 * Turns the engine's voice statistics into a connection rating, a look for the quality bars and an
 * on/off switch for NACK. The connected flag starts and stops a repeating timer; each tick reads
 * the statistics, publishes a rating and passes the loss to nackWanted, whose answer also depends
 * on what nack_ holds. Polling alone can turn NACK on, while starting and stopping turn it off.
 */
#include "core/providers/voice/voice_quality.h"

#include "core/providers/voice/voice_debug.h"
#include "core/services/voice/audio_ffi.h"
#include "core/utils/log.h"

#include <nlohmann/json.hpp>

namespace marlune::voice {

// Unknown needs both figures at zero or below, so 2 % loss without a round trip is still fair. The
// worse figure decides: 200 ms with 0.5 % loss is fair, and so is exactly 300 ms.
VoiceConnectionQuality rateVoiceConnection(double rttMs, double loss) {
  if (rttMs <= 0 && loss <= 0) {
    return VoiceConnectionQuality::unknown;
  }
  if (loss > 5 || rttMs > 300) {
    return VoiceConnectionQuality::poor;
  }
  if (loss > 1.5 || rttMs > 150) {
    return VoiceConnectionQuality::fair;
  }
  return VoiceConnectionQuality::good;
}

// Between the limits the previous answer holds: 3 % loss leaves NACK on if it was on and off if it
// was off, so it does not flap.
bool nackWanted(bool nackOn, double loss) {
  return nackOn ? loss > 2 : loss >= 5;
}

QualityBarsLook qualityBarsLook(VoiceConnectionQuality quality) {
  switch (quality) {
    case VoiceConnectionQuality::good:
      return {3, QStringLiteral("Good connection")};
    case VoiceConnectionQuality::fair:
      return {2, QStringLiteral("Fair connection")};
    case VoiceConnectionQuality::poor:
      return {1, QStringLiteral("Poor connection")};
    case VoiceConnectionQuality::unknown:
      break;
  }
  return {0, QStringLiteral("Measuring…")};
}

VoiceQualityNotifier::VoiceQualityNotifier(Services services, QObject* parent)
    : Notifier(VoiceConnectionQuality::unknown, parent),
      services_(std::move(services)),
      scheduler_(services_.scheduler != nullptr ? *services_.scheduler : Scheduler::system()) {
  if (services_.connected != nullptr) {
    connected_ = services_.connected->listen([this](bool before, bool now) {
      if (now && !before) {
        start();
      } else if (!now && before) {
        stop();
      }
    });
    // A session that is already connected has no false-to-true change left to wait for.
    if (services_.connected->state()) {
      start();
    }
  }
}

VoiceQualityNotifier::~VoiceQualityNotifier() {
  // The engine's NACK switch is left as it is.
  if (timer_ != 0) {
    scheduler_.cancel(timer_);
  }
}

void VoiceQualityNotifier::start() {
  if (timer_ != 0) {
    return;
  }
  // Told off at the start of every monitoring period, whatever it held.
  nack_ = true;
  // With nack_ just set to true, applyNack sees a difference and does not return early.
  applyNack(false);
  timer_ = scheduler_.schedule(kPollMs, [this] { tick(); });
}

void VoiceQualityNotifier::stop() {
  if (timer_ != 0) {
    scheduler_.cancel(timer_);
    timer_ = 0;
  }
  applyNack(false);
  publish(VoiceConnectionQuality::unknown);
}

void VoiceQualityNotifier::tick() {
  // Armed before polling, so a poll that throws does not end the loop.
  timer_ = scheduler_.schedule(kPollMs, [this] { tick(); });
  try {
    poll();
  } catch (const std::exception& e) {
    log(QStringLiteral("Voice statistics could not be read"),
        QStringLiteral("VoiceQualityNotifier"),
        {.error = errorText(e), .level = LogLevels::kError});
  }
}

void VoiceQualityNotifier::poll() {
  AudioFFI* audio = services_.audio ? services_.audio() : nullptr;
  if (audio == nullptr) {
    return;
  }
  const auto json = audio->getDebugStats();
  // Without statistics the last rating and NACK setting stay in force.
  if (!json) {
    return;
  }
  const auto stats = VoiceDebugStats::fromJson(*json);
  const double loss = stats.worstInboundLoss();
  publish(rateVoiceConnection(stats.rttMs, loss));
  applyNack(nackWanted(nack_, loss));
}

void VoiceQualityNotifier::publish(VoiceConnectionQuality quality) {
  if (quality != state()) {
    setState(quality);
  }
}

void VoiceQualityNotifier::applyNack(bool wanted) {
  if (wanted == nack_) {
    return;
  }
  nack_ = wanted;
  if (AudioFFI* audio = services_.audio ? services_.audio() : nullptr) {
    audio->setNack(wanted);
  }
}

}  // namespace marlune::voice
