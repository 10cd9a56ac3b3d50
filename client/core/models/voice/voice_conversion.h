#pragma once

#include "core/models/voice/voice_models.h"

#include "marlune/channels.pb.h"
#include "marlune/voice.pb.h"

namespace marlune::models {

VoiceParticipant convertVoiceParticipant(const ::marlune::ChannelMember& wire);
// The join reply with the voice server chosen among its endpoints.
JoinChannelResult convertJoinChannelResult(const ::marlune::JoinChannelResponse& wire,
                                           const ::marlune::SfuEndpoint& chosen);

}  // namespace marlune::models
