/*
 * Turns a snapshot of link, sender and stream figures into one JSON text. Session-wide values come
 * first, then one outbound object, then an inbound array built in two passes: streams the receiver
 * knows, then senders only the link knows.
 */
#include "stats.hpp"

#include <nlohmann/json.hpp>

#include "codec.hpp"
#include "dsp.hpp"

namespace marlune::audio {

std::string stats_json(const StatsInput& in) {
  using json = nlohmann::ordered_json;
  // The ordered type keeps keys in insertion order, so the order of these assignments is the order
  // in the text.
  json root;
  root["rtt_ms"] = in.link.rtt_ms;
  root["congestion_window"] = in.link.congestion_window;
  root["transport_lost_packets"] = in.link.lost_packets;
  root["server_hostname"] = in.link.server_hostname;
  root["local_address"] = in.link.local_address;
  root["connected_at"] = in.connected_at;
  json out;
  out["codec"] = "Opus";
  out["sample_rate"] = kSampleRate;
  out["quality_preset"] = preset_name(in.sender.preset);
  out["bitrate_target"] = in.sender.bitrate_target;
  out["packets_sent"] = in.sender.packets_sent;
  out["bytes_sent"] = in.sender.bytes_sent;
  out["retransmitted"] = in.sender.retransmitted;
  out["encrypt_successes"] = in.link.encrypt_successes;
  out["encrypt_failures"] = in.link.encrypt_failures;
  out["send_dropped_no_key"] = in.link.send_dropped_no_key;
  // Although it counts incoming frames, this is one total for the whole link, not split by sender.
  out["recv_dropped_no_key"] = in.link.recv_dropped_no_key;
  out["audio_level"] = in.audio_level;
  out["noise_engine"] = in.noise_engine;
  out["fec_enabled"] = in.sender.fec;
  out["agc_enabled"] = in.agc;
  root["outbound"] = std::move(out);
  json inbound = json::array();
  for (const auto& s : in.streams) {
    // Decryption is counted by the link and decoding by the receiver, so the two are joined on the
    // user id; a stream the link has no entry for shows zeros.
    int64_t decrypt_ok = 0, decrypt_failed = 0;
    for (const auto& p : in.link.senders) {
      if (p.sender == s.user_id) {
        decrypt_ok = p.decrypt_successes;
        decrypt_failed = p.decrypt_failures;
      }
    }
    json e;
    e["user_id"] = s.user_id;
    e["codec"] = "Opus";
    e["packets_received"] = s.packets_received;
    e["bytes_received"] = s.bytes_received;
    e["decode_normal"] = s.decode_normal;
    e["decode_plc"] = s.decode_plc;
    e["decode_fec"] = s.decode_fec;
    e["decode_underrun"] = s.decode_underrun;
    e["recovered_retransmit"] = s.recovered_retransmit;
    e["recovered_redundant"] = s.recovered_redundant;
    e["decrypt_successes"] = decrypt_ok;
    e["decrypt_failures"] = decrypt_failed;
    e["jitter_buffer_size"] = s.jitter_buffer_ms;
    e["jitter_buffer_preferred"] = s.jitter_buffer_target_ms;
    e["packet_loss_percent"] = s.packet_loss_percent;
    e["audio_level"] = s.audio_level;
    e["observed_jitter_ms"] = s.observed_jitter_ms;
    // Null means no score is available, which a reader can tell apart from a low score.
    e["mos"] = s.mos ? json(*s.mos) : json(nullptr);
    inbound.push_back(std::move(e));
  }
  // Senders known to the link whose frames never decoded still show their counts.
  for (const auto& p : in.link.senders) {
    bool listed = false;
    for (const auto& s : in.streams) listed = listed || s.user_id == p.sender;
    // Skips senders written by the first pass, so nobody appears twice.
    if (listed) continue;
    json e;
    e["user_id"] = p.sender;
    e["codec"] = "Opus";
    e["packets_received"] = 0;
    e["bytes_received"] = 0;
    e["decode_normal"] = 0;
    // These entries carry no decode_fec, decode_underrun or recovered counts, so readers must
    // treat those keys as optional.
    e["decode_plc"] = 0;
    e["decrypt_successes"] = p.decrypt_successes;
    e["decrypt_failures"] = p.decrypt_failures;
    e["jitter_buffer_size"] = 0;
    e["jitter_buffer_preferred"] = 0;
    e["packet_loss_percent"] = 0.0;
    e["audio_level"] = 0.0;
    e["observed_jitter_ms"] = 0.0;
    e["mos"] = nullptr;
    inbound.push_back(std::move(e));
  }
  root["inbound"] = std::move(inbound);
  // Writes compact text without line breaks, and throws if a string is not valid UTF-8.
  return root.dump();
}

}  // namespace marlune::audio
