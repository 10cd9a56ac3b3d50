/*
 * Wires one sender and one receiver to a link: link callbacks feed both, and whatever packets or
 * requests they return are sent straight back over the link. The caller drives capture and
 * playback one period at a time.
 */
#include "session.hpp"

namespace marlune::audio {

MediaSession::MediaSession(std::string self_id, PacketLink& link, Clock now_ms)
    : self_(std::move(self_id)), link_(link), now_(std::move(now_ms)), sender_(self_) {
  PacketLink::Handlers h;
  h.on_packet = [this](AudioPacket&& packet) {
    // Our own packets are dropped, so they are never mixed into playback.
    if (packet.sender == self_) return;
    std::vector<NackRequest> nacks;
    receiver_.on_packet(std::move(packet), now_(), nacks);
    for (const auto& n : nacks) link_.send_nack(n);
  };
  h.on_nack = [this](const NackRequest& nack) {
    std::vector<AudioPacket> again;
    sender_.answer_nack(nack, again);
    for (const auto& p : again) link_.send_packet(p);
  };
  link_.set_handlers(std::move(h));
}

MediaSession::~MediaSession() {
  // The link is held by reference and can outlive the session, while the handlers capture this.
  link_.set_handlers({});
}

void MediaSession::configure(const EncoderSettings& encoder, bool redundant,
                             const ReceiverSettings& receiver) {
  sender_.configure(encoder, redundant);
  receiver_.configure(receiver);
}

void MediaSession::capture_period(const int16_t* pcm, bool transmit) {
  std::vector<AudioPacket> out;
  sender_.push_period(pcm, transmit, out);
  for (const auto& p : out) link_.send_packet(p);
}

void MediaSession::playback_period(int16_t* out, bool deafened) {
  // Refreshed before every pull, so the receiver works with the latest round trip.
  receiver_.set_rtt_ms(link_.figures().rtt_ms);
  std::vector<NackRequest> nacks;
  receiver_.pull_period(now_(), out, deafened, nacks);
  for (const auto& n : nacks) link_.send_nack(n);
}

}  // namespace marlune::audio
