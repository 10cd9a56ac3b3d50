/*
 * Wraps the native audio engine, a C library opened at run time, behind a C++ class. Construction
 * searches for the library and binds its functions into one table; failures there become an error
 * text instead of an exception, so callers get an object either way. The methods check isLoaded(),
 * and for optional features the function pointer too, then convert the arguments and call the
 * engine. init() and connect() are separate steps, and text returned by the engine passes through
 * take(), which copies and frees it. The rest of the client shares a single instance.
 */
#include "core/services/voice/audio_ffi.h"

#include "core/services/voice/native_library.h"
#include "core/utils/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace marlune::voice {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

const QString kTagText = QString::fromLatin1(AudioFFI::kTag);

void logInfo(const QString& message) {
  log(message, kTagText);
}
void logError(const QString& message) {
  log(message, kTagText, {.level = LogLevels::kError});
}

// A text as a NUL-terminated UTF-8 copy, released with the object.
std::string utf8(const QString& text) {
  return text.toUtf8().toStdString();
}

// A byte string copied from the start into a zeroed buffer of exactly `size`.
template <std::size_t N>
std::array<u8, N> fixed(ByteView bytes) {
  std::array<u8, N> out{};
  // The smaller size bounds both the read and the write. With N = 4, six input bytes lose the last
  // two and three leave one zero at the end.
  std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), N));
  return out;
}

}  // namespace

// The engine receives the enumerator's own value, so renumbering VoiceQuality changes what
// setQuality() sends. The number read by voiceQualityFromWire() is a separate mapping.
std::uint8_t voiceQualityEngineNumber(VoiceQuality quality) {
  return static_cast<std::uint8_t>(quality);
}

QString voiceQualityLabel(VoiceQuality quality) {
  switch (quality) {
    case VoiceQuality::lowLatency:
      return QStringLiteral("Low Latency");
    case VoiceQuality::normal:
      return QStringLiteral("Normal");
    case VoiceQuality::highQuality:
      return QStringLiteral("High Quality");
    case VoiceQuality::maximum:
      return QStringLiteral("Maximum");
  }
  // Reached only by a value outside the enum; it gets the text of normal, as in the description
  // below.
  return QStringLiteral("Normal");
}

QString voiceQualityDescription(VoiceQuality quality) {
  switch (quality) {
    case VoiceQuality::lowLatency:
      return QStringLiteral("48kbps - Gaming & Esports");
    case VoiceQuality::normal:
      return QStringLiteral("96kbps - Best Balance");
    case VoiceQuality::highQuality:
      return QStringLiteral("128kbps - Content Creators");
    case VoiceQuality::maximum:
      return QStringLiteral("256kbps - Music & Audiophile");
  }
  return QStringLiteral("96kbps - Best Balance");
}

// Wire numbers do not follow the order of quality: 2 is highQuality and 3 is maximum. Normal has
// no case of its own, so 0 and unknown numbers both end there.
VoiceQuality voiceQualityFromWire(int number) {
  switch (number) {
    case 1:
      return VoiceQuality::lowLatency;
    case 2:
      return VoiceQuality::highQuality;
    case 3:
      return VoiceQuality::maximum;
    default:
      return VoiceQuality::normal;
  }
}

// Throws on malformed input rather than skipping bad entries, so one broken device rejects the
// whole list. listDevices() catches this and returns an empty result.
AudioDevices AudioDevices::fromJson(const QString& text) {
  const auto json = nlohmann::json::parse(text.toStdString());
  if (!json.is_object()) {
    throw std::runtime_error("device list is not a JSON object");
  }
  auto listOf = [&](const char* key) {
    std::vector<AudioDevice> out;
    // The key has to be checked first, because operator[] on a const JSON object requires it to
    // exist. A missing or null list counts as no devices; any other type is an error.
    if (!json.contains(key) || json[key].is_null()) {
      return out;
    }
    const auto& array = json[key];
    if (!array.is_array()) {
      throw std::runtime_error(std::string(key) + " is not a list");
    }
    for (const auto& item : array) {
      if (!item.is_object()) {
        throw std::runtime_error(std::string(key) + " holds a value that is not an object");
      }
      // Returns a reference into the parsed document instead of a copy; it stays valid because the
      // document outlives the loop.
      auto field = [&](const char* name) -> const nlohmann::json& {
        auto it = item.find(name);
        if (it == item.end()) {
          throw std::runtime_error(std::string("device without \"") + name + "\"");
        }
        return *it;
      };
      const auto& id = field("id");
      const auto& name = field("name");
      const auto& isDefault = field("is_default");
      // Types are checked before get(), so a wrong one is reported with this message instead of
      // the library's own exception.
      if (!id.is_string() || !name.is_string() || !isDefault.is_boolean()) {
        throw std::runtime_error("device field of the wrong type");
      }
      out.push_back({QString::fromStdString(id.get<std::string>()),
                     QString::fromStdString(name.get<std::string>()), isDefault.get<bool>()});
    }
    return out;
  };
  AudioDevices devices;
  devices.inputDevices = listOf("input_devices");
  devices.outputDevices = listOf("output_devices");
  return devices;
}

// The bound functions. Required ones are set whenever there is a library;
// optional ones are cleared together when any member of their group is missing.
struct AudioFFI::Functions {
  bool (*init)() = nullptr;
  // The last argument is a bare pointer without a length, so connect() has to supply a buffer of
  // the full fingerprint size.
  bool (*connect)(const char*, const char*, const char*, const char*, const u8*) = nullptr;
  // Functions returning char* hand over a string that must go back through freeString; take() does
  // that.
  char* (*getLastError)() = nullptr;
  void (*disconnect)() = nullptr;
  void (*setMute)(bool) = nullptr;
  void (*setDeafen)(bool) = nullptr;
  bool (*isMuted)() = nullptr;
  bool (*isDeafened)() = nullptr;
  bool (*isConnected)() = nullptr;
  bool (*isConnectionLost)() = nullptr;
  bool (*rebindTransport)() = nullptr;
  char* (*listDevices)() = nullptr;
  void (*freeString)(char*) = nullptr;
  bool (*setInputDevice)(const char*) = nullptr;
  bool (*setOutputDevice)(const char*) = nullptr;
  void (*setActivationThreshold)(float) = nullptr;
  float (*getInputLevel)() = nullptr;
  void (*testAudio)() = nullptr;
  bool (*startMicTest)() = nullptr;
  void (*stopMicTest)() = nullptr;
  bool (*startInputMonitor)() = nullptr;
  void (*stopInputMonitor)() = nullptr;
  bool (*recordSample)(u32) = nullptr;
  bool (*recordingActive)() = nullptr;
  bool (*playRecordedSample)() = nullptr;
  void (*setQuality)(u8) = nullptr;
  u8 (*getQuality)() = nullptr;
  void (*setNoiseSuppression)(bool) = nullptr;
  bool (*getNoiseSuppression)() = nullptr;
  void (*setNoiseEngine)(u8) = nullptr;
  u8 (*getNoiseEngine)() = nullptr;
  void (*setAgc)(bool) = nullptr;
  bool (*getAgc)() = nullptr;
  void (*setAec)(bool) = nullptr;
  bool (*getAec)() = nullptr;
  void (*setFec)(bool) = nullptr;
  bool (*getFec)() = nullptr;
  void (*setNack)(bool) = nullptr;
  bool (*getNack)() = nullptr;
  void (*setDtx)(bool) = nullptr;
  bool (*getDtx)() = nullptr;
  void (*setRed)(bool) = nullptr;
  bool (*getRed)() = nullptr;
  char* (*getDebugStats)() = nullptr;
  bool (*setChannelKey)(const u8*) = nullptr;
  void (*setStageMode)(bool) = nullptr;
  void (*setMlsWarmup)(bool) = nullptr;
  void (*setMlsPerSender)(bool) = nullptr;
  void (*setPerSenderGateAllowed)(bool) = nullptr;
  bool (*seedSenderRatchet)(const u8*, const u8*) = nullptr;
  bool (*resetParticipant)(const char*) = nullptr;
  bool (*setUserVolume)(const char*, float) = nullptr;
  float (*getUserVolume)(const char*) = nullptr;
  bool (*getIsSpeaking)(const char*) = nullptr;
  bool (*startDiagnostic)(u32) = nullptr;
  char* (*stopDiagnostic)() = nullptr;
};

namespace {

// Functions that are only useful together share a group, and bind() keeps or drops a group as a
// whole. Add new groups before count, which has to stay last because it sizes the array of flags
// in bind().
enum class Group {
  required,
  liveness,
  inputMonitor,
  recordedSample,
  noiseSuppression,
  noiseEngine,
  agc,
  aec,
  fec,
  nack,
  dtx,
  red,
  statistics,
  channelKey,
  stageMode,
  mlsWarmup,
  perSender,
  participantReset,
  userVolume,
  isSpeaking,
  diagnostic,
  count,
};

// One row of the binding table: the exported name, the address of the pointer to fill, and the
// group that decides what a missing export means.
struct Symbol {
  const char* name;
  void** slot;
  Group group;
};

// Lets function pointers of different signatures share one table. The signature is lost here, so
// nothing checks the types declared in Functions against the library; a mismatch shows up only
// when the function is called.
template <typename F>
void** slot(F*& fn) {
  return reinterpret_cast<void**>(&fn);
}

}  // namespace

AudioFFI::AudioFFI() : fn_(std::make_unique<Functions>()) {
  try {
    load(voice::engineSearchPaths(kLibraryName));
  } catch (const std::exception& e) {
    // bind() may throw after filling part of the table. Clearing both the handle and the table
    // keeps a half-bound library from being used.
    handle_ = nullptr;
    *fn_ = Functions{};
    error_ = QStringLiteral("Failed to load audio library: ") + QString::fromUtf8(e.what());
    logError(*error_);
  }
}

// Same as the default constructor, but tries only the given candidates instead of the engine's
// search paths.
AudioFFI::AudioFFI(std::vector<std::string> candidates) : fn_(std::make_unique<Functions>()) {
  try {
    load(candidates);
  } catch (const std::exception& e) {
    handle_ = nullptr;
    *fn_ = Functions{};
    error_ = QStringLiteral("Failed to load audio library: ") + QString::fromUtf8(e.what());
    logError(*error_);
  }
}

// The engine's threads outlive any unload: the library stays open.
AudioFFI::~AudioFFI() = default;

// Failure takes two routes: a library that is not found is recorded in error_ and returns
// normally, while a missing required function throws out of bind() to the constructor.
void AudioFFI::load(const std::vector<std::string>& candidates) {
  searchedPaths_.clear();
  auto opened = voice::openFirst(candidates, kTagText, QStringLiteral("audio"), true);
  // Stored before the handle is checked, because the not-found text lists these paths.
  searchedPaths_ = opened.searchedPaths;
  if (opened.handle == nullptr) {
    error_ = voice::notFoundText(QStringLiteral("marlune_audio"), searchedPaths_);
    logError(*error_);
    return;
  }
  handle_ = opened.handle;
  bind();
}

// Works in two passes: the first looks up each name and notes the groups with gaps, the second
// clears those groups. If audio_set_nack is exported but audio_get_nack is not, both pointers end
// up null and hasNack() is false.
void AudioFFI::bind() {
  Functions& f = *fn_;
  using G = Group;
  // Each exported name must stand beside the slot of the matching signature. A function added to
  // Functions also needs a row here, or its pointer stays null.
  const std::vector<Symbol> table = {
      {"audio_init", slot(f.init), G::required},
      {"audio_connect", slot(f.connect), G::required},
      {"audio_get_last_error", slot(f.getLastError), G::required},
      {"audio_disconnect", slot(f.disconnect), G::required},
      {"audio_set_mute", slot(f.setMute), G::required},
      {"audio_set_deafen", slot(f.setDeafen), G::required},
      {"audio_is_muted", slot(f.isMuted), G::required},
      {"audio_is_deafened", slot(f.isDeafened), G::required},
      {"audio_is_connected", slot(f.isConnected), G::required},
      {"audio_is_connection_lost", slot(f.isConnectionLost), G::liveness},
      {"audio_rebind_transport", slot(f.rebindTransport), G::liveness},
      {"audio_list_devices", slot(f.listDevices), G::required},
      {"audio_free_string", slot(f.freeString), G::required},
      {"audio_set_input_device", slot(f.setInputDevice), G::required},
      {"audio_set_output_device", slot(f.setOutputDevice), G::required},
      {"audio_set_activation_threshold", slot(f.setActivationThreshold), G::required},
      {"audio_get_input_level", slot(f.getInputLevel), G::required},
      {"audio_test_audio", slot(f.testAudio), G::required},
      {"audio_start_mic_test", slot(f.startMicTest), G::required},
      {"audio_stop_mic_test", slot(f.stopMicTest), G::required},
      {"audio_start_input_monitor", slot(f.startInputMonitor), G::inputMonitor},
      {"audio_stop_input_monitor", slot(f.stopInputMonitor), G::inputMonitor},
      {"audio_record_sample", slot(f.recordSample), G::recordedSample},
      {"audio_recording_active", slot(f.recordingActive), G::recordedSample},
      {"audio_play_recorded_sample", slot(f.playRecordedSample), G::recordedSample},
      {"audio_set_quality", slot(f.setQuality), G::required},
      {"audio_get_quality", slot(f.getQuality), G::required},
      {"audio_set_noise_suppression", slot(f.setNoiseSuppression), G::noiseSuppression},
      {"audio_get_noise_suppression", slot(f.getNoiseSuppression), G::noiseSuppression},
      {"audio_set_noise_engine", slot(f.setNoiseEngine), G::noiseEngine},
      {"audio_get_noise_engine", slot(f.getNoiseEngine), G::noiseEngine},
      {"audio_set_agc", slot(f.setAgc), G::agc},
      {"audio_get_agc", slot(f.getAgc), G::agc},
      {"audio_set_aec", slot(f.setAec), G::aec},
      {"audio_get_aec", slot(f.getAec), G::aec},
      {"audio_set_fec", slot(f.setFec), G::fec},
      {"audio_get_fec", slot(f.getFec), G::fec},
      {"audio_set_nack", slot(f.setNack), G::nack},
      {"audio_get_nack", slot(f.getNack), G::nack},
      {"audio_set_dtx", slot(f.setDtx), G::dtx},
      {"audio_get_dtx", slot(f.getDtx), G::dtx},
      {"audio_set_red", slot(f.setRed), G::red},
      {"audio_get_red", slot(f.getRed), G::red},
      {"audio_get_debug_stats", slot(f.getDebugStats), G::statistics},
      {"audio_set_channel_key", slot(f.setChannelKey), G::channelKey},
      {"audio_set_stage_mode", slot(f.setStageMode), G::stageMode},
      {"audio_set_mls_warmup", slot(f.setMlsWarmup), G::mlsWarmup},
      {"audio_set_mls_per_sender", slot(f.setMlsPerSender), G::perSender},
      {"audio_set_per_sender_gate_allowed", slot(f.setPerSenderGateAllowed), G::perSender},
      {"audio_seed_sender_ratchet", slot(f.seedSenderRatchet), G::perSender},
      {"audio_reset_participant", slot(f.resetParticipant), G::participantReset},
      {"audio_set_user_volume", slot(f.setUserVolume), G::userVolume},
      {"audio_get_user_volume", slot(f.getUserVolume), G::userVolume},
      {"audio_get_is_speaking", slot(f.getIsSpeaking), G::isSpeaking},
      {"audio_start_diagnostic", slot(f.startDiagnostic), G::diagnostic},
      {"audio_stop_diagnostic", slot(f.stopDiagnostic), G::diagnostic},
  };
  std::array<bool, static_cast<std::size_t>(G::count)> missing{};
  for (const auto& s : table) {
    std::string why;
    void* address = voice::lookUp(handle_, s.name, &why);
    if (address == nullptr) {
      // Without a required function the library is unusable, so the search stops here; an optional
      // one only marks its group.
      if (s.group == G::required) {
        throw voice::MissingSymbol(why);
      }
      missing[static_cast<std::size_t>(s.group)] = true;
    }
    *s.slot = address;
  }
  // This needs its own pass because the missing member may come after others of its group that
  // were already bound.
  for (const auto& s : table) {
    if (missing[static_cast<std::size_t>(s.group)]) {
      *s.slot = nullptr;
    }
  }
}

bool AudioFFI::hasLiveness() const {
  // Testing one member is enough, since bind() sets or clears the liveness group as a unit. The
  // three queries below rely on the same rule.
  return fn_->isConnectionLost != nullptr;
}
bool AudioFFI::hasNack() const {
  return fn_->setNack != nullptr;
}
bool AudioFFI::hasStatistics() const {
  return fn_->getDebugStats != nullptr;
}
bool AudioFFI::hasPerSenderKeying() const {
  return fn_->seedSenderRatchet != nullptr;
}

// Takes ownership of a string from the engine. The copy is made before the release, and the
// release goes through the engine's own function because its allocator may differ from the
// client's. Null gives no value, which callers can tell from an empty string.
std::optional<QByteArray> AudioFFI::take(char* text) {
  if (text == nullptr) {
    return std::nullopt;
  }
  QByteArray copy(text);
  fn_->freeString(text);
  return copy;
}

bool AudioFFI::init() {
  // Only success is remembered: repeated calls then return at once, while a failed start can be
  // tried again.
  if (initialized_) {
    return true;
  }
  if (!isLoaded()) {
    logError(QStringLiteral("Cannot initialize audio: DLL not loaded. Error: ") +
             error_.value_or(QString()));
    return false;
  }
  initialized_ = fn_->init();
  if (initialized_) {
    logInfo(QStringLiteral("Audio system initialized successfully"));
    return true;
  }
  // Asks the engine for the reason straight after the failure and keeps it in error_, with a fixed
  // text when the engine offers none.
  error_ = getLastError().value_or(QStringLiteral("Unknown initialization error"));
  logError(QStringLiteral("Audio initialization failed: ") + *error_);
  return false;
}

bool AudioFFI::connect(const QString& endpoint, const QString& channelId, const QString& userId,
                       const QString& token, ByteView fingerprint) {
  if (!isLoaded()) {
    return false;
  }
  // The named strings own the memory behind the c_str() pointers and have to live until the engine
  // call returns.
  const std::string e = utf8(endpoint), c = utf8(channelId), u = utf8(userId), t = utf8(token);
  const auto print = fixed<kFingerprintSize>(fingerprint);
  const bool ok = fn_->connect(e.c_str(), c.c_str(), u.c_str(), t.c_str(), print.data());
  // The capture is an extra: its result is ignored, so a connection counts as successful even if
  // the capture does not start.
  if (ok && fn_->startDiagnostic != nullptr) {
    fn_->startDiagnostic(15);
    logInfo(QStringLiteral("Auto-started diagnostic capture (15s)"));
  }
  return ok;
}

void AudioFFI::disconnect() {
  if (isLoaded()) {
    fn_->disconnect();
  }
}

std::optional<QString> AudioFFI::getLastError() {
  // Without a library there is no engine to ask, so the stored load error is returned. Once
  // loaded, the text comes from the engine, and no value means it reported none.
  if (!isLoaded()) {
    return error_;
  }
  auto bytes = take(fn_->getLastError());
  if (!bytes) {
    return std::nullopt;
  }
  // The reason is shown as it is; an invalid sequence becomes a replacement mark.
  return QString::fromUtf8(*bytes);
}

void AudioFFI::setMute(bool muted) {
  if (isLoaded()) {
    fn_->setMute(muted);
  }
}

void AudioFFI::setDeafen(bool deafened) {
  if (isLoaded()) {
    fn_->setDeafen(deafened);
  }
}

AudioDevices AudioFFI::listDevices() {
  if (!isLoaded()) {
    return {};
  }
  auto bytes = take(fn_->listDevices());
  if (!bytes) {
    return {};
  }
  try {
    // Decoding is strict here, unlike in getLastError(): device ids are passed back to the engine,
    // and a replacement mark would alter them.
    auto text = voice::decodeUtf8(*bytes);
    if (!text) {
      throw std::runtime_error("the text is not valid UTF-8");
    }
    return AudioDevices::fromJson(*text);
  } catch (const std::exception& e) {
    logError(QStringLiteral("Failed to parse device list: ") + QString::fromUtf8(e.what()));
    // Callers cannot tell this from a machine without devices; the reason is only in the log.
    return {};
  }
}

bool AudioFFI::setInputDevice(const std::optional<QString>& id) {
  if (!isLoaded()) {
    return false;
  }
  const std::string text = id ? utf8(*id) : std::string();
  // No id is passed as a null pointer, which differs from an empty id, passed as "". The string is
  // declared outside the conditional so that its pointer stays valid during the call.
  return fn_->setInputDevice(id ? text.c_str() : nullptr);
}

bool AudioFFI::setOutputDevice(const std::optional<QString>& id) {
  if (!isLoaded()) {
    return false;
  }
  const std::string text = id ? utf8(*id) : std::string();
  return fn_->setOutputDevice(id ? text.c_str() : nullptr);
}

void AudioFFI::setActivationThreshold(double value) {
  if (isLoaded()) {
    // Limits the value to 0 to 1 before narrowing it to float, so 1.7 is sent as 1.0.
    fn_->setActivationThreshold(static_cast<float>(std::clamp(value, 0.0, 1.0)));
  }
}

double AudioFFI::getInputLevel() {
  return isLoaded() ? static_cast<double>(fn_->getInputLevel()) : 0.0;
}

void AudioFFI::testAudio() {
  if (isLoaded()) {
    fn_->testAudio();
  }
}

bool AudioFFI::startMicTest() {
  return isLoaded() && fn_->startMicTest();
}

void AudioFFI::stopMicTest() {
  if (isLoaded()) {
    fn_->stopMicTest();
  }
}

bool AudioFFI::startInputMonitor() {
  if (!isLoaded()) {
    return false;
  }
  // The monitor functions are optional, while the microphone test is required and therefore bound
  // in any loaded library, so it can stand in.
  return fn_->startInputMonitor != nullptr ? fn_->startInputMonitor() : fn_->startMicTest();
}

void AudioFFI::stopInputMonitor() {
  if (!isLoaded()) {
    return;
  }
  // Has to choose the same route as startInputMonitor(). It does, because both pointers belong to
  // one group and are set or null together.
  if (fn_->stopInputMonitor != nullptr) {
    fn_->stopInputMonitor();
  } else {
    fn_->stopMicTest();
  }
}

bool AudioFFI::recordSample() {
  // The order of the tests matters: the pointer is checked before it is called. False can mean no
  // library, no such feature or a refusal by the engine.
  return isLoaded() && fn_->recordSample != nullptr && fn_->recordSample(3);
}

bool AudioFFI::playRecordedSample() {
  return isLoaded() && fn_->playRecordedSample != nullptr && fn_->playRecordedSample();
}

void AudioFFI::setQuality(VoiceQuality quality) {
  if (isLoaded()) {
    // Quality functions are in the required group, so the loaded check is enough and no pointer
    // test is needed.
    fn_->setQuality(voiceQualityEngineNumber(quality));
  }
}

void AudioFFI::setNoiseEngine(int engine) {
  if (isLoaded() && fn_->setNoiseEngine != nullptr) {
    // Keeps the low eight bits, the width of the engine's parameter: 257 is sent as 1 and -1 as
    // 255.
    fn_->setNoiseEngine(static_cast<u8>(engine & 0xFF));
  }
}

void AudioFFI::setAgc(bool on) {
  // A library without this feature makes the call a silent no-op; the other optional switches
  // behave the same way.
  if (isLoaded() && fn_->setAgc != nullptr) {
    fn_->setAgc(on);
  }
}

void AudioFFI::setAec(bool on) {
  if (isLoaded() && fn_->setAec != nullptr) {
    fn_->setAec(on);
  }
}

void AudioFFI::setNack(bool on) {
  if (isLoaded() && fn_->setNack != nullptr) {
    fn_->setNack(on);
  }
}

// No value covers a missing library or function, a null result and unreadable text alike. The
// ordered JSON type keeps the keys in the order the engine wrote them.
std::optional<nlohmann::ordered_json> AudioFFI::getDebugStats() {
  if (!isLoaded() || fn_->getDebugStats == nullptr) {
    return std::nullopt;
  }
  auto bytes = take(fn_->getDebugStats());
  if (!bytes) {
    return std::nullopt;
  }
  try {
    // Decoding serves only as a validity check; the parser below works on the original bytes.
    if (!voice::decodeUtf8(*bytes)) {
      throw std::runtime_error("the text is not valid UTF-8");
    }
    auto json = nlohmann::ordered_json::parse(bytes->toStdString());
    if (!json.is_object()) {
      throw std::runtime_error("the statistics are not a JSON object");
    }
    return json;
  } catch (const std::exception& e) {
    logInfo(QStringLiteral("Failed to parse debug stats: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

bool AudioFFI::setChannelKey(std::optional<ByteView> key) {
  if (!isLoaded() || fn_->setChannelKey == nullptr) {
    return false;
  }
  // No key is sent as a null pointer, which is distinct from sending a buffer of zeros.
  if (!key) {
    return fn_->setChannelKey(nullptr);
  }
  // The engine gets a pointer without a length, so the buffer always has kKeySize bytes; a longer
  // key is cut to that size.
  SecretBytes buffer(kKeySize, 0);
  std::memcpy(buffer.data(), key->data(), std::min(key->size(), kKeySize));
  return fn_->setChannelKey(buffer.data());
}

void AudioFFI::setStageMode(bool on) {
  if (isLoaded() && fn_->setStageMode != nullptr) {
    fn_->setStageMode(on);
  }
}

void AudioFFI::setMlsPerSender(bool on) {
  if (isLoaded() && fn_->setMlsPerSender != nullptr) {
    fn_->setMlsPerSender(on);
  }
}

bool AudioFFI::seedSenderRatchet(ByteView senderId, ByteView baseSecret) {
  // Both sizes must match exactly. Nothing is padded or cut here, in contrast to setChannelKey(),
  // and a mismatch returns false without reaching the engine.
  if (!isLoaded() || fn_->seedSenderRatchet == nullptr || senderId.size() != kSenderIdSize ||
      baseSecret.size() != kSenderSecretSize) {
    return false;
  }
  const Bytes id(senderId.begin(), senderId.end());
  const SecretBytes secret(baseSecret.begin(), baseSecret.end());
  return fn_->seedSenderRatchet(id.data(), secret.data());
}

void AudioFFI::resetParticipant(const QString& userId) {
  if (isLoaded() && fn_->resetParticipant != nullptr) {
    const std::string id = utf8(userId);
    (void)fn_->resetParticipant(id.c_str());
  }
}

bool AudioFFI::setUserVolume(const QString& userId, double gain) {
  if (!isLoaded() || fn_->setUserVolume == nullptr) {
    return false;
  }
  const std::string id = utf8(userId);
  // Gain is limited to 0 to 2 before the call, so 2.5 arrives as 2.0 and a negative value as 0.
  return fn_->setUserVolume(id.c_str(), static_cast<float>(std::clamp(gain, 0.0, 2.0)));
}

bool AudioFFI::isConnectionLost() {
  // False also covers a library that cannot report the state; hasLiveness() tells the two apart.
  return isLoaded() && fn_->isConnectionLost != nullptr && fn_->isConnectionLost();
}

bool AudioFFI::rebindTransport() {
  return isLoaded() && fn_->rebindTransport != nullptr && fn_->rebindTransport();
}

// The first call loads the library, so it may touch the disk; later calls return the same object,
// even when loading failed.
AudioFFI& getAudioFFI() {
  // Never destroyed: the engine lives until the process ends.
  static AudioFFI* instance = new AudioFFI();
  return *instance;
}

// The holder only points at the shared instance and does not own it. A library that is not found
// does not end up in the catch below, because the constructor turns that into error_; only an
// exception that escapes construction does, and the holder is then returned without the pointer
// being assigned.
const state::Provider<AudioFfiHolder> audioFfiProvider(QStringLiteral("audioFfi"), [](state::Ref&) {
  auto holder = std::make_unique<AudioFfiHolder>();
  try {
    holder->ffi = &getAudioFFI();
  } catch (const std::exception& e) {
    log(QStringLiteral("Audio binding unavailable"), kTagText,
        {.error = errorText(e), .level = LogLevels::kError});
  }
  return holder;
});

}  // namespace marlune::voice
