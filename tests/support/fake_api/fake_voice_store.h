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
  // Calls.
  std::vector<::marlune::SfuEndpoint> callEndpoints;  // offered for every started call
  std::string voiceToken = "voice-token";
  std::optional<::marlune::Call> activeCall;
  std::vector<::marlune::CallRecord> history;  // newest first
  int nextId = 1;
};

}  // namespace marlune::fake
