/*
 * Runs one QUIC client connection on a network thread of its own and lets other threads talk to it
 * through mutex-guarded queues and flags. connect() builds the session, starts the thread and
 * waits until the join is answered. The thread then loops: take queued work, write packets,
 * publish statistics, sleep in poll until a packet, a wake-up or a timer, and feed what arrived to
 * ngtcp2. The ngtcp2 callbacks run inside that loop and record the end of a session instead of
 * acting on it. Only the network thread touches the QUIC and TLS objects once it runs, and callers
 * see copies. A session's thread must be joined before another one starts, because both would use
 * the same shared state.
 */
#include "marlune/transport/connection.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "quic.h"
#include "wire.h"

namespace marlune::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;

// State shared between the calling threads and the network thread.
struct Shared {
  // Set in the constructor and then read by the network thread without the lock, so it must not
  // change afterwards.
  ConnectionOptions options;
  mutable std::mutex m;
  std::condition_variable cv;
  ConnectionState state = ConnectionState::Idle;
  bool lost = false;
  std::string lastError;
  // Read by run() at the top of each turn and cleared by stopLocked() after the join.
  bool stopRequested = false;
  bool rebindRequested = false;
  // Empty while a rebind is pending, so the waiting caller can tell "not done yet" from "failed".
  std::optional<bool> rebindResult;
  // Frames wait here only until the network thread's next turn, which moves them to the session's
  // own queue.
  std::deque<Bytes> sendQueue;
  // Encoded messages, held back until the server has admitted the client.
  std::deque<std::string> controlQueue;
  std::deque<Bytes> receiveQueue;
  std::deque<ControlMessage> controlReceiveQueue;
  std::uint64_t datagramsDropped = 0;
  std::uint64_t receiveQueueDropped = 0;
  // The copy that stats() returns, since other threads must not query the QUIC connection
  // themselves.
  ConnectionStats snapshot;
  int wakeFd = -1;

  // Adds one to the eventfd counter, which ends the poll in run(). Several calls before the thread
  // wakes merge into a single wake-up.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd, &one, sizeof(one));
  }
};

// One QUIC connection, owned and driven by the network thread.
struct Session {
  Shared* shared = nullptr;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  // GnuTLS keeps a pointer to this member and ngtcp2 one to the Session, so a Session must not
  // move in memory after setUp().
  ngtcp2_crypto_conn_ref ref{};
  int fd = -1;
  quic::Address local, remote;
  quic::Outgoing out;
  wire::FrameReader reader;
  Fingerprint pin{};
  // The verify callback can only return a general certificate error. This flag lets run() name the
  // pin as the cause.
  bool pinMismatch = false;
  bool handshakeDone = false;
  bool joinSent = false;
  wire::Join join;
  // The first answer to the join; later ones are ignored.
  std::optional<std::string> answer;
  std::uint64_t packetsReceived = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t datagramsLost = 0;
  std::uint32_t rebinds = 0;
  // Set once the connection is over: the reason, and whether it counts as lost.
  std::optional<std::string> ended;
  // Whether run() should still send a close packet. It stays false when the server is already gone
  // or has closed by itself.
  bool sendClose = false;

  // setUp() can fail halfway, so each handle is tested before it is released.
  ~Session() {
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
    if (cred) gnutls_certificate_free_credentials(cred);
    if (fd >= 0) close(fd);
  }

  // The first reason wins. A later error, often just a consequence of the first, does not
  // overwrite it.
  void end(std::string reason, bool close = false) {
    if (!ended) {
      ended = std::move(reason);
      sendClose = close;
    }
  }
};

ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Session*>(ref->user_data)->conn;
}

// The certificate pin: SHA-384 of the server's leaf certificate must match.
int verifyPinned(gnutls_session_t tls) {
  // The session pointer leads to the connection reference, and its user_data leads to the Session.
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(tls));
  auto* s = static_cast<Session*>(ref->user_data);
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(tls, &count);
  std::uint8_t digest[kFingerprintBytes];
  // A missing certificate or a failed hash is treated like a mismatch, so the handshake cannot
  // pass without a comparison.
  if (!certs || count == 0 ||
      gnutls_hash_fast(GNUTLS_DIG_SHA384, certs[0].data, certs[0].size, digest) != 0) {
    s->pinMismatch = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // Collects the differences of all 48 bytes without an early exit; diff stays 0 only when every
  // byte is equal.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < kFingerprintBytes; ++i) diff |= digest[i] ^ s->pin[i];
  if (diff != 0) {
    s->pinMismatch = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

void deliverDatagram(Session& s, const std::uint8_t* data, std::size_t len) {
  ++s.datagramsReceived;
  Shared& sh = *s.shared;
  if (sh.options.handlers.onDatagram) {
    // The handler runs without the lock, so it can call sendDatagram() or stats(), which take it.
    // The span points into receive memory and must be copied if it is needed after the call.
    sh.options.handlers.onDatagram(std::span<const std::uint8_t>(data, len));
    return;
  }
  std::lock_guard lock(sh.m);
  // A full queue gives up its oldest frame. With the default limit of 1024, frame 1025 pushes out
  // the first.
  if (sh.receiveQueue.size() >= sh.options.receiveQueueLimit) {
    sh.receiveQueue.pop_front();
    ++sh.receiveQueueDropped;
  }
  sh.receiveQueue.emplace_back(data, data + len);
  sh.cv.notify_all();
}

void deliverControl(Session& s, const ControlMessage& msg) {
  Shared& sh = *s.shared;
  if (sh.options.handlers.onControl) {
    sh.options.handlers.onControl(msg);
    return;
  }
  std::lock_guard lock(sh.m);
  if (sh.controlReceiveQueue.size() >= sh.options.receiveQueueLimit) {
    sh.controlReceiveQueue.pop_front();
  }
  sh.controlReceiveQueue.push_back(msg);
  sh.cv.notify_all();
}

int onHandshakeCompleted(ngtcp2_conn*, void* user) {
  static_cast<Session*>(user)->handshakeDone = true;
  return 0;
}

// Both flow-control windows are reopened by the number of bytes taken, even for streams that are
// then ignored. Without this the server would have to stop after 256 KiB on the stream or 1 MiB in
// total.
int onStreamData(ngtcp2_conn* conn, std::uint32_t, std::int64_t sid, std::uint64_t,
                 const std::uint8_t* data, std::size_t len, void* user, void*) {
  auto& s = *static_cast<Session*>(user);
  ngtcp2_conn_extend_max_stream_offset(conn, sid, len);
  ngtcp2_conn_extend_max_offset(conn, len);
  if (sid != s.out.streamId) return 0;
  s.reader.append(data, len);
  // One delivery can hold part of a frame or several frames. The loop takes out the complete ones
  // and the reader keeps the rest for the next call.
  while (auto f = s.reader.next()) {
    if (f->type == wire::FrameType::Answer) {
      if (!s.answer) s.answer = f->body;
    } else if (auto msg = wire::decodeControl(*f)) {
      deliverControl(s, *msg);
    } else {
      s.end("voice server sent a malformed control message", true);
    }
  }
  // The loop also ends when the reader has given up on the stream, so that case is told apart here
  // from merely needing more bytes.
  if (s.reader.failed()) s.end("voice server sent a malformed control message", true);
  return 0;
}

// ngtcp2 may have to send stream bytes again, so they are kept until the server acknowledges them
// here.
int onAcked(ngtcp2_conn*, std::int64_t sid, std::uint64_t offset, std::uint64_t len, void* user,
            void*) {
  auto& s = *static_cast<Session*>(user);
  if (sid == s.out.streamId) s.out.stream.acknowledge(offset, len);
  return 0;
}

int onStreamClose(ngtcp2_conn*, std::uint32_t, std::int64_t sid, std::uint64_t, void* user, void*) {
  auto& s = *static_cast<Session*>(user);
  // The control stream lasts as long as the session, so its closing ends the whole connection.
  if (sid == s.out.streamId) s.end("connection reset: the voice server closed the control stream");
  return 0;
}

int onDatagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* user) {
  auto& s = *static_cast<Session*>(user);
  // Datagrams that arrive before the join was sent are ignored.
  if (s.joinSent) deliverDatagram(s, data, len);
  return 0;
}

// Losses are only counted; this callback does not queue the frame again.
int onLostDatagram(ngtcp2_conn*, std::uint64_t, void* user) {
  ++static_cast<Session*>(user)->datagramsLost;
  return 0;
}

int onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                      void*) {
  *cid = quic::randomCid(cidlen);
  quic::randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

int onPathValidation(ngtcp2_conn*, std::uint32_t, const ngtcp2_path*,
                     ngtcp2_path_validation_result res, void* user) {
  // Only a failed validation matters. Success needs no action, because rebindNow() has already
  // switched the socket.
  if (res == NGTCP2_PATH_VALIDATION_RESULT_FAILURE) {
    static_cast<Session*>(user)->end("connection lost: the new network path failed to validate");
  }
  return 0;
}

int onStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user) {
  static_cast<Session*>(user)->end("connection reset by the voice server");
  return 0;
}

// Opens a UDP socket connected to the server and puts it in place of the session's current one.
// Returns an empty text on success; on an error the session keeps its old socket and address.
std::string connectedSocket(Session& s, const quic::Address& remote) {
  quic::Address any;
  any.storage.ss_family = remote.storage.ss_family;
  any.len = remote.len;
  std::string error;
  const int fd = quic::bindUdp(any, error);
  if (fd < 0) return error;
  // Connecting a UDP socket makes the kernel drop packets from other addresses and report a closed
  // port as ECONNREFUSED, which sendPacket() and the receive loop rely on.
  if (::connect(fd, remote.get(), remote.len) != 0) {
    error = std::string("connect: ") + std::strerror(errno);
    close(fd);
    return error;
  }
  quic::Address local;
  local.len = sizeof(local.storage);
  // The real local address and port are needed for the ngtcp2 path, and the kernel knows them only
  // after binding and connecting.
  getsockname(fd, local.get(), &local.len);
  if (s.fd >= 0) close(s.fd);
  s.fd = fd;
  s.local = local;
  return {};
}

// Builds the QUIC connection and TLS session; empty text on success.
std::string setUp(Session& s, const quic::Address& remote, const ConnectionOptions& options) {
  s.remote = remote;
  if (auto e = connectedSocket(s, remote); !e.empty()) return e;

  ngtcp2_callbacks cb{};
  quic::fillCommonCallbacks(cb);
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.handshake_completed = onHandshakeCompleted;
  cb.recv_stream_data = onStreamData;
  cb.acked_stream_data_offset = onAcked;
  cb.stream_close = onStreamClose;
  cb.recv_datagram = onDatagram;
  cb.lost_datagram = onLostDatagram;
  cb.get_new_connection_id = onNewConnectionId;
  cb.path_validation = onPathValidation;
  cb.recv_stateless_reset = onStatelessReset;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic::now();
  // Equal to the time connect() waits, so either timer may fire first. Both lead to the same error
  // text.
  settings.handshake_timeout =
      static_cast<ngtcp2_duration>(options.connectTimeout.count()) * NGTCP2_MILLISECONDS;
  settings.no_pmtud = 1;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Starting windows only; onStreamData() extends them as data is consumed.
  params.initial_max_stream_data_bidi_local = 256 * 1024;
  params.initial_max_stream_data_bidi_remote = 256 * 1024;
  params.initial_max_data = 1024 * 1024;
  params.max_idle_timeout =
      static_cast<ngtcp2_duration>(options.idleTimeout.count()) * NGTCP2_MILLISECONDS;
  // Without this parameter the server may not send DATAGRAM frames at all.
  params.max_datagram_frame_size = 65535;
  params.active_connection_id_limit = 4;

  // QUIC requires at least 8 bytes for the client's first destination id.
  const ngtcp2_cid dcid = quic::randomCid(18);
  const ngtcp2_cid scid = quic::randomCid(16);
  ngtcp2_path path{
      {s.local.get(), s.local.len}, {const_cast<sockaddr*>(s.remote.get()), s.remote.len}, nullptr};
  if (int rv = ngtcp2_conn_client_new(&s.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                      &settings, &params, nullptr, &s);
      rv != 0) {
    // Keeps the destructor from deleting a connection that was not created.
    s.conn = nullptr;
    return std::string("QUIC set-up failed: ") + ngtcp2_strerror(rv);
  }
  // A third of the idle time-out: 15000 ms gives a keep-alive every 5000 ms, so a quiet session
  // stays open even when single packets are lost.
  ngtcp2_conn_set_keep_alive_timeout(
      s.conn, static_cast<ngtcp2_duration>(options.idleTimeout.count()) * NGTCP2_MILLISECONDS / 3);

  if (gnutls_certificate_allocate_credentials(&s.cred) != 0 ||
      gnutls_init(&s.tls, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) !=
          0 ||
      gnutls_priority_set_direct(s.tls, quic::kTlsPriority, nullptr) != 0 ||
      ngtcp2_crypto_gnutls_configure_client_session(s.tls) != 0 ||
      gnutls_credentials_set(s.tls, GNUTLS_CRD_CERTIFICATE, s.cred) != 0 ||
      quic::setAlpn(s.tls) != 0) {
    return "TLS set-up failed";
  }
  // The links run from the TLS session to ref, and from ref to the Session. They must be in place
  // before the first packet is written, because the handshake uses them.
  s.ref.get_conn = getConn;
  s.ref.user_data = &s;
  gnutls_session_set_ptr(s.tls, &s.ref);
  // The pin check runs inside the handshake. The join with its token is sent only after the
  // handshake completes, so a wrong certificate never sees it.
  gnutls_session_set_verify_function(s.tls, verifyPinned);
  ngtcp2_conn_set_tls_native_handle(s.conn, s.tls);
  return {};
}

void sendPacket(Session& s, const std::uint8_t* data, std::size_t len) {
  // Other send errors count as lost packets, which QUIC repairs or the idle time-out turns into an
  // end.
  if (::send(s.fd, data, len, 0) < 0 && errno == ECONNREFUSED) {
    s.end("Connection refused");
  }
}

// Moves the connection to a new socket, or leaves everything as it was and returns false. Success
// means the migration has started; onPathValidation() reports a path that fails later.
bool rebindNow(Session& s) {
  if (!ngtcp2_conn_get_handshake_completed(s.conn)) return false;
  const int oldFd = s.fd;
  const quic::Address oldLocal = s.local;
  // Hides the old socket from connectedSocket(), which would otherwise close it and leave nothing
  // to return to.
  s.fd = -1;
  if (!connectedSocket(s, s.remote).empty()) {
    s.fd = oldFd;
    s.local = oldLocal;
    return false;
  }
  ngtcp2_path path{
      {s.local.get(), s.local.len}, {const_cast<sockaddr*>(s.remote.get()), s.remote.len}, nullptr};
  if (ngtcp2_conn_initiate_migration(s.conn, &path, quic::now()) != 0) {
    close(s.fd);
    s.fd = oldFd;
    s.local = oldLocal;
    return false;
  }
  // Only now is there no way back, so the old socket can go.
  close(oldFd);
  ++s.rebinds;
  return true;
}

// The caller holds the shared lock. ngtcp2 counts in nanoseconds, so a round trip of 12,345,678
// becomes 12,345 microseconds. A minimum of UINT64_MAX means there is no sample yet and is shown
// as 0.
void updateSnapshot(Session& s, ConnectionStats& st) {
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(s.conn, &cs);
  st.smoothedRtt = std::chrono::microseconds(cs.smoothed_rtt / NGTCP2_MICROSECONDS);
  st.minRtt =
      std::chrono::microseconds(cs.min_rtt == UINT64_MAX ? 0 : cs.min_rtt / NGTCP2_MICROSECONDS);
  st.latestRtt = std::chrono::microseconds(cs.latest_rtt / NGTCP2_MICROSECONDS);
  st.rttVariation = std::chrono::microseconds(cs.rttvar / NGTCP2_MICROSECONDS);
  st.congestionWindow = cs.cwnd;
  st.bytesInFlight = cs.bytes_in_flight;
  st.packetsSent = s.out.packetsSent;
  st.packetsReceived = s.packetsReceived;
  st.datagramsSent = s.out.datagramsSent;
  st.datagramsReceived = s.datagramsReceived;
  st.datagramsLost = s.datagramsLost;
  st.rebinds = s.rebinds;
  st.maxDatagramPayload = wire::kMaxDatagramPayload;
  st.localAddress = quic::addressText(s.local.get());
  st.remoteAddress = quic::addressText(s.remote.get());
}

// The network thread: drives one session until it ends or is stopped.
void run(Shared& sh, std::unique_ptr<Session> sp) {
  Session& s = *sp;
  const auto sink = [&s](const std::uint8_t* d, std::size_t n, const ngtcp2_path&) {
    sendPacket(s, d, n);
  };
  bool stopped = false;
  bool joined = false;
  std::uint8_t buf[65536];
  while (!s.ended) {
    bool rebind = false;
    {
      // The lock is held only to move work over, so callers don't wait while packets are encrypted
      // and sent.
      std::lock_guard lock(sh.m);
      if (sh.stopRequested) {
        stopped = true;
        break;
      }
      rebind = sh.rebindRequested;
      sh.rebindRequested = false;
      // The session's queue may still hold frames that could not be sent yet. When it reaches the
      // limit, the oldest frame is dropped and counted, so fresh media goes first.
      while (!sh.sendQueue.empty()) {
        if (s.out.datagrams.size() >= sh.options.sendQueueLimit) {
          s.out.datagrams.pop_front();
          ++sh.datagramsDropped;
        }
        s.out.datagrams.push_back(std::move(sh.sendQueue.front()));
        sh.sendQueue.pop_front();
      }
      // Nothing but the join goes on the control stream until the server has answered "OK".
      if (s.out.streamId >= 0 && joined) {
        for (auto& c : sh.controlQueue) s.out.stream.push(std::move(c));
        sh.controlQueue.clear();
      }
    }
    if (rebind) {
      const bool ok = rebindNow(s);
      std::lock_guard lock(sh.m);
      // The statistics are refreshed before the waiting caller is woken, so stats() right after
      // rebind() shows the new local address.
      updateSnapshot(s, sh.snapshot);
      sh.rebindResult = ok;
      sh.cv.notify_all();
    }
    // Happens once per session. The stream opened here is the one whose data, acknowledgements and
    // closing the callbacks watch.
    if (s.handshakeDone && !s.joinSent) {
      if (ngtcp2_conn_open_bidi_stream(s.conn, &s.out.streamId, nullptr) != 0) {
        s.end("the voice server allows no control stream", true);
        break;
      }
      s.out.stream.push(wire::encodeJoin(s.join));
      s.joinSent = true;
    }
    if (int rv = quic::writePackets(s.conn, s.out, sink); rv != 0) {
      s.end(std::string("connection lost: ") + ngtcp2_strerror(rv));
      break;
    }
    {
      std::lock_guard lock(sh.m);
      updateSnapshot(s, sh.snapshot);
      // Adds the drops of the packet writer to those of the queues. sendDatagram() raises both the
      // counter and the snapshot, and this assignment replaces the snapshot's value, so nothing is
      // counted twice.
      sh.snapshot.datagramsDropped = s.out.datagramsDropped + sh.datagramsDropped;
      sh.snapshot.receiveQueueDropped = sh.receiveQueueDropped;
    }
    // Sending may have ended the session through "Connection refused".
    if (s.ended) break;

    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(s.conn);
    const ngtcp2_tstamp t = quic::now();
    // Sleeps until the next QUIC timer, at most one second. The time is rounded up, so 2.3 ms
    // becomes 3 ms; rounding down would wake the thread too early and make it spin. A timer
    // already due gives 0.
    int timeoutMs = 1000;
    if (expiry != UINT64_MAX) {
      timeoutMs = expiry <= t
                      ? 0
                      : static_cast<int>(std::min<ngtcp2_tstamp>(
                            (expiry - t + NGTCP2_MILLISECONDS - 1) / NGTCP2_MILLISECONDS, 1000));
    }
    pollfd fds[2] = {{s.fd, POLLIN, 0}, {sh.wakeFd, POLLIN, 0}};
    poll(fds, 2, timeoutMs);
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      // Resets the eventfd counter; otherwise each following poll would return at once.
      [[maybe_unused]] auto n = read(sh.wakeFd, &v, sizeof(v));
    }
    // Takes what is waiting, but at most 1024 packets, so that sending and timers get their turn
    // under heavy traffic. Leaving the loop on an empty socket needs a non-blocking descriptor
    // from bindUdp().
    for (int i = 0; i < 1024 && !s.ended; ++i) {
      const ssize_t n = recv(s.fd, buf, sizeof(buf), 0);
      if (n < 0) {
        if (errno == ECONNREFUSED) s.end("Connection refused");
        break;
      }
      ++s.packetsReceived;
      ngtcp2_path path{{s.local.get(), s.local.len},
                       {const_cast<sockaddr*>(s.remote.get()), s.remote.len},
                       nullptr};
      ngtcp2_pkt_info pi{};
      const int rv =
          ngtcp2_conn_read_pkt(s.conn, &path, &pi, buf, static_cast<std::size_t>(n), quic::now());
      if (rv == 0) continue;
      // The server has closed the connection, and QUIC allows no further packets in that state, so
      // no close is sent. Its reason text is appended when there is one.
      if (rv == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error cc;
        ngtcp2_conn_get_connection_close_error(s.conn, &cc);
        std::string reason = "connection reset by the voice server";
        if (cc.reasonlen > 0) {
          reason += ": " + std::string(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
        }
        s.end(reason);
      } else if (rv == NGTCP2_ERR_CRYPTO && s.pinMismatch) {
        s.end("voice server certificate does not match the pinned fingerprint", true);
      } else if (rv == NGTCP2_ERR_CRYPTO) {
        s.end("TLS handshake with the voice server failed", true);
      } else if (rv != NGTCP2_ERR_DISCARD_PKT) {
        s.end(std::string("connection lost: ") + ngtcp2_strerror(rv), true);
      }
    }
    if (s.ended) break;
    // The expiry is read again because the packets just handled may have moved it.
    if (ngtcp2_conn_get_expiry(s.conn) <= quic::now()) {
      const int rv = ngtcp2_conn_handle_expiry(s.conn, quic::now());
      if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        s.end("connection lost: no packet from the voice server within the idle time-out");
      } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        s.end("timed out connecting to the voice server");
      } else if (rv != 0) {
        s.end(std::string("connection lost: ") + ngtcp2_strerror(rv), true);
      }
    }
    if (s.answer && !joined) {
      // Set for a refusal too, but the loop is left at once then, so queued control messages are
      // not sent.
      joined = true;
      if (*s.answer != "OK") {
        s.end(*s.answer, true);
        break;
      }
      std::lock_guard lock(sh.m);
      sh.state = ConnectionState::Connected;
      // Wakes connect(), which is waiting for the state to leave Connecting.
      sh.cv.notify_all();
    }
  }

  // Leaving: tell the server when the connection still stands.
  if (stopped || s.sendClose) {
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    // A session that failed before any answer closes with the TLS alert as its error. A stop by
    // the owner or a refused join keeps the default close code.
    if (s.pinMismatch || (s.ended && !stopped && !s.answer)) {
      ngtcp2_connection_close_error_set_transport_error_tls_alert(
          &cc, ngtcp2_conn_get_tls_alert(s.conn), nullptr, 0);
    }
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    auto pkt = quic::closePacket(s.conn, cc, &ps.path);
    if (!pkt.empty()) sendPacket(s, pkt.data(), pkt.size());
  }
  std::function<void(const std::string&)> lostHandler;
  std::string reason = s.ended.value_or("");
  {
    std::lock_guard lock(sh.m);
    if (!stopped) {
      // Only a session that was admitted can be lost. An attempt that failed goes back to Idle,
      // and connect() reports its reason. After a requested stop none of this applies, and
      // stopLocked() sets the state.
      if (sh.state == ConnectionState::Connected) {
        sh.state = ConnectionState::Lost;
        sh.lost = true;
        lostHandler = sh.options.handlers.onLost;
      } else {
        sh.state = ConnectionState::Idle;
      }
      sh.lastError = reason;
    }
    sh.snapshot.state = sh.state;
    sh.cv.notify_all();
  }
  // The session and its socket are released before the handler runs, and the handler is called
  // without the lock so that it can query the connection.
  sp.reset();
  if (lostHandler) lostHandler(reason);
}

}  // namespace

struct Connection::Impl {
  Shared shared;
  std::mutex opMutex;  // connect, disconnect and rebind, one at a time
  std::thread io;

  // Ends the network thread and waits for it. The caller must hold opMutex and must not hold
  // shared.m, which the thread needs to finish.
  void stopLocked() {
    // A thread that ended by itself is still joinable and passes this test, so it is joined below
    // before another one is started.
    if (!io.joinable()) return;
    {
      std::lock_guard lock(shared.m);
      shared.stopRequested = true;
    }
    shared.wake();
    io.join();
    std::lock_guard lock(shared.m);
    // Cleared only after the join; left set, it would stop the next session in its first turn.
    shared.stopRequested = false;
    shared.state = ConnectionState::Idle;
    shared.snapshot.state = ConnectionState::Idle;
  }
};

Connection::Connection(ConnectionOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->shared.options = std::move(options);
  // One eventfd serves all sessions of this object. It is non-blocking, so wake() never holds up a
  // caller.
  impl_->shared.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Connection::~Connection() {
  // The thread polls wakeFd, so it has to be joined before the descriptor is closed.
  disconnect();
  if (impl_->shared.wakeFd >= 0) close(impl_->shared.wakeFd);
}

bool Connection::connect(const JoinRequest& request) {
  std::lock_guard op(impl_->opMutex);
  impl_->stopLocked();
  Shared& sh = impl_->shared;
  auto fail = [&sh](std::string why) {
    std::lock_guard lock(sh.m);
    sh.lastError = std::move(why);
    return false;
  };
  {
    // No network thread exists at this point. Frames, messages and counters of the previous
    // session are discarded so they cannot leak into the new one.
    std::lock_guard lock(sh.m);
    sh.lost = false;
    sh.lastError.clear();
    sh.sendQueue.clear();
    sh.controlQueue.clear();
    sh.receiveQueue.clear();
    sh.controlReceiveQueue.clear();
    sh.rebindRequested = false;
    sh.datagramsDropped = 0;
    sh.receiveQueueDropped = 0;
    sh.snapshot = {};
  }
  const auto hp = parseHostPort(request.endpoint);
  if (!hp) return fail("invalid voice server endpoint: " + request.endpoint);
  quic::Address remote;
  if (auto e = quic::resolve(hp->host, hp->port, remote); !e.empty()) return fail(e);

  auto session = std::make_unique<Session>();
  session->shared = &sh;
  session->pin = request.certFingerprint;
  session->join = {request.kind, request.channelId, request.userId, request.voiceToken};
  if (auto e = setUp(*session, remote, sh.options); !e.empty()) return fail(e);

  {
    std::lock_guard lock(sh.m);
    // Must come before the thread starts. If the state were still Idle, the wait below would end
    // at once and report a failure.
    sh.state = ConnectionState::Connecting;
    sh.snapshot.state = ConnectionState::Connecting;
  }
  impl_->io = std::thread(run, std::ref(sh), std::move(session));
  std::unique_lock lock(sh.m);
  const bool answered = sh.cv.wait_for(lock, sh.options.connectTimeout,
                                       [&sh] { return sh.state != ConnectionState::Connecting; });
  if (answered && sh.state == ConnectionState::Connected) {
    sh.snapshot.state = ConnectionState::Connected;
    return true;
  }
  // stopLocked() takes the same mutex, and the thread needs it to leave its loop.
  lock.unlock();
  impl_->stopLocked();
  lock.lock();
  // A thread that was told to stop records no reason, so the time-out is named here. If it ended
  // by itself, its own text stays.
  if (!answered) sh.lastError = "timed out connecting to the voice server";
  return false;
}

void Connection::disconnect() {
  std::lock_guard op(impl_->opMutex);
  impl_->stopLocked();
  std::lock_guard lock(impl_->shared.m);
  // Done after the join, because the ending thread may still set the flag. lastError is left as it
  // is.
  impl_->shared.lost = false;
}

std::string Connection::lastError() const {
  std::lock_guard lock(impl_->shared.m);
  return impl_->shared.lastError;
}

bool Connection::isConnected() const {
  std::lock_guard lock(impl_->shared.m);
  return impl_->shared.state == ConnectionState::Connected;
}

bool Connection::isConnectionLost() const {
  std::lock_guard lock(impl_->shared.m);
  return impl_->shared.lost;
}

// Hands the request to the network thread and waits up to 10 seconds for its result. The wait ends
// early when the session is no longer connected; without a result the answer is false.
bool Connection::rebind() {
  std::lock_guard op(impl_->opMutex);
  Shared& sh = impl_->shared;
  std::unique_lock lock(sh.m);
  if (sh.state != ConnectionState::Connected) return false;
  sh.rebindResult.reset();
  sh.rebindRequested = true;
  sh.wake();
  sh.cv.wait_for(lock, std::chrono::seconds(10), [&sh] {
    return sh.rebindResult.has_value() || sh.state != ConnectionState::Connected;
  });
  return sh.rebindResult.value_or(false);
}

bool Connection::sendDatagram(std::span<const std::uint8_t> frame) {
  Shared& sh = impl_->shared;
  std::lock_guard lock(sh.m);
  // The limit applies to frames the network thread has not picked up yet; the session's own queue
  // is bounded separately in run().
  if (sh.state != ConnectionState::Connected || frame.size() > wire::kMaxDatagramPayload ||
      sh.sendQueue.size() >= sh.options.sendQueueLimit) {
    ++sh.datagramsDropped;
    ++sh.snapshot.datagramsDropped;
    return false;
  }
  sh.sendQueue.emplace_back(frame.begin(), frame.end());
  sh.wake();
  return true;
}

std::optional<std::vector<std::uint8_t>> Connection::receiveDatagram() {
  std::lock_guard lock(impl_->shared.m);
  auto& q = impl_->shared.receiveQueue;
  if (q.empty()) return std::nullopt;
  auto d = std::move(q.front());
  q.pop_front();
  return d;
}

std::optional<std::vector<std::uint8_t>> Connection::waitDatagram(
    std::chrono::milliseconds timeout) {
  Shared& sh = impl_->shared;
  std::unique_lock lock(sh.m);
  // A loss ends the wait early, but frames that arrived before it are still returned first.
  sh.cv.wait_for(lock, timeout,
                 [&sh] { return !sh.receiveQueue.empty() || sh.state == ConnectionState::Lost; });
  if (sh.receiveQueue.empty()) return std::nullopt;
  auto d = std::move(sh.receiveQueue.front());
  sh.receiveQueue.pop_front();
  return d;
}

// True means queued, not delivered. Messages without a member to address are refused.
bool Connection::sendControl(const ControlMessage& message) {
  if (message.userId.empty()) return false;
  Shared& sh = impl_->shared;
  std::lock_guard lock(sh.m);
  if (sh.state != ConnectionState::Connected) return false;
  sh.controlQueue.push_back(wire::encodeControl(message));
  sh.wake();
  return true;
}

std::optional<ControlMessage> Connection::receiveControl() {
  std::lock_guard lock(impl_->shared.m);
  auto& q = impl_->shared.controlReceiveQueue;
  if (q.empty()) return std::nullopt;
  auto m = std::move(q.front());
  q.pop_front();
  return m;
}

bool Connection::setSubscriptions(const std::vector<std::string>& senderUserIds) {
  Shared& sh = impl_->shared;
  std::lock_guard lock(sh.m);
  if (sh.state != ConnectionState::Connected) return false;
  // Shares the queue with the control messages, so the server gets both in the order of the calls.
  sh.controlQueue.push_back(wire::encodeSubscribe(senderUserIds));
  sh.wake();
  return true;
}

// The copy is renewed once per turn of the network thread, so on a quiet connection it can be
// about a second old.
ConnectionStats Connection::stats() const {
  std::lock_guard lock(impl_->shared.m);
  return impl_->shared.snapshot;
}

}  // namespace marlune::transport
