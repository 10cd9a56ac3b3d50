// Types the voice operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/voice/voice_conversion.h"
#include "core/models/voice/voice_models.h"
#include "core/services/api/grpc_bridge.h"
#include "core/services/api/ops/grpc_client_servers_types.h"

#include "marlune/channels.pb.h"
#include "marlune/voice.pb.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace marlune::api {

// A reply the client cannot act on, such as a join without any voice server.
class ApiStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

using VoiceEventStream = ServerStream<::marlune::VoiceSignalingEvent>;
using VoiceKickStream = ServerStream<::marlune::VoiceKickedEvent>;

// The user's own voice state, as published with updateVoiceState.
struct OwnVoiceState {
  bool isDeafened = false;
  bool isMuted = false;
  bool isScreenSharing = false;
  bool isVideoEnabled = false;
  bool perSenderCapable = false;
};

// What a voice join reads of the video engine: the codec bit masks of its
// capability report and its current video configuration (JSON text).
struct VideoEngineReport {
  std::uint32_t encodeMask = 0;
  std::uint32_t decodeMask = 0;
  std::optional<QString> videoConfig;
};

// The codec capabilities a join announces; nothing without a report or when
// both masks are 0. Size and rate default to 1920 x 1080 at 30; "width",
// "height" and "fps" of the configuration replace them in that order while
// each is an integer (missing or null keeps the default, anything else stops).
std::optional<::marlune::CodecCapability> codecCapsFromVideoEngine(
    const std::optional<VideoEngineReport>& report);

// The join request: codec capabilities when known, the region when not empty.
::marlune::JoinChannelRequest buildJoinChannelRequest(
    const QString& channelId, const std::optional<::marlune::CodecCapability>& codecCaps,
    const std::optional<QString>& preferredRegion);

// The part of a voice join after the reply: the only offered voice server, or
// (after onSelectingServer) the fastest by a UDP probe, logged under
// "sfu_probe"; onServerSelected gets the chosen one. Fails with ApiStateError
// when none is offered.
QCoro::Task<models::JoinChannelResult> completeVoiceJoin(
    ::marlune::JoinChannelResponse reply,
    std::function<void(const ::marlune::SfuEndpoint&)> onServerSelected,
    std::function<void()> onSelectingServer = {});

// Voice occupancy of a server: channel ids in the reply's order, each with its
// participants. A channel listed twice keeps the later list at the first place.
class ServerVoiceStates {
 public:
  void insert(const QString& channelId, QList<::marlune::VoiceStateEvent> participants);
  const QStringList& channelIds() const { return order_; }
  QList<::marlune::VoiceStateEvent> participants(const QString& channelId) const {
    return byChannel_.value(channelId);
  }
  bool contains(const QString& channelId) const { return byChannel_.contains(channelId); }
  qsizetype size() const { return order_.size(); }
  bool isEmpty() const { return order_.isEmpty(); }

 private:
  QStringList order_;
  QHash<QString, QList<::marlune::VoiceStateEvent>> byChannel_;
};

}  // namespace marlune::api
