#pragma once

#include "core/utils/secret_bytes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace marlune::voice {

// The push-to-talk key: the toolkit's numeric logical key id (a printable key's
// id is its code point). The default is the space bar.
inline constexpr std::int64_t kSpaceKeyId = 0x20;

// The local voice session, replaced whole on every change.
struct VoiceState {
  bool isConnected = false;
  bool isConnecting = false;
  bool isMuted = false;
  bool isDeafened = false;
  bool isSpeaking = false;
  std::optional<QString> currentChannelId;
  std::optional<QString> currentChannelName;
  // Lasts one change: a change that does not name it clears it.
  std::optional<QString> error;
  double inputLevel = 0.0;
  double activationThreshold = 0.01;
  bool pttEnabled = false;
  bool pttActive = false;
  std::int64_t pttKey = kSpaceKeyId;
  bool isVideoEnabled = false;
  bool isScreenSharing = false;
  int noiseEngine = 1;
  bool agcEnabled = true;
  bool aecEnabled = true;
  std::optional<QString> selectedInputDevice;
  std::optional<QString> selectedOutputDevice;
  std::optional<QString> voiceFfiKeyFp;
  std::optional<Bytes> mlsProofSecret;
  bool isSelectingServer = false;
  std::optional<QString> connectingPhase;
  QString selectedSfuId;
  QString selectedSfuRegion;
  std::optional<QString> mlsRole;
  std::optional<std::uint64_t> mlsEpoch;
  std::optional<QString> mlsLastWarning;
  bool isStage = false;

  // The fields to change; anything not given keeps its value except `error`.
  // A value can be emptied only by its clearing flag, which wins over a value
  // given in the same change.
  struct Change {
    std::optional<bool> isConnected;
    std::optional<bool> isConnecting;
    std::optional<bool> isMuted;
    std::optional<bool> isDeafened;
    std::optional<bool> isSpeaking;
    std::optional<QString> currentChannelId;
    std::optional<QString> currentChannelName;
    std::optional<QString> error;
    std::optional<double> inputLevel;
    std::optional<double> activationThreshold;
    std::optional<bool> pttEnabled;
    std::optional<bool> pttActive;
    std::optional<std::int64_t> pttKey;
    std::optional<bool> isVideoEnabled;
    std::optional<bool> isScreenSharing;
    std::optional<int> noiseEngine;
    std::optional<bool> agcEnabled;
    std::optional<bool> aecEnabled;
    std::optional<QString> selectedInputDevice;
    std::optional<QString> selectedOutputDevice;
    std::optional<QString> voiceFfiKeyFp;
    std::optional<Bytes> mlsProofSecret;
    std::optional<bool> isSelectingServer;
    std::optional<QString> connectingPhase;
    std::optional<QString> selectedSfuId;
    std::optional<QString> selectedSfuRegion;
    std::optional<QString> mlsRole;
    std::optional<std::uint64_t> mlsEpoch;
    std::optional<QString> mlsLastWarning;
    std::optional<bool> isStage;
    bool clearChannel = false;
    bool clearConnectingPhase = false;
    bool clearFfiKeyFp = false;
    bool clearInputDevice = false;
    bool clearOutputDevice = false;
    bool clearMlsState = false;
    bool clearMlsWarning = false;
  };

  VoiceState copyWith(const Change& change) const;
};

}  // namespace marlune::voice
