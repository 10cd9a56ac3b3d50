#pragma once

#include "core/async/task_scope.h"
#include "core/state/notifier.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace marlune::api {
class GrpcClient;
}

namespace marlune::voice {

class AudioFFI;

// One incoming audio stream of a statistics reading.
struct InboundUserDebugStats {
  QString userId;
  QString codec = QStringLiteral("Opus");
  std::int64_t packetsReceived = 0;
  std::int64_t bytesReceived = 0;
  std::int64_t decodeNormal = 0;
  std::int64_t decodePlc = 0;
  std::int64_t decryptSuccesses = 0;
  std::int64_t decryptFailures = 0;
  std::int64_t jitterBufferSize = 0;
  std::int64_t jitterBufferPreferred = 0;
  double packetLossPercent = 0;
  double audioLevel = 0;
  double observedJitterMs = 0;
  std::optional<double> mos;

  // Absent or null keys take the defaults; a value of another type throws
  // std::runtime_error (an integer key holding a fraction, for one).
  static InboundUserDebugStats fromJson(const nlohmann::ordered_json& object);
};

// One reading of the audio engine's statistics.
struct VoiceDebugStats {
  double rttMs = 0;
  std::int64_t congestionWindow = 0;
  std::int64_t transportLostPackets = 0;
  QString serverHostname;
  QString localAddress;
  QString codec = QStringLiteral("Opus");
  std::int64_t sampleRate = 48000;
  QString qualityPreset;
  std::int64_t bitrateTarget = 0;
  std::int64_t packetsSent = 0;
  std::int64_t bytesSent = 0;
  std::int64_t encryptSuccesses = 0;
  std::int64_t encryptFailures = 0;
  std::int64_t sendDroppedNoKey = 0;
  std::int64_t recvDroppedNoKey = 0;
  double audioLevel = 0;
  QString noiseEngine;
  bool fecEnabled = false;
  bool agcEnabled = true;
  std::vector<InboundUserDebugStats> inbound;

  static VoiceDebugStats fromJson(const nlohmann::ordered_json& object);
  // The worst loss among the incoming streams, 0 without any.
  double worstInboundLoss() const;
};

// The server's view of one participant's upstream.
struct ServerSideQuality {
  std::int64_t packetsReceived = 0;
  std::int64_t bytesReceived = 0;
  std::int64_t seqGaps = 0;
  double upstreamLossPercent = 0;
  int peakAudioLevelDbov = 0;
};

// A bounded history of samples, oldest first.
class TimeSeries {
 public:
  static constexpr std::size_t kMaxLength = 300;
  void add(double value);
  double average() const;
  double last() const;
  const std::deque<double>& values() const { return values_; }

 private:
  std::deque<double> values_;
};

struct VoiceDebugState {
  std::optional<VoiceDebugStats> currentStats;
  std::shared_ptr<TimeSeries> pingHistory = std::make_shared<TimeSeries>();
  std::shared_ptr<TimeSeries> packetsSentHistory = std::make_shared<TimeSeries>();
  std::shared_ptr<TimeSeries> bytesSentHistory = std::make_shared<TimeSeries>();
  std::shared_ptr<TimeSeries> audioLevelHistory = std::make_shared<TimeSeries>();
  bool isVisible = false;
  std::map<QString, ServerSideQuality> serverSide;
};

// Polls the audio engine's statistics (and the server's view of the session)
// once a second after a debug view was first shown, while the client is
// visible.
class VoiceDebugNotifier : public state::Notifier<VoiceDebugState> {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 1000;

  struct Services {
    std::function<AudioFFI*()> audio;
    api::GrpcClient* client = nullptr;
    // The voice session's channel while connected, else none.
    std::function<std::optional<QString>()> connectedChannelId;
    state::Notifier<bool>* appVisible = nullptr;
    Scheduler* scheduler = nullptr;
  };

  explicit VoiceDebugNotifier(Services services, QObject* parent = nullptr);
  ~VoiceDebugNotifier() override;

  // Visible from now on; restarts the one-second period.
  Q_INVOKABLE void show();
  // The engine's statistics read afresh, keys in its order, two-space indent;
  // none without an engine or statistics.
  std::optional<QString> copyStatsJson();

 private:
  // View tests put chosen readings in place through it.
  friend class VoiceViewsTestPeer;
  void startPolling();
  void stopPolling();
  void tick();
  void poll();
  QCoro::Task<> pollServerStats(QString channelId);

  Services services_;
  Scheduler& scheduler_;
  Scheduler::TimerId timer_ = 0;
  std::int64_t lastPacketsSent_ = 0;
  std::int64_t lastBytesSent_ = 0;
  state::Subscription visibility_;
  TaskScope tasks_;  // last
};

}  // namespace marlune::voice
