/*
 * Connects an SFU double to the fake API's voice state in both directions. Attaching puts the
 * double's endpoint and a set of callbacks into the shared FakeVoiceStore under its mutex, then
 * registers a listener that turns speaker levels into published stream events. Detaching undoes
 * both. The callbacks and the listener hold references, so the state and the double must stay
 * alive until detachment.
 */
#include "fake_voice_link.h"

#include "fake_entry.h"
#include "fake_voice_store.h"

#include "marlune/voice.pb.h"

namespace marlune::fake {

void attachVoiceServer(FakeApiState& state, sfu_double::SfuDouble& sfu,
                       std::vector<std::uint8_t> tokenKey, const std::string& region) {
  auto& voice = state.extension<FakeVoiceStore>();
  ::marlune::SfuEndpoint endpoint;
  endpoint.set_id(sfu.serverId());
  endpoint.set_region(region);
  endpoint.set_public_addr(sfu.endpoint());
  const auto fp = sfu.fingerprint();
  endpoint.set_cert_fingerprint(std::string(fp.begin(), fp.end()));
  endpoint.set_health_addr(sfu.healthAddress());
  // The key moves into the closure, so tokenKey must not be read after this; the two assignments
  // below copy the closure, key included.
  auto mint = [key = std::move(tokenKey)](const std::string& serverId, const std::string& channel,
                                          const std::string& user) {
    return sfu_double::mintVoiceToken(key, serverId, channel, user);
  };
  {
    std::lock_guard lock(voice.mutex);
    // Assigning replaces whatever an earlier attach left, so both lists end up with just this
    // endpoint.
    voice.voiceServers = {endpoint};
    voice.callEndpoints = {endpoint};
    voice.mintToken = mint;
    voice.mintCallToken = mint;
    voice.mediaSubscribe = [&sfu](const std::string& channel, const std::string& user,
                                  const std::vector<std::string>& senders) {
      sfu.setSubscriptions(channel, user, senders);
    };
    voice.mediaKeyframe = [&sfu](const std::string& channel, const std::string& from,
                                 const std::string& target) {
      return sfu.requestKeyframe(channel, from, target);
    };
    // Asks the double afresh on each call; a channel without statistics gives a reply with no
    // entries.
    voice.mediaQuality = [&sfu](const std::string& channel) {
      ::marlune::GetConnectionQualityResponse reply;
      for (const auto& p : sfu.connectionQuality(channel)) {
        auto* q = reply.add_stats();
        q->set_user_id(p.userId);
        q->set_packets_received(p.packetsReceived);
        q->set_bytes_received(p.bytesReceived);
        q->set_seq_gaps(p.seqGaps);
        q->set_upstream_loss_percent(p.upstreamLossPercent);
        q->set_peak_audio_level_dbov(p.peakAudioLevelDbov);
      }
      return reply;
    };
  }
  sfu.setSpeakersListener(
      [&state](const std::string& channel, const std::vector<sfu_double::SpeakerLevel>& levels) {
        ::marlune::VoiceSignalingEvent event;
        auto* speakers = event.mutable_active_speakers();
        speakers->set_channel_id(channel);
        for (const auto& level : levels) {
          auto* s = speakers->add_speakers();
          s->set_user_id(level.userId);
          s->set_audio_level(level.audioLevel);
          s->set_is_speaking(level.isSpeaking);
        }
        // An empty level list is still published, as an event without speakers.
        state.publish("/marlune.VoiceSignalingService/StreamVoiceEvents",
                      streamsWith("channel_id", channel), event);
      });
}

void detachVoiceServer(FakeApiState& state, sfu_double::SfuDouble& sfu) {
  sfu.setSpeakersListener({});
  auto& voice = state.extension<FakeVoiceStore>();
  std::lock_guard lock(voice.mutex);
  voice.voiceServers.clear();
  voice.callEndpoints.clear();
  voice.mintToken = {};
  voice.mintCallToken = {};
  // These three captured the double by reference; emptying them keeps the store from calling it
  // once it is destroyed.
  voice.mediaSubscribe = {};
  voice.mediaKeyframe = {};
  voice.mediaQuality = {};
}

}  // namespace marlune::fake
