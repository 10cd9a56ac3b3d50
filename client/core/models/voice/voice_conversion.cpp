/*
 * Turns the reply to a voice join into what the client needs to connect. The caller picks the
 * endpoint; address and fingerprint come from that choice, while token, members and quality
 * settings come from the reply.
 */
#include "core/models/voice/voice_conversion.h"

#include "core/models/wire_values.h"

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

}  // namespace

VoiceParticipant convertVoiceParticipant(const ::marlune::ChannelMember& wire) {
  // Filled by position, so the order must follow the fields of VoiceParticipant; swapping the two
  // flags would still compile.
  return {text(wire.user_id()), text(wire.username()), wire.is_muted(), wire.is_deafened()};
}

JoinChannelResult convertJoinChannelResult(const ::marlune::JoinChannelResponse& wire,
                                           const ::marlune::SfuEndpoint& chosen) {
  JoinChannelResult r;
  r.voiceEndpoint = text(chosen.public_addr());
  r.voiceToken = text(wire.voice_token());
  // Copied as raw bytes with an explicit length, since a fingerprint may contain zero bytes and is
  // not text.
  r.voiceCertFingerprint =
      QByteArray(chosen.cert_fingerprint().data(), qsizetype(chosen.cert_fingerprint().size()));
  r.participants.reserve(wire.members_size());
  for (const auto& m : wire.members()) r.participants.append(convertVoiceParticipant(m));
  r.voiceQuality = static_cast<int>(wire.voice_quality());
  r.videoQuality = text(wire.video_quality());
  return r;
}

}  // namespace marlune::models
