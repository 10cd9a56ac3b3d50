// The client side of the media transport: one QUIC connection (RFC 9000) to the
// voice server, carrying media frames as DATAGRAM frames (RFC 9221) and a control
// stream for the join and its answer, keyframe requests, NACKs and video
// subscriptions. The protocol is described in native/transport/README.md.
//
// Thread safety: every member function may be called from any thread (an engine's
// worker threads, the UI thread), also while another thread is inside connect().
// connect(), disconnect() and rebind() are serialised against each other. The
// connection runs its own network thread; ConnectionHandlers are called on it and
// must not call connect(), disconnect() or rebind() of the same connection (the
// other calls are fine). Without handlers, datagrams and control messages queue
// up (bounded; the oldest are dropped and counted) for the receive calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "marlune/transport/types.h"

namespace marlune::transport {

struct JoinRequest {
  std::string endpoint;  // "host:port" or "[v6]:port"
  std::string channelId;
  std::string userId;
  std::string voiceToken;
  Fingerprint certFingerprint{};  // SHA-384 of the server's certificate (DER)
  MediaKind kind = MediaKind::Audio;
};

// A control message. Sent: userId is the member it is meant for (the sender
// asked for a keyframe or retransmission). Received: userId is the member who asked.
struct ControlMessage {
  enum class Kind : std::uint8_t { KeyframeRequest = 1, Nack = 2 };
  Kind kind = Kind::KeyframeRequest;
  std::string userId;
  std::vector<std::uint32_t> sequences;  // Nack only: the missing sequences
};

struct ConnectionHandlers {
  std::function<void(std::span<const std::uint8_t>)> onDatagram;
  std::function<void(const ControlMessage&)> onControl;
  std::function<void(const std::string& reason)> onLost;
};

struct ConnectionOptions {
  // No packet from the server for this long means the connection is lost.
  std::chrono::milliseconds idleTimeout{15000};
  // Bound on the handshake plus the join's answer.
  std::chrono::milliseconds connectTimeout{10000};
  // Queue bounds (datagrams waiting to be sent / to be received).
  std::size_t sendQueueLimit = 256;
  std::size_t receiveQueueLimit = 1024;
  ConnectionHandlers handlers;
};

enum class ConnectionState : std::uint8_t { Idle, Connecting, Connected, Lost };

struct ConnectionStats {
  ConnectionState state = ConnectionState::Idle;
  std::chrono::microseconds smoothedRtt{0};
  std::chrono::microseconds minRtt{0};
  std::chrono::microseconds latestRtt{0};
  std::chrono::microseconds rttVariation{0};
  std::uint64_t congestionWindow = 0;  // bytes
  std::uint64_t bytesInFlight = 0;
  std::uint64_t packetsSent = 0;
  std::uint64_t packetsReceived = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t datagramsLost = 0;     // declared lost by the loss detection
  std::uint64_t datagramsDropped = 0;  // not sent: too large, queue full, not connected
  std::uint64_t receiveQueueDropped = 0;
  std::uint32_t rebinds = 0;
  std::size_t maxDatagramPayload = 0;  // largest frame that fits one datagram
  std::string localAddress;            // "ip:port" / "[ip]:port"
  std::string remoteAddress;
};

class Connection {
 public:
  explicit Connection(ConnectionOptions options = {});
  ~Connection();  // disconnects
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and joins; blocks until the server answers the join, the connection
  // fails or connectTimeout passes. True only for the answer "OK". Otherwise
  // lastError() holds the reason: the server's "ERR:" answer verbatim, a text
  // containing "Connection refused" when nothing listens, or "connection reset"
  // when the server closed. A pinned fingerprint that does not match the server's
  // certificate fails the handshake before anything of the join is sent. A
  // connect while connected leaves the running session first.
  bool connect(const JoinRequest& request);

  // Closes the connection (the server sees a clean close). Safe to call anytime.
  void disconnect();

  // The reason of the last failure or loss; empty when there was none.
  std::string lastError() const;

  bool isConnected() const;
  // True after a connected session ended without disconnect(): idle time-out,
  // close or reset by the server, or a migration whose path failed to validate.
  bool isConnectionLost() const;

  // Moves the connection to a fresh local socket (a new port) and starts a
  // migration to it. True when the migration could start; a path that then fails
  // to validate makes the connection lost.
  bool rebind();

  // Queues one frame as a datagram. False (counted as dropped) when not connected,
  // larger than maxDatagramPayload or the send queue is full.
  bool sendDatagram(std::span<const std::uint8_t> frame);

  // Receives one queued datagram (none when nothing is waiting), or waits for one.
  std::optional<std::vector<std::uint8_t>> receiveDatagram();
  std::optional<std::vector<std::uint8_t>> waitDatagram(std::chrono::milliseconds timeout);

  // Sends a keyframe request or a NACK to the member named in it.
  bool sendControl(const ControlMessage& message);
  std::optional<ControlMessage> receiveControl();

  // Video: the senders whose video this receiver wants (replaces the set).
  bool setSubscriptions(const std::vector<std::string>& senderUserIds);

  ConnectionStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::transport
