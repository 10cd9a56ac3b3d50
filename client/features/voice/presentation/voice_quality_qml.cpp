/*
 * Turns the plain quality number a view holds into a bar count, a tooltip and a tone word, in each
 * case by mapping the number to the enum first.
 */
#include "features/voice/presentation/voice_quality_qml.h"

#include "core/providers/voice/voice_quality.h"

namespace marlune::voice {

namespace {

// The range check relies on unknown being the last enumerator: 2 gives poor, while -1 or 7 gives
// unknown.
VoiceConnectionQuality qualityOf(int number) {
  return number >= 0 && number <= static_cast<int>(VoiceConnectionQuality::unknown)
             ? static_cast<VoiceConnectionQuality>(number)
             : VoiceConnectionQuality::unknown;
}

}  // namespace

int VoiceQualityLookQml::litBars(int quality) {
  return qualityBarsLook(qualityOf(quality)).litBars;
}

QString VoiceQualityLookQml::tooltip(int quality) {
  return qualityBarsLook(qualityOf(quality)).tooltip;
}

QString VoiceQualityLookQml::tone(int quality) {
  switch (qualityOf(quality)) {
    case VoiceConnectionQuality::good:
      return QStringLiteral("good");
    case VoiceConnectionQuality::fair:
      return QStringLiteral("fair");
    case VoiceConnectionQuality::poor:
      return QStringLiteral("poor");
    case VoiceConnectionQuality::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

}  // namespace marlune::voice
