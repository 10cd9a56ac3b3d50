/*
 * Runs a voice server for tests on top of transport::Server, whose callbacks start() routes to
 * Impl. A join is answered by a set refusal or by checkToken(), and an accepted one becomes an
 * entry in members, which the later datagram, control, subscription and departure callbacks look
 * up by client id. Callbacks and public calls share that state under one mutex, and the callbacks
 * notify changes so that waitUntil() looks again. start() must have succeeded before the
 * endpoints, the fingerprint or the calls that reach connections are used, because they go through
 * the server it creates. The health echo runs beside this on its own socket and thread.
 */
#include "sfu_double.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "marlune/transport/frame_protector.h"
#include "marlune/transport/server.h"
#include "wait_until.h"

namespace marlune::sfu_double {
namespace {

using transport::ClientId;
using transport::MediaKind;

// Writes lower case only. checkToken() compares MACs in this form, so a token whose MAC is in
// upper case does not match.
std::string toHex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Takes lower-case digits only, as toHex() writes them: "4a" gives 4 * 16 + 10 = 74, the letter J.
// An odd length or another character gives nullopt, while empty text gives an empty string.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  auto val = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The init, update and final calls are used because they take a key of any length, where
// libsodium's one-call form expects a fixed size. The result is 64 hex digits.
std::string mac(std::span<const std::uint8_t> key, std::string_view text) {
  crypto_auth_hmacsha256_state st;
  std::uint8_t out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const std::uint8_t*>(text.data()),
                                text.size());
  crypto_auth_hmacsha256_final(&st, out);
  return toHex(out);
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and empty text gives one empty part.
// checkToken() relies on this when it counts parts, since a surplus separator changes the count.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    // For the last part at is npos, and substr cuts the oversized length down to what is left.
    parts.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// One accepted connection, not one person: a user with audio and video has two entries, told apart
// by kind.
struct Member {
  std::string channelId;
  std::string userId;
  MediaKind kind = MediaKind::Audio;
  std::set<std::string> subscriptions;  // video: senders this receiver wants
};

// Totals of one user in one channel, with audio and video added together. They outlive the
// connection: onGone() leaves them in place, and a user who joins again goes on counting from
// them.
struct Counters {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t gaps = 0;
  // Levels count downwards from overload, so a smaller number is louder. The peak therefore starts
  // at silence and is lowered with min.
  std::uint32_t peak = transport::kLevelSilence;
  std::uint8_t lastLevel = transport::kLevelSilence;
  bool speaking = false;
  // Keeps participants who have sent no audio frame out of the speaker lists.
  bool heardAudio = false;
  // Each kind and stream id has its own sequence, so streams that arrive interleaved do not show
  // up as gaps in one another.
  std::map<std::pair<MediaKind, std::uint32_t>, std::uint32_t> lastSequence;  // per stream
};

// Echoes every datagram on the health port back to its sender.
class HealthEcho {
 public:
  // Binds the socket, reads back its address and starts the echo thread. On failure error is
  // filled in, and a socket already opened is left for stop() or the destructor to close.
  bool start(const std::string& listen, std::string& error) {
    auto hp = listen.ends_with(":0")
                  ? transport::parseHostPort(listen.substr(0, listen.size() - 1) + "1")
                  : transport::parseHostPort(listen);
    if (!hp) {
      error = "invalid health address: " + listen;
      return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // Only numeric addresses are taken, so no name look-up can delay or change the result.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    const std::string port = listen.ends_with(":0") ? "0" : std::to_string(hp->port);
    if (getaddrinfo(hp->host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
      error = "cannot resolve health address " + listen;
      return false;
    }
    // Non-blocking, so that a read with nothing to deliver returns and the thread gets back to
    // watching stopFd_.
    fd_ = socket(res->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool bound = fd_ >= 0 && bind(fd_, res->ai_addr, res->ai_addrlen) == 0;
    freeaddrinfo(res);
    if (!bound) {
      error = "cannot bind the health port " + listen;
      return false;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    // With port 0 the kernel picks the port, so the address to publish has to be read from the
    // bound socket.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    char host[INET6_ADDRSTRLEN] = {0};
    if (local.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&local);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
      address_ = std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
      inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
      address_ = "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    // Must exist before the thread starts, because run() copies both descriptors once at its
    // beginning.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  // The thread is woken and joined before the descriptors are closed, so run() never polls a
  // closed one. A second call finds no thread and both descriptors at -1, and does nothing.
  void stop() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(stopFd_, &one, sizeof(one));
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    if (stopFd_ >= 0) close(stopFd_);
    fd_ = stopFd_ = -1;
  }

  ~HealthEcho() { stop(); }
  const std::string& address() const { return address_; }

 private:
  void run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    std::uint8_t buf[2048];
    for (;;) {
      // Waits without a time limit; the write to stopFd_ in stop() is what ends an idle wait.
      poll(fds, 2, -1);
      // Checked before the socket, so steady probe traffic cannot hold up stop().
      if (fds[1].revents & POLLIN) return;
      sockaddr_storage from{};
      socklen_t len = sizeof(from);
      const ssize_t n =
          recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Failed reads and empty datagrams get no reply. A datagram longer than the buffer comes
      // back cut to 2048 bytes.
      if (n > 0)
        sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  int stopFd_ = -1;
  std::string address_;
  std::thread thread_;
};

}  // namespace

// The MAC covers the plain text, not its hex form. For the ids "s", "c" and "u" the text is five
// bytes and its hex is 730a630a75. An id that contains a newline yields more than three fields,
// which checkToken() refuses.
std::string mintVoiceToken(std::span<const std::uint8_t> key, std::string_view serverId,
                           std::string_view channelId, std::string_view userId) {
  std::string payload;
  payload.append(serverId).append("\n").append(channelId).append("\n").append(userId);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  return "v1." + toHex({bytes, payload.size()}) + "." + mac(key, payload);
}

// The transport's callbacks and the public calls meet here. The options are filled in before the
// server starts and are then read without the lock.
struct SfuDouble::Impl {
  Options options;
  std::unique_ptr<transport::Server> server;
  HealthEcho health;

  // Guards the members, counters, joins and settings below; mutable so that the const observations
  // can lock it.
  mutable std::mutex m;
  // Told of every change the observations below read.
  mutable testing_support::Changes changes;
  std::map<ClientId, Member> members;
  std::map<std::pair<std::string, std::string>, Counters> counters;  // (channel, user)
  std::vector<JoinRecord> joins;
  std::optional<std::string> refusal;
  // Joins still to refuse: negative means no limit, 0 means none.
  int refusalsLeft = 0;
  double lossPercent = 0;
  // Share of loss carried from one forwarded copy to the next; onDatagram() drops a copy when it
  // reaches 100.
  double lossAccumulator = 0;
  std::chrono::milliseconds delay{0};
  std::uint64_t dropped = 0;
  SfuDouble::SpeakersListener speakersListener;

  // With `m` held: the channel's levels, as activeSpeakers() reads them.
  std::vector<SpeakerLevel> speakersOf(const std::string& channelId) const {
    // Comes out sorted by user id, the order of the map's keys. Participants who have left stay
    // listed with their last level, because their counters remain.
    std::vector<SpeakerLevel> out;
    for (const auto& [key, c] : counters) {
      if (key.first == channelId && c.heardAudio)
        out.push_back({key.second, c.lastLevel, c.speaking});
    }
    return out;
  }

  // The order of the checks decides the answer. The MAC is verified before any field is read, so
  // the server, user and channel errors are given only for tokens made with this key.
  std::string checkToken(const transport::ClientJoin& j) const {
    if (j.voiceToken.empty()) return "ERR:TOKEN_REQUIRED";
    const auto parts = split(j.voiceToken, '.');
    if (parts.size() != 3 || parts[0] != "v1") return "ERR:INVALID_TOKEN";
    const auto payload = fromHex(parts[1]);
    if (!payload) return "ERR:INVALID_TOKEN";
    const std::string expected = mac(options.tokenKey, *payload);
    // sodium_memcmp reads the same number of bytes from both sides, so the lengths have to match
    // first.
    if (parts[2].size() != expected.size() ||
        sodium_memcmp(parts[2].data(), expected.data(), expected.size()) != 0) {
      return "ERR:INVALID_TOKEN";
    }
    const auto fields = split(*payload, '\n');
    if (fields.size() != 3) return "ERR:INVALID_TOKEN";
    // The answer names the server the token was made for: one for "sfu-b" gives
    // "ERR:WRONG_SFU:sfu-b".
    if (fields[0] != options.serverId) return "ERR:WRONG_SFU:" + fields[0];
    if (fields[2] != j.userId) return "ERR:USER_MISMATCH";
    if (fields[1] != j.channelId) return "ERR:NOT_MEMBER";
    return "OK";
  }

  // A set refusal goes before the token, which is then not looked at. Only the answer "OK" creates
  // a member; the returned text is the transport's answer to the client.
  std::string onJoin(ClientId id, const transport::ClientJoin& j) {
    std::lock_guard lock(m);
    std::string answer;
    if (refusal && refusalsLeft != 0) {
      answer = *refusal;
      // With a count of 2, the second refusal brings it to 0 and clears the answer, so the third
      // join is checked normally. A negative count is never lowered.
      if (refusalsLeft > 0 && --refusalsLeft == 0) refusal.reset();
    } else {
      answer = checkToken(j);
    }
    // Refused joins are recorded too, so tests can look at the answer each attempt got.
    joins.push_back({j.channelId, j.userId, j.kind, answer});
    changes.notify();
    if (answer != "OK") return answer;
    // A second connection of the same user and kind replaces the first.
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->second.channelId == j.channelId && it->second.userId == j.userId &&
          it->second.kind == j.kind) {
        server->closeClient(it->first, "replaced by a new connection");
        // Erased here rather than in onGone(), which then finds no entry for the old id and leaves
        // the user's speaking state alone. Leaving the loop is required, as the iterator is no
        // longer valid, and enough, as each join keeps such a connection unique.
        members.erase(it);
        break;
      }
    }
    members[id] = {j.channelId, j.userId, j.kind, {}};
    // Keeps the totals of an earlier connection. For a new participant it adds zeros, so
    // connectionQuality() lists them before their first packet.
    counters.try_emplace({j.channelId, j.userId});
    changes.notify();
    return answer;
  }

  // Works in two steps: with m held it checks and counts the frame and picks the receivers, then
  // it sends and calls the listener with m released. The listener can therefore call back into the
  // double without locking m twice.
  void onDatagram(ClientId id, std::span<const std::uint8_t> frame) {
    std::vector<std::pair<ClientId, std::chrono::milliseconds>> targets;
    std::optional<std::pair<std::string, std::vector<SpeakerLevel>>> speakers;
    SfuDouble::SpeakersListener notify;  // a copy, called once the lock is released
    {
      std::lock_guard lock(m);
      auto it = members.find(id);
      if (it == members.end()) return;
      const Member& from = it->second;
      const auto header = transport::parseFrameHeader(frame);
      // A frame whose header cannot be parsed, or whose sender id is not the one derived from the
      // member's user id, counts only as dropped. It reaches neither the participant's counters
      // nor a receiver.
      if (!header || header->sender != transport::senderIdForUser(from.userId)) {
        ++dropped;
        changes.notify();
        return;
      }
      Counters& c = counters[{from.channelId, from.userId}];
      ++c.packets;
      c.bytes += frame.size();
      const auto stream = std::make_pair(from.kind, header->streamId);
      if (auto last = c.lastSequence.find(stream); last != c.lastSequence.end()) {
        // After 10, a frame numbered 14 adds 14 - 10 - 1 = 3 gaps. A late or repeated frame does
        // not move the last number back, and a gap already counted stays counted.
        if (header->sequence > last->second + 1) c.gaps += header->sequence - last->second - 1;
        if (header->sequence > last->second) last->second = header->sequence;
      } else {
        c.lastSequence[stream] = header->sequence;
      }
      if (from.kind == MediaKind::Audio) {
        c.heardAudio = true;
        c.lastLevel = header->level;
        // Compared before the field is overwritten. It starts as false, so a first frame with
        // voice activity already counts as a change.
        const bool flipped = c.speaking != header->voiceActivity;
        c.speaking = header->voiceActivity;
        c.peak = std::min<std::uint32_t>(c.peak, header->level);
        if (flipped && speakersListener) {
          // Taken after the updates above, so the listener gets the new state.
          speakers.emplace(from.channelId, speakersOf(from.channelId));
          notify = speakersListener;
        }
      }
      // Receivers share the sender's channel and kind. The user's own connections are skipped by
      // user id, not just by client id.
      for (const auto& [otherId, other] : members) {
        if (otherId == id || other.channelId != from.channelId || other.kind != from.kind ||
            other.userId == from.userId) {
          continue;
        }
        if (from.kind == MediaKind::Video && !other.subscriptions.count(from.userId)) continue;
        // Spreads the loss without chance: at 30 percent the sum goes 30, 60, 90, 120, so the
        // fourth copy is dropped and 20 carries over. The sum runs across all receivers and
        // senders together, not per connection.
        lossAccumulator += lossPercent;
        if (lossAccumulator >= 100) {
          lossAccumulator -= 100;
          continue;
        }
        targets.emplace_back(otherId, delay);
      }
    }
    // Wakes waiters once the counters are updated, which is before the copies are handed to the
    // transport.
    changes.notify();
    for (const auto& [target, d] : targets) {
      // Each receiver gets its own copy of the bytes, with the delay that was set when the frame
      // was routed.
      server->sendDatagram(target, std::vector<std::uint8_t>(frame.begin(), frame.end()), d);
    }
    if (speakers) notify(speakers->first, speakers->second);
  }

  // The user id changes meaning on the way: it names the addressee when it comes in and the sender
  // when it goes out. If alice sends a message naming bob, bob's connections of the same kind in
  // that channel get it naming alice.
  void onControl(ClientId id, const transport::ControlMessage& msg) {
    std::lock_guard lock(m);
    auto it = members.find(id);
    if (it == members.end()) return;
    for (const auto& [otherId, other] : members) {
      if (other.channelId == it->second.channelId && other.kind == it->second.kind &&
          other.userId == msg.userId) {
        transport::ControlMessage relayed = msg;
        relayed.userId = it->second.userId;
        server->sendControl(otherId, relayed);
      }
    }
  }

  void onSubscriptions(ClientId id, const std::vector<std::string>& senders) {
    std::lock_guard lock(m);
    if (auto it = members.find(id); it != members.end()) {
      // Replaces the whole set rather than adding to it, so an empty list ends the video this
      // connection receives.
      it->second.subscriptions = {senders.begin(), senders.end()};
    }
    changes.notify();
  }

  // Does nothing for a client without an entry, such as one that was refused or replaced by a
  // newer connection.
  void onGone(ClientId id) {
    std::optional<std::pair<std::string, std::vector<SpeakerLevel>>> speakers;
    SfuDouble::SpeakersListener notify;  // a copy, called once the lock is released
    {
      std::lock_guard lock(m);
      auto it = members.find(id);
      if (it == members.end()) return;
      // A copy, because the entry is erased before its channel and user are used.
      const Member gone = it->second;
      members.erase(it);
      if (gone.kind == MediaKind::Audio) {
        auto c = counters.find({gone.channelId, gone.userId});
        if (c != counters.end() && c->second.speaking) {
          // Cleared before the levels are read, so the listener sees the departed user as no
          // longer speaking. A video connection that ends leaves the flag alone.
          c->second.speaking = false;
          if (speakersListener) {
            speakers.emplace(gone.channelId, speakersOf(gone.channelId));
            notify = speakersListener;
          }
        }
      }
      changes.notify();
    }
    if (speakers) notify(speakers->first, speakers->second);
  }

  // Call with m held. Covers the user's audio and video connections in all channels.
  std::vector<ClientId> clientsOf(const std::string& userId) const {
    std::vector<ClientId> ids;
    for (const auto& [id, member] : members) {
      if (member.userId == userId) ids.push_back(id);
    }
    return ids;
  }
};

SfuDouble::SfuDouble(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

// Also fine after a failed or absent start(): stop() skips a missing server and an idle health
// echo.
SfuDouble::~SfuDouble() {
  stop();
}

bool SfuDouble::start(std::string* error) {
  // sodium_init() returns 1 when the library is already set up, so only a negative value is a
  // failure.
  if (sodium_init() < 0 || impl_->options.tokenKey.empty()) {
    if (error) *error = "a token key is required";
    return false;
  }
  transport::ServerOptions so;
  so.listen = impl_->options.listen;
  so.idleTimeout = impl_->options.idleTimeout;
  // The callbacks keep this plain pointer. It stays valid because Impl owns the server and the
  // destructor stops the server before Impl goes away.
  Impl* d = impl_.get();
  so.handlers.onJoin = [d](ClientId id, const transport::ClientJoin& j) {
    return d->onJoin(id, j);
  };
  so.handlers.onDatagram = [d](ClientId id, std::span<const std::uint8_t> f) {
    d->onDatagram(id, f);
  };
  so.handlers.onControl = [d](ClientId id, const transport::ControlMessage& msg) {
    d->onControl(id, msg);
  };
  so.handlers.onSubscriptions = [d](ClientId id, const std::vector<std::string>& s) {
    d->onSubscriptions(id, s);
  };
  so.handlers.onGone = [d](ClientId id) { d->onGone(id); };
  impl_->server = std::make_unique<transport::Server>(std::move(so));
  std::string why;
  // The health echo starts only once the server runs. If either fails the server is discarded, so
  // a later stop() has just the health echo to clean up.
  if (!impl_->server->start(&why) || !impl_->health.start(impl_->options.healthListen, why)) {
    if (error) *error = why;
    impl_->server.reset();
    return false;
  }
  return true;
}

// Keeps the server object, so endpoint() and fingerprint() still have one to ask afterwards.
void SfuDouble::stop() {
  if (impl_->server) impl_->server->stop();
  impl_->health.stop();
}

const std::string& SfuDouble::serverId() const {
  return impl_->options.serverId;
}

// Takes the first address without a bracket, which is how IPv4 is told from IPv6 here. Empty when
// there is none.
std::string SfuDouble::endpoint() const {
  for (const auto& a : impl_->server->listenAddresses()) {
    if (!a.starts_with("[")) return a;
  }
  return {};
}

std::string SfuDouble::endpointV6() const {
  for (const auto& a : impl_->server->listenAddresses()) {
    if (a.starts_with("[")) return a;
  }
  return {};
}

std::string SfuDouble::healthAddress() const {
  return impl_->health.address();
}

transport::Fingerprint SfuDouble::fingerprint() const {
  return impl_->server->fingerprint();
}

// Clears the carried share so that a new rate starts afresh: after setLoss(50) the second copy is
// the first one lost.
void SfuDouble::setLoss(double percent) {
  std::lock_guard lock(impl_->m);
  impl_->lossPercent = std::clamp(percent, 0.0, 100.0);
  impl_->lossAccumulator = 0;
}

void SfuDouble::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->m);
  // Negative delays become 0. Frames already handed to the transport keep the delay they were
  // given.
  impl_->delay = std::max(delay, std::chrono::milliseconds(0));
}

// Like closeClient(), leaves members untouched; the entries go when the transport reports the
// clients gone through onGone().
bool SfuDouble::dropClient(const std::string& userId) {
  std::lock_guard lock(impl_->m);
  const auto ids = impl_->clientsOf(userId);
  for (ClientId id : ids) impl_->server->dropClient(id);
  return !ids.empty();
}

bool SfuDouble::closeClient(const std::string& userId) {
  std::lock_guard lock(impl_->m);
  const auto ids = impl_->clientsOf(userId);
  for (ClientId id : ids) impl_->server->closeClient(id, "closed by the voice server");
  return !ids.empty();
}

void SfuDouble::refuseJoins(std::string answer, int count) {
  std::lock_guard lock(impl_->m);
  impl_->refusal = std::move(answer);
  // A count of 0 refuses nothing, since onJoin() then passes over the stored answer.
  impl_->refusalsLeft = count < 0 ? -1 : count;
}

void SfuDouble::acceptJoins() {
  std::lock_guard lock(impl_->m);
  impl_->refusal.reset();
  impl_->refusalsLeft = 0;
}

std::vector<JoinRecord> SfuDouble::joins() const {
  std::lock_guard lock(impl_->m);
  return impl_->joins;
}

std::size_t SfuDouble::memberCount(const std::string& channelId) const {
  std::lock_guard lock(impl_->m);
  std::size_t n = 0;
  // Counts connections, so a user with both audio and video in the channel adds 2.
  for (const auto& [id, member] : impl_->members) n += member.channelId == channelId;
  return n;
}

std::vector<ParticipantCounters> SfuDouble::connectionQuality(const std::string& channelId) const {
  std::lock_guard lock(impl_->m);
  std::vector<ParticipantCounters> out;
  for (const auto& [key, c] : impl_->counters) {
    if (key.first != channelId) continue;
    ParticipantCounters p;
    p.userId = key.second;
    p.packetsReceived = c.packets;
    p.bytesReceived = c.bytes;
    p.seqGaps = c.gaps;
    // Frames expected are those received plus those missing: 95 packets and 5 gaps give 5 percent.
    // A participant who has sent nothing gets 0 instead of a division by zero.
    const double expected = static_cast<double>(c.packets + c.gaps);
    p.upstreamLossPercent = expected > 0 ? static_cast<float>(100.0 * c.gaps / expected) : 0.0f;
    p.peakAudioLevelDbov = c.peak;
    out.push_back(p);
  }
  return out;
}

std::vector<SpeakerLevel> SfuDouble::activeSpeakers(const std::string& channelId) const {
  std::lock_guard lock(impl_->m);
  return impl_->speakersOf(channelId);
}

// Reaches only video connections that exist now. Nothing is kept for a user who joins later, so
// the call belongs after the join.
void SfuDouble::setSubscriptions(const std::string& channelId, const std::string& userId,
                                 const std::vector<std::string>& senders) {
  std::lock_guard lock(impl_->m);
  for (auto& [id, member] : impl_->members) {
    if (member.channelId == channelId && member.userId == userId &&
        member.kind == MediaKind::Video) {
      member.subscriptions = {senders.begin(), senders.end()};
    }
  }
  impl_->changes.notify();
}

bool SfuDouble::requestKeyframe(const std::string& channelId, const std::string& fromUserId,
                                const std::string& targetUserId) {
  std::lock_guard lock(impl_->m);
  bool sent = false;
  for (const auto& [id, member] : impl_->members) {
    if (member.channelId == channelId && member.userId == targetUserId &&
        member.kind == MediaKind::Video) {
      transport::ControlMessage request;
      request.kind = transport::ControlMessage::Kind::KeyframeRequest;
      // Names the requester, the same meaning the field has in messages relayed by onControl().
      request.userId = fromUserId;
      impl_->server->sendControl(id, request);
      sent = true;
    }
  }
  return sent;
}

// An empty listener turns the reports off. A report already under way holds its own copy and may
// still reach the previous listener.
void SfuDouble::setSpeakersListener(SpeakersListener listener) {
  std::lock_guard lock(impl_->m);
  impl_->speakersListener = std::move(listener);
}

std::uint64_t SfuDouble::droppedDatagrams() const {
  std::lock_guard lock(impl_->m);
  return impl_->dropped;
}

std::vector<std::string> SfuDouble::subscriptions(const std::string& userId) const {
  std::lock_guard lock(impl_->m);
  // The set merges the user's connections, so a sender wanted by two of them appears once, in
  // sorted order.
  std::set<std::string> all;
  for (const auto& [id, member] : impl_->members) {
    if (member.userId == userId)
      all.insert(member.subscriptions.begin(), member.subscriptions.end());
  }
  return {all.begin(), all.end()};
}

// Does not take m, because done will usually call observations such as joins(), which lock it
// themselves. For the same reason, do not call this with m held.
bool SfuDouble::waitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds bound) const {
  return impl_->changes.waitUntil(done, bound);
}

// The ids are collected under m, but the transport is asked after its release. A connection that
// is no longer in the transport's list is left out.
std::vector<std::string> SfuDouble::remoteAddresses(const std::string& userId) const {
  std::vector<ClientId> ids;
  {
    std::lock_guard lock(impl_->m);
    ids = impl_->clientsOf(userId);
  }
  std::vector<std::string> out;
  for (const auto& info : impl_->server->clients()) {
    if (std::find(ids.begin(), ids.end(), info.id) != ids.end()) out.push_back(info.remoteAddress);
  }
  return out;
}

// Reads blank-separated words and ignores surplus ones. The last reply line is "ok" or an error,
// so a caller knows where the readings end.
std::string SfuDouble::command(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string verb, arg;
  in >> verb;
  if (verb == "loss" || verb == "delay") {
    double value = 0;
    // Both "loss abc" and "loss -1" are refused, while a loss above 100 passes and is limited by
    // setLoss().
    if (!(in >> value) || value < 0) return "error: " + verb + " needs a number\n";
    if (verb == "loss") {
      setLoss(value);
    } else {
      // Fractions are cut off: "delay 12.7" sets 12 ms.
      setDelay(std::chrono::milliseconds(static_cast<long>(value)));
    }
    return "ok\n";
  }
  if (verb == "drop" || verb == "close") {
    if (!(in >> arg)) return "error: " + verb + " needs a user id\n";
    const bool found = verb == "drop" ? dropClient(arg) : closeClient(arg);
    return found ? "ok\n" : "error: no connection of " + arg + "\n";
  }
  if (verb == "refuse") {
    int count = -1;
    if (!(in >> arg) || !arg.starts_with("ERR:")) return "error: refuse needs an ERR: answer\n";
    // A failed read can leave 0 in count, which would refuse nothing, so a missing or unreadable
    // number is set back to no limit.
    if (!(in >> count)) count = -1;
    refuseJoins(arg, count);
    return "ok\n";
  }
  if (verb == "accept") {
    acceptJoins();
    return "ok\n";
  }
  if (verb == "quality" || verb == "speakers") {
    if (!(in >> arg)) return "error: " + verb + " needs a channel id\n";
    std::ostringstream out;
    if (verb == "quality") {
      for (const auto& p : connectionQuality(arg)) {
        out << "quality " << p.userId << " packets=" << p.packetsReceived
            << " bytes=" << p.bytesReceived << " gaps=" << p.seqGaps
            << " loss=" << p.upstreamLossPercent << " peak=" << p.peakAudioLevelDbov << "\n";
      }
    } else {
      for (const auto& s : activeSpeakers(arg)) {
        out << "speaker " << s.userId << " level=" << s.audioLevel
            << " speaking=" << (s.isSpeaking ? "true" : "false") << "\n";
      }
    }
    // A channel without participants gives just "ok", not an error.
    return out.str() + "ok\n";
  }
  return "error: unknown command " + verb + "\n";
}

}  // namespace marlune::sfu_double
