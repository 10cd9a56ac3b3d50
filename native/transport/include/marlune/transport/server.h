// The server side of the media transport: accepts QUIC connections on UDP
// sockets with a certificate made at start, reads each client's join from its
// control stream and lets the owner answer it, then carries datagrams and
// control messages both ways. The voice-server double is built on it.
//
// Thread safety: the handlers run on the server's network thread, one at a time;
// every member function may be called from any thread, handlers included.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "marlune/transport/connection.h"
#include "marlune/transport/types.h"

namespace marlune::transport {

using ClientId = std::uint64_t;

struct ClientJoin {
  std::string channelId;
  std::string userId;
  std::string voiceToken;
  MediaKind kind = MediaKind::Audio;
  std::string remoteAddress;
};

struct ServerHandlers {
  // Answers a join: "OK" admits the client, anything else (an "ERR:" text) is
  // sent as the answer and the connection is closed.
  std::function<std::string(ClientId, const ClientJoin&)> onJoin;
  std::function<void(ClientId, std::span<const std::uint8_t>)> onDatagram;
  // userId names the member the message is meant for.
  std::function<void(ClientId, const ControlMessage&)> onControl;
  std::function<void(ClientId, const std::vector<std::string>&)> onSubscriptions;
  // An admitted client went: closed, timed out or closed by the server.
  std::function<void(ClientId)> onGone;
};

struct ServerOptions {
  // "ip:port" or "[ip]:port" to listen on; port 0 takes a free one (the same
  // for every address when it can).
  std::vector<std::string> listen = {"127.0.0.1:0", "[::1]:0"};
  std::chrono::milliseconds idleTimeout{15000};
  ServerHandlers handlers;
};

struct ServerClientInfo {
  ClientId id = 0;
  std::string remoteAddress;  // the current path's, after migrations
  std::uint64_t packetsReceived = 0;
  std::chrono::microseconds smoothedRtt{0};
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the certificate, binds the sockets and starts the network thread.
  // False with the reason in error when no address could be bound.
  bool start(std::string* error = nullptr);
  void stop();

  // The bound addresses ("127.0.0.1:40000", "[::1]:40000").
  std::vector<std::string> listenAddresses() const;
  // SHA-384 of the certificate (DER), the client's pin.
  Fingerprint fingerprint() const;

  // Sends a datagram to a client, after a delay when given.
  void sendDatagram(ClientId client, std::vector<std::uint8_t> frame,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Sends a control message; its userId names the member who asked.
  void sendControl(ClientId client, const ControlMessage& message);
  // Closes the client's connection (it sees "connection reset").
  void closeClient(ClientId client, const std::string& reason);
  // Stops answering the client and ignores its packets, as if it vanished.
  void dropClient(ClientId client);

  std::vector<ServerClientInfo> clients() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::transport
