/*
 * Runs a QUIC server for many clients on one network thread. Public calls such as sendDatagram
 * only queue a Command under the mutex and wake the thread through an eventfd; run() then applies
 * the commands, writes packets, publishes a snapshot, polls, reads the sockets and handles timers.
 * An incoming packet is matched to its Client by connection ID or starts a new one in accept(),
 * and its stream bytes become frames for handleFrame. A client must be admitted by a join frame
 * before its other frames or datagrams reach the handlers, which run on the network thread.
 */
#include "marlune/transport/server.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "quic.h"
#include "wire.h"

namespace marlune::transport {
namespace {

// Short-header packets do not state their connection ID's length, so the IDs issued here must have
// this one length for readSocket to find them.
constexpr std::size_t kServerCidBytes = 16;

// Which fields count depends on the kind: Datagram uses bytes and delay, Control and Close use
// text, and Drop needs only the client.
struct Command {
  enum class Kind { Datagram, Control, Close, Drop } kind;
  ClientId client = 0;
  std::vector<std::uint8_t> bytes;
  std::string text;
  std::chrono::milliseconds delay{0};
};

struct ServerSocket {
  int fd = -1;
  // Holds what getsockname reported, so the port is the real one even when any port was asked for.
  quic::Address local;
};

struct Core;

// ngtcp2 and GnuTLS keep pointers to this object and its ref, so it must not move or be copied;
// Core::clients owns it through a unique_ptr.
struct Client {
  Core* owner = nullptr;
  ClientId id = 0;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  // Index into Core::sockets of the socket the first packet came in on; replies leave by it.
  std::size_t socket = 0;
  quic::Outgoing out;
  wire::FrameReader reader;
  // Keys under which byCid points here. Both sides must change together, or remove() would leave
  // dangling pointers in the map.
  std::vector<std::string> cids;
  bool admitted = false;
  // The join was turned down. The connection stays up so that the answer can still be delivered,
  // but further frames are ignored.
  bool refused = false;
  // Set by a Drop command: packets are neither read nor written until dropExpiry, when
  // handleTimers removes the client.
  bool dropped = false;
  ngtcp2_tstamp dropExpiry = 0;
  std::uint64_t packetsReceived = 0;

  // accept() can give up half-way, so either handle may be null. The connection goes first because
  // it refers to the TLS session.
  ~Client() {
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
  }
};

// The ID is raw bytes and may contain zeros, so the length has to be passed on to the string.
std::string cidKey(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

// A self-signed ECDSA P-256 certificate made for this run; its key never leaves memory.
bool makeCertificate(gnutls_certificate_credentials_t* cred, Fingerprint& fp, std::string& error) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  bool ok = false;
  // The loop body runs once; break serves as a jump to the shared cleanup below.
  do {
    if (gnutls_x509_privkey_init(&key) != 0 ||
        gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) != 0 ||
        gnutls_x509_crt_init(&crt) != 0) {
      break;
    }
    std::uint8_t serial[16];
    quic::randomBytes(serial, sizeof(serial));
    // A DER integer is signed, so clearing the top bit keeps the serial positive: 0xff becomes
    // 0x7f.
    serial[0] &= 0x7f;
    static const char kName[] = "marlune voice server";
    const std::time_t t = std::time(nullptr);
    // Validity starts an hour back so that a peer with a slow clock accepts it. Signing comes last
    // because the signature covers the fields set before it.
    if (gnutls_x509_crt_set_version(crt, 3) != 0 ||
        gnutls_x509_crt_set_serial(crt, serial, sizeof(serial)) != 0 ||
        gnutls_x509_crt_set_activation_time(crt, t - 3600) != 0 ||
        gnutls_x509_crt_set_expiration_time(crt, t + 7 * 24 * 3600) != 0 ||
        gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, kName,
                                      sizeof(kName) - 1) != 0 ||
        gnutls_x509_crt_set_issuer_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, kName,
                                             sizeof(kName) - 1) != 0 ||
        gnutls_x509_crt_set_key(crt, key) != 0 ||
        gnutls_x509_crt_set_basic_constraints(crt, 0, -1) != 0 ||
        gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0) != 0) {
      break;
    }
    gnutls_datum_t der{};
    if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der) != 0) break;
    // SHA-384 over the DER form writes 48 bytes, which fp must have room for.
    const int hashed = gnutls_hash_fast(GNUTLS_DIG_SHA384, der.data, der.size, fp.data());
    gnutls_free(der.data);
    if (hashed != 0 || gnutls_certificate_allocate_credentials(cred) != 0) break;
    if (gnutls_certificate_set_x509_key(*cred, &crt, 1, key) != 0) {
      // The pointer is also cleared, since start() takes a non-null credential as ready to use and
      // the destructor would free it again.
      gnutls_certificate_free_credentials(*cred);
      *cred = nullptr;
      break;
    }
    ok = true;
  } while (false);
  // These are released on success too; the credentials hold their own copies.
  if (crt) gnutls_x509_crt_deinit(crt);
  if (key) gnutls_x509_privkey_deinit(key);
  if (!ok) error = "could not make the server certificate";
  return ok;
}

// The mutex guards stopRequested, commands and snapshot. Options, sockets, credentials and
// fingerprint are set before the thread starts and only read while it runs.
struct Core {
  ServerOptions options;
  std::vector<ServerSocket> sockets;
  gnutls_certificate_credentials_t cred = nullptr;
  Fingerprint fp{};
  std::thread io;
  int wakeFd = -1;

  mutable std::mutex m;
  bool stopRequested = false;
  std::deque<Command> commands;
  // Copy for callers on other threads, rebuilt each round of run(), so it can lag behind the live
  // clients.
  std::vector<ServerClientInfo> snapshot;

  // Network thread only.
  ClientId nextId = 1;
  std::map<ClientId, std::unique_ptr<Client>> clients;
  // Does not own its clients. Several IDs may lead to the same one.
  std::map<std::string, Client*> byCid;
  // Ordered by due time. Entries name the client by ID, not by pointer, because it may be gone
  // before they fall due.
  std::multimap<ngtcp2_tstamp, std::pair<ClientId, std::vector<std::uint8_t>>> delayed;

  // Adds one to the eventfd counter, which makes poll return; several wakes before the next read
  // merge into one.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd, &one, sizeof(one));
  }

  void post(Command c) {
    {
      std::lock_guard lock(m);
      commands.push_back(std::move(c));
    }
    // Woken after the lock is released, so the network thread does not run straight into a held
    // mutex.
    wake();
  }

  Client* find(ClientId id) {
    auto it = clients.find(id);
    return it == clients.end() ? nullptr : it->second.get();
  }

  // The ID and flag are copied first because erasing destroys c, which no caller may use
  // afterwards. The handler runs last, when both maps no longer know the client, and hears only of
  // clients that were admitted.
  void remove(Client* c) {
    const ClientId id = c->id;
    const bool admitted = c->admitted;
    for (const auto& k : c->cids) byCid.erase(k);
    clients.erase(id);
    if (admitted && options.handlers.onGone) options.handlers.onGone(id);
  }

  void sendTo(const Client& c, const std::uint8_t* data, std::size_t len, const ngtcp2_path& path) {
    // The result is ignored: to QUIC a failed send is a lost packet, and its loss recovery deals
    // with that.
    sendto(sockets[c.socket].fd, data, len, 0, path.remote.addr, path.remote.addrlen);
  }

  // Sends a close packet if one can be made, and removes the client in either case, so c is
  // invalid on return.
  void closeWith(Client* c, const ngtcp2_connection_close_error& err) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    auto pkt = quic::closePacket(c->conn, err, &ps.path);
    if (!pkt.empty()) sendTo(*c, pkt.data(), pkt.size(), ps.path);
    remove(c);
  }

  // May destroy c when writing fails, so callers must look the client up again before further use.
  void writeClient(Client* c) {
    if (c->dropped) return;
    const int rv = quic::writePackets(
        c->conn, c->out, [this, c](const std::uint8_t* d, std::size_t n, const ngtcp2_path& path) {
          sendTo(*c, d, n, path);
        });
    if (rv != 0) {
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
      closeWith(c, cc);
    }
  }

  // Runs inside ngtcp2_conn_read_pkt, by way of the stream callback, so it must not delete the
  // client. A refusal therefore only sets a flag and queues the answer.
  void handleFrame(Client* c, const wire::Frame& f) {
    if (c->refused) return;
    if (!c->admitted) {
      // The first frame must be a valid join; any other frame leaves join empty and ends in a
      // refusal.
      std::optional<wire::Join> join;
      if (f.type == wire::FrameType::Join) join = wire::decodeJoin(f.body);
      if (!join) {
        c->refused = true;
        c->out.stream.push(wire::encodeAnswer("ERR:BAD_JOIN"));
        return;
      }
      ClientJoin cj{join->channelId, join->userId, join->voiceToken, join->kind,
                    quic::addressText(ngtcp2_conn_get_path(c->conn)->remote.addr)};
      // Without an onJoin handler every valid join is admitted. Otherwise only the exact text "OK"
      // admits, and any other answer is sent back as the refusal.
      const std::string answer =
          options.handlers.onJoin ? options.handlers.onJoin(c->id, cj) : std::string("OK");
      c->out.stream.push(wire::encodeAnswer(answer));
      if (answer == "OK") {
        c->admitted = true;
      } else {
        c->refused = true;
      }
      return;
    }
    if (f.type == wire::FrameType::Subscribe) {
      // A subscription that does not decode is ignored and does not end the connection.
      if (auto ids = wire::decodeSubscribe(f.body); ids && options.handlers.onSubscriptions) {
        options.handlers.onSubscriptions(c->id, *ids);
      }
    } else if (auto msg = wire::decodeControl(f)) {
      if (options.handlers.onControl) options.handlers.onControl(c->id, *msg);
    }
  }

  // Sets up a client from its first packet, or returns null if the packet cannot open a connection
  // or a setup step fails. The caller still has to feed that same packet to the connection. Until
  // the end the unique_ptr owns the client, so each early return cleans up.
  Client* accept(std::size_t socket, const quic::Address& remote, const std::uint8_t* data,
                 std::size_t len) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return nullptr;
    auto c = std::make_unique<Client>();
    c->owner = this;
    // A number is used up even when setup fails, so IDs may have gaps but do not repeat.
    c->id = nextId++;
    c->socket = socket;

    ngtcp2_callbacks cb{};
    quic::fillCommonCallbacks(cb);
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    cb.recv_stream_data = [](ngtcp2_conn* conn, std::uint32_t, std::int64_t sid, std::uint64_t,
                             const std::uint8_t* d, std::size_t n, void* user, void*) {
      auto* cl = static_cast<Client*>(user);
      // The bytes are consumed right here, so both windows are reopened at once. Without this the
      // peer would stall after 256 KiB on the stream.
      ngtcp2_conn_extend_max_stream_offset(conn, sid, n);
      ngtcp2_conn_extend_max_offset(conn, n);
      // The first stream to carry data becomes the control stream, and answers go back on it.
      if (cl->out.streamId < 0) cl->out.streamId = sid;
      if (sid != cl->out.streamId) return 0;
      cl->reader.append(d, n);
      while (auto f = cl->reader.next()) cl->owner->handleFrame(cl, *f);
      // The failure makes ngtcp2_conn_read_pkt return an error, on which readSocket closes the
      // connection.
      return cl->reader.failed() ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
    };
    cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t sid, std::uint64_t off,
                                     std::uint64_t n, void* user, void*) {
      auto* cl = static_cast<Client*>(user);
      if (sid == cl->out.streamId) cl->out.stream.acknowledge(off, n);
      return 0;
    };
    cb.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* d, std::size_t n,
                          void* user) {
      auto* cl = static_cast<Client*>(user);
      // Datagrams that arrive before admission are discarded. The span is valid only during the
      // handler call.
      if (cl->admitted && cl->owner->options.handlers.onDatagram) {
        cl->owner->options.handlers.onDatagram(cl->id, std::span<const std::uint8_t>(d, n));
      }
      return 0;
    };
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                  std::size_t cidlen, void* user) {
      auto* cl = static_cast<Client*>(user);
      *cid = quic::randomCid(cidlen);
      quic::randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
      const std::string k = cidKey(cid->data, cid->datalen);
      // Packets may use the new ID as soon as the peer learns it, so it is entered for routing
      // before the callback returns.
      cl->cids.push_back(k);
      cl->owner->byCid[k] = cl;
      return 0;
    };
    cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
      auto* cl = static_cast<Client*>(user);
      const std::string k = cidKey(cid->data, cid->datalen);
      // A retired ID leaves both the map and the client's own list.
      cl->owner->byCid.erase(k);
      std::erase(cl->cids, k);
      return 0;
    };

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // Must come from the same clock as the later read, write and expiry calls.
    settings.initial_ts = quic::now();
    settings.no_pmtud = 1;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // The client compares this with the destination ID of its first packet and fails the handshake
    // if they differ.
    params.original_dcid = hd.dcid;
    // One bidirectional stream is enough, as only the control stream is served.
    params.initial_max_streams_bidi = 1;
    params.initial_max_stream_data_bidi_local = 256 * 1024;
    params.initial_max_stream_data_bidi_remote = 256 * 1024;
    params.initial_max_data = 1024 * 1024;
    // Milliseconds become nanoseconds: 30,000 ms gives 30,000,000,000.
    params.max_idle_timeout =
        static_cast<ngtcp2_duration>(options.idleTimeout.count()) * NGTCP2_MILLISECONDS;
    params.max_datagram_frame_size = 65535;
    params.active_connection_id_limit = 4;
    params.stateless_reset_token_present = 1;
    quic::randomBytes(params.stateless_reset_token, sizeof(params.stateless_reset_token));

    const ngtcp2_cid scid = quic::randomCid(kServerCidBytes);
    ngtcp2_path path{
        {const_cast<sockaddr*>(sockets[socket].local.get()), sockets[socket].local.len},
        {const_cast<sockaddr*>(remote.get()), remote.len},
        nullptr};
    // The client's source ID becomes the destination of our packets, and scid is the one it will
    // address us by.
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &cb, &settings,
                               &params, nullptr, c.get()) != 0) {
      // Keeps the destructor from deleting a connection that was not created.
      c->conn = nullptr;
      return nullptr;
    }
    if (gnutls_init(&c->tls,
                    GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
        gnutls_priority_set_direct(c->tls, quic::kTlsPriority, nullptr) != 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(c->tls) != 0 ||
        gnutls_credentials_set(c->tls, GNUTLS_CRD_CERTIFICATE, cred) != 0 ||
        quic::setAlpn(c->tls) != 0) {
      return nullptr;
    }
    // No client certificate is requested; a client identifies itself in its join frame.
    gnutls_certificate_server_set_request(c->tls, GNUTLS_CERT_IGNORE);
    // The TLS glue gets from a session to its connection through this reference, so it must be set
    // before the first packet is read.
    c->ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
      return static_cast<Client*>(ref->user_data)->conn;
    };
    c->ref.user_data = c.get();
    gnutls_session_set_ptr(c->tls, &c->ref);
    ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);

    Client* raw = c.get();
    // The client uses its own first choice of ID until it learns scid. With only scid entered, a
    // repeated first packet would create a second client.
    const ngtcp2_cid* initialCids[] = {&hd.dcid, &scid};
    for (const ngtcp2_cid* cid : initialCids) {
      const std::string k = cidKey(cid->data, cid->datalen);
      raw->cids.push_back(k);
      byCid[k] = raw;
    }
    clients.emplace(raw->id, std::move(c));
    return raw;
  }

  void readSocket(std::size_t index) {
    std::uint8_t buf[65536];
    // The limit lets other sockets and the timers have their turn; poll reports the socket again
    // if packets remain.
    for (int i = 0; i < 1024; ++i) {
      quic::Address remote;
      // recvfrom overwrites the length, so it is set to the full size for each packet.
      remote.len = sizeof(remote.storage);
      const ssize_t n = recvfrom(sockets[index].fd, buf, sizeof(buf), 0, remote.get(), &remote.len);
      if (n <= 0) return;
      ngtcp2_version_cid vc;
      if (ngtcp2_pkt_decode_version_cid(&vc, buf, static_cast<std::size_t>(n), kServerCidBytes) !=
          0) {
        continue;
      }
      // Lookup is by connection ID, not by address, so a client keeps its connection when its
      // address or port changes.
      auto it = byCid.find(cidKey(vc.dcid, vc.dcidlen));
      Client* c = it != byCid.end() ? it->second : accept(index, remote, buf, n);
      if (!c || c->dropped) continue;
      ++c->packetsReceived;
      ngtcp2_path path{
          {const_cast<sockaddr*>(sockets[index].local.get()), sockets[index].local.len},
          {remote.get(), remote.len},
          nullptr};
      ngtcp2_pkt_info pi{};
      const int rv =
          ngtcp2_conn_read_pkt(c->conn, &path, &pi, buf, static_cast<std::size_t>(n), quic::now());
      if (rv == 0 || rv == NGTCP2_ERR_DISCARD_PKT) continue;
      // The peer has closed, or ngtcp2 asks for a silent end; either way no close packet is sent.
      if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_DROP_CONN) {
        remove(c);
        continue;
      }
      ngtcp2_connection_close_error cc;
      // A failed handshake is reported with the TLS alert that caused it rather than a general
      // library error.
      if (rv == NGTCP2_ERR_CRYPTO) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &cc, ngtcp2_conn_get_tls_alert(c->conn), nullptr, 0);
      } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
      }
      closeWith(c, cc);
    }
  }

  void runCommands() {
    std::deque<Command> batch;
    {
      std::lock_guard lock(m);
      // Swapping keeps the lock short, and commands posted by handlers during the batch wait for
      // the next round.
      batch.swap(commands);
    }
    for (auto& cmd : batch) {
      Client* c = find(cmd.client);
      // The client may have gone since the command was posted; the command is then discarded.
      if (!c) continue;
      switch (cmd.kind) {
        case Command::Kind::Datagram:
          if (cmd.delay.count() > 0) {
            const ngtcp2_tstamp due =
                quic::now() + static_cast<ngtcp2_tstamp>(cmd.delay.count()) * NGTCP2_MILLISECONDS;
            delayed.emplace(due, std::make_pair(cmd.client, std::move(cmd.bytes)));
          } else if (c->out.datagrams.size() < 1024) {
            c->out.datagrams.push_back(std::move(cmd.bytes));
          }
          break;
        case Command::Kind::Control:
          c->out.stream.push(std::move(cmd.text));
          break;
        case Command::Kind::Close: {
          ngtcp2_connection_close_error cc;
          // The error only points at the reason text, which stays alive in the batch until
          // closeWith is done.
          ngtcp2_connection_close_error_set_application_error(
              &cc, 1, reinterpret_cast<const std::uint8_t*>(cmd.text.data()), cmd.text.size());
          closeWith(c, cc);
          break;
        }
        case Command::Kind::Drop:
          // The peer is told nothing and has to notice the silence itself.
          c->dropped = true;
          c->dropExpiry = quic::now() + static_cast<ngtcp2_tstamp>(options.idleTimeout.count()) *
                                            NGTCP2_MILLISECONDS;
          break;
      }
    }
    const ngtcp2_tstamp t = quic::now();
    // The map is sorted by due time, so the first entry still in the future ends the loop.
    // Datagrams for clients that have gone vanish with their node.
    while (!delayed.empty() && delayed.begin()->first <= t) {
      auto node = delayed.extract(delayed.begin());
      if (Client* c = find(node.mapped().first)) {
        c->out.datagrams.push_back(std::move(node.mapped().second));
      }
    }
  }

  void handleTimers() {
    const ngtcp2_tstamp t = quic::now();
    // Due clients are collected first because removing one while walking the map would invalidate
    // the iterator.
    std::vector<Client*> due;
    for (auto& [id, c] : clients) {
      if (c->dropped ? c->dropExpiry <= t : ngtcp2_conn_get_expiry(c->conn) <= t) {
        due.push_back(c.get());
      }
    }
    for (Client* c : due) {
      if (c->dropped) {
        remove(c);
        continue;
      }
      const int rv = ngtcp2_conn_handle_expiry(c->conn, t);
      // Both timeouts end the connection without a close packet.
      if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        remove(c);
      } else if (rv != 0) {
        ngtcp2_connection_close_error cc;
        ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
        closeWith(c, cc);
      }
    }
  }

  // Waits until the nearest expiry or delayed datagram, but at most one second. Rounding up avoids
  // waking early and spinning: 1.2 ms left gives 2, where rounding down would give 1.
  int pollTimeout() const {
    const ngtcp2_tstamp t = quic::now();
    ngtcp2_tstamp next = t + NGTCP2_SECONDS;
    for (const auto& [id, c] : clients) {
      next = std::min(next, c->dropped ? c->dropExpiry : ngtcp2_conn_get_expiry(c->conn));
    }
    if (!delayed.empty()) next = std::min(next, delayed.begin()->first);
    // The times are unsigned, so a past expiry must be caught before the subtraction.
    if (next <= t) return 0;
    return static_cast<int>((next - t + NGTCP2_MILLISECONDS - 1) / NGTCP2_MILLISECONDS);
  }

  void run() {
    std::vector<pollfd> fds;
    // Sockets come first in the same order as in the vector, so index i fits both; the wake
    // descriptor is last.
    for (const auto& s : sockets) fds.push_back({s.fd, POLLIN, 0});
    fds.push_back({wakeFd, POLLIN, 0});
    for (;;) {
      {
        std::lock_guard lock(m);
        if (stopRequested) break;
      }
      runCommands();
      std::vector<ClientId> ids;
      // Writing can remove clients, so the loop walks a copy of the IDs and looks each one up
      // again.
      for (auto& [id, c] : clients) ids.push_back(id);
      for (ClientId id : ids) {
        if (Client* c = find(id)) writeClient(c);
      }
      {
        std::lock_guard lock(m);
        snapshot.clear();
        for (const auto& [id, c] : clients) {
          if (!c->admitted) continue;
          ngtcp2_conn_stat cs;
          ngtcp2_conn_get_conn_stat(c->conn, &cs);
          snapshot.push_back({id, quic::addressText(ngtcp2_conn_get_path(c->conn)->remote.addr),
                              c->packetsReceived,
                              std::chrono::microseconds(cs.smoothed_rtt / NGTCP2_MICROSECONDS)});
        }
      }
      // If poll fails, for instance on a signal, no old events are taken for new ones.
      for (auto& f : fds) f.revents = 0;
      poll(fds.data(), fds.size(), pollTimeout());
      if (fds.back().revents & POLLIN) {
        std::uint64_t v;
        // Reading resets the counter; otherwise poll would return at once each time. A command
        // posted just before poll leaves the counter set, so its wake is not lost.
        [[maybe_unused]] auto n = read(wakeFd, &v, sizeof(v));
      }
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (fds[i].revents & POLLIN) readSocket(i);
      }
      // Runs after reading, so a packet that has just arrived can extend an idle timeout before it
      // is checked.
      handleTimers();
    }
    // Closing down: every client is told.
    while (!clients.empty()) {
      ngtcp2_connection_close_error cc;
      static const char kBye[] = "voice server stopped";
      ngtcp2_connection_close_error_set_application_error(
          &cc, 1, reinterpret_cast<const std::uint8_t*>(kBye), sizeof(kBye) - 1);
      // closeWith removes the client whether or not a packet goes out, so the loop ends.
      closeWith(clients.begin()->second.get(), cc);
    }
    byCid.clear();
    delayed.clear();
  }
};

}  // namespace

struct Server::Impl : Core {};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // Created here rather than in start(), so that commands can be posted before the thread runs.
  impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Server::~Server() {
  // The thread must have ended before the descriptors and credentials it uses are released.
  stop();
  for (auto& s : impl_->sockets) close(s.fd);
  if (impl_->cred) gnutls_certificate_free_credentials(impl_->cred);
  if (impl_->wakeFd >= 0) close(impl_->wakeFd);
}

// Succeeds if at least one address can be bound; a failed address is skipped, and the last reason
// is reported only when none works. Returns true at once if already running.
bool Server::start(std::string* error) {
  std::string why;
  if (impl_->io.joinable()) return true;
  if (!impl_->cred && !makeCertificate(&impl_->cred, impl_->fp, why)) {
    if (error) *error = why;
    return false;
  }
  std::uint16_t sharedPort = 0;
  for (const auto& text : impl_->options.listen) {
    // For port 0 the text is parsed with port 1 in its place, as "[::1]:0" becomes "[::1]:1", and
    // only the host is used from it.
    auto hp = text.ends_with(":0") ? parseHostPort(text.substr(0, text.size() - 1) + "1")
                                   : parseHostPort(text);
    if (!hp) {
      why = "invalid listen address: " + text;
      continue;
    }
    const bool anyPort = text.ends_with(":0");
    quic::Address addr;
    if (auto e = quic::resolve(hp->host, anyPort ? (sharedPort ? sharedPort : 1) : hp->port, addr);
        !e.empty()) {
      why = e;
      continue;
    }
    auto setPort = [&addr](std::uint16_t port) {
      if (addr.get()->sa_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(addr.get())->sin_port = htons(port);
      } else {
        reinterpret_cast<sockaddr_in6*>(addr.get())->sin6_port = htons(port);
      }
    };
    // The first such address passes 0 and lets the system choose; later ones try for the same
    // port.
    if (anyPort) setPort(sharedPort);
    int fd = quic::bindUdp(addr, why);
    // That port may be taken on this address, in which case any free port will do.
    if (fd < 0 && anyPort && sharedPort) {
      setPort(0);
      fd = quic::bindUdp(addr, why);
    }
    if (fd < 0) continue;
    ServerSocket s;
    s.fd = fd;
    s.local.len = sizeof(s.local.storage);
    getsockname(fd, s.local.get(), &s.local.len);
    if (anyPort && !sharedPort) {
      sharedPort = ntohs(s.local.get()->sa_family == AF_INET
                             ? reinterpret_cast<sockaddr_in*>(s.local.get())->sin_port
                             : reinterpret_cast<sockaddr_in6*>(s.local.get())->sin6_port);
    }
    impl_->sockets.push_back(s);
  }
  if (impl_->sockets.empty()) {
    if (error) *error = why.empty() ? "no address to listen on" : why;
    return false;
  }
  // Started last, since the thread reads the sockets and credentials without a lock.
  impl_->io = std::thread([this] { impl_->run(); });
  return true;
}

// Must not be called from a handler, because it joins the thread the handlers run on. The flag is
// reset after the join so that start() can be used again.
void Server::stop() {
  if (!impl_->io.joinable()) return;
  {
    std::lock_guard lock(impl_->m);
    impl_->stopRequested = true;
  }
  impl_->wake();
  impl_->io.join();
  std::lock_guard lock(impl_->m);
  impl_->stopRequested = false;
  impl_->snapshot.clear();
}

std::vector<std::string> Server::listenAddresses() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->sockets) out.push_back(quic::addressText(s.local.get()));
  return out;
}

Fingerprint Server::fingerprint() const {
  return impl_->fp;
}

// Returns before anything is sent, and an unknown client is not reported.
void Server::sendDatagram(ClientId client, std::vector<std::uint8_t> frame,
                          std::chrono::milliseconds delay) {
  impl_->post({Command::Kind::Datagram, client, std::move(frame), {}, delay});
}

// The message is encoded on the calling thread, so the network thread only queues the bytes.
void Server::sendControl(ClientId client, const ControlMessage& message) {
  impl_->post({Command::Kind::Control, client, {}, wire::encodeControl(message), {}});
}

void Server::closeClient(ClientId client, const std::string& reason) {
  impl_->post({Command::Kind::Close, client, {}, reason, {}});
}

void Server::dropClient(ClientId client) {
  impl_->post({Command::Kind::Drop, client, {}, {}, {}});
}

std::vector<ServerClientInfo> Server::clients() const {
  std::lock_guard lock(impl_->m);
  return impl_->snapshot;
}

}  // namespace marlune::transport
