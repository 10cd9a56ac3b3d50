// Coding, recovery, mixing, mute and deafen over the in-process loopback pair.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "dsp.hpp"
#include "loopback.hpp"
#include "receiver.hpp"
#include "session.hpp"
#include "signal.hpp"
#include "stats.hpp"

namespace marlune::audio {
namespace {

using test::Tone;

// Drives the voice path in one process, without devices or a network, and checks its figures and
// the samples it plays. Most tests build a Call from Options: A captures a tone, the loopback pair
// carries the packets and moves the clock, and B plays into a buffer that is measured for loudness
// and pitch. The packet, sender and mixer tests use those parts directly, handing in packets and
// times themselves. A tick is 10 ms, and a default packet holds two of them, so the expected
// counts follow from the number of ticks.
struct Options {
  Impairments a_to_b;
  Impairments b_to_a;
  EncoderSettings encoder;
  bool redundant = false;
  ReceiverSettings receiver;
};

// Party A sends a tone to party B over a loopback pair, one 10 ms tick at a time.
class Call {
 public:
  // Both sessions take their time from the pair, so time moves only when the pair ticks and a run
  // does not depend on the speed of the machine.
  explicit Call(const Options& o)
      : pair_(o.a_to_b, o.b_to_a),
        a_("alice", pair_.a(), [this] { return pair_.now_ms(); }),
        b_("bob", pair_.b(), [this] { return pair_.now_ms(); }) {
    // Both ends get the same settings; with the tone going one way, the encoder settings matter at
    // A and the receiver settings at B.
    a_.configure(o.encoder, o.redundant, o.receiver);
    b_.configure(o.encoder, o.redundant, o.receiver);
  }

  // Runs ticks; A transmits when `send`; what B plays is appended to `played`.
  void run(int ticks, bool send = true, bool deafened = false) {
    int16_t in[kPeriodSamples], out[kPeriodSamples], silent[kPeriodSamples] = {};
    for (int t = 0; t < ticks; ++t) {
      // The tone advances even when A does not send, and its phase carries over from one run to
      // the next.
      tone_.fill(in, kPeriodSamples);
      a_.capture_period(in, send);
      b_.capture_period(silent, false);
      // Capture comes before the tick and playback after it, so a packet made in this period is
      // already in the pair when time moves on.
      pair_.tick();
      b_.playback_period(out, deafened);
      a_.playback_period(silent_out_, false);
      played.insert(played.end(), out, out + kPeriodSamples);
    }
  }

  // Gives blank figures when B has no stream for the user, which lets the mute test read zero
  // packets instead of failing on a missing entry.
  StreamFigures at_b(const std::string& user = "alice") {
    for (const auto& f : b_.receiver().figures()) {
      if (f.user_id == user) return f;
    }
    return {};
  }

  // Must stay declared before the sessions: members are built in this order, and the sessions are
  // given its ends and its clock.
  LoopbackPair pair_;
  MediaSession a_, b_;
  Tone tone_{440, 0.3};
  std::vector<int16_t> played;
  int16_t silent_out_[kPeriodSamples];
};

TEST(Packet, RoundTripsAndRefusesMalformedBytes) {
  // Each field has a value that would show a mix-up: the highest 16-bit sequence number, both
  // flags set, and two blocks of different length and content.
  AudioPacket p{"user-1", 65535, 123456, 960, true, true, {1, 2, 3}, {9, 8}};
  auto bytes = encode_packet(p);
  auto back = decode_packet(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sender, "user-1");
  EXPECT_EQ(back->seq, 65535);
  EXPECT_EQ(back->timestamp, 123456u);
  EXPECT_EQ(back->frame_samples, 960);
  EXPECT_TRUE(back->retransmit);
  EXPECT_TRUE(back->fec);
  EXPECT_EQ(back->payload, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(back->redundant, (std::vector<uint8_t>{9, 8}));

  NackRequest n{"user-1", {1, 2, 65535}};
  auto nb = encode_nack(n);
  auto nback = decode_nack(nb.data(), nb.size());
  ASSERT_TRUE(nback);
  EXPECT_EQ(nback->seqs, n.seqs);

  // The empty entry may give a null data pointer with size 0, so the decoder has to look at the
  // length before the bytes.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x00},
      {0xA1, 10, 'a'},                                   // sender longer than the bytes
      {0xA1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},              // zero frame samples
      {0xA1, 0, 0, 1, 0, 0, 0, 0, 3, 0xC0, 8},           // unknown flags
      {0xA1, 0, 0, 1, 0, 0, 0, 0, 3, 0xC0, 2, 0, 9, 1},  // redundant block longer than the bytes
  };
  for (const auto& b : bad) EXPECT_FALSE(decode_packet(b.data(), b.size())) << b.size();
  const std::vector<uint8_t> bad_nack = {0xA2, 0, 2, 0, 1};  // count says two, one present
  EXPECT_FALSE(decode_nack(bad_nack.data(), bad_nack.size()));
  // Encoding the decoded packet again must give the same bytes, so neither direction may drop or
  // change a field.
  EXPECT_EQ(bytes, encode_packet(*back));
}

TEST(Packet, SequenceNumbersUnwrapAcrossTheirRange) {
  SeqUnwrapper u;
  EXPECT_EQ(u.unwrap(65534), 65534);
  EXPECT_EQ(u.unwrap(65535), 65535);
  EXPECT_EQ(u.unwrap(0), 65536);
  // A late packet maps back into the earlier cycle and must not drag the position with it: the 2
  // that follows still becomes 65536 + 2 = 65538.
  EXPECT_EQ(u.unwrap(65533), 65533);  // late, before the wrap
  EXPECT_EQ(u.unwrap(2), 65538);
}

TEST(Sender, AnswersEachRequestedPacketAtMostTwice) {
  Sender s("alice");
  std::vector<AudioPacket> out;
  int16_t pcm[kPeriodSamples] = {};
  Tone(440, 0.3).fill(pcm, kPeriodSamples);
  // Ten periods of 10 ms fill five packets of 20 ms, numbered 0 to 4.
  for (int i = 0; i < 10; ++i) s.push_period(pcm, true, out);
  ASSERT_EQ(out.size(), 5u);
  std::vector<AudioPacket> again;
  // Five rounds ask for 1 and 3, but only two rounds are answered: 2 packets x 2 = 4.
  for (int i = 0; i < 5; ++i) s.answer_nack({"alice", {1, 3, 900}}, again);
  EXPECT_EQ(again.size(), 4u);  // 1 and 3 twice each; 900 was never sent
  for (const auto& p : again) EXPECT_TRUE(p.retransmit);
  again.clear();
  s.answer_nack({"bob", {2}}, again);  // meant for another sender
  EXPECT_TRUE(again.empty());
}

TEST(Pipeline, TheToneArrivesForEveryPreset) {
  struct Case {
    uint8_t preset;
    int frame_samples;
    int bitrate;
  };
  for (const Case c :
       {Case{0, 480, 48000}, Case{1, 960, 96000}, Case{2, 960, 128000}, Case{3, 960, 256000}}) {
    SCOPED_TRACE(static_cast<int>(c.preset));
    Options o;
    o.encoder.preset = c.preset;
    Call call(o);
    call.run(300);
    const auto f = call.at_b();
    EXPECT_EQ(f.decode_plc, 0);
    EXPECT_GT(f.decode_normal, 0);
    // Frames of the preset's length: 3 s of audio in 10 or 20 ms frames.
    const int64_t frames = 300 * 480 / c.frame_samples;
    // Preset 0 gives 300 * 480 / 480 = 300 packets and the others 300 * 480 / 960 = 150; one more
    // or less is allowed at the edges.
    EXPECT_NEAR(static_cast<double>(call.a_.sender().figures().packets_sent), frames, 1);
    EXPECT_EQ(call.a_.sender().figures().bitrate_target, c.bitrate);
    // The 300 ticks last 3 s. The bounds are wide because the encoder need not spend its whole
    // target on a plain tone: at 48000 they are 9600 and 62400.
    const double bits_per_second = call.a_.sender().figures().bytes_sent * 8.0 / 3.0;
    EXPECT_LT(bits_per_second, c.bitrate * 1.3);
    EXPECT_GT(bits_per_second, c.bitrate * 0.2);
    // Skips the first second, so start-up does not count. A sine of amplitude 0.3 has an RMS of
    // about 0.21, well above the bound.
    EXPECT_GT(test::rms_of(call.played, 48000), 0.1);
    EXPECT_NEAR(test::frequency_of(call.played, 48000, 48000), 440, 3);
  }
}

TEST(Pipeline, RecoveryConcealsFewerFramesUnderLoss) {
  // 10 % loss each way, 30 ms one-way delay and a little jitter.
  const auto concealed = [](bool fec, bool nack, bool red) {
    Options o;
    // The delays are in ticks of 10 ms: 3 is the 30 ms one way. The way back is impaired too, so
    // requests for retransmission can be lost as well.
    o.a_to_b = {0.10, 3, 1, 11};
    o.b_to_a = {0.10, 3, 1, 12};
    o.encoder.fec = fec;
    o.redundant = red;
    // In-band recovery has to be on at both ends: the encoder adds the data and the receiver makes
    // use of it.
    o.receiver = {fec, nack};
    Call call(o);
    // 15 s make about 750 frames, of which some 75 are lost; without recovery well over 40 of them
    // must show up as concealed.
    call.run(1500);
    const auto f = call.at_b();
    // Holds for every combination, so the figure reports what the link lost, even where the frame
    // was recovered afterwards.
    EXPECT_NEAR(f.packet_loss_percent, 10, 4);
    return f;
  };
  const auto off = concealed(false, false, false);
  const auto fec = concealed(true, false, false);
  const auto nack = concealed(false, true, false);
  const auto both = concealed(true, true, false);
  const auto red = concealed(false, false, true);
  // Puts the concealed counts in the test report for comparison. The first entry spells out
  // std::pair because the element type of the list is deduced from it.
  for (const auto& [name, f] :
       {std::pair{"off", off}, {"fec", fec}, {"nack", nack}, {"both", both}, {"red", red}})
    ::testing::Test::RecordProperty(std::string("concealed_") + name,
                                    static_cast<int>(f.decode_plc));
  EXPECT_GT(off.decode_plc, 40);
  EXPECT_LT(fec.decode_plc, off.decode_plc);
  EXPECT_GT(fec.decode_fec, 0);
  // Retransmission and redundant copies must at least halve the concealment; in-band recovery
  // alone only has to improve on none.
  EXPECT_LT(nack.decode_plc, off.decode_plc / 2);
  EXPECT_GT(nack.recovered_retransmit, 0);
  EXPECT_GT(nack.nacks_sent, 0);
  EXPECT_LT(both.decode_plc, off.decode_plc / 2);
  EXPECT_LT(red.decode_plc, off.decode_plc / 2);
  EXPECT_GT(red.recovered_redundant, 0);
  // Waiting for retransmissions costs buffer depth.
  EXPECT_GT(nack.jitter_buffer_target_ms, off.jitter_buffer_target_ms);
}

TEST(Pipeline, JitterAndReorderingAreAbsorbed) {
  Options o;
  o.a_to_b = {0, 2, 4, 5};  // 20-60 ms, so packets overtake each other
  // With both kinds of recovery off, only the depth of the jitter buffer can keep the tone whole.
  o.receiver = {false, false};
  o.encoder.fec = false;
  Call call(o);
  call.run(1000);
  const auto f = call.at_b();
  EXPECT_GT(f.observed_jitter_ms, 5);
  EXPECT_GE(f.jitter_buffer_target_ms, 40);
  // About 500 frames are sent, so fewer than about 10 may be concealed.
  EXPECT_LT(f.decode_plc, f.decode_normal / 50);
  // Packets that arrive out of order must not be counted as lost.
  EXPECT_DOUBLE_EQ(f.packet_loss_percent, 0);
  EXPECT_NEAR(test::frequency_of(call.played, 48000, 48000), 440, 3);
}

TEST(Pipeline, MuteSendsNothingAndDeafenPlaysNothing) {
  {
    Call call(Options{});
    call.run(200, /*send=*/false);
    EXPECT_EQ(call.a_.sender().figures().packets_sent, 0);
    EXPECT_EQ(call.at_b().packets_received, 0);
    // Exactly zero, not merely quiet: no noise may be played in place of a stream that was never
    // sent.
    EXPECT_EQ(test::rms_of(call.played), 0);
  }
  {
    Call call(Options{});
    call.run(200, true, /*deafened=*/true);
    const auto f = call.at_b();
    // 200 ticks make 100 packets; the bounds leave room for those still on the way or waiting in
    // the buffer.
    EXPECT_GT(f.packets_received, 90);
    EXPECT_GT(f.decode_normal, 80);  // the stream keeps moving
    EXPECT_EQ(test::rms_of(call.played), 0);
    // Drops the deafened part, so the level below covers only what plays after it; the first 100
    // ms (4800 samples) are skipped as well.
    call.played.clear();
    call.run(100, true, false);  // undeafened: the tone is back at once
    EXPECT_GT(test::rms_of(call.played, 4800), 0.1);
  }
}

TEST(Pipeline, ASenderThatStartsAgainIsHeardAtOnce) {
  // A rejoined sender's sequence starts again: far behind where the receiver is, or
  // (after frames it never sent here) far ahead of it.
  for (int skipped_frames : {0, 1000}) {
    SCOPED_TRACE(skipped_frames);
    Call call(Options{});
    call.run(400);  // 200 frames
    // Has the same name as the running sender, so B must take its packets as the same participant
    // with new numbering.
    Sender fresh("alice");
    std::vector<AudioPacket> unsent;
    int16_t in[kPeriodSamples] = {}, out[kPeriodSamples], silent[kPeriodSamples];
    // Two periods make a frame. B has heard frames 0 to 199; the fresh sender starts at 0, about
    // 200 behind, or at 1000, about 800 ahead.
    for (int i = 0; i < skipped_frames * 2; ++i) fresh.push_period(in, true, unsent);
    // Taken before the new packets, so the differences below count only what follows the restart.
    const auto before = call.at_b();
    call.played.clear();
    Tone tone(440, 0.3);
    // Takes the place of Call::run, which would capture through A's own session and carry on its
    // old numbering.
    for (int t = 0; t < 100; ++t) {
      tone.fill(in, kPeriodSamples);
      std::vector<AudioPacket> packets;
      fresh.push_period(in, true, packets);
      for (const auto& p : packets) call.pair_.a().send_packet(p);
      call.pair_.tick();
      call.b_.playback_period(out, false);
      call.a_.playback_period(silent, false);
      call.played.insert(call.played.end(), out, out + kPeriodSamples);
    }
    const auto after = call.at_b();
    EXPECT_EQ(after.restarts, before.restarts + 1);
    // 100 ticks bring 50 new frames, so at most a handful may go unplayed while the stream
    // settles.
    EXPECT_GT(after.decode_normal - before.decode_normal, 40);
    EXPECT_LT(after.decode_plc - before.decode_plc, 3);
    EXPECT_GT(test::rms_of(call.played, 4800), 0.1);
    // The jump in numbering must not be read as loss, though it may span some 800 packets.
    EXPECT_LT(after.packet_loss_percent, 1.0);
  }
}

TEST(Pipeline, AStreamThatPausesGoesIdleWithoutConcealing) {
  Call call(Options{});
  call.run(100);
  call.run(100, false);  // the gate closes
  call.played.clear();
  call.run(100);
  const auto f = call.at_b();
  // The pause lasts a second, the length of 50 frames; taking it for loss would show up here.
  EXPECT_EQ(f.decode_plc, 0);
  EXPECT_GT(test::rms_of(call.played, 4800), 0.1);
}

// Two senders into one receiver, each with its own gain.
TEST(Mixer, SumsSendersWithTheirGains) {
  struct Case {
    float gain_a;
    float gain_c;
    // Tones of different pitch add in power, not amplitude: gains 2 and 1 give sqrt(4 + 1), about
    // 2.24 times one sender.
    double expected_ratio;  // played RMS against one sender at unit gain
  };
  const auto one_sender_rms = [] {
    Call call(Options{});
    call.run(200);
    return test::rms_of(call.played, 9600);
  }();
  for (const Case c : {Case{1, 0, 1.0}, Case{0, 0, 0.0}, Case{2, 0, 2.0}, Case{0.5, 0, 0.5},
                       Case{1, 1, std::sqrt(2.0)}, Case{2, 1, std::sqrt(5.0)}}) {
    SCOPED_TRACE(c.gain_a);
    Receiver r;
    r.configure({false, false});
    // One encoder for each sender, because Opus carries state from frame to frame.
    Encoder ea, ec;
    Tone ta(440, 0.15), tc(700, 0.15);
    // The gains are set before either sender has been heard, so the receiver must keep them until
    // the first packet arrives.
    EXPECT_TRUE(r.set_gain("a", c.gain_a));
    EXPECT_TRUE(r.set_gain("c", c.gain_c));
    std::vector<int16_t> played;
    std::vector<NackRequest> nacks;
    int16_t pcm[960], out[kPeriodSamples];
    for (int t = 0; t < 200; ++t) {
      // A packet of 960 samples covers two periods, so one is handed in on every other tick while
      // playback is pulled on each.
      if (t % 2 == 0) {
        const uint16_t seq = static_cast<uint16_t>(t / 2);
        ta.fill(pcm, 960);
        r.on_packet(
            {"a", seq, static_cast<uint32_t>(seq * 960), 960, false, false, ea.encode(pcm), {}},
            t * 10, nacks);
        tc.fill(pcm, 960);
        r.on_packet(
            {"c", seq, static_cast<uint32_t>(seq * 960), 960, false, false, ec.encode(pcm), {}},
            t * 10, nacks);
      }
      r.pull_period(t * 10, out, false, nacks);
      played.insert(played.end(), out, out + kPeriodSamples);
    }
    // The reference tone has amplitude 0.3 and these have 0.15, hence the half. With gain 2 on one
    // sender, 0.21 * 0.5 * 2 gives about 0.21.
    EXPECT_NEAR(test::rms_of(played, 9600), one_sender_rms * 0.5 * c.expected_ratio, 0.02);
    EXPECT_FLOAT_EQ(r.gain("a"), c.gain_a);
    EXPECT_TRUE(r.is_speaking("a"));  // speaking follows what was received, not the gain
  }
  Receiver r;
  // Gains outside 0 to 2 are accepted and clamped; only the empty name is refused, and an unknown
  // sender reads as 1.
  EXPECT_TRUE(r.set_gain("a", 3.5f));
  EXPECT_FLOAT_EQ(r.gain("a"), 2.0f);
  EXPECT_TRUE(r.set_gain("a", -1.0f));
  EXPECT_FLOAT_EQ(r.gain("a"), 0.0f);
  EXPECT_FALSE(r.set_gain("", 1.0f));
  EXPECT_FLOAT_EQ(r.gain("nobody"), 1.0f);
}

TEST(Mixer, LoudSendersSaturateInsteadOfWrapping) {
  Receiver r;
  r.configure({false, false});
  std::vector<NackRequest> nacks;
  Encoder e1, e2;
  int16_t pcm[960], out[kPeriodSamples];
  int16_t peak = 0, trough = 0;
  // Equal pitch and phase make the peaks coincide: with x doubled the sum reaches 2 * 0.95 + 0.95
  // = 2.85 times full scale.
  Tone t1(300, 0.95), t2(300, 0.95);
  for (int t = 0; t < 100; ++t) {
    if (t % 2 == 0) {
      const uint16_t seq = static_cast<uint16_t>(t / 2);
      t1.fill(pcm, 960);
      r.on_packet({"x", seq, seq * 960u, 960, false, false, e1.encode(pcm), {}}, t * 10, nacks);
      t2.fill(pcm, 960);
      r.on_packet({"y", seq, seq * 960u, 960, false, false, e2.encode(pcm), {}}, t * 10, nacks);
    }
    EXPECT_TRUE(r.set_gain("x", 2.0f));
    r.pull_period(t * 10, out, false, nacks);
    for (int16_t v : out) {
      peak = std::max(peak, v);
      trough = std::min(trough, v);
    }
  }
  EXPECT_EQ(peak, 32767);
  EXPECT_EQ(trough, -32768);
}

TEST(Receiver, ResetForgetsAParticipant) {
  Call call(Options{});
  call.run(100);
  EXPECT_TRUE(call.b_.receiver().is_speaking("alice"));
  EXPECT_TRUE(call.b_.receiver().reset_participant("alice"));
  // The second call finds nobody to forget and says so.
  EXPECT_FALSE(call.b_.receiver().reset_participant("alice"));
  EXPECT_FALSE(call.b_.receiver().is_speaking("alice"));
  // A was not reset and goes on from about packet 50, so B has to accept a stream that begins in
  // the middle of its numbering.
  call.run(100);
  EXPECT_GT(call.at_b().decode_normal, 0);
}

TEST(Quality, EModelScoresFallWithDelayAndLoss) {
  EXPECT_NEAR(e_model_mos(0, 0), 4.41, 0.02);
  EXPECT_LE(e_model_mos(0, 0), 4.5);
  // Starts above the scale, so the first score passes; after that each higher loss must score
  // strictly lower at the same delay.
  double previous = 5;
  for (double loss : {0.0, 1.0, 5.0, 10.0, 30.0}) {
    const double m = e_model_mos(50, loss);
    EXPECT_LT(m, previous);
    previous = m;
  }
  EXPECT_LT(e_model_mos(400, 0), e_model_mos(100, 0));
  // An extreme delay with total loss must still stay on the scale, which ends at 1.
  EXPECT_GE(e_model_mos(2000, 100), 1.0);
}

// Reads a key that must hold an integer (a JSON number without a fraction).
void expect_integer(const nlohmann::json& j, const char* key) {
  // The assertion leaves only this helper, but it has to come first: operator[] on a const object
  // requires the key to exist.
  ASSERT_TRUE(j.contains(key)) << key;
  EXPECT_TRUE(j[key].is_number_integer()) << key << " = " << j[key];
}
// Takes whole numbers as well as fractions, but not null, so a score that has not been measured
// fails here.
void expect_number(const nlohmann::json& j, const char* key) {
  ASSERT_TRUE(j.contains(key)) << key;
  EXPECT_TRUE(j[key].is_number()) << key;
}
void expect_text(const nlohmann::json& j, const char* key) {
  ASSERT_TRUE(j.contains(key)) << key;
  EXPECT_TRUE(j[key].is_string()) << key;
}

TEST(Statistics, CarryEveryKeyWithItsType) {
  Options o;
  o.a_to_b = {0.1, 2, 0, 3};
  Call call(o);
  // Half a second is too short for a quality score, which is why the first reading expects null.
  call.run(50);
  StatsInput in;
  in.link = call.pair_.b().figures();
  in.sender = call.b_.sender().figures();
  in.streams = call.b_.receiver().figures();
  in.connected_at = 1700000000;
  in.noise_engine = "webrtc_ns_moderate";
  auto before = nlohmann::json::parse(stats_json(in));
  EXPECT_TRUE(before["inbound"][0]["mos"].is_null());  // not measured yet
  call.run(300);
  // Only the streams are read again; the link and sender figures remain those of the first half
  // second.
  in.streams = call.b_.receiver().figures();
  const auto j = nlohmann::json::parse(stats_json(in));
  expect_number(j, "rtt_ms");
  for (auto k : {"congestion_window", "transport_lost_packets", "connected_at"})
    expect_integer(j, k);
  for (auto k : {"server_hostname", "local_address"}) expect_text(j, k);
  const auto& out = j["outbound"];
  for (auto k : {"codec", "quality_preset", "noise_engine"}) expect_text(out, k);
  for (auto k : {"sample_rate", "bitrate_target", "packets_sent", "bytes_sent", "encrypt_successes",
                 "encrypt_failures", "send_dropped_no_key", "recv_dropped_no_key"})
    expect_integer(out, k);
  expect_number(out, "audio_level");
  EXPECT_TRUE(out["fec_enabled"].is_boolean());
  EXPECT_TRUE(out["agc_enabled"].is_boolean());
  EXPECT_EQ(out["codec"], "Opus");
  EXPECT_EQ(out["sample_rate"], 48000);
  ASSERT_TRUE(j["inbound"].is_array());
  ASSERT_EQ(j["inbound"].size(), 1u);
  const auto& e = j["inbound"][0];
  EXPECT_EQ(e["user_id"], "alice");
  expect_text(e, "codec");
  for (auto k :
       {"packets_received", "bytes_received", "decode_normal", "decode_plc", "decrypt_successes",
        "decrypt_failures", "jitter_buffer_size", "jitter_buffer_preferred"})
    expect_integer(e, k);
  for (auto k : {"packet_loss_percent", "audio_level", "observed_jitter_ms", "mos"})
    expect_number(e, k);
  EXPECT_LE(e["mos"].get<double>(), 4.5);
  EXPECT_GT(e["mos"].get<double>(), 1.0);
  // 350 ticks make 175 packets, and with a tenth lost about 157 arrive.
  EXPECT_GT(e["packets_received"].get<int64_t>(), 100);
}

}  // namespace
}  // namespace marlune::audio
