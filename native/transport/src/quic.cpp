/*
 * Gives both ends of a connection their shared QUIC groundwork: clock, random IDs, UDP sockets,
 * TLS settings and the packet write loop. Control bytes enter a SendStream through push, are
 * offered by unsent and counted by markSent as writePackets builds packets, and are freed by
 * acknowledge. Nothing here locks, so a connection and its Outgoing must stay on one thread at a
 * time.
 */
#include "quic.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace marlune::transport::quic {

ngtcp2_tstamp now() {
  // ngtcp2 counts time in nanoseconds; the steady clock keeps expiry times valid when the wall
  // clock is changed.
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void randomBytes(std::uint8_t* out, std::size_t len) {
  randombytes_buf(out, len);
}

void randomCallback(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  randombytes_buf(dest, len);
}

ngtcp2_cid randomCid(std::size_t len) {
  // The ID's storage is fixed, so len must not exceed NGTCP2_MAX_CIDLEN.
  ngtcp2_cid cid{};
  cid.datalen = len;
  randombytes_buf(cid.data, len);
  return cid;
}

std::string addressText(const sockaddr* addr) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return {};
}

std::string resolve(const std::string& host, std::uint16_t port, Address& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0 || !res) return "cannot resolve " + host + ": " + gai_strerror(rc);
  // sockaddr_storage has room for either family; the copy must come before the list is freed.
  std::memcpy(&out.storage, res->ai_addr, res->ai_addrlen);
  out.len = res->ai_addrlen;
  freeaddrinfo(res);
  return {};
}

int bindUdp(const Address& local, std::string& error) {
  const int fd = socket(local.get()->sa_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (local.get()->sa_family == AF_INET6) {
    const int on = 1;
    // Keeps an IPv6 wildcard socket off IPv4, so that an IPv4 socket can bind the same port beside
    // it.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  }
  if (bind(fd, local.get(), local.len) != 0) {
    error = std::string("bind ") + addressText(local.get()) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// QUIC needs TLS 1.3 and forbids its middlebox compatibility mode, hence the single version and
// the disabled mode.
const char* const kTlsPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";

int setAlpn(gnutls_session_t session) {
  static const char kAlpn[] = "marlune-media/1";
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn)),
                       sizeof(kAlpn) - 1};
  // The mandatory flag fails the handshake when the peer offers no matching protocol.
  return gnutls_alpn_set_protocols(session, &proto, 1, GNUTLS_ALPN_MANDATORY);
}

void SendStream::push(std::string data) {
  // An empty chunk would count as unsent yet give markSent no bytes with which to move past it.
  if (!data.empty()) chunks_.push_back(std::move(data));
}

// Call only while hasUnsent() is true. The result points into the chunk and covers the rest of
// that one chunk, not the whole queue.
ngtcp2_vec SendStream::unsent() const {
  const std::string& c = chunks_[sentChunk_];
  return ngtcp2_vec{reinterpret_cast<std::uint8_t*>(const_cast<char*>(c.data())) + sentInChunk_,
                    c.size() - sentInChunk_};
}

// Moves the send position over chunk borders: with chunks of 10 and 5 bytes, markSent(12) from the
// start leaves sentChunk_ at 1 and sentInChunk_ at 2.
void SendStream::markSent(std::size_t len) {
  while (len > 0 && sentChunk_ < chunks_.size()) {
    const std::size_t left = chunks_[sentChunk_].size() - sentInChunk_;
    const std::size_t step = std::min(left, len);
    sentInChunk_ += step;
    len -= step;
    if (sentInChunk_ == chunks_[sentChunk_].size()) {
      ++sentChunk_;
      sentInChunk_ = 0;
    }
  }
}

// Frees whole chunks only, and only those fully sent. With chunks of 10 and 5 bytes, an
// acknowledgement up to offset 12 frees the first and sets firstOffset_ to 10; the second waits
// for 15. sentChunk_ drops with each pop because the indexes shift.
void SendStream::acknowledge(std::uint64_t offset, std::uint64_t len) {
  acked_ = std::max(acked_, offset + len);
  while (!chunks_.empty() && sentChunk_ > 0 && firstOffset_ + chunks_.front().size() <= acked_) {
    firstOffset_ += chunks_.front().size();
    chunks_.pop_front();
    --sentChunk_;
  }
}

int writePackets(ngtcp2_conn* conn, Outgoing& out, const PacketSink& send) {
  std::uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  bool streamBlocked = false;
  const ngtcp2_tstamp ts = now();
  // The cap keeps one busy connection from holding the thread; what is left goes out on a later
  // call.
  for (int packets = 0; packets < 256; ++packets) {
    ngtcp2_ssize n = 0;
    if (out.streamId >= 0 && !streamBlocked && out.stream.hasUnsent()) {
      ngtcp2_vec v = out.stream.unsent();
      ngtcp2_ssize accepted = -1;
      n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf, sizeof(buf), &accepted,
                                    NGTCP2_WRITE_STREAM_FLAG_NONE, out.streamId, &v, 1, ts);
      if (n < 0) {
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
            n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          // The stream cannot take data now, which is no connection error. The flag lasts for this
          // call, so that datagrams and other frames still get out.
          streamBlocked = true;
          continue;
        }
        return static_cast<int>(n);
      }
      if (accepted > 0) out.stream.markSent(static_cast<std::size_t>(accepted));
    } else if (!out.datagrams.empty()) {
      auto& d = out.datagrams.front();
      ngtcp2_vec v{d.data(), d.size()};
      int accepted = 0;
      n = ngtcp2_conn_writev_datagram(conn, &ps.path, &pi, buf, sizeof(buf), &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_NONE, out.nextDatagramId, &v, 1,
                                      ts);
      if (n < 0) {
        // The peer takes no datagrams or none this large, so retrying would block the queue for
        // good.
        if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
          out.datagrams.pop_front();
          ++out.datagramsDropped;
          continue;
        }
        return static_cast<int>(n);
      }
      // A packet may go out without the datagram; it then stays in front for the next pass.
      if (accepted) {
        out.datagrams.pop_front();
        ++out.nextDatagramId;
        ++out.datagramsSent;
      }
    } else {
      n = ngtcp2_conn_write_pkt(conn, &ps.path, &pi, buf, sizeof(buf), ts);
      if (n < 0) return static_cast<int>(n);
    }
    // Zero means nothing to send, or that congestion control or pacing holds it back.
    if (n == 0) break;
    ++out.packetsSent;
    send(buf, static_cast<std::size_t>(n), ps.path);
  }
  return 0;
}

std::vector<std::uint8_t> closePacket(ngtcp2_conn* conn, const ngtcp2_connection_close_error& err,
                                      ngtcp2_path* path) {
  // In either period the connection is already ending, so no new close packet is made.
  if (ngtcp2_conn_is_in_closing_period(conn) || ngtcp2_conn_is_in_draining_period(conn)) return {};
  std::vector<std::uint8_t> buf(1500);
  ngtcp2_pkt_info pi{};
  const ngtcp2_ssize n =
      ngtcp2_conn_write_connection_close(conn, path, &pi, buf.data(), buf.size(), &err, now());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Role-specific callbacks, such as the server's recv_client_initial, are left to the caller.
void fillCommonCallbacks(ngtcp2_callbacks& cb) {
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = randomCallback;
}

}  // namespace marlune::transport::quic
