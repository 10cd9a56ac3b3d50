/*
 * Turns the audio engine's JSON statistics into typed readings and publishes them as state once a
 * second while polling runs. show(), or the app becoming visible again, arms a one-shot timer that
 * tick() renews; tick() calls poll(), which parses a reading, feeds the shared histories and
 * starts pollServerStats() for the connected channel. The server's answer comes later and is
 * merged into the state of that moment. A malformed reading throws out of the parsers before
 * anything is changed, and tick() logs it while the previous state stays published.
 */
#include "core/providers/voice/voice_debug.h"

#include "core/async/task.h"
#include "core/services/api/grpc_client.h"
#include "core/services/voice/audio_ffi.h"
#include "core/utils/log.h"

#include "marlune/voice.pb.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace marlune::voice {

namespace {

using Json = nlohmann::ordered_json;

// Does not return, so the readers below can treat the code after a call as the valid case. The key
// "codec" with the type "a string" gives the text: "codec" is not a string.
[[noreturn]] void wrongType(const char* key, const char* type) {
  throw std::runtime_error(std::string("\"") + key + "\" is not " + type);
}

// Absent or null: none.
const Json* valueOf(const Json& object, const char* key) {
  auto it = object.find(key);
  // The result points into the object passed in, so it may be used only while that object lives
  // unchanged.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The unsigned test comes first because is_number_integer() is true for unsigned values too, and
// the range check would be bypassed. 9223372036854775807 is taken, 9223372036854775808 throws, and
// so does 3.0, which the library holds as a floating-point value. An absent key leaves the output
// as it was.
void readInteger(const Json& object, const char* key, std::int64_t& out) {
  if (const Json* v = valueOf(object, key)) {
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) {
        wrongType(key, "a 64-bit integer");
      }
      out = static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
      out = v->get<std::int64_t>();
    } else {
      wrongType(key, "an integer");
    }
  }
}

// Whole numbers count as numbers here, so both 12 and 12.5 are read.
void readNumber(const Json& object, const char* key, double& out) {
  if (const Json* v = valueOf(object, key)) {
    if (!v->is_number()) {
      wrongType(key, "a number");
    }
    out = v->get<double>();
  }
}

void readText(const Json& object, const char* key, QString& out) {
  if (const Json* v = valueOf(object, key)) {
    if (!v->is_string()) {
      wrongType(key, "a string");
    }
    out = QString::fromStdString(v->get<std::string>());
  }
}

void readBool(const Json& object, const char* key, bool& out) {
  if (const Json* v = valueOf(object, key)) {
    if (!v->is_boolean()) {
      wrongType(key, "a boolean");
    }
    out = v->get<bool>();
  }
}

}  // namespace

// The first wrong value abandons the entry and, through VoiceDebugStats::fromJson(), the whole
// reading; a bad stream is not dropped on its own.
InboundUserDebugStats InboundUserDebugStats::fromJson(const Json& o) {
  if (!o.is_object()) {
    throw std::runtime_error("an inbound entry is not an object");
  }
  InboundUserDebugStats s;
  readText(o, "user_id", s.userId);
  readText(o, "codec", s.codec);
  readInteger(o, "packets_received", s.packetsReceived);
  readInteger(o, "bytes_received", s.bytesReceived);
  readInteger(o, "decode_normal", s.decodeNormal);
  readInteger(o, "decode_plc", s.decodePlc);
  readInteger(o, "decrypt_successes", s.decryptSuccesses);
  readInteger(o, "decrypt_failures", s.decryptFailures);
  readInteger(o, "jitter_buffer_size", s.jitterBufferSize);
  readInteger(o, "jitter_buffer_preferred", s.jitterBufferPreferred);
  readNumber(o, "packet_loss_percent", s.packetLossPercent);
  readNumber(o, "audio_level", s.audioLevel);
  readNumber(o, "observed_jitter_ms", s.observedJitterMs);
  // Looked up first so that a missing score stays empty and cannot be mistaken for a score of 0.
  if (valueOf(o, "mos") != nullptr) {
    double mos = 0;
    readNumber(o, "mos", mos);
    s.mos = mos;
  }
  return s;
}

VoiceDebugStats VoiceDebugStats::fromJson(const Json& o) {
  if (!o.is_object()) {
    throw std::runtime_error("the statistics are not an object");
  }
  VoiceDebugStats s;
  readNumber(o, "rtt_ms", s.rttMs);
  readInteger(o, "congestion_window", s.congestionWindow);
  readInteger(o, "transport_lost_packets", s.transportLostPackets);
  readText(o, "server_hostname", s.serverHostname);
  readText(o, "local_address", s.localAddress);
  std::int64_t connectedAt = 0;
  readInteger(o, "connected_at", connectedAt);
  // Without an outbound object its fields keep the defaults of the struct, for example a sample
  // rate of 48000 and automatic gain shown as on.
  if (const Json* out = valueOf(o, "outbound")) {
    if (!out->is_object()) {
      wrongType("outbound", "an object");
    }
    readText(*out, "codec", s.codec);
    readInteger(*out, "sample_rate", s.sampleRate);
    readText(*out, "quality_preset", s.qualityPreset);
    readInteger(*out, "bitrate_target", s.bitrateTarget);
    readInteger(*out, "packets_sent", s.packetsSent);
    readInteger(*out, "bytes_sent", s.bytesSent);
    readInteger(*out, "encrypt_successes", s.encryptSuccesses);
    readInteger(*out, "encrypt_failures", s.encryptFailures);
    readInteger(*out, "send_dropped_no_key", s.sendDroppedNoKey);
    readInteger(*out, "recv_dropped_no_key", s.recvDroppedNoKey);
    readNumber(*out, "audio_level", s.audioLevel);
    readText(*out, "noise_engine", s.noiseEngine);
    readBool(*out, "fec_enabled", s.fecEnabled);
    readBool(*out, "agc_enabled", s.agcEnabled);
  }
  if (const Json* in = valueOf(o, "inbound")) {
    if (!in->is_array()) {
      wrongType("inbound", "a list");
    }
    // The order of the list is kept. A null element is not skipped as a null key would be: it is
    // not an object, so it throws.
    for (const auto& item : *in) {
      s.inbound.push_back(InboundUserDebugStats::fromJson(item));
    }
  }
  return s;
}

double VoiceDebugStats::worstInboundLoss() const {
  double worst = 0;
  for (const auto& in : inbound) {
    worst = std::max(worst, in.packetLossPercent);
  }
  return worst;
}

// The oldest samples go first. With 300 held, the next one pushes out the first; at one sample a
// second that is about five minutes of history.
void TimeSeries::add(double value) {
  values_.push_back(value);
  while (values_.size() > kMaxLength) {
    values_.pop_front();
  }
}

// The empty case is answered separately because dividing by a size of 0 would give NaN.
double TimeSeries::average() const {
  return values_.empty() ? 0.0
                         : std::accumulate(values_.begin(), values_.end(), 0.0) /
                               static_cast<double>(values_.size());
}

double TimeSeries::last() const {
  return values_.empty() ? 0.0 : values_.back();
}

VoiceDebugNotifier::VoiceDebugNotifier(Services services, QObject* parent)
    : Notifier(VoiceDebugState{}, parent),
      services_(std::move(services)),
      scheduler_(services_.scheduler != nullptr ? *services_.scheduler : Scheduler::system()) {
  if (services_.appVisible != nullptr) {
    // Hiding the app stops the timer but leaves isVisible set, and that flag is what lets polling
    // resume on return. The check on timer_ keeps a repeated visible notice from restarting the
    // period.
    visibility_ = services_.appVisible->listen([this](bool, bool visible) {
      if (!visible) {
        stopPolling();
      } else if (state().isVisible && timer_ == 0) {
        startPolling();
      }
    });
  }
}

VoiceDebugNotifier::~VoiceDebugNotifier() {
  tasks_.close();
  // The pending timer holds a pointer to this object, so it has to be cancelled before the object
  // goes.
  stopPolling();
}

// Drops the last reading and the server's view so that old values do not show. The histories stay,
// as the copied state shares the same series. With the app hidden only the flag is set, and the
// visibility listener starts polling later.
void VoiceDebugNotifier::show() {
  VoiceDebugState next = state();
  next.isVisible = true;
  next.currentStats.reset();
  next.serverSide.clear();
  setState(std::move(next));
  if (services_.appVisible == nullptr || services_.appVisible->state()) {
    startPolling();
  }
}

// Stopping first keeps a single chain of timers. The first reading comes one period after the
// call, not at once.
void VoiceDebugNotifier::startPolling() {
  stopPolling();
  timer_ = scheduler_.schedule(kPollMs, [this] { tick(); });
}

void VoiceDebugNotifier::stopPolling() {
  if (timer_ != 0) {
    scheduler_.cancel(timer_);
    timer_ = 0;
  }
}

void VoiceDebugNotifier::tick() {
  // Periodic: the next tick is due a second after this one, whatever it does.
  timer_ = scheduler_.schedule(kPollMs, [this] { tick(); });
  try {
    poll();
  } catch (const std::exception& e) {
    log(QStringLiteral("Voice statistics could not be read"), QStringLiteral("VoiceDebugNotifier"),
        {.error = errorText(e), .level = LogLevels::kError});
  }
}

void VoiceDebugNotifier::poll() {
  AudioFFI* audio = services_.audio ? services_.audio() : nullptr;
  if (audio == nullptr) {
    return;
  }
  const auto json = audio->getDebugStats();
  if (!json) {
    return;
  }
  // Parsed before the histories and counters are touched, so a reading that throws leaves them
  // consistent.
  VoiceDebugStats stats = VoiceDebugStats::fromJson(*json);
  // The histories are shared pointers, so these samples also appear in copies of the state that
  // were handed out earlier.
  const auto& current = state();
  current.pingHistory->add(stats.rttMs);
  current.audioLevelHistory->add(stats.audioLevel);
  // The engine's totals are turned into amounts per reading: 1150 packets followed by 1200 adds a
  // sample of 50.
  current.packetsSentHistory->add(static_cast<double>(stats.packetsSent - lastPacketsSent_));
  current.bytesSentHistory->add(static_cast<double>(stats.bytesSent - lastBytesSent_));
  lastPacketsSent_ = stats.packetsSent;
  lastBytesSent_ = stats.bytesSent;
  if (services_.connectedChannelId && services_.client != nullptr) {
    if (auto channel = services_.connectedChannelId(); channel && !channel->isEmpty()) {
      // Not awaited, so a slow server does not hold up the local reading published below.
      spawn(pollServerStats(*channel));
    }
  }
  VoiceDebugState next = state();
  next.currentStats = std::move(stats);
  next.isVisible = true;
  setState(std::move(next));
}

// The channel id is taken by value because the coroutine goes on after poll() has returned and its
// local copy is gone.
QCoro::Task<> VoiceDebugNotifier::pollServerStats(QString channelId) {
  ::marlune::GetConnectionQualityResponse reply;
  try {
    auto call = services_.client->getConnectionQuality(std::move(channelId));
    reply = co_await tasks_.guard(call);
  } catch (const std::exception&) {
    // The server's view keeps its last value.
    co_return;
  }
  // Built anew from each reply, so a participant the server no longer lists disappears from the
  // view.
  std::map<QString, ServerSideQuality> serverSide;
  for (const auto& q : reply.stats()) {
    serverSide[QString::fromStdString(q.user_id())] = {
        static_cast<std::int64_t>(q.packets_received()),
        static_cast<std::int64_t>(q.bytes_received()), static_cast<std::int64_t>(q.seq_gaps()),
        static_cast<double>(q.upstream_loss_percent()),
        static_cast<int>(q.peak_audio_level_dbov())};
  }
  if (!state().isVisible) {
    co_return;
  }
  // Copied after the wait, so a reading that poll() published in the meantime is kept and only the
  // server's part is replaced.
  VoiceDebugState next = state();
  next.serverSide = std::move(serverSide);
  setState(std::move(next));
}

// Hands out the engine's JSON itself and not the parsed form, so keys that VoiceDebugStats does
// not read are included too.
std::optional<QString> VoiceDebugNotifier::copyStatsJson() {
  AudioFFI* audio = services_.audio ? services_.audio() : nullptr;
  if (audio == nullptr) {
    return std::nullopt;
  }
  const auto json = audio->getDebugStats();
  if (!json) {
    return std::nullopt;
  }
  return QString::fromStdString(json->dump(2));
}

}  // namespace marlune::voice
