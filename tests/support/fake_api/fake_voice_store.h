#pragma once

#include "marlune/calls.pb.h"
#include "marlune/voice.pb.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marlune::fake {

// What the fake voice signaling and call services keep between calls
// (FakeApiState::extension<FakeVoiceStore>()). Lock `mutex` while using it.
struct FakeVoiceStore {
  std::mutex mutex;
  // Voice signaling.
  std::map<std::string, ::marlune::VoiceStateUpdate> ownStates;  // by channel id
  // Each caller's last voice state in a channel, sent to the channel's voice-event
  // streams as it changes and to each new stream when it opens: by channel, by user id.
  std::map<std::string, std::map<std::string, ::marlune::VoiceStateEvent>> members;
  std::map<std::string, std::vector<std::string>> subscriptions;                // by channel id
  std::map<std::string, ::marlune::GetConnectionQualityResponse> quality;       // by channel id
  std::map<std::string, ::marlune::ListServerVoiceStatesResponse> serverVoice;  // by server id
  std::vector<::marlune::RequestKeyframeRequest> keyframeRequests;
  // Voice servers offered by JoinChannel, and the token each join gets for
  // (the first server's id, channel id, user id); none: no voice servers.
  std::vector<::marlune::SfuEndpoint> voiceServers;
  std::function<std::string(const std::string&, const std::string&, const std::string&)> mintToken;
  // The voice server behind `voiceServers`, when a test runs one
  // (attachVoiceServer): signaling's subscriptions (channel, user, senders),
  // keyframe requests (channel, from, target; false: not delivered) and
  // quality readings reach it. Called with `mutex` released.
  std::function<void(const std::string&, const std::string&, const std::vector<std::string>&)>
      mediaSubscribe;
  std::function<bool(const std::string&, const std::string&, const std::string&)> mediaKeyframe;
  std::function<::marlune::GetConnectionQualityResponse(const std::string&)> mediaQuality;
  // Calls.
  std::vector<::marlune::SfuEndpoint> callEndpoints;  // offered for every started call
  // The token a call's party gets; "voice-token" when unset, else minted like a
  // channel join's (callEndpoints' first id, the call's channel, the party's id).
  std::string voiceToken = "voice-token";
  std::function<std::string(const std::string&, const std::string&, const std::string&)>
      mintCallToken;
  // Calls ringing or accepted; each user is in at most one (caller or callee).
  std::vector<::marlune::Call> activeCalls;
  // Ended calls, newest first; a user's history lists those it took part in.
  std::vector<::marlune::CallRecord> history;
  int nextId = 1;

  // The active call the user `userId` takes part in, if any.
  ::marlune::Call* activeCallOf(const std::string& userId) {
    for (auto& c : activeCalls) {
      if (c.caller_id() == userId || c.callee_id() == userId) return &c;
    }
    return nullptr;
  }
};

}  // namespace marlune::fake
