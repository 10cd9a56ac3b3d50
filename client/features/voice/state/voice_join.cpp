/*
 * Joins a server voice channel in two stages: a server request brings the endpoint, token and
 * roster, then the media join on the voice notifier uses them. VoiceJoinServices carries borrowed
 * pointers by value into the coroutines, so the objects behind them are shared with the container.
 * joinServerVoiceChannel does the work and rolls back on failure, reconnectServerVoice wraps it to
 * forget a session that can't be rejoined, and VoiceJoinRoad starts either one in the background
 * and reports through a signal. The preferred region is settled earlier, in its notifier's
 * constructor.
 */
#include "features/voice/state/voice_join.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/voice_region_resolver.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/voice/state/voice_providers.h"

#include "marlune/voice.pb.h"

#include <QPointer>

namespace marlune::voice {

// All the resolving happens here, once. An empty stored string counts as nothing stored.
VoicePreferredRegionNotifier::VoicePreferredRegionNotifier(SettingsStore& store, Resolver resolver,
                                                           QObject* parent)
    : state::Notifier<std::optional<QString>>(std::nullopt, parent) {
  const QString key = QString::fromLatin1(kKey);
  const QString stored = store.getString(key);
  if (!stored.isEmpty()) {
    setState(stored);
    return;
  }
  // A given resolver replaces the built-in guess entirely: when it returns nothing,
  // currentRegion() isn't tried. Storing the result makes it win over any later guess.
  const auto region = resolver ? resolver() : VoiceRegionResolver::currentRegion();
  if (region && !region->isEmpty()) {
    store.setString(key, *region);
    setState(*region);
  }
}

VoiceJoinServices VoiceJoinServices::fromContainer(state::ProviderContainer& container) {
  VoiceJoinServices s;
  s.client = &container.read(grpcClientProvider);
  s.voice = &container.read(voiceStateProvider);
  s.signaling = &container.read(voiceSignalingProvider);
  s.last = &container.read(lastVoiceSessionProvider);
  auto* users = &container.read(currentUserProvider);
  // Looked up when called, so a join sees whoever is signed in at that moment, not who was when
  // the services were gathered.
  s.localUserId = [users]() -> std::optional<QString> {
    const auto& user = users->state();
    return user ? std::optional(user->id) : std::nullopt;
  };
  auto* region = &container.read(voicePreferredRegionProvider);
  s.preferredRegion = [region] { return region->state(); };
  return s;
}

namespace {

// Undoes what a failed server join set up: the channel leave (its failure
// ignored), the roster and stage mode.
QCoro::Task<> undoServerJoin(VoiceJoinServices s, QString channelId) {
  // The local state is put back before the first suspension, so it doesn't wait for the server's
  // answer to the leave.
  if (s.signaling) {
    s.signaling->unsubscribe();
  }
  s.voice->setStageMode(false);
  try {
    co_await s.client->leaveChannel(channelId);
  } catch (const std::exception&) {
  }
}

}  // namespace

QCoro::Task<bool> joinServerVoiceChannel(VoiceJoinServices s, QString channelId,
                                         QString channelName, bool isStage) {
  VoiceNotifier* voice = s.voice;
  // Whatever the outcome, the join's progress texts end with it.
  struct Reset {
    // The session may be destroyed while the join is suspended, hence the guarded pointer. The
    // object sits at function scope, so the texts are cleared after the undo below, on a normal
    // return and on a rethrow alike.
    QPointer<VoiceNotifier> voice;
    ~Reset() {
      if (voice) {
        voice->setConnectingPhase(std::nullopt);
        voice->setSelectingServer(false);
      }
    }
  } reset{voice};
  voice->setConnectingPhase(QStringLiteral("Contacting server…"));
  bool joined = false;
  // C++ forbids co_await inside a catch handler, so the exception is kept here and rethrown after
  // the undo has been awaited.
  std::exception_ptr thrown;
  try {
    const std::optional<QString> region = s.preferredRegion ? s.preferredRegion() : std::nullopt;
    QPointer<VoiceNotifier> guard(voice);
    auto onSelected = [guard](const ::marlune::SfuEndpoint& endpoint) {
      if (guard) {
        guard->setSelectingServer(false);
        guard->setSelectedSfu(QString::fromStdString(endpoint.id()),
                              QString::fromStdString(endpoint.region()));
      }
    };
    auto onSelecting = [guard] {
      if (guard) {
        guard->setSelectingServer(true);
        guard->setConnectingPhase(QStringLiteral("Finding best voice server…"));
      }
    };
    models::JoinChannelResult result =
        co_await s.client->joinChannel(channelId, onSelected, onSelecting, region);
    // Read after the server's answer. With nobody signed in it is empty, and the loop below then
    // has no own entry to leave out.
    const QString userId = s.localUserId ? s.localUserId().value_or(QString()) : QString();
    std::vector<RemoteVoiceState> roster;
    for (const auto& member : result.participants) {
      if (member.userId == userId) {
        continue;
      }
      roster.push_back(
          {member.userId, member.username, member.isMuted, member.isDeafened, false, false, false});
    }
    // The roster is handed over before the media join starts; undoServerJoin takes it back if that
    // join fails.
    if (s.signaling) {
      s.signaling->subscribe(channelId, roster);
    }
    voice->setStageMode(isStage);
    voice->setVoiceQuality(voiceQualityFromWire(result.voiceQuality));
    voice->setVideoQuality(result.videoQuality);
    const auto bytes = [](const QByteArray& b) { return Bytes(b.begin(), b.end()); };
    joined = co_await voice->joinChannel(channelId, channelName, result.voiceEndpoint, userId,
                                         result.voiceToken, bytes(result.voiceCertFingerprint));
    // The second request passes neither the region nor the selecting callback. Endpoint, token and
    // fingerprint are all taken from the new answer, while roster, stage mode and qualities stay
    // as the first one set them. A second refusal falls through to the undo.
    if (!joined && isWrongSfuError(voice->state().error)) {
      auto onChosen = [guard](const ::marlune::SfuEndpoint& endpoint) {
        if (guard) {
          guard->setSelectedSfu(QString::fromStdString(endpoint.id()),
                                QString::fromStdString(endpoint.region()));
        }
      };
      models::JoinChannelResult again = co_await s.client->joinChannel(channelId, onChosen);
      joined = co_await voice->joinChannel(channelId, channelName, again.voiceEndpoint, userId,
                                           again.voiceToken, bytes(again.voiceCertFingerprint));
    }
    if (joined && s.last) {
      s.last->setActive(LastVoiceSessionKind::channel, channelId, channelName, isStage);
    }
  } catch (...) {
    thrown = std::current_exception();
  }
  // Also reached when the server request itself threw, so a leave is sent even if no join was
  // confirmed.
  if (!joined) {
    co_await undoServerJoin(s, channelId);
  }
  if (thrown) {
    std::rethrow_exception(thrown);
  }
  co_return joined;
}

QCoro::Task<> reconnectServerVoice(VoiceJoinServices s, LastVoiceSession last,
                                   std::function<void(const QString&)> showError) {
  // The media join's own text: the join's last step clears the state's error.
  std::optional<QString> joinError;
  // Keeps the latest error that was set: for the sequence "refused", then none, joinError stays
  // "refused".
  auto sub = s.voice->listen([&joinError](const VoiceState&, const VoiceState& next) {
    if (next.error) {
      joinError = next.error;
    }
  });
  bool joined = false;
  try {
    joined = co_await joinServerVoiceChannel(s, last.channelId, last.channelName, last.isStage);
  } catch (const std::exception& e) {
    // The listener writes into this coroutine's frame, so it ends as soon as the join does; later
    // session errors aren't picked up.
    sub.reset();
    if (s.last) {
      s.last->clear();
    }
    if (showError) {
      showError(errorText(e));
    }
    co_return;
  }
  sub.reset();
  if (!joined) {
    if (s.last) {
      s.last->clear();
    }
    if (showError) {
      showError(joinError.value_or(QStringLiteral("Could not reconnect to ") + last.channelName +
                                   QLatin1Char('.')));
    }
  }
}

VoiceJoinRoad::VoiceJoinRoad(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(container) {}

void VoiceJoinRoad::joinServerChannel(const QString& channelId, const QString& channelName,
                                      bool isStage) {
  QPointer<VoiceJoinRoad> self(this);
  // The lambda captures nothing and gets everything as by-value parameters, because the closure
  // dies when this function returns, while parameters are copied into the coroutine frame.
  auto run = [](QPointer<VoiceJoinRoad> self, VoiceJoinServices s, QString id, QString name,
                bool stage) -> QCoro::Task<> {
    try {
      // The result is dropped: a join that returns false emits nothing here.
      co_await joinServerVoiceChannel(s, id, name, stage);
    } catch (const std::exception& e) {
      log(QStringLiteral("Voice join failed"), QStringLiteral("VoiceJoin"),
          {.error = errorText(e), .level = LogLevels::kWarning});
      if (self) {
        emit self->joinFailed(errorText(e));
      }
    }
  };
  spawn(run(self, VoiceJoinServices::fromContainer(container_), channelId, channelName, isStage));
}

void VoiceJoinRoad::reconnectLast() {
  auto& last = container_.read(lastVoiceSessionProvider);
  const auto recent = last.recentSession();
  if (!recent || recent->kind != LastVoiceSessionKind::channel) {
    return;
  }
  QPointer<VoiceJoinRoad> self(this);
  // Unlike joinServerChannel, a refused join also ends in joinFailed, since reconnectServerVoice
  // passes its text to this callback.
  spawn(reconnectServerVoice(VoiceJoinServices::fromContainer(container_), *recent,
                             [self](const QString& text) {
                               if (self) {
                                 emit self->joinFailed(text);
                               }
                             }));
}

}  // namespace marlune::voice
