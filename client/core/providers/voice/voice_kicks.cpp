/*
 * Follows the server's stream of voice kicks while the user is signed in and leaves the voice
 * session when a kick concerns it. setSignedIn() opens the stream through subscribe(); an error, a
 * close or a failed opening leads to scheduleReconnect(), which has the backoff helper call
 * subscribe() again. handleKick() compares the event with the VoiceNotifier's state, then leaves
 * in a spawned coroutine and shows a notice worded by kickTitle() and kickBody().
 */
#include "core/providers/voice/voice_kicks.h"

#include "core/async/task.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include "marlune/voice.pb.h"

namespace marlune::voice {

QString kickTitle(const QString& reason) {
  if (reason == QLatin1String("replaced_by_other_session")) {
    return QStringLiteral("Connected from another device");
  }
  if (reason == QLatin1String("channel_deleted")) {
    return QStringLiteral("Channel ended");
  }
  if (reason == QLatin1String("server_shutting_down")) {
    return QStringLiteral("Voice server restarting");
  }
  // Also the title for "kicked_by_admin", whose body alone mentions the moderator, and for reasons
  // not known here.
  return QStringLiteral("Disconnected from voice");
}

QString kickBody(const QString& reason) {
  if (reason == QLatin1String("replaced_by_other_session")) {
    return QStringLiteral("You joined this call from another device.");
  }
  if (reason == QLatin1String("kicked_by_admin")) {
    return QStringLiteral("A moderator removed you from the voice channel.");
  }
  if (reason == QLatin1String("channel_deleted")) {
    return QStringLiteral("The voice channel was deleted.");
  }
  if (reason == QLatin1String("server_shutting_down")) {
    return QStringLiteral("Try reconnecting in a moment.");
  }
  // An unknown reason has no body, so its notice carries the title alone.
  return {};
}

VoiceKickListenerNotifier::VoiceKickListenerNotifier(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      reconnect_(services_.scheduler ? *services_.scheduler : Scheduler::system(),
                 std::mt19937(services_.randomSeed)) {}

// The flag is cleared first because a leave started by handleKick() may still be waiting; it holds
// its own share of the flag and then shows no notice.
VoiceKickListenerNotifier::~VoiceKickListenerNotifier() {
  *alive_ = false;
  stream_.reset();
  reconnect_.cancel();
}

void VoiceKickListenerNotifier::setSignedIn(bool signedIn) {
  // A repeated value must not tear down a working stream.
  if (signedIn == signedIn_) {
    return;
  }
  signedIn_ = signedIn;
  if (signedIn) {
    subscribe();
  } else {
    stream_.reset();
    reconnect_.cancel();
  }
}

// Drops the old stream and a waiting retry first, so that two streams are not open side by side.
void VoiceKickListenerNotifier::subscribe() {
  stream_.reset();
  reconnect_.cancelPending();
  if (!signedIn_ || !services_.client) {
    return;
  }
  try {
    stream_ = services_.client->streamVoiceKicks(
        [this](const ::marlune::VoiceKickedEvent& kick) { handleKick(kick); },
        [this](const std::optional<api::GrpcError>& error) {
          if (error) {
            log(QStringLiteral("Voice-kick stream error: ") + errorText(*error),
                QString::fromLatin1(kTag));
          } else {
            log(QStringLiteral("Voice-kick stream closed, reconnecting"),
                QString::fromLatin1(kTag));
          }
          stream_.reset();
          scheduleReconnect();
        });
  } catch (const std::exception& e) {
    log(QStringLiteral("Voice-kick stream subscribe failed: ") + errorText(e),
        QString::fromLatin1(kTag));
    scheduleReconnect();
  }
}

void VoiceKickListenerNotifier::scheduleReconnect() {
  if (!signedIn_) {
    return;
  }
  reconnect_.scheduleReconnect([this] { subscribe(); });
}

void VoiceKickListenerNotifier::handleKick(const ::marlune::VoiceKickedEvent& kick) {
  // Reported before the filters below, since even an ignored kick shows that the stream works.
  reconnect_.markConnected();
  const QString reason = QString::fromStdString(kick.reason());
  const QString channelId = QString::fromStdString(kick.channel_id());
  VoiceNotifier* voice = services_.voice;
  if (!voice || !voice->state().isConnected) {
    log(QStringLiteral("Received voice kick but not in a call; ignoring (reason=%1, channelId=%2)")
            .arg(reason, channelId),
        QString::fromLatin1(kTag));
    return;
  }
  const auto& current = voice->state().currentChannelId;
  // A kick without a channel id applies to whatever session is current.
  if (!channelId.isEmpty() && current && *current != channelId) {
    log(QStringLiteral("Voice kick for channel %1 but currently in %2; ignoring")
            .arg(channelId, *current),
        QString::fromLatin1(kTag));
    return;
  }
  log(QStringLiteral("Voice kick received (reason=%1); leaving call").arg(reason),
      QString::fromLatin1(kTag));
  // Everything is passed as a parameter and nothing captured: parameters live in the coroutine's
  // frame, while the lambda itself is gone once handleKick() returns.
  auto leave = [](VoiceNotifier* voice, Notice notice, QString reason,
                  std::shared_ptr<bool> alive) -> QCoro::Task<> {
    co_await voice->leaveChannel(false);
    if (*alive && notice) {
      notice(QStringLiteral("call_end"), kickTitle(reason), kickBody(reason));
    }
  };
  spawn(leave(voice, services_.notice, reason, alive_));
}

}  // namespace marlune::voice
