// GrpcClient operations: Voice join and voice signaling.
#include "core/services/api/ops/ops_support.h"

#include "core/services/voice/sfu_probe_service.h"
#include "core/utils/log.h"

#include "marlune/channels.grpc.pb.h"
#include "marlune/voice.grpc.pb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <vector>

namespace marlune::api {
namespace {

using ChannelApi = AsyncApi<::marlune::ChannelService>;
using VoiceSignalingApi = AsyncApi<::marlune::VoiceSignalingService>;

// The integer a JSON value holds, if it holds one.
std::optional<qint64> jsonInteger(const QJsonValue& value) {
  // QJsonValue reports every JSON number as a double, whole ones included, so this turns away
  // strings such as "1280", booleans, arrays and objects.
  if (!value.isDouble()) {
    return std::nullopt;
  }
  const double d = value.toDouble();
  // The range test has to come before the cast, because converting a double that qint64 cannot
  // hold is undefined behaviour. The limit also lies below 2^53 (about 9.007e15), up to which a
  // double represents each integer exactly. So 1280.0 passes, while 29.97 fails the truncation
  // test.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) {
    return std::nullopt;
  }
  return static_cast<qint64>(d);
}

}  // namespace

std::optional<::marlune::CodecCapability> codecCapsFromVideoEngine(
    const std::optional<VideoEngineReport>& report) {
  // One non-zero mask is enough to go on: an encode mask of 0 with a decode mask of 1 still yields
  // capabilities.
  if (!report || (report->encodeMask == 0 && report->decodeMask == 0)) {
    return std::nullopt;
  }
  // The slots line up with the keys array below (width, height, rate), so the two must keep the
  // same order.
  qint64 size[3] = {models::kDefaultCaptureWidth, models::kDefaultCaptureHeight,
                    models::kDefaultCaptureFps};
  if (report->videoConfig) {
    // Malformed text gives a null document rather than an exception. It then fails the isObject
    // test, as a JSON array would, and the defaults stay in place.
    const QJsonDocument doc = QJsonDocument::fromJson(report->videoConfig->toUtf8());
    if (doc.isObject()) {
      const QJsonObject config = doc.object();
      const char* keys[3] = {"width", "height", "fps"};
      for (int i = 0; i < 3; ++i) {
        const QJsonValue value = config.value(QLatin1String(keys[i]));
        if (value.isUndefined() || value.isNull()) {
          continue;
        }
        const std::optional<qint64> number = jsonInteger(value);
        if (!number) {
          // For example, {"width":1280,"height":"x","fps":60} ends with width 1280 and the default
          // height and rate, since the loop stops before it reads fps.
          break;  // the values already taken stay
        }
        size[i] = *number;
      }
    }
  }
  ::marlune::CodecCapability caps;
  caps.set_encode_mask(report->encodeMask);
  caps.set_decode_mask(report->decodeMask);
  caps.set_max_resolution(models::packMaxResolution(static_cast<std::uint32_t>(size[0]),
                                                    static_cast<std::uint32_t>(size[1])));
  caps.set_max_fps(static_cast<std::uint32_t>(size[2]));
  return caps;
}

::marlune::JoinChannelRequest buildJoinChannelRequest(
    const QString& channelId, const std::optional<::marlune::CodecCapability>& codecCaps,
    const std::optional<QString>& preferredRegion) {
  ::marlune::JoinChannelRequest request;
  request.set_channel_id(channelId.toStdString());
  // Without capabilities the submessage is left unset, which protobuf keeps distinct from one that
  // is present with zero masks.
  if (codecCaps) *request.mutable_codec_caps() = *codecCaps;
  if (preferredRegion && !preferredRegion->isEmpty()) {
    request.set_preferred_region(preferredRegion->toStdString());
  }
  return request;
}

void ServerVoiceStates::insert(const QString& channelId,
                               QList<::marlune::VoiceStateEvent> participants) {
  // This test must run before the hash insert below, or every channel would already look known and
  // order_ would stay empty. Both members hold the same set of ids: inserting A, B, A leaves
  // order_ as A, B with a size of 2, and A maps to its second list.
  if (!byChannel_.contains(channelId)) {
    order_.append(channelId);
  }
  byChannel_.insert(channelId, std::move(participants));
}

// The reply and both callbacks are taken by value so that they live in the coroutine frame;
// references to a caller's objects could dangle while the probe is suspended.
QCoro::Task<models::JoinChannelResult> completeVoiceJoin(
    ::marlune::JoinChannelResponse reply,
    std::function<void(const ::marlune::SfuEndpoint&)> onServerSelected,
    std::function<void()> onSelectingServer) {
  if (reply.voice_endpoints().empty()) {
    throw ApiStateError("server returned no voice endpoints");
  }
  ::marlune::SfuEndpoint chosen;
  // With a single endpoint there is nothing to compare, so the probe is skipped and
  // onSelectingServer does not run.
  if (reply.voice_endpoints_size() == 1) {
    chosen = reply.voice_endpoints(0);
  } else {
    if (onSelectingServer) {
      onSelectingServer();
    }
    // The same vector goes to the probe, the selection and the log line, so all three work on one
    // list of endpoints. Being a local of the coroutine, it stays alive across the co_await, as
    // does the prober.
    const std::vector<::marlune::SfuEndpoint> endpoints(reply.voice_endpoints().begin(),
                                                        reply.voice_endpoints().end());
    voice::SfuProbeService prober;
    auto probing = prober.probe(endpoints);
    const std::vector<voice::SfuProbeResult> results = co_await probing;
    chosen = voice::SfuProbeService::selectBest(endpoints, results);
    log(voice::SfuProbeService::pickedLine(chosen, endpoints, results),
        QStringLiteral("sfu_probe"));
  }
  // The callback runs before the result is built, so the caller learns the endpoint before its
  // awaited join completes.
  if (onServerSelected) {
    onServerSelected(chosen);
  }
  co_return models::convertJoinChannelResult(reply, chosen);
}

QCoro::Task<models::JoinChannelResult> GrpcClient::joinChannel(
    QString channelId, std::function<void(const ::marlune::SfuEndpoint&)> onServerSelected,
    std::function<void()> onSelectingServer, std::optional<QString> preferredRegion) {
  std::optional<VideoEngineReport> report;
  // The hook is tested first because calling an empty std::function throws. It is asked again on
  // each join, so a changed video configuration shows up in the next request.
  if (videoEngineReport) {
    report = videoEngineReport();
  }
  ::marlune::JoinChannelRequest request =
      buildJoinChannelRequest(channelId, codecCapsFromVideoEngine(report), preferredRegion);
  auto call =
      refreshingCall<::marlune::ChannelService>(&ChannelApi::JoinChannel, std::move(request));
  ::marlune::JoinChannelResponse reply = co_await call;
  // The reply is handed over whole, and an ApiStateError thrown in there reaches the caller of
  // joinChannel through the co_await below.
  auto choosing = completeVoiceJoin(std::move(reply), std::move(onServerSelected),
                                    std::move(onSelectingServer));
  models::JoinChannelResult result = co_await choosing;
  co_return result;
}

// This is a plain function that returns the task of acknowledged, so the request is filled in
// before the caller gets the task. All five flags are set from the struct: to change just the mute
// flag, a caller must still supply the current values of the others, or they are reported as
// false.
QCoro::Task<> GrpcClient::updateVoiceState(QString channelId, OwnVoiceState state,
                                           std::optional<::marlune::GameActivity> gameActivity) {
  ::marlune::VoiceStateUpdate request;
  request.set_channel_id(channelId.toStdString());
  if (gameActivity) *request.mutable_game_activity() = *gameActivity;
  request.set_is_deafened(state.isDeafened);
  request.set_is_muted(state.isMuted);
  request.set_is_screen_sharing(state.isScreenSharing);
  request.set_is_video_enabled(state.isVideoEnabled);
  request.set_per_sender_capable(state.perSenderCapable);
  return acknowledged<::marlune::VoiceSignalingService>(&VoiceSignalingApi::UpdateVoiceState,
                                                        std::move(request));
}

// The caller owns the returned stream; both callbacks are moved into the call that opens it.
std::unique_ptr<VoiceEventStream> GrpcClient::streamVoiceEvents(QString channelId,
                                                                VoiceEventStream::OnItem onEvent,
                                                                VoiceEventStream::OnDone onDone) {
  ::marlune::StreamVoiceStatesRequest request;
  request.set_channel_id(channelId.toStdString());
  return openStream<::marlune::VoiceSignalingService>(&VoiceSignalingApi::StreamVoiceEvents,
                                                      std::move(request), std::move(onEvent),
                                                      std::move(onDone));
}

std::unique_ptr<VoiceKickStream> GrpcClient::streamVoiceKicks(VoiceKickStream::OnItem onKick,
                                                              VoiceKickStream::OnDone onDone) {
  // The empty braces build a default request, so this stream names no channel, unlike
  // streamVoiceEvents.
  return openStream<::marlune::VoiceSignalingService>(&VoiceSignalingApi::StreamVoiceKicks, {},
                                                      std::move(onKick), std::move(onDone));
}

QCoro::Task<> GrpcClient::updateStreamSubscriptions(QStringList allowedSenderUserIds,
                                                    QString channelId) {
  ::marlune::UpdateStreamSubscriptionsRequest request;
  request.set_channel_id(channelId.toStdString());
  // Ids are passed on in list order without removing duplicates. An empty list still sends a
  // request, with the channel id and no senders.
  for (const QString& id : allowedSenderUserIds) {
    request.add_allowed_sender_user_ids(id.toStdString());
  }
  return acknowledged<::marlune::VoiceSignalingService>(
      &VoiceSignalingApi::UpdateStreamSubscriptions, std::move(request));
}

QCoro::Task<> GrpcClient::requestKeyframe(QString channelId, QString targetUserId) {
  ::marlune::RequestKeyframeRequest request;
  request.set_channel_id(channelId.toStdString());
  request.set_target_user_id(targetUserId.toStdString());
  return acknowledged<::marlune::VoiceSignalingService>(&VoiceSignalingApi::RequestKeyframe,
                                                        std::move(request));
}

// The protobuf reply is returned as received, without conversion to a model.
QCoro::Task<::marlune::GetConnectionQualityResponse> GrpcClient::getConnectionQuality(
    QString channelId) {
  ::marlune::GetConnectionQualityRequest request;
  request.set_channel_id(channelId.toStdString());
  auto call = refreshingCall<::marlune::VoiceSignalingService>(
      &VoiceSignalingApi::GetConnectionQuality, std::move(request));
  ::marlune::GetConnectionQualityResponse reply = co_await call;
  co_return reply;
}

QCoro::Task<ServerVoiceStates> GrpcClient::listServerVoiceStates(QString serverId) {
  ::marlune::ListServerVoiceStatesRequest request;
  request.set_server_id(serverId.toStdString());
  auto call = refreshingCall<::marlune::VoiceSignalingService>(
      &VoiceSignalingApi::ListServerVoiceStates, std::move(request));
  const ::marlune::ListServerVoiceStatesResponse reply = co_await call;
  ServerVoiceStates states;
  for (const auto& channel : reply.channels()) {
    // The participants are copied out of the reply, so the returned object does not depend on its
    // lifetime.
    QList<::marlune::VoiceStateEvent> participants(channel.participants().begin(),
                                                   channel.participants().end());
    // A channel without participants is still recorded. Since participants() also returns an empty
    // list for an unknown id, contains() is what tells the two apart.
    states.insert(QString::fromStdString(channel.channel_id()), std::move(participants));
  }
  co_return states;
}

}  // namespace marlune::api
