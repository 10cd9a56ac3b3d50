/*
 * Runs captured 10 ms periods through one WebRTC processing instance, with the played periods as
 * its echo reference. The constructor fixes the format and tuning, and configure switches echo
 * cancellation, gain control and noise suppression while audio runs. One mutex guards both the
 * instance and the settings, so playback, capture and configuration calls take turns.
 */
#include "processing.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <stdexcept>

#include "dsp.hpp"

namespace marlune::audio {

// Numbers from 2 up share the last name, as configure gives them the same suppression level.
const char* noise_engine_name(uint8_t engine) {
  switch (engine) {
    case 0:
      return "off";
    case 1:
      return "webrtc_ns_moderate";
    default:
      return "webrtc_ns_very_high";
  }
}

namespace {

void fill_frame(webrtc::AudioFrame& frame, const int16_t* period) {
  frame.UpdateFrame(0, 0, period, kPeriodSamples, kSampleRate, webrtc::AudioFrame::kNormalSpeech,
                    webrtc::AudioFrame::kVadUnknown, 1);
}

}  // namespace

Processing::Processing() {
  webrtc::Config config;
  // The config takes ownership of the options passed to it.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  apm_.reset(webrtc::AudioProcessing::Create(config));
  if (!apm_) throw std::runtime_error("audio processing could not be created");
  apm_->Initialize(kSampleRate, kSampleRate, kSampleRate, webrtc::AudioProcessing::kMono,
                   webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
  apm_->high_pass_filter()->Enable(true);
  apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
  apm_->gain_control()->set_target_level_dbfs(3);
  apm_->gain_control()->set_compression_gain_db(9);
  apm_->gain_control()->enable_limiter(true);
  apm_->echo_cancellation()->enable_drift_compensation(false);
  apm_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
  configure(settings_);
}

Processing::~Processing() = default;

void Processing::configure(const ProcessingSettings& settings) {
  std::lock_guard lock(mu_);
  settings_ = settings;
  apm_->echo_cancellation()->Enable(settings.aec);
  apm_->gain_control()->Enable(settings.agc);
  if (settings.noise_engine == 0) {
    apm_->noise_suppression()->Enable(false);
  } else {
    apm_->noise_suppression()->set_level(settings.noise_engine == 1
                                             ? webrtc::NoiseSuppression::kModerate
                                             : webrtc::NoiseSuppression::kVeryHigh);
    apm_->noise_suppression()->Enable(true);
  }
}

ProcessingSettings Processing::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void Processing::analyze_playback(const int16_t* period) {
  std::lock_guard lock(mu_);
  // Without echo cancellation the reference has no use, so the copy and the analysis are skipped.
  if (!settings_.aec) return;
  webrtc::AudioFrame frame;
  fill_frame(frame, period);
  apm_->AnalyzeReverseStream(&frame);
}

void Processing::process_capture(int16_t* period, int delay_ms) {
  std::lock_guard lock(mu_);
  // With all three off the period stays as captured, and the high-pass filter enabled in the
  // constructor does not run either.
  if (!settings_.aec && !settings_.agc && settings_.noise_engine == 0) return;
  webrtc::AudioFrame frame;
  fill_frame(frame, period);
  // The echo canceller needs the delay set anew before each ProcessStream call.
  apm_->set_stream_delay_ms(delay_ms);
  // On an error the period keeps its captured samples.
  if (apm_->ProcessStream(&frame) == webrtc::AudioProcessing::kNoError) {
    for (int i = 0; i < kPeriodSamples; ++i) period[i] = frame.data_[i];
  }
}

}  // namespace marlune::audio
