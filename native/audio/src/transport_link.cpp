/*
 * Carries audio packets and retransmission requests over a transport connection, sealing each
 * packet on the way out and opening it on the way in. Incoming frames are opened, decoded and
 * matched against their sealed sender before the handler sees them; failures are only counted. One
 * mutex guards the handlers, counters and name tables, and is released before a handler runs.
 */
#include "transport_link.hpp"

#include <map>
#include <mutex>
#include <set>

#include "marlune/transport/connection.h"
#include "marlune/transport/frame_protector.h"

namespace marlune::audio {
namespace {

namespace mt = marlune::transport;

// A UUID's text for a sender id, the way a UUID user id maps to its bytes.
std::string sender_text(const mt::SenderId& id) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < id.size(); ++i) {
    // Dashes after bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 digit groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

class TransportLink : public SessionLink {
 public:
  TransportLink(const ConnectParams& params)
      : self_(params.user_id),
        host_(params.endpoint),
        protector_(mt::MediaKind::Audio, mt::senderIdForUser(params.user_id)) {
    // If the endpoint cannot be split, host_ keeps the whole endpoint text.
    if (auto hp = mt::parseHostPort(params.endpoint)) host_ = hp->host;
    mt::ConnectionOptions options;
    // The callbacks capture this, so the object must stay at one address and disconnect before its
    // members go.
    options.handlers.onDatagram = [this](std::span<const uint8_t> frame) { on_datagram(frame); };
    options.handlers.onControl = [this](const mt::ControlMessage& m) { on_control(m); };
    // Loss is not pushed to anyone; callers poll connection_lost().
    options.handlers.onLost = [](const std::string&) {};
    conn_ = std::make_unique<mt::Connection>(std::move(options));
  }

  ~TransportLink() override { close(); }

  bool join(const ConnectParams& params, std::string& error) {
    mt::JoinRequest request;
    request.endpoint = params.endpoint;
    request.channelId = params.channel_id;
    request.userId = params.user_id;
    request.voiceToken = params.voice_token;
    // The copy checks no bounds, so certFingerprint must hold at least as many bytes as
    // fingerprint.
    std::copy(params.fingerprint.begin(), params.fingerprint.end(),
              request.certFingerprint.begin());
    request.kind = mt::MediaKind::Audio;
    if (conn_->connect(request)) return true;
    error = conn_->lastError();
    return false;
  }

  void set_handlers(Handlers handlers) override {
    std::lock_guard lock(mu_);
    handlers_ = std::move(handlers);
  }

  void send_packet(const AudioPacket& packet) override {
    const std::vector<uint8_t> bytes = encode_packet(packet);
    std::vector<uint8_t> frame;
    // A packet that cannot be sealed is counted and dropped, never sent in the clear. Level and
    // voice flag are handed over beside the payload.
    if (!protector_.seal(bytes, packet.level_dbov, packet.voice, frame)) {
      std::lock_guard lock(mu_);
      ++send_dropped_no_key_;
      return;
    }
    conn_->sendDatagram(frame);
  }

  void send_nack(const NackRequest& nack) override {
    mt::ControlMessage m;
    m.kind = mt::ControlMessage::Kind::Nack;
    // Names the sender whose packets are wanted, not the one asking.
    m.userId = nack.sender;
    m.sequences.assign(nack.seqs.begin(), nack.seqs.end());
    conn_->sendControl(m);
  }

  LinkFigures figures() const override {
    const mt::ConnectionStats cs = conn_->stats();
    const mt::FrameProtectorStats ps = protector_.stats();
    LinkFigures f;
    // Scales the count down by a thousand: 25000 is reported as 25.0 ms.
    f.rtt_ms = static_cast<double>(cs.smoothedRtt.count()) / 1000.0;
    f.congestion_window = static_cast<int64_t>(cs.congestionWindow);
    f.lost_packets = static_cast<int64_t>(cs.datagramsLost);
    f.server_hostname = host_;
    f.local_address = cs.localAddress;
    f.encrypt_successes = static_cast<int64_t>(ps.sealed);
    std::lock_guard lock(mu_);
    f.send_dropped_no_key = send_dropped_no_key_;
    f.recv_dropped_no_key = recv_dropped_no_key_;
    for (const auto& [id, counts] : senders_) {
      // Ids that never delivered a valid packet have no learned name and appear as UUID text.
      auto known = names_.find(id);
      f.senders.push_back(
          {known != names_.end() ? known->second : sender_text(id), counts.first, counts.second});
    }
    return f;
  }

  bool connection_lost() const override { return conn_->isConnectionLost(); }

  bool rebind(std::string& error) override {
    if (conn_->rebind()) return true;
    error = conn_->lastError();
    if (error.empty()) error = "Transport rebind failed";
    return false;
  }

  void set_media_key(const std::optional<MediaKey>& key) override {
    std::lock_guard lock(mu_);
    // Changed together with the protector's key under the lock, because on_datagram uses it to
    // tell a missing key from a failed decryption.
    has_key_ = key.has_value();
    if (key) {
      protector_.setKey(std::span<const uint8_t>(key->data(), key->size()));
    } else {
      protector_.setKey(std::nullopt);
    }
  }

  void set_stage_mode(bool on) override { protector_.setStageMode(on); }
  void set_per_sender(bool on) override { protector_.setPerSender(on); }

  bool seed_sender(const std::array<uint8_t, 16>& sender_id,
                   const std::array<uint8_t, 32>& base_secret) override {
    if (!protector_.seedSenderRatchet(sender_id, base_secret)) return false;
    std::lock_guard lock(mu_);
    // Recorded only once seeding succeeds; from then on, a sealed frame from this sender that
    // fails to open counts as a decryption failure even without a media key.
    seeded_.insert(sender_id);
    return true;
  }

  void close() override {
    // Runs before the lock is taken: the connection's callbacks lock mu_ too, so a disconnect that
    // waited for them would deadlock.
    if (conn_) conn_->disconnect();
    std::lock_guard lock(mu_);
    handlers_ = {};
  }

 private:
  void on_datagram(std::span<const uint8_t> frame) {
    std::vector<uint8_t> payload;
    mt::FrameHeader header;
    if (!protector_.open(frame, payload, &header)) {
      const auto parsed = mt::parseFrameHeader(frame);
      if (!parsed) return;
      std::lock_guard lock(mu_);
      // Three outcomes for a frame that will not open: sealed with neither media key nor seed
      // counts as a missing key, sealed otherwise counts as that sender's failure, and unsealed is
      // not counted.
      if (parsed->sealed && !has_key_ && !seeded_.count(parsed->sender)) {
        ++recv_dropped_no_key_;
      } else if (parsed->sealed) {
        ++senders_[parsed->sender].second;
      }
      return;
    }
    auto packet = decode_packet(payload.data(), payload.size());
    // The packet's sender must be the one the frame was sealed for.
    if (!packet || mt::senderIdForUser(packet->sender) != header.sender ||
        packet->sender == self_) {
      std::lock_guard lock(mu_);
      // A frame that opened but is undecodable, names another sender or claims to be from us
      // counts as a failure of the sealed sender.
      ++senders_[header.sender].second;
      return;
    }
    Handlers h;
    {
      std::lock_guard lock(mu_);
      ++senders_[header.sender].first;
      names_[header.sender] = packet->sender;
      // The handler is copied and called after unlocking, because it may call back into this link,
      // and mu_ cannot be locked twice by one thread.
      h = handlers_;
    }
    if (h.on_packet) h.on_packet(std::move(*packet));
  }

  void on_control(const mt::ControlMessage& m) {
    if (m.kind != mt::ControlMessage::Kind::Nack) return;
    // An incoming request is taken as meant for us, so it carries our id and passes the check in
    // Sender::answer_nack.
    NackRequest nack{self_, {}};
    // Control messages carry 32-bit numbers, packets 16-bit ones; only the low 16 bits are kept,
    // so 65537 becomes 1.
    for (uint32_t s : m.sequences) nack.seqs.push_back(static_cast<uint16_t>(s));
    Handlers h;
    {
      std::lock_guard lock(mu_);
      h = handlers_;
    }
    if (h.on_nack) h.on_nack(nack);
  }

  std::string self_;
  std::string host_;
  mutable std::mutex mu_;
  Handlers handlers_;
  mt::FrameProtector protector_;
  std::unique_ptr<mt::Connection> conn_;
  bool has_key_ = false;
  int64_t send_dropped_no_key_ = 0;
  int64_t recv_dropped_no_key_ = 0;
  std::map<mt::SenderId, std::pair<int64_t, int64_t>> senders_;  // decrypted, failed
  // Filled only from packets whose named sender matched the sealed one.
  std::map<mt::SenderId, std::string> names_;
  std::set<mt::SenderId> seeded_;
};

}  // namespace

std::unique_ptr<SessionLink> open_transport_link(const ConnectParams& params, std::string& error) {
  auto link = std::make_unique<TransportLink>(params);
  // On failure the link is destroyed here, which closes it, and error holds the connection's last
  // message.
  if (!link->join(params, error)) return nullptr;
  return link;
}

}  // namespace marlune::audio
