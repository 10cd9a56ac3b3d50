// What the client connection and the server side share of QUIC on ngtcp2 and
// GnuTLS: clocks, sockets, the control stream's send buffer and the write loop.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace marlune::transport::quic {

ngtcp2_tstamp now();
void randomBytes(std::uint8_t* out, std::size_t len);
void randomCallback(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*);
ngtcp2_cid randomCid(std::size_t len = 16);

// "1.2.3.4:5" or "[::1]:5".
std::string addressText(const sockaddr* addr);

// A socket address and its length.
struct Address {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Resolves host and port to the first address (numeric or by name); empty text on
// success, else the reason.
std::string resolve(const std::string& host, std::uint16_t port, Address& out);

// A non-blocking UDP socket bound to the given address (port 0: any), or -1 with
// the reason in error.
int bindUdp(const Address& local, std::string& error);

// The GnuTLS priorities and ALPN both ends use.
extern const char* const kTlsPriority;
int setAlpn(gnutls_session_t session);

// Stream bytes kept until the peer acknowledges them (ngtcp2 refers to them, so
// queued chunks never move).
class SendStream {
 public:
  void push(std::string data);
  bool hasUnsent() const { return sentChunk_ < chunks_.size(); }
  ngtcp2_vec unsent() const;
  void markSent(std::size_t len);
  void acknowledge(std::uint64_t offset, std::uint64_t len);

 private:
  std::deque<std::string> chunks_;
  std::size_t sentChunk_ = 0;  // index of the first chunk not sent whole
  std::size_t sentInChunk_ = 0;
  std::uint64_t firstOffset_ = 0;  // stream offset of chunks_.front()
  std::uint64_t acked_ = 0;
};

// One connection's outgoing work: the control stream and the datagrams.
struct Outgoing {
  std::int64_t streamId = -1;
  SendStream stream;
  std::deque<std::vector<std::uint8_t>> datagrams;
  std::uint64_t nextDatagramId = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsDropped = 0;
  std::uint64_t packetsSent = 0;
};

// Writes every packet the connection has to send, handing each to send(data, len,
// path). Returns 0 or an ngtcp2 error.
using PacketSink = std::function<void(const std::uint8_t*, std::size_t, const ngtcp2_path&)>;
int writePackets(ngtcp2_conn* conn, Outgoing& out, const PacketSink& send);

// A CONNECTION_CLOSE packet for conn with the given error, or empty.
std::vector<std::uint8_t> closePacket(ngtcp2_conn* conn, const ngtcp2_connection_close_error& err,
                                      ngtcp2_path* path);

// The callbacks both ends set the same way (crypto glue and randomness).
void fillCommonCallbacks(ngtcp2_callbacks& cb);

}  // namespace marlune::transport::quic
