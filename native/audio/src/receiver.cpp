/*
 * Keeps a jitter buffer and decoder for each sender and mixes what they play into 10 ms periods.
 * on_packet files arriving packets by unwrapped sequence number and measures jitter, loss and
 * gaps, and pull_period decodes or conceals frames when too few samples are ready. The buffering
 * target grows with jitter, and with the round trip when retransmission is on. Both calls append
 * retransmission requests to the caller's vector instead of sending them, and one mutex guards the
 * streams, gains and settings.
 */
#include "receiver.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "dsp.hpp"

namespace marlune::audio {
namespace {

constexpr int64_t kMaxTargetMs = 300;
constexpr size_t kMaxBuffered = 64;
constexpr int kMaxNackTries = 2;
constexpr int kMaxNackGap = 16;
constexpr float kSpeakingLevel = 0.02f;
constexpr int kSpeakingHangPeriods = 20;
constexpr int64_t kMosMinFrames = 50;
constexpr int kMaxStarvingFrames = 5;
constexpr int64_t kRestartGap = 100;  // packets, two seconds of 20 ms frames
constexpr size_t kDelayWindowPackets = 200;
constexpr int64_t kDelayWindowMs = 2000;

}  // namespace

// Scores a call from 1.0 to 4.5 by the E-model of ITU-T G.107. A delay of 100 ms without loss
// gives r = 93.2 - 2.4 = 90.8 and a score near 4.36; adding 5 percent loss takes off 95 * 5 / 25 =
// 19 more and gives about 3.68.
double e_model_mos(double one_way_delay_ms, double loss_percent) {
  // Default transmission rating (Ro - Is) with the delay impairment Id and the
  // equipment impairment Ie-eff of a wideband codec with concealment (Ie 0, Bpl 20).
  const double d = std::max(0.0, one_way_delay_ms);
  double id = 0.024 * d;
  if (d > 177.3) id += 0.11 * (d - 177.3);
  const double ppl = std::clamp(loss_percent, 0.0, 100.0);
  const double ie_eff = 0.0 + (95.0 - 0.0) * ppl / (ppl + 20.0);
  const double r = 93.2 - id - ie_eff;
  if (r <= 0) return 1.0;
  if (r >= 100) return 4.5;
  const double mos = 1.0 + 0.035 * r + r * (r - 60.0) * (100.0 - r) * 7e-6;
  return std::clamp(mos, 1.0, 4.5);
}

// State of one sender, guarded by the receiver's mutex. Coded packets wait in buffer under their
// 64-bit numbers, and decoded samples wait in pending from pending_pos on.
struct Receiver::Stream {
  std::string user_id;
  Decoder decoder;
  SeqUnwrapper unwrap;
  std::map<int64_t, AudioPacket> buffer;
  bool playing = false;
  int64_t next_seq = 0;
  std::vector<int16_t> pending;
  size_t pending_pos = 0;
  int frame_samples = kMaxFrameSamples;
  std::optional<int64_t> first_seq;
  int64_t highest_seq = -1;
  int64_t originals = 0;
  // Totals of the runs before each restart, so that a new numbering does not distort the loss
  // figure.
  int64_t expected_before = 0, originals_before = 0;
  // Interarrival jitter as RFC 3550 keeps it, in milliseconds.
  double jitter_ms = 0;
  std::optional<std::pair<int64_t, uint32_t>> last_arrival;
  std::optional<std::pair<int64_t, uint32_t>> first_arrival;
  std::deque<std::pair<int64_t, double>>
      delays;  // arrival time, delay relative to the first packet
  struct PendingNack {
    int64_t sent_ms;
    int tries;
  };
  std::map<int64_t, PendingNack> nack_pending;
  float level_sq[2] = {0, 0};
  int level_index = 0;
  int speaking_hang = 0;
  int starving = 0;
  StreamFigures fig;

  int frame_ms() const { return frame_samples * 1000 / kSampleRate; }

  // Forgets the sequence, timing and decoder state; the counters go on, and the loss
  // of the stream so far is kept.
  void restart() {
    if (first_seq && highest_seq >= *first_seq) {
      expected_before += highest_seq - *first_seq + 1;
      originals_before += originals;
    }
    decoder.reset();
    unwrap = SeqUnwrapper();
    buffer.clear();
    playing = false;
    next_seq = 0;
    pending.clear();
    pending_pos = 0;
    first_seq.reset();
    highest_seq = -1;
    originals = 0;
    last_arrival.reset();
    first_arrival.reset();
    delays.clear();
    nack_pending.clear();
    starving = 0;
    ++fig.restarts;
  }

  // Spread of the packets' relative delays over the recent window: how much buffering keeps
  // the bursts of a bursty path from starving the playout.
  double delay_spread_ms() const {
    if (delays.empty()) return 0;
    double lo = delays.front().second, hi = lo;
    for (const auto& [at, d] : delays) {
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    return hi - lo;
  }

  // Delay to hold before playing, in whole frames. With 20 ms frames, jitter 5, spread 12 and
  // retransmission at a 40 ms round trip, t is 20 + 15 + 60 = 95, which rounds up to 5 frames or
  // 100 ms.
  int64_t target_ms(const ReceiverSettings& s, double rtt_ms) const {
    double t = frame_ms() + std::max(3.0 * jitter_ms, delay_spread_ms());
    if (s.nack) t += rtt_ms + frame_ms();
    // Recovery of a lost frame needs the packet after it, so two frames must fit.
    if (s.fec) t = std::max<double>(t, 2.0 * frame_ms());
    const int64_t frames = static_cast<int64_t>(std::ceil(t / frame_ms()));
    return std::clamp<int64_t>(frames * frame_ms(), frame_ms(), kMaxTargetMs);
  }

  int64_t depth_ms() const {
    if (buffer.empty()) return 0;
    // Counts the span of numbers, gaps included: with 10 due and 14 the newest, the depth is 5
    // frames even if 12 is missing.
    const int64_t from = playing ? next_seq : buffer.begin()->first;
    const int64_t span = buffer.rbegin()->first - from + 1;
    return std::max<int64_t>(0, span) * frame_ms();
  }

  void append(const int16_t* pcm, int n) {
    if (pending_pos > 0) {
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(pending_pos));
      pending_pos = 0;
    }
    pending.insert(pending.end(), pcm, pcm + n);
  }

  // Produces one frame into pending; false when the stream has nothing to play.
  bool produce(const ReceiverSettings& s, double rtt_ms) {
    int16_t pcm[kMaxFrameSamples * 6];
    if (!playing) {
      if (buffer.empty() || depth_ms() < target_ms(s, rtt_ms)) return false;
      playing = true;
      next_seq = buffer.begin()->first;
    }
    // Too deep: skip the oldest frame to bring the delay back towards the target.
    if (buffer.size() > 1 && depth_ms() > target_ms(s, rtt_ms) + 6 * frame_ms()) {
      auto oldest = buffer.begin();
      // Also passes over a gap in front of the oldest frame: with 5 due and 8 the oldest, 9 is due
      // next.
      next_seq = std::max(next_seq, oldest->first + 1);
      buffer.erase(oldest);
      ++fig.skipped;
    }
    auto it = buffer.find(next_seq);
    if (it != buffer.end()) {
      starving = 0;
      frame_samples = it->second.frame_samples;
      const int n = decoder.decode(it->second.payload, pcm, static_cast<int>(std::size(pcm)));
      buffer.erase(it);
      nack_pending.erase(next_seq);
      ++next_seq;
      if (n > 0) {
        ++fig.decode_normal;
        append(pcm, n);
        return true;
      }
      // An undecodable payload is replaced by concealment of the same length, so the playout keeps
      // its pace.
      const int c = decoder.conceal(frame_samples, pcm);
      ++fig.decode_plc;
      append(pcm, c);
      return c > 0;
    }
    auto later = buffer.upper_bound(next_seq);
    if (later == buffer.end()) {
      // Nothing has arrived past this frame: it may still be on its way, so conceal a few
      // frames in place; past that the sender has stopped (muted, gated, DTX) and the
      // stream goes idle until packets return.
      if (starving >= kMaxStarvingFrames) {
        playing = false;
        starving = 0;
        nack_pending.clear();
        return false;
      }
      // next_seq stays put, so a packet that arrives during this wait is still played, with the
      // delay grown by the concealed frames.
      ++starving;
      ++fig.decode_underrun;
      const int c = decoder.conceal(frame_samples, pcm);
      append(pcm, c);
      return c > 0;
    }
    starving = 0;
    int n = 0;
    if (s.fec && later->first == next_seq + 1 && later->second.fec &&
        Decoder::can_carry_fec(later->second.payload)) {
      n = decoder.decode_fec(later->second.payload, frame_samples, pcm);
      if (n > 0) ++fig.decode_fec;
    }
    if (n <= 0) {
      n = decoder.conceal(frame_samples, pcm);
      ++fig.decode_plc;
    }
    nack_pending.erase(next_seq);
    // The gap is given up here, and a packet arriving for it afterwards counts as late.
    ++next_seq;
    append(pcm, n);
    return n > 0;
  }

  // Averages the power of the last two periods, a 20 ms window. Speaking then holds until 20 quiet
  // periods (200 ms) have passed, which bridges short pauses.
  void note_level(const int16_t* out) {
    const float r = rms(out, kPeriodSamples);
    level_sq[level_index] = r * r;
    level_index ^= 1;
    const float level = std::sqrt((level_sq[0] + level_sq[1]) / 2);
    fig.audio_level = level;
    if (level > kSpeakingLevel) {
      speaking_hang = kSpeakingHangPeriods;
    } else if (speaking_hang > 0) {
      --speaking_hang;
    }
  }
};

Receiver::Receiver() = default;
Receiver::~Receiver() = default;

void Receiver::configure(const ReceiverSettings& settings) {
  std::lock_guard lock(mu_);
  settings_ = settings;
}

void Receiver::set_rtt_ms(double rtt_ms) {
  std::lock_guard lock(mu_);
  rtt_ms_ = std::max(0.0, rtt_ms);
}

Receiver::Stream& Receiver::stream(const std::string& user_id) {
  auto& slot = streams_[user_id];
  if (!slot) {
    slot = std::make_unique<Stream>();
    slot->user_id = user_id;
    slot->fig.user_id = user_id;
  }
  return *slot;
}

void Receiver::on_packet(AudioPacket&& packet, int64_t now_ms, std::vector<NackRequest>& nacks) {
  std::lock_guard lock(mu_);
  // Frames longer than produce's sample buffer are refused, as are those with no sender or no
  // length.
  if (packet.sender.empty() || packet.frame_samples == 0 ||
      packet.frame_samples > kMaxFrameSamples * 6)
    return;
  Stream& st = stream(packet.sender);
  int64_t seq = st.unwrap.unwrap(packet.seq);
  // A sequence far from the stream's is a sender that started again (a rejoin): the
  // stream starts over from this packet instead of waiting for it or concealing the gap.
  if (st.highest_seq >= 0 && !packet.retransmit &&
      (seq > st.highest_seq + kRestartGap || seq < st.highest_seq - kRestartGap)) {
    // With 5000 the highest, an original numbered 12 lies 4988 back and restarts the stream, while
    // a retransmitted one is exempt since it may be old by nature.
    st.restart();
    seq = st.unwrap.unwrap(packet.seq);
  }
  ++st.fig.packets_received;
  st.fig.bytes_received += static_cast<int64_t>(packet.payload.size() + packet.redundant.size());
  if ((st.playing && seq < st.next_seq) || st.buffer.count(seq)) {
    // Covers passed frames and duplicates. They return before originals is raised, so an original
    // that comes too late still counts as lost.
    ++st.fig.late;
    return;
  }
  // Retransmitted packets stay out of jitter and originals: their timing includes the request's
  // round trip, and the loss figure counts them as lost even when recovered.
  if (!packet.retransmit) {
    ++st.originals;
    if (!st.first_seq || seq < *st.first_seq) st.first_seq = seq;
    if (st.last_arrival) {
      // Compares the arrival gap with the timestamp gap; the signed 32-bit cast keeps the
      // difference right across a timestamp wrap. Packets 30 ms apart with 960 samples between
      // them differ by 10 ms and raise a jitter of 0 to 0.625.
      const double transit_diff =
          static_cast<double>(now_ms - st.last_arrival->first) -
          static_cast<int32_t>(packet.timestamp - st.last_arrival->second) * 1000.0 / kSampleRate;
      st.jitter_ms += (std::fabs(transit_diff) - st.jitter_ms) / 16.0;
    }
    st.last_arrival = {now_ms, packet.timestamp};
    if (!st.first_arrival) st.first_arrival = st.last_arrival;
    const double relative =
        static_cast<double>(now_ms - st.first_arrival->first) -
        static_cast<int32_t>(packet.timestamp - st.first_arrival->second) * 1000.0 / kSampleRate;
    st.delays.emplace_back(now_ms, relative);
    while (!st.delays.empty() && (st.delays.size() > kDelayWindowPackets ||
                                  now_ms - st.delays.front().first > kDelayWindowMs)) {
      st.delays.pop_front();
    }
  } else {
    ++st.fig.recovered_retransmit;
  }
  if (settings_.nack && st.highest_seq >= 0 && seq > st.highest_seq + 1) {
    NackRequest request{packet.sender, {}};
    // After 10, packet 14 asks for 11 to 13. Packet 40 asks for the last 16 alone, 24 to 39.
    for (int64_t m = std::max(st.highest_seq + 1, seq - kMaxNackGap); m < seq; ++m) {
      if (st.buffer.count(m)) continue;
      st.nack_pending[m] = {now_ms, 1};
      request.seqs.push_back(static_cast<uint16_t>(m));
    }
    if (!request.seqs.empty()) {
      st.fig.nacks_sent += static_cast<int64_t>(request.seqs.size());
      nacks.push_back(std::move(request));
    }
  }
  st.highest_seq = std::max(st.highest_seq, seq);
  // Redundant audio carries the frame before this one.
  if (!packet.redundant.empty() && !st.buffer.count(seq - 1) &&
      (!st.playing || seq - 1 >= st.next_seq) && seq - 1 >= 0) {
    AudioPacket previous;
    previous.sender = packet.sender;
    previous.seq = static_cast<uint16_t>(packet.seq - 1);
    previous.timestamp = packet.timestamp - packet.frame_samples;
    previous.frame_samples = packet.frame_samples;
    previous.payload = std::move(packet.redundant);
    st.buffer.emplace(seq - 1, std::move(previous));
    st.nack_pending.erase(seq - 1);
    ++st.fig.recovered_redundant;
  }
  packet.redundant.clear();
  st.nack_pending.erase(seq);
  st.buffer.emplace(seq, std::move(packet));
  while (st.buffer.size() > kMaxBuffered) st.buffer.erase(st.buffer.begin());
}

void Receiver::pull_period(int64_t now_ms, int16_t* out, bool deafened,
                           std::vector<NackRequest>& nacks) {
  std::lock_guard lock(mu_);
  std::vector<float> mix(kPeriodSamples, 0.0f);
  for (auto& [user, st] : streams_) {
    // A 20 ms frame serves two periods, so decoding happens when the leftover is too short. If the
    // stream has nothing to give, the rest of the period stays silent.
    while (st->pending.size() - st->pending_pos < static_cast<size_t>(kPeriodSamples)) {
      if (!st->produce(settings_, rtt_ms_)) break;
    }
    int16_t period[kPeriodSamples] = {};
    const size_t have = std::min<size_t>(st->pending.size() - st->pending_pos, kPeriodSamples);
    if (have > 0) {
      std::memcpy(period, st->pending.data() + st->pending_pos, have * sizeof(int16_t));
      st->pending_pos += have;
    }
    // Measured before the gain, so a sender turned down to 0 is still shown as speaking.
    st->note_level(period);
    auto g = gains_.find(user);
    const float gain = g == gains_.end() ? 1.0f : g->second;
    // Deafening leaves the sender out of the mix but not out of decoding, so streams keep their
    // place.
    if (!deafened && gain > 0) {
      for (int i = 0; i < kPeriodSamples; ++i) mix[static_cast<size_t>(i)] += period[i] * gain;
    }
    // Requests not answered within a round trip are repeated once.
    if (settings_.nack && !st->nack_pending.empty()) {
      NackRequest again{user, {}};
      const double wait = std::max(20.0, rtt_ms_ * 1.5);
      for (auto it = st->nack_pending.begin(); it != st->nack_pending.end();) {
        if (st->playing && it->first < st->next_seq) {
          it = st->nack_pending.erase(it);
          continue;
        }
        if (now_ms - it->second.sent_ms >= wait && it->second.tries < kMaxNackTries) {
          it->second.sent_ms = now_ms;
          ++it->second.tries;
          again.seqs.push_back(static_cast<uint16_t>(it->first));
        }
        ++it;
      }
      if (!again.seqs.empty()) {
        st->fig.nacks_sent += static_cast<int64_t>(again.seqs.size());
        nacks.push_back(std::move(again));
      }
    }
  }
  for (int i = 0; i < kPeriodSamples; ++i) out[i] = saturate(mix[static_cast<size_t>(i)]);
}

bool Receiver::set_gain(const std::string& user_id, float gain) {
  if (user_id.empty() || !std::isfinite(gain)) return false;
  std::lock_guard lock(mu_);
  // Gains live apart from the streams, so they outlast reset_participant and clear, and can be set
  // before a sender's first packet.
  gains_[user_id] = std::clamp(gain, 0.0f, 2.0f);
  return true;
}

float Receiver::gain(const std::string& user_id) const {
  std::lock_guard lock(mu_);
  auto it = gains_.find(user_id);
  return it == gains_.end() ? 1.0f : it->second;
}

bool Receiver::is_speaking(const std::string& user_id) const {
  std::lock_guard lock(mu_);
  auto it = streams_.find(user_id);
  return it != streams_.end() && it->second->speaking_hang > 0;
}

bool Receiver::reset_participant(const std::string& user_id) {
  std::lock_guard lock(mu_);
  return streams_.erase(user_id) > 0;
}

void Receiver::clear() {
  std::lock_guard lock(mu_);
  streams_.clear();
}

std::vector<StreamFigures> Receiver::figures() const {
  std::lock_guard lock(mu_);
  std::vector<StreamFigures> out;
  for (const auto& [user, st] : streams_) {
    StreamFigures f = st->fig;
    f.jitter_buffer_ms = st->depth_ms();
    f.jitter_buffer_target_ms = st->target_ms(settings_, rtt_ms_);
    f.observed_jitter_ms = st->jitter_ms;
    int64_t expected = st->expected_before, originals = st->originals_before;
    if (st->first_seq && st->highest_seq >= *st->first_seq) {
      expected += st->highest_seq - *st->first_seq + 1;
      originals += st->originals;
    }
    if (expected > 0) {
      f.packet_loss_percent = std::clamp(
          100.0 * static_cast<double>(expected - originals) / static_cast<double>(expected), 0.0,
          100.0);
    }
    // Frames concealed while starving are not counted, since a sender that merely stopped would
    // lower the score.
    const int64_t frames = f.decode_normal + f.decode_plc + f.decode_fec;
    if (frames >= kMosMinFrames) {
      const double concealed =
          100.0 * static_cast<double>(f.decode_plc) / static_cast<double>(frames);
      // Half the round trip, the buffer target and one frame: 80, 60 and 20 ms give 40 + 60 + 20 =
      // 120 ms.
      const double delay =
          rtt_ms_ / 2 + static_cast<double>(f.jitter_buffer_target_ms) + st->frame_ms();
      f.mos = e_model_mos(delay, concealed);
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace marlune::audio
