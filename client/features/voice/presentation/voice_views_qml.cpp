/*
 * Backs the voice views with models that turn provider state into ready texts, numbers, colours
 * and rows. The models take the container at construction, subscribe to the providers they show
 * and signal when something changes; without a container they subscribe to nothing. User actions
 * go back into the providers. Long ones run as spawned coroutines that test a QPointer after
 * waiting, since a model or the container can go away meanwhile. The last part paints the
 * sparkline and turns key events into push-to-talk ids.
 */
#include "features/voice/presentation/voice_views_qml.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/providers/voice/call_view.h"
#include "core/providers/voice/voice_debug.h"
#include "core/providers/voice/voice_quality.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/providers/voice/voice_state.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_service.h"
#include "core/services/crypto/voice_proof.h"
#include "core/services/voice/audio_ffi.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_join.h"
#include "features/calls/state/call_notifier.h"
#include "features/calls/state/call_providers.h"
#include "features/games/state/game_providers.h"
#include "features/voice/state/voice_join.h"
#include "features/voice/state/voice_providers.h"
#include "features/voice/state/voice_view_rules.h"
#include "shared/widgets/frame_ui.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "marlune/keys.pb.h"

namespace marlune::voice {

// Picks the state fields the controls depend on. The input level is left out, so a state in which
// only the level moved gives an equal selection and apply() stops there. A field the controls
// newly need must be copied here, or its changes go unnoticed.
VoiceControlsSelection selectVoiceControls(const VoiceState& s) {
  VoiceControlsSelection v;
  v.connectingPhase = s.connectingPhase;
  v.currentChannelId = s.currentChannelId;
  v.currentChannelName = s.currentChannelName;
  v.error = s.error;
  v.isConnected = s.isConnected;
  v.isConnecting = s.isConnecting;
  v.isDeafened = s.isDeafened;
  v.isMuted = s.isMuted;
  v.isScreenSharing = s.isScreenSharing;
  v.isSpeaking = s.isSpeaking;
  v.isStage = s.isStage;
  v.isVideoEnabled = s.isVideoEnabled;
  v.mlsEpoch = s.mlsEpoch;
  v.pttActive = s.pttActive;
  v.pttEnabled = s.pttEnabled;
  v.pttKey = s.pttKey;
  return v;
}

namespace {

QVariantList samplesOf(const TimeSeries& series) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(series.values().size()));
  for (double v : series.values()) {
    out.push_back(v);
  }
  return out;
}

// Gives #RRGGBB in capitals and drops the alpha, the same form as the literal #F44336 in the
// popover rows.
QString colorName(const QColor& c) {
  return c.name(QColor::HexRgb).toUpper();
}

}  // namespace

// ----- voice controls -----

VoiceControlsModel::VoiceControlsModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (!container_) {
    return;
  }
  VoiceNotifier& voice = container_->read(voiceStateProvider);
  // Taken before listening starts, so apply() has the values already on show to compare the next
  // state with.
  selection_ = selectVoiceControls(voice.state());
  watches_.push_back(
      voice.listen([this](const VoiceState&, const VoiceState& next) { apply(next); }));
  // One snack per error the session raises, also for the same text again.
  errors_ = connect(&voice, &VoiceNotifier::errorRaised, this,
                    [](const QString& text) { showErrorSnack(text); });
  auto& quality = container_->read(voiceQualityProvider);
  quality_ = static_cast<int>(quality.state());
  watches_.push_back(quality.listen([this](VoiceConnectionQuality, VoiceConnectionQuality next) {
    quality_ = static_cast<int>(next);
    emit qualityChanged();
  }));
  // The user is not stored in the model. The getters read it from the container on each call, and
  // this signal only makes the bindings ask again.
  watches_.push_back(container_->read(currentUserProvider).listen([this](const auto&, const auto&) {
    emit userChanged();
  }));
  followGames();
}

VoiceControlsModel::~VoiceControlsModel() {
  disconnect(errors_);
}

// Compares whole selections, so a change outside the picked fields ends here. userChanged follows
// for mute or deafen alone, because statusLine() depends on those two besides the user.
void VoiceControlsModel::apply(const VoiceState& state) {
  VoiceControlsSelection next = selectVoiceControls(state);
  if (next == selection_) {
    return;
  }
  // Worked out before selection_ is overwritten, since it needs the old values.
  const bool userLine =
      next.isMuted != selection_.isMuted || next.isDeafened != selection_.isDeafened;
  selection_ = std::move(next);
  ++redraws_;
  emit selectionChanged();
  if (userLine) {
    emit userChanged();
  }
}

void VoiceControlsModel::followGames() {
  auto& games = container_->read(games::detectedGamesProvider);
  // Serves the first state and the later ones alike. When no game is picked, an empty GoLiveGame
  // takes its place, which clears the three fields and signals once; an unchanged pick stays
  // silent.
  auto pick = [this](const state::AsyncValue<games::DetectedGames>& value) {
    const GoLiveGame game =
        pickGoLiveGame(games::detectedGamesOrEmpty(value)).value_or(GoLiveGame{});
    if (game.id != goLiveId_ || game.name != goLiveName_ || game.windowHandle != goLiveWindow_) {
      goLiveId_ = game.id;
      goLiveName_ = game.name;
      goLiveWindow_ = game.windowHandle;
      emit gamesChanged();
    }
  };
  pick(games.state());
  watches_.push_back(games.listen([pick](const auto&, const auto& next) { pick(next); }));
}

int VoiceControlsModel::chip() const {
  return static_cast<int>(chipLayout(selection_.isConnected, selection_.connectingPhase));
}

QString VoiceControlsModel::statusLine() const {
  // The conditional yields a temporary optional holding a copy of the user, and binding it to a
  // reference keeps it alive until the method returns.
  const auto& user = container_ ? container_->read(currentUserProvider).state() : std::nullopt;
  return voiceStatusLine(selection_.isMuted, selection_.isDeafened,
                         user ? user->description : QString(),
                         user ? models::userStatusName(user->status) : QString(), user.has_value());
}

QString VoiceControlsModel::username() const {
  const auto& user = container_ ? container_->read(currentUserProvider).state() : std::nullopt;
  return user && !user->username.isEmpty() ? user->username : QStringLiteral("User");
}

QString VoiceControlsModel::avatarUrl() const {
  const auto& user = container_ ? container_->read(currentUserProvider).state() : std::nullopt;
  return user ? user->avatarUrl.value_or(QString()) : QString();
}

QString VoiceControlsModel::goLiveText() const {
  return goLiveLabel(goLiveName_);
}

void VoiceControlsModel::toggleMute() {
  if (container_) container_->read(voiceStateProvider).toggleMute();
}

void VoiceControlsModel::toggleDeafen() {
  if (container_) container_->read(voiceStateProvider).toggleDeafen();
}

// With a current user, the call is ended through that user's call notifier and awaited, and only
// then is the call view reset. Without one, the channel is left through the voice notifier, and
// the reset does not wait for that to finish.
void VoiceControlsModel::hangUp() {
  if (!container_) {
    return;
  }
  // The lambda captures nothing and gets the container as a parameter: a coroutine copies
  // parameters into its own frame, while captures would be gone with the lambda object once
  // hangUp() returns.
  auto run = [](QPointer<state::ProviderContainer> container) -> QCoro::Task<> {
    const auto user = container->read(currentUserProvider).state();
    if (user) {
      auto end = container->read(calls::callStateProviderFamily(user->id)).endCall(true);
      co_await end;
    } else {
      spawn(container->read(voiceStateProvider).leaveChannel(true));
    }
    // The container may have been destroyed during the wait, so the pointer is tested again before
    // it is used.
    if (container) {
      container->read(callViewProvider).reset();
    }
  };
  spawn(run(QPointer<state::ProviderContainer>(container_)));
}

void VoiceControlsModel::expandCallView() {
  if (container_) container_->read(callViewProvider).expand();
}

void VoiceControlsModel::goLive() {
  // Asked again at the time of the call, so a button drawn from older data emits nothing once the
  // offer has lapsed.
  if (goLiveOffered()) {
    emit goLiveRequested(goLiveId_, goLiveWindow_);
  }
}

// ----- reconnect banner -----

namespace {

// One runner is shared by all banner models of the process, created empty on first use. While it
// is empty, reconnect() uses rejoinRecent().
ReconnectBannerModel::Runner& bannerRunner() {
  static ReconnectBannerModel::Runner runner;
  return runner;
}

// Rejoins the session the provider still counts as recent, or ends quietly when there is none. A
// call goes through the call join, which also gets a way to ask whether the view still exists;
// anything else goes through reconnectServerVoice(). Errors are shown only while the view lives.
QCoro::Task<> rejoinRecent(state::ProviderContainer& container, QPointer<QObject> view) {
  const auto recent = container.read(lastVoiceSessionProvider).recentSession();
  if (!recent) {
    co_return;
  }
  auto showError = [view](const QString& text) {
    if (view) showErrorSnack(text);
  };
  if (recent->kind == LastVoiceSessionKind::call) {
    auto rejoin = container.read(calls::callJoinProvider)
                      .rejoinLast(
                          *recent, [view] { return !view.isNull(); }, showError);
    co_await rejoin;
  } else {
    auto rejoin =
        reconnectServerVoice(VoiceJoinServices::fromContainer(container), *recent, showError);
    co_await rejoin;
  }
}

}  // namespace

void ReconnectBannerModel::setRunner(Runner runner) {
  bannerRunner() = std::move(runner);
}

ReconnectBannerModel::ReconnectBannerModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  follow();
}

ReconnectBannerModel::~ReconnectBannerModel() = default;

void ReconnectBannerModel::follow() {
  if (!container_) {
    return;
  }
  // No texts are stored in the banner, so signalling is enough: the getters then read the
  // providers anew.
  const auto again = [this](const auto&, const auto&) { emit changed(); };
  watches_.push_back(container_->read(lastVoiceSessionProvider).listen(again));
  watches_.push_back(container_->read(voiceStateProvider)
                         .listen([this](const VoiceState& prev, const VoiceState& next) {
                           // Voice states also arrive for changes such as the input level; only a
                           // flip of isConnected matters to the banner.
                           if (prev.isConnected != next.isConnected) emit changed();
                         }));
  auto& counter = container_->read(voiceAutoReconnectProvider);
  // The present count is the starting point, so steps made before this model existed are not taken
  // for new ones.
  counter_ = counter.state();
  watches_.push_back(counter.listen([this](int, int next) {
    // The rule needs the old count, so it is asked before counter_ moves on. counter_ is then
    // updated before reconnect(), so that a further change arriving during that call is compared
    // with the right value.
    const bool due = autoRejoinDue(counter_, next);
    counter_ = next;
    if (due) {
      reconnect();
    }
  }));
}

bool ReconnectBannerModel::shown() const {
  if (!container_) {
    return false;
  }
  return bannerShown(dismissed_, running_,
                     container_->read(lastVoiceSessionProvider).recentSession().has_value(),
                     container_->read(voiceStateProvider).state().isConnected);
}

bool ReconnectBannerModel::isCall() const {
  const auto recent =
      container_ ? container_->read(lastVoiceSessionProvider).recentSession() : std::nullopt;
  return recent && recent->kind == LastVoiceSessionKind::call;
}

QString ReconnectBannerModel::text() const {
  const auto recent =
      container_ ? container_->read(lastVoiceSessionProvider).recentSession() : std::nullopt;
  return recent ? bannerText(recent->kind == LastVoiceSessionKind::call, recent->channelName)
                : QString();
}

void ReconnectBannerModel::reconnect() {
  // Keeps a click and an automatic rejoin from running at the same time.
  if (running_ || !container_) {
    return;
  }
  if (!container_->read(lastVoiceSessionProvider).recentSession()) {
    return;
  }
  // Set and signalled before the coroutine starts. The coroutine clears it at its end, after
  // success and after a std::exception alike, so a failed attempt can be repeated.
  running_ = true;
  emit changed();
  auto run = [](QPointer<ReconnectBannerModel> self,
                QPointer<state::ProviderContainer> container) -> QCoro::Task<> {
    try {
      const Runner& runner = bannerRunner();
      const QPointer<QObject> view(self.data());
      auto task = runner ? runner(*container, view) : rejoinRecent(*container, view);
      co_await task;
    } catch (const std::exception& e) {
      if (self) showErrorSnack(errorText(e));
    }
    // If the model was destroyed during the wait, self is null and no member may be touched.
    if (self) {
      self->running_ = false;
      emit self->changed();
    }
  };
  spawn(run(QPointer<ReconnectBannerModel>(this), QPointer<state::ProviderContainer>(container_)));
}

// Acts in two places: the recent session is cleared in the provider, for its other readers too,
// and dismissed_ marks this banner alone, which shown() hands to the rule.
void ReconnectBannerModel::dismiss() {
  if (container_) {
    container_->read(lastVoiceSessionProvider).clear();
  }
  dismissed_ = true;
  emit changed();
}

// Makes the views ask the getters again although nothing was changed here.
void ReconnectBannerModel::refresh() {
  emit changed();
}

// ----- connected ribbon -----

ConnectedRibbonModel::ConnectedRibbonModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (!container_) {
    return;
  }
  const auto again = [this](const auto&, const auto&) { apply(); };
  watches_.push_back(container_->read(voiceStateProvider).listen(again));
  watches_.push_back(container_->read(callViewProvider).listen(again));
  apply();
}

ConnectedRibbonModel::~ConnectedRibbonModel() = default;

// Both subscriptions end here, because the ribbon depends on the voice state and the call view
// together: connected with the call view collapsed shows it, connected with the view expanded does
// not. Comparing with the stored values first keeps level updates from signalling.
void ConnectedRibbonModel::apply() {
  const VoiceState& s = container_->read(voiceStateProvider).state();
  const bool shown = s.isConnected && !container_->read(callViewProvider).state().isExpanded;
  const QString title = ribbonTitle(s.currentChannelName);
  if (shown != shown_ || title != title_ || s.isMuted != muted_) {
    shown_ = shown;
    title_ = title;
    muted_ = s.isMuted;
    emit changed();
  }
}

void ConnectedRibbonModel::toggleMute() {
  if (container_) container_->read(voiceStateProvider).toggleMute();
}

// Unlike hangUp(), this waits for nothing and does not reset the call view.
void ConnectedRibbonModel::endCall() {
  if (!container_) {
    return;
  }
  const auto user = container_->read(currentUserProvider).state();
  if (user) {
    spawn(container_->read(calls::callStateProviderFamily(user->id)).endCall(true));
  } else {
    spawn(container_->read(voiceStateProvider).leaveChannel(true));
  }
}

void ConnectedRibbonModel::expand() {
  if (container_) container_->read(callViewProvider).expand();
}

// ----- debug views -----

struct VoiceDebugModel::Lists {
  // The row types stay inside this struct, and the getters hand the lists out as their common
  // base. The struct lives as long as the model, so a view must not keep a list pointer beyond it.
  state::KeyedListModelOf<VoiceStatRow> transport, outbound, processing, popover;
  state::KeyedListModelOf<VoiceInboundRow> incoming;
};

VoiceDebugModel::VoiceDebugModel(QObject* parent)
    : QObject(parent),
      container_(state::ProvidersQml::container()),
      lists_(std::make_unique<Lists>()) {
  if (!container_) {
    return;
  }
  const auto again = [this](const auto&, const auto&) { rebuild(); };
  watches_.push_back(container_->read(voiceDebugProvider).listen(again));
  // Only voice fields that rebuild() reads lead to a rebuild, so level updates cost nothing here.
  // A voice field newly used there must be added to this test, or its row goes stale.
  watches_.push_back(container_->read(voiceStateProvider)
                         .listen([this](const VoiceState& prev, const VoiceState& next) {
                           if (prev.currentChannelId != next.currentChannelId ||
                               prev.voiceFfiKeyFp != next.voiceFfiKeyFp ||
                               prev.selectedSfuId != next.selectedSfuId ||
                               prev.selectedSfuRegion != next.selectedSfuRegion ||
                               prev.isStage != next.isStage || prev.mlsEpoch != next.mlsEpoch ||
                               prev.isConnected != next.isConnected) {
                             rebuild();
                           }
                         }));
  rebuild();
}

VoiceDebugModel::~VoiceDebugModel() = default;

state::KeyedListModel* VoiceDebugModel::transport() const {
  return &lists_->transport;
}
state::KeyedListModel* VoiceDebugModel::outbound() const {
  return &lists_->outbound;
}
state::KeyedListModel* VoiceDebugModel::processing() const {
  return &lists_->processing;
}
state::KeyedListModel* VoiceDebugModel::popover() const {
  return &lists_->popover;
}
state::KeyedListModel* VoiceDebugModel::incoming() const {
  return &lists_->incoming;
}

QString VoiceDebugModel::encryptionText() const {
  return encryptionBadgeText(static_cast<EncryptionBadge>(encryption_), true);
}

void VoiceDebugModel::show() {
  if (container_) container_->read(voiceDebugProvider).show();
}

// True only when the provider gave a JSON text and it was handed to the clipboard; otherwise the
// clipboard is left as it was.
bool VoiceDebugModel::copyStats() {
  if (!container_) {
    return false;
  }
  const auto json = container_->read(voiceDebugProvider).copyStatsJson();
  if (!json) {
    return false;
  }
  QGuiApplication::clipboard()->setText(*json);
  showSuccessSnack(QStringLiteral("Stats copied to clipboard"), 2000);
  return true;
}

// Recomputes the texts, graphs and rows from the debug and voice states, then signals once at the
// end. Without stats, counters fall back to 0 and names such as the codec to "--", while the
// graphs still come from the stored histories.
void VoiceDebugModel::rebuild() {
  const VoiceDebugState& d = container_->read(voiceDebugProvider).state();
  const VoiceState& v = container_->read(voiceStateProvider).state();
  const auto& stats = d.currentStats;
  const auto num = [](std::int64_t n) { return QString::number(n); };
  const auto ms = [](double value) { return fixedText(value, 0) + QStringLiteral(" ms"); };
  const QString dash = QStringLiteral("--");

  // Tells a real round trip of 0 from no reading at all, since rtt below is 0 in both cases and
  // still gets a colour.
  hasReading_ = stats.has_value();
  const double rtt = stats ? stats->rttMs : 0;
  pingText_ = stats ? ms(rtt) : QStringLiteral("-- ms");
  pingColor_ = voice::pingColor(rtt);
  pingSamples_ = samplesOf(*d.pingHistory);
  packetsText_ = fixedText(d.packetsSentHistory->last(), 0);
  packetsSamples_ = samplesOf(*d.packetsSentHistory);
  bytesText_ = formatBytes(d.bytesSentHistory->last());
  bytesSamples_ = samplesOf(*d.bytesSentHistory);
  // The level is a fraction shown as a whole percentage: 0.42 reads "42%".
  levelText_ = fixedText((stats ? stats->audioLevel : 0) * 100, 0) + QStringLiteral("%");
  levelSamples_ = samplesOf(*d.audioLevelHistory);
  encryption_ = static_cast<int>(encryptionBadge(v.isStage, v.mlsEpoch));

  const auto& crypto = container_->read(cryptoServiceProvider);
  const QString channel = v.currentChannelId.value_or(QString());
  // Sets the crypto service's key for the channel beside the fingerprint in voiceFfiKeyFp. Without
  // a channel the service is not asked, and the entry gets no fingerprint and version 0.
  const E2eKeyEntry key =
      e2eKeyEntry(v.currentChannelId,
                  channel.isEmpty() ? std::nullopt : crypto.getChannelKeyFingerprint(channel),
                  channel.isEmpty() ? 0 : static_cast<int>(crypto.getChannelKeyVersion(channel)),
                  v.voiceFfiKeyFp, v.isConnected, v.isStage);
  // The third value of a row is a hint for the view: the word "error" here, a colour in the
  // popover rows, and empty for a plain row.
  lists_->transport.setRows({
      {QStringLiteral("Avg Ping"), ms(d.pingHistory->average()), {}},
      {QStringLiteral("SFU Node"), v.selectedSfuId.isEmpty() ? dash : v.selectedSfuId, {}},
      {QStringLiteral("SFU Region"),
       v.selectedSfuRegion.isEmpty() ? dash : v.selectedSfuRegion,
       {}},
      {QStringLiteral("Congestion Window"), num(stats ? stats->congestionWindow : 0), {}},
      {QStringLiteral("Transport Lost"), num(stats ? stats->transportLostPackets : 0), {}},
      {QStringLiteral("Packet Loss"), transportLossText(stats), {}},
      {QStringLiteral("Server"), stats ? stats->serverHostname : dash, {}},
      {QStringLiteral("Local Address"), stats ? stats->localAddress : dash, {}},
      {QStringLiteral("E2E Key (cache → FFI)"), key.text,
       key.error ? QStringLiteral("error") : QString()},
  });
  const auto onOff = [](bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); };
  // The sample rate is cut to whole kHz: 48000 reads "48 kHz" and 44100 reads "44 kHz".
  lists_->outbound.setRows({
      {QStringLiteral("Codec"), stats ? stats->codec : dash, {}},
      {QStringLiteral("Sample Rate"),
       num(stats ? stats->sampleRate / 1000 : 0) + QStringLiteral(" kHz"),
       {}},
      {QStringLiteral("Quality"), stats ? stats->qualityPreset : dash, {}},
      {QStringLiteral("Bitrate Target"),
       num(stats ? stats->bitrateTarget : 0) + QStringLiteral(" bps"),
       {}},
      {QStringLiteral("Packets Sent"), num(stats ? stats->packetsSent : 0), {}},
      {QStringLiteral("Bytes Sent"),
       formatBytes(stats ? static_cast<double>(stats->bytesSent) : 0),
       {}},
      {QStringLiteral("Encrypt OK"), num(stats ? stats->encryptSuccesses : 0), {}},
      {QStringLiteral("Encrypt Fail"), num(stats ? stats->encryptFailures : 0), {}},
      {QStringLiteral("Dropped (no key, send)"), num(stats ? stats->sendDroppedNoKey : 0), {}},
      {QStringLiteral("Dropped (no key, recv)"), num(stats ? stats->recvDroppedNoKey : 0), {}},
  });
  lists_->processing.setRows({
      {QStringLiteral("Noise Engine"), stats ? stats->noiseEngine : dash, {}},
      {QStringLiteral("AGC"), onOff(stats && stats->agcEnabled), {}},
      {QStringLiteral("FEC"), onOff(stats && stats->fecEnabled), {}},
  });

  // May be empty even with stats. The text is then "--", and mosBand() still supplies a colour for
  // the empty value.
  const auto worst = stats ? worstMos(stats->inbound) : std::nullopt;
  const QString loss = popoverLossText(stats);
  lists_->popover.setRows({
      {QStringLiteral("Average Ping"), stats ? ms(d.pingHistory->average()) : dash, {}},
      {QStringLiteral("Last Ping"), stats ? ms(rtt) : dash, {}},
      {QStringLiteral("Packet Loss"), loss,
       popoverLossAlarming(stats) ? QStringLiteral("#F44336") : QString()},
      {QStringLiteral("Worst MOS"), worst ? mosText(*worst) : dash,
       colorName(mosBand(worst).color)},
      {QStringLiteral("Server"),
       stats && !stats->serverHostname.isEmpty() ? stats->serverHostname : dash,
       {}},
  });

  QList<VoiceInboundRow> users;
  if (stats) {
    for (const auto& u : stats->inbound) {
      VoiceInboundRow row;
      row.userId = u.userId;
      row.shortId = shortUserId(u.userId);
      row.mos = u.mos ? QStringLiteral("MOS ") + fixedText(*u.mos, 2) : QString();
      row.mosColor = colorName(mosBand(u.mos).color);
      // A loss of exactly 5 % does not warn yet; 5.1 % does.
      row.lossWarning = u.packetLossPercent > 5;
      row.summary = u.codec + QStringLiteral(" | ") + fixedText(u.packetLossPercent, 1) +
                    QStringLiteral("% loss");
      // Holds row by reference, so it must not be called after row has been moved into users
      // below.
      const auto entry = [&row](const QString& label, const QString& value) {
        row.entries.push_back(
            QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}});
      };
      entry(QStringLiteral("MOS (ITU-T G.107)"),
            u.mos ? mosText(*u.mos) : QStringLiteral("-- (collecting)"));
      entry(QStringLiteral("Packets Received"), num(u.packetsReceived));
      entry(QStringLiteral("Bytes Received"), formatBytes(static_cast<double>(u.bytesReceived)));
      entry(QStringLiteral("Decode Normal"), num(u.decodeNormal));
      entry(QStringLiteral("Decode PLC"), num(u.decodePlc));
      entry(QStringLiteral("Decrypt OK"), num(u.decryptSuccesses));
      entry(QStringLiteral("Decrypt Fail"), num(u.decryptFailures));
      entry(QStringLiteral("Jitter Buffer"), num(u.jitterBufferSize));
      entry(QStringLiteral("JB Target (adaptive)"), num(u.jitterBufferPreferred));
      entry(QStringLiteral("Observed Jitter"),
            fixedText(u.observedJitterMs, 1) + QStringLiteral(" ms"));
      entry(QStringLiteral("Packet Loss"), fixedText(u.packetLossPercent, 1) + QStringLiteral("%"));
      entry(QStringLiteral("Audio Level"), fixedText(u.audioLevel * 100, 0) + QStringLiteral("%"));
      // The server's figures are looked up by user id and may lack this user. The server lines are
      // then left out, so that missing data is not read as zero loss.
      const auto server = d.serverSide.find(u.userId);
      if (server != d.serverSide.end()) {
        const ServerSideQuality& q = server->second;
        entry(QStringLiteral("Server Upstream Loss"),
              fixedText(q.upstreamLossPercent, 1) + QStringLiteral("%"));
        entry(QStringLiteral("Server Packets Rx"), num(q.packetsReceived));
        entry(QStringLiteral("Server Bytes Rx"), formatBytes(static_cast<double>(q.bytesReceived)));
        entry(QStringLiteral("Server Seq Gaps"), num(q.seqGaps));
        entry(QStringLiteral("Server Peak dBov"),
              QString::number(q.peakAudioLevelDbov) + QStringLiteral(" (") +
                  dbovWord(q.peakAudioLevelDbov) + QStringLiteral(")"));
      }
      users.push_back(std::move(row));
    }
  }
  lists_->incoming.setRows(std::move(users));
  emit changed();
}

// ----- privacy tab -----

PrivacyTabModel::PrivacyTabModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (!container_) {
    return;
  }
  // Watches the fields the tab shows or computes with. The proof secret and the epoch are both
  // among them because the privacy code is made from both, and a code kept past a change of either
  // would be out of date.
  watches_.push_back(container_->read(voiceStateProvider)
                         .listen([this](const VoiceState& prev, const VoiceState& next) {
                           if (prev.isStage != next.isStage ||
                               prev.currentChannelId != next.currentChannelId ||
                               prev.mlsRole != next.mlsRole || prev.mlsEpoch != next.mlsEpoch ||
                               prev.mlsLastWarning != next.mlsLastWarning ||
                               prev.mlsProofSecret != next.mlsProofSecret ||
                               prev.voiceFfiKeyFp != next.voiceFfiKeyFp) {
                             rebuild();
                           }
                         }));
  // Joins and leaves arrive with the signaling state, not with the voice state. Any signaling
  // change rebuilds, and the roster key then decides whether keys have to be fetched.
  watches_.push_back(
      container_->read(voiceSignalingProvider)
          .listen([this](const VoiceSignalingState&, const VoiceSignalingState&) { rebuild(); }));
  rebuild();
}

PrivacyTabModel::~PrivacyTabModel() = default;

// Sorted, so the same people in another order give the same list, hence the same roster key and no
// further fetch. Needs a container; callers must have checked for one.
QStringList PrivacyTabModel::participantIds() const {
  QStringList ids;
  for (const auto& p : container_->read(voiceSignalingProvider).state().participants) {
    ids.push_back(p.userId);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool PrivacyTabModel::stage() const {
  return container_ && container_->read(voiceStateProvider).state().isStage;
}

int PrivacyTabModel::encryption() const {
  if (!container_) {
    return static_cast<int>(EncryptionBadge::securing);
  }
  const VoiceState& s = container_->read(voiceStateProvider).state();
  return static_cast<int>(encryptionBadge(s.isStage, s.mlsEpoch));
}

QString PrivacyTabModel::badgeText() const {
  return encryptionBadgeText(static_cast<EncryptionBadge>(encryption()), false);
}

bool PrivacyTabModel::inChannel() const {
  return container_ && container_->read(voiceStateProvider).state().currentChannelId.has_value();
}

QString PrivacyTabModel::statusLine() const {
  // inChannel() is false without a container, so the short circuit keeps participantIds() from
  // reading through a null pointer.
  return privacyStatusLine(error_, loading_, inChannel() && participantIds().isEmpty());
}

QString PrivacyTabModel::role() const {
  return container_
             ? container_->read(voiceStateProvider).state().mlsRole.value_or(QStringLiteral("—"))
             : QStringLiteral("—");
}

QString PrivacyTabModel::epoch() const {
  return epochText(container_ ? container_->read(voiceStateProvider).state().mlsEpoch
                              : std::nullopt);
}

QString PrivacyTabModel::lastWarning() const {
  return container_
             ? container_->read(voiceStateProvider).state().mlsLastWarning.value_or(QString())
             : QString();
}

// Works out the privacy code anew and starts a key fetch when the roster has changed. The old code
// is dropped first, so a path that cannot compute one leaves none on show, not the code of a
// former roster or epoch.
void PrivacyTabModel::rebuild() {
  const VoiceState& s = container_->read(voiceStateProvider).state();
  code_.reset();
  // A stage has no privacy code, so its participants' keys are not fetched either.
  if (s.isStage) {
    emit changed();
    return;
  }
  const QStringList ids = participantIds();
  if (s.currentChannelId && !ids.isEmpty()) {
    const QString key = rosterKey(*s.currentChannelId, ids);
    // The new key is stored before the fetch is queued, so further rebuilds for the same roster
    // queue nothing more. The fetch is left to the event loop because fetchKeys() calls rebuild()
    // itself, and a direct call would nest one rebuild in another.
    if (key != rosterKey_) {
      rosterKey_ = key;
      QPointer<PrivacyTabModel> self(this);
      QMetaObject::invokeMethod(
          this,
          [self, ids] {
            if (self) self->fetchKeys(ids);
          },
          Qt::QueuedConnection);
    }
  }
  // The own key comes from the crypto service, the others from those fetched so far. An id without
  // a key is passed over here and shows up in the count below.
  std::vector<Bytes> keys;
  if (const auto& own = container_->read(cryptoServiceProvider).publicKey()) {
    keys.push_back(*own);
  }
  for (const QString& id : ids) {
    const auto found = keys_.find(id);
    if (found != keys_.end()) {
      keys.push_back(found->second);
    }
  }
  // Demands a key for everyone: with 2 participant ids, 3 keys are needed, and if one is missing
  // there are 2 and no code. The test for at least 2 keys rules out an empty roster, where the own
  // key alone would satisfy 0 + 1.
  if (s.currentChannelId && s.mlsProofSecret &&
      keys.size() == static_cast<std::size_t>(ids.size()) + 1 && keys.size() >= 2) {
    code_ = computeVoiceProofCode(*s.mlsProofSecret, s.mlsEpoch.value_or(0), keys);
  }
  emit changed();
}

// Requests only the keys not held yet. Keys stay in keys_ when people leave, so someone who comes
// back needs no new request.
void PrivacyTabModel::fetchKeys(QStringList ids) {
  if (loading_) {
    // Fetched again when the running fetch ends and the roster moved on.
    return;
  }
  QStringList missing;
  for (const QString& id : ids) {
    if (!keys_.count(id)) {
      missing.push_back(id);
    }
  }
  // Nothing is left to fetch, so an error from an earlier attempt no longer applies and is
  // removed; rebuild() is needed only in that case.
  if (missing.isEmpty()) {
    if (error_) {
      error_.reset();
      rebuild();
    }
    return;
  }
  // Set before rebuild() and the request, so that a fetchKeys() call arriving meanwhile returns
  // early and no second request runs beside this one.
  loading_ = true;
  error_.reset();
  ++fetches_;
  rebuild();
  spawn(runFetch(missing));
}

// Fetches the missing keys and rebuilds, after a failure as well. The model can be destroyed
// during the wait, so self is tested on both the normal and the exception path before a member is
// touched.
QCoro::Task<> PrivacyTabModel::runFetch(QStringList missing) {
  QPointer<PrivacyTabModel> self(this);
  // A copy of the roster key at the start; rosterKey_ can change during the wait, and the
  // comparison at the end shows whether it did.
  const std::optional<QString> startedFor = rosterKey_;
  std::vector<QString> ids(missing.begin(), missing.end());
  try {
    auto request = container_->read(grpcClientProvider).getMultiplePublicKeys(ids);
    auto answer = co_await request;
    if (!self) {
      co_return;
    }
    for (const auto& entry : answer) {
      // An entry without a key is not stored. That user keeps counting as missing, so rebuild()
      // gives no code and a later fetch asks for the key again.
      if (!entry.public_key().empty()) {
        const auto& k = entry.public_key();
        keys_[QString::fromStdString(entry.user_id())] = Bytes(k.begin(), k.end());
      }
    }
  } catch (const std::exception& e) {
    if (!self) {
      co_return;
    }
    error_ = QStringLiteral("Failed to load participant keys: ") + errorText(e);
  }
  // Must be cleared before the follow-up fetch below, which would otherwise return at its loading_
  // check.
  loading_ = false;
  rebuild();
  // The roster moved on while this fetch ran: its skipped fetch runs now.
  if (rosterKey_ != startedFor && !stage()) {
    fetchKeys(participantIds());
  }
}

bool PrivacyTabModel::copyCode() {
  if (!code_) {
    return false;
  }
  QGuiApplication::clipboard()->setText(compactPrivacyCode(*code_));
  showSuccessSnack(QStringLiteral("Privacy code copied"), 2000);
  return true;
}

// ----- audio sheet -----

AudioSheetModel::AudioSheetModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (!container_) {
    return;
  }
  scheduler_ = &container_->read(schedulerProvider).get();
  // The input level is not compared here, because the sheet reads it from the engine in its own
  // poll.
  watch_ = container_->read(voiceStateProvider)
               .listen([this](const VoiceState& prev, const VoiceState& next) {
                 if (prev.activationThreshold != next.activationThreshold ||
                     prev.pttEnabled != next.pttEnabled || prev.pttKey != next.pttKey ||
                     prev.selectedInputDevice != next.selectedInputDevice ||
                     prev.selectedOutputDevice != next.selectedOutputDevice) {
                   emit stateChanged();
                 }
               });
  pollLevel();
}

AudioSheetModel::~AudioSheetModel() {
  scheduler_->cancel(levelTimer_);
  // The timer that would end a running mic test belongs to this object, so the test has to be
  // stopped now or it would go on in the engine.
  if (micTesting_) {
    stopMicTest();
  }
}

VoiceNotifier* AudioSheetModel::voice() const {
  return container_ ? &container_->read(voiceStateProvider) : nullptr;
}

// Reads the level every 100 ms, first 100 ms after the sheet is created. The engine is looked up
// at each tick, so one that appears later is picked up, and without one the loop still continues.
// voice() is not null here, as polling starts only with a container.
void AudioSheetModel::pollLevel() {
  levelTimer_ = scheduler_->schedule(100, [this] {
    if (AudioFFI* audio = voice()->audio()) {
      offerLevel(audio->getInputLevel());
    }
    pollLevel();
  });
}

void AudioSheetModel::offerLevel(double level) {
  // level_ moves only together with its signal, so small steps add up against the last announced
  // value.
  if (levelMoved(level_, level)) {
    level_ = level;
    emit levelChanged();
  }
}

double AudioSheetModel::threshold() const {
  // Without a container this gives the same 0.01 that VoiceSessionView starts with.
  return voice() ? voice()->state().activationThreshold : 0.01;
}
bool AudioSheetModel::pttEnabled() const {
  return voice() && voice()->state().pttEnabled;
}
qint64 AudioSheetModel::pttKey() const {
  return voice() ? voice()->state().pttKey : kSpaceKeyId;
}
QString AudioSheetModel::pttKeyName() const {
  return voice::pttKeyName(pttKey());
}
QString AudioSheetModel::inputDevice() const {
  return voice() ? voice()->state().selectedInputDevice.value_or(QString()) : QString();
}
QString AudioSheetModel::outputDevice() const {
  return voice() ? voice()->state().selectedOutputDevice.value_or(QString()) : QString();
}

void AudioSheetModel::setInputDevice(const QString& id) {
  if (voice()) voice()->setInputDevice(id.isEmpty() ? std::nullopt : std::optional(id));
}
void AudioSheetModel::setOutputDevice(const QString& id) {
  if (voice()) voice()->setOutputDevice(id.isEmpty() ? std::nullopt : std::optional(id));
}
void AudioSheetModel::setThreshold(double value) {
  if (voice()) voice()->setActivationThreshold(value);
}
void AudioSheetModel::setPttEnabled(bool on) {
  if (voice()) voice()->setPttEnabled(on);
}
void AudioSheetModel::setPttKey(double key) {
  if (voice()) voice()->setPttKey(static_cast<std::int64_t>(key));
}

void AudioSheetModel::testSpeakers() {
  if (AudioFFI* audio = voice() ? voice()->audio() : nullptr) {
    audio->testAudio();
  }
}

void AudioSheetModel::startMicTest() {
  AudioFFI* audio = voice() ? voice()->audio() : nullptr;
  if (!audio) {
    return;
  }
  // A running test is stopped in the engine before it is started again. Its old stop timer is
  // cancelled further down, or it would cut the new test short of its kMicTestMs.
  if (micTesting_) {
    audio->stopMicTest();
  }
  audio->startMicTest();
  micTesting_ = true;
  emit micTestingChanged();
  showInfoSnack(QStringLiteral("Testing microphone... Speak now!"), 3000);
  scheduler_->cancel(micTimer_);
  micTimer_ = scheduler_->schedule(kMicTestMs, [this] { stopMicTest(); });
}

// Reached from the timer, from a direct call and from the destructor. The timer is cancelled
// first, so an early stop is not followed by a late second one that could end a newer test. The
// flag is cleared even when the engine is gone.
void AudioSheetModel::stopMicTest() {
  scheduler_->cancel(micTimer_);
  micTimer_ = 0;
  if (AudioFFI* audio = voice() ? voice()->audio() : nullptr) {
    audio->stopMicTest();
  }
  micTesting_ = false;
  emit micTestingChanged();
}

// ----- sparkline -----

SparklineGraph::SparklineGraph(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

// Does not compare with the old samples, so setting an equal list signals and repaints as well.
void SparklineGraph::setSamples(const QVariantList& samples) {
  samples_ = samples;
  emit samplesChanged();
  update();
}

void SparklineGraph::setLineColor(const QColor& color) {
  if (color != lineColor_) {
    lineColor_ = color;
    emit lineColorChanged();
    update();
  }
}

// Builds two paths from the same points: the open line, and the area under it closed along the
// bottom edge. The area is filled first at 15 % opacity, so the line lies on top at full strength.
void SparklineGraph::paint(QPainter* painter) {
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(samples_.size()));
  for (const QVariant& v : samples_) {
    values.push_back(v.toDouble());
  }
  const auto points = sparklinePoints(values, width(), height());
  // Besides having nothing to draw, front() below needs at least one point.
  if (points.empty()) {
    return;
  }
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath line(points.front());
  // Starts on the bottom edge under the first point, so the area's left side rises straight to the
  // line. The line path already begins at the first point, which is why the loop skips index 0 for
  // it.
  QPainterPath fill(QPointF(points.front().x(), height()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) line.lineTo(points[i]);
    fill.lineTo(points[i]);
  }
  fill.lineTo(width(), height());
  fill.closeSubpath();
  QColor fillColor = lineColor_;
  fillColor.setAlphaF(0.15f);
  painter->fillPath(fill, fillColor);
  QPen pen(lineColor_, 1.5);
  pen.setJoinStyle(Qt::RoundJoin);
  painter->strokePath(line, pen);
}

// ----- push-to-talk -----

PttKeyBox::PttKeyBox(QQuickItem* parent) : QQuickItem(parent) {
  // Takes left clicks and can be reached with Tab. Getting focus by Tab does not start listening;
  // that needs listen().
  setAcceptedMouseButtons(Qt::LeftButton);
  setFlag(ItemIsFocusScope, false);
  setActiveFocusOnTab(true);
}

// Key events go to the item with active focus, so it is claimed here; otherwise the next press
// would go elsewhere.
void PttKeyBox::listen() {
  listening_ = true;
  forceActiveFocus(Qt::MouseFocusReason);
  emit changed();
}

// Drops a captured key as well as the listening state. A pending key of 0 means none, and
// keyPressEvent() cannot capture that id.
void PttKeyBox::reset() {
  listening_ = false;
  pendingKey_ = 0;
  emit changed();
}

void PttKeyBox::mousePressEvent(QMouseEvent* event) {
  event->accept();
  listen();
}

// Captures one key and then stops listening. Presses are accepted whether used or not, so they do
// not travel on to parent items.
void PttKeyBox::keyPressEvent(QKeyEvent* event) {
  // Repeats are passed over so that a key already held down when listening began is not captured
  // by accident.
  if (!listening_ || event->isAutoRepeat()) {
    event->accept();
    return;
  }
  const std::int64_t id =
      pttKeyId(event->key(), event->nativeScanCode(), event->nativeVirtualKey());
  event->accept();
  // An id of 0 is not taken as a key; the box keeps listening for the next press.
  if (id == 0) {
    return;
  }
  pendingKey_ = id;
  listening_ = false;
  emit changed();
}

void PttKeyBox::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
}

PttKeyboardListener::PttKeyboardListener(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  // Installed on the application object, the filter sees key events of all its windows, whichever
  // item has the focus, so push-to-talk does not depend on the voice view being focused.
  if (QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
  }
}

PttKeyboardListener::~PttKeyboardListener() {
  if (QCoreApplication::instance()) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
}

// Passes key events of windows to the voice notifier as push-to-talk events. The notifier's answer
// becomes the filter's: true stops the event before the window and its items get it, false lets it
// through.
bool PttKeyboardListener::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  // A window gets the event first; the items it then passes it to are skipped.
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !container_ ||
      qobject_cast<QWindow*>(watched) == nullptr) {
    return false;
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  PttKeyEvent ptt;
  // A held key can send repeated releases as well as presses, both flagged as repeats. The flag is
  // therefore tested first, or a held key could read as let go and pressed again.
  ptt.kind = key->isAutoRepeat()        ? PttKeyEvent::Kind::repeat
             : type == QEvent::KeyPress ? PttKeyEvent::Kind::down
                                        : PttKeyEvent::Kind::up;
  // Uses the same mapping as PttKeyBox, so the key captured there and the key pressed here give
  // the same id.
  ptt.key = pttKeyId(key->key(), key->nativeScanCode(), key->nativeVirtualKey());
  return container_->read(voiceStateProvider).handleKeyEvent(ptt);
}

// ----- rules -----

double VoiceViewRulesQml::thresholdMarkerX(double threshold, double width) {
  return voice::thresholdMarkerX(threshold, width);
}
QVariantList VoiceViewRulesQml::levelMeterStops(double level, const QColor& primary) {
  // The colours are wrapped one by one, because QML reads a QVariantList as an array.
  QVariantList out;
  for (const QColor& c : voice::levelMeterStops(level, primary)) {
    out.push_back(c);
  }
  return out;
}
QString VoiceViewRulesQml::pttSubtitle(bool enabled, double key) {
  // QML passes the key id as a double. The cast drops any fraction, and whole ids up to 2^53 come
  // through exactly.
  return voice::pttSubtitle(enabled, static_cast<std::int64_t>(key));
}
QString VoiceViewRulesQml::keyName(double key) {
  return voice::pttKeyName(static_cast<std::int64_t>(key));
}
QString VoiceViewRulesQml::compactCode(const QString& code) {
  return compactPrivacyCode(code);
}

}  // namespace marlune::voice
