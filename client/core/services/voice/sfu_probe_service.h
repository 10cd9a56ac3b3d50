#pragma once

#include "core/utils/scheduler.h"

#include "marlune/voice.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QRandomGenerator;

namespace marlune::voice {

// The round-trip time that marks a voice server as out of reach.
inline constexpr std::chrono::microseconds kUnreachableRtt = std::chrono::seconds(3600);

struct SfuProbeResult {
  std::chrono::microseconds rtt = kUnreachableRtt;  // the best one measured
  bool reachable = false;
};

struct HostPort {
  QString host;
  std::uint16_t port = 0;
};

// "host:port" split at the last colon, or "[v6]:port"; the port 1..65535.
std::optional<HostPort> parseHostPort(const QString& address);

// Measures the voice servers offered for a join with a 12-byte UDP echo and
// picks the fastest. One service serves one join.
class SfuProbeService {
 public:
  static constexpr int kAttempts = 2;
  static constexpr int kAttemptTimeoutMs = 400;
  static constexpr std::chrono::microseconds kGoodEnough = std::chrono::milliseconds(200);
  static constexpr int kDatagramSize = 12;

  // The time the round trips are measured with (default: a monotonic clock).
  using Clock = std::function<std::chrono::nanoseconds()>;

  // `random` must be a cryptographically secure source (default: the system's).
  explicit SfuProbeService(Scheduler& scheduler = Scheduler::system(),
                           QRandomGenerator* random = nullptr, Clock clock = {});

  // Probes every endpoint at the same time; one result per endpoint, in order.
  // Every problem with an endpoint makes it unreachable; nothing fails.
  QCoro::Task<std::vector<SfuProbeResult>> probe(std::vector<::marlune::SfuEndpoint> endpoints);

  // The only endpoint; else the reachable one with the lowest time (the
  // earlier on a tie); the first one when none is reachable.
  static ::marlune::SfuEndpoint selectBest(const std::vector<::marlune::SfuEndpoint>& endpoints,
                                           const std::vector<SfuProbeResult>& results);

  // "SFU probe picked b from a=3600000ms, b=12ms"
  static QString pickedLine(const ::marlune::SfuEndpoint& chosen,
                            const std::vector<::marlune::SfuEndpoint>& endpoints,
                            const std::vector<SfuProbeResult>& results);

  // The tag "MRLN-P" and six fresh random bytes.
  QByteArray makeDatagram();

  // Datagrams sent and replies read (of any shape) so far, for diagnostics
  // and for tests that drive time themselves.
  std::size_t datagramsSent() const { return sent_; }
  std::size_t repliesRead() const { return read_; }

 private:
  QCoro::Task<SfuProbeResult> probeOne(::marlune::SfuEndpoint endpoint);

  Scheduler& scheduler_;
  QRandomGenerator* random_;
  Clock clock_;
  std::size_t sent_ = 0;
  std::size_t read_ = 0;
};

}  // namespace marlune::voice
