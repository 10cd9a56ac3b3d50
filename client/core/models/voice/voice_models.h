#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace marlune::models {

// A member of a voice channel at join time.
struct VoiceParticipant {
  QString userId;
  QString username;
  bool isMuted = false;
  bool isDeafened = false;
};

// What the audio engine needs to connect after a voice join.
struct JoinChannelResult {
  QString voiceEndpoint;            // publicAddr of the chosen voice server, as sent
  QString voiceToken;               // the voice server's credential
  QByteArray voiceCertFingerprint;  // of the chosen server
  QList<VoiceParticipant> participants;
  int voiceQuality = 0;  // 0 normal, 1 low latency, 2 high, 3 maximum
  QString videoQuality;
};

// Video capabilities announced with a join: the default capture size and rate, and the
// codec bits of the encode and decode masks.
inline constexpr int kDefaultCaptureWidth = 1920;
inline constexpr int kDefaultCaptureHeight = 1080;
inline constexpr int kDefaultCaptureFps = 30;
inline constexpr std::uint32_t kCodecH264 = 1;
inline constexpr std::uint32_t kCodecH265 = 2;
inline constexpr std::uint32_t kCodecAv1 = 4;
inline constexpr std::uint32_t kCodecVp9 = 8;

// The width in the upper 16 bits, OR the height.
constexpr std::uint32_t packMaxResolution(std::uint32_t width, std::uint32_t height) {
  return (width << 16) | height;
}

}  // namespace marlune::models
