#pragma once

#include "core/state/provider.h"
#include "core/utils/secret_bytes.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlune::voice {

// The engine's voice quality preset. The engine numbers are the client's own
// (low latency 0, normal 1), not the wire enum's.
enum class VoiceQuality { lowLatency, normal, highQuality, maximum };

std::uint8_t voiceQualityEngineNumber(VoiceQuality quality);
QString voiceQualityLabel(VoiceQuality quality);
QString voiceQualityDescription(VoiceQuality quality);
// The wire enum's number from a join: 1 low latency, 2 high, 3 maximum, else normal.
VoiceQuality voiceQualityFromWire(int number);

struct AudioDevice {
  QString id;
  QString name;
  bool isDefault = false;
  bool operator==(const AudioDevice&) const = default;
};

struct AudioDevices {
  std::vector<AudioDevice> inputDevices;
  std::vector<AudioDevice> outputDevices;
  bool operator==(const AudioDevices&) const = default;

  // {"input_devices": [...], "output_devices": [...]}: a missing or null list is
  // empty; every device needs "id" and "name" as strings and "is_default" as a
  // boolean. Throws std::runtime_error otherwise.
  static AudioDevices fromJson(const QString& text);
};

// The one binding to libmarlune_audio.so: finds and opens the library, binds its
// functions (required ones and optional groups, all or nothing per group) and
// wraps each one. No wrapper throws for a missing library or function: each
// answers a fixed harmless value. Every string the engine returns goes back
// through audio_free_string after it was copied.
class AudioFFI {
 public:
  static constexpr const char* kLibraryName = "libmarlune_audio.so";
  static constexpr const char* kTag = "AudioFFI";
  static constexpr std::size_t kFingerprintSize = 48;
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kSenderIdSize = 16;
  static constexpr std::size_t kSenderSecretSize = 32;

  // The engine search paths (see engineSearchPaths).
  AudioFFI();
  // Tries exactly these candidates, in order (tests).
  explicit AudioFFI(std::vector<std::string> candidates);
  ~AudioFFI();
  AudioFFI(const AudioFFI&) = delete;
  AudioFFI& operator=(const AudioFFI&) = delete;

  bool isLoaded() const { return handle_ != nullptr; }
  bool isInitialized() const { return initialized_; }
  const QStringList& searchedPaths() const { return searchedPaths_; }
  const std::optional<QString>& errorText() const { return error_; }

  // Whether an optional group is bound (for callers that adapt to old engines).
  bool hasLiveness() const;
  bool hasNack() const;
  bool hasStatistics() const;
  bool hasPerSenderKeying() const;

  bool init();
  bool connect(const QString& endpoint, const QString& channelId, const QString& userId,
               const QString& token, ByteView fingerprint);
  void disconnect();
  std::optional<QString> getLastError();
  void setMute(bool muted);
  void setDeafen(bool deafened);
  AudioDevices listDevices();
  bool setInputDevice(const std::optional<QString>& id);
  bool setOutputDevice(const std::optional<QString>& id);
  void setActivationThreshold(double value);
  double getInputLevel();
  void testAudio();
  bool startMicTest();
  void stopMicTest();
  bool startInputMonitor();
  void stopInputMonitor();
  bool recordSample();
  bool playRecordedSample();
  void setQuality(VoiceQuality quality);
  void setNoiseEngine(int engine);
  void setAgc(bool on);
  void setAec(bool on);
  void setNack(bool on);
  // The statistics object, keys in the engine's order; none without the
  // function, for a null pointer or for a text that is not a JSON object.
  std::optional<nlohmann::ordered_json> getDebugStats();
  bool setChannelKey(std::optional<ByteView> key);
  void setStageMode(bool on);
  void setMlsPerSender(bool on);
  bool seedSenderRatchet(ByteView senderId, ByteView baseSecret);
  void resetParticipant(const QString& userId);
  bool setUserVolume(const QString& userId, double gain);
  bool isConnectionLost();
  bool rebindTransport();

  struct Functions;

 private:
  void load(const std::vector<std::string>& candidates);
  void bind();
  // Copies an engine string and hands it back; none for a null pointer.
  std::optional<QByteArray> take(char* text);

  void* handle_ = nullptr;
  bool initialized_ = false;
  std::optional<QString> error_;
  QStringList searchedPaths_;
  std::unique_ptr<Functions> fn_;
};

// The process-wide binding, made (and the library loaded) on the first call.
AudioFFI& getAudioFFI();

// What audioFfiProvider holds: the process-wide binding, or none when making it
// threw. Tests point it at a binding of their own before anything reads it.
struct AudioFfiHolder {
  AudioFFI* ffi = nullptr;
};

extern const state::Provider<AudioFfiHolder> audioFfiProvider;

}  // namespace marlune::voice
