/*
 * Connects the call screens in QML to the application's providers. The view, home and tile models
 * listen to voice, signaling, channel and call state, keep copies of the parts they need, and use
 * them to skip updates that change nothing for them; user actions go back to the same notifiers.
 * The popped-out streams are kept in one shared menu object, which the tile models follow by
 * signal. The control bar's hide timer and the duration clock run on a Scheduler chosen when they
 * are constructed, so a replacement has to be set before that.
 */
#include "features/calls/presentation/call_view_qml.h"

#include "core/providers/api/api_providers.h"
#include "core/providers/voice/call_view.h"
#include "core/services/voice/audio_ffi.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/presentation/stream_popout_bridge.h"
#include "features/calls/state/call_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/voice/state/voice_providers.h"
#include "shared/widgets/frame_ui.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace marlune::calls {

namespace {

// Callers take null as "nothing to do" and test for it before reading a provider. The exception is
// callRingingOrAccepted, whose caller has already tested.
state::ProviderContainer* container() {
  return state::ProvidersQml::container();
}

QList<CallTileRow> rowsOf(const std::vector<TileSpec>& tiles, bool main) {
  QList<CallTileRow> rows;
  for (const TileSpec& t : tiles) {
    // With `main` true a strip tile gives true == true and is skipped; with `main` false a tile in
    // another slot gives false == false and is skipped. Whatever is not in the strip therefore
    // belongs to the main list.
    if ((t.slot == TileSlot::strip) == main) {
      continue;
    }
    rows.push_back({t.userId, int(t.slot), t.hasVideo, t.isActiveSpeaker, t.isMainTile,
                    t.isScreenShare, t.showLabel, t.isLocal});
  }
  return rows;
}

// Reduces a call to the parts the view shows, so that followCall can ignore other changes to it.
// Every state but accepted, ringing included, gives a false last field.
std::optional<CallParties> partiesOf(const CallState& s) {
  if (!s.activeCall) {
    return std::nullopt;
  }
  const models::CallInfo& c = *s.activeCall;
  return CallParties{c.callerId, c.callerName, c.calleeId, c.calleeName,
                     c.state == models::CallInfoState::accepted};
}

}  // namespace

// ---- CallViewModel

CallViewModel::CallViewModel(QObject* parent) : QObject(parent) {
  // Fills the cached copies that recompute derives from, so it has to run first.
  follow();
  recompute();
}

CallViewModel::~CallViewModel() = default;

void CallViewModel::setChannelName(const QString& name) {
  if (name != channelName_) {
    channelName_ = name;
    emit channelNameChanged();
    recompute();
  }
}

void CallViewModel::follow() {
  state::ProviderContainer* c = container();
  if (c == nullptr) {
    return;
  }
  // Picks the fields the view depends on. Comparing two selections lets the listener pass over
  // voice updates that touch anything else.
  auto select = [](const voice::VoiceState& s) {
    return Selected{s.isConnected,    s.isMuted,         s.isDeafened,        s.isSpeaking,
                    s.isVideoEnabled, s.isScreenSharing, s.currentChannelName};
  };
  auto& voiceNotifier = c->read(voice::voiceStateProvider);
  voice_ = select(voiceNotifier.state());
  subscriptions_.push_back(
      voiceNotifier.listen([this, select](const auto& previous, const auto& next) {
        // Compared with the previous state, so an unrelated update that still carries the same
        // error does not show it again. The same text is shown a second time only if the error was
        // something else in between.
        if (reportsVoiceErrors_ && next.error && !next.error->isEmpty() &&
            next.error != previous.error) {
          showErrorSnack(*next.error);
          if (state::ProviderContainer* c = container()) {
            c->read(voice::voiceStateProvider).clearError();
          }
        }
        const Selected s = select(next);
        // Must come after the error handling: an update that changes only the error leaves the
        // selection equal and ends here.
        if (s == voice_) {
          return;
        }
        voice_ = s;
        emit voiceChanged();
        recompute();
      }));
  auto& signaling = c->read(voice::voiceSignalingProvider);
  snapshot_ = signaling.state().layoutSnapshot();
  subscriptions_.push_back(signaling.listen([this](const auto&, const auto& next) {
    voice::CallLayoutSnapshot s = next.layoutSnapshot();
    // The map's order does not count for the snapshot's equality, but the
    // tiles follow it.
    if (s == snapshot_ && s.videoByUserId == snapshot_.videoByUserId) {
      return;
    }
    snapshot_ = std::move(s);
    recompute();
  }));
  auto& view = c->read(voice::callViewProvider);
  view_ = view.state();
  subscriptions_.push_back(view.listen([this](const auto&, const auto& next) {
    // Worked out before view_ is overwritten. Of the view state only this flag feeds the layout,
    // so other changes, such as the chat sidebar, are announced without a recompute.
    const bool layoutChoice = next.speakerViewEnabled != view_.speakerViewEnabled;
    view_ = next;
    emit callViewChanged();
    if (layoutChoice) {
      recompute();
    }
  }));
  auto& user = c->read(currentUserProvider);
  // An empty id counts as nobody signed in, the same rule callRingingOrAccepted uses.
  auto idOf = [](const std::optional<models::User>& u) -> std::optional<QString> {
    if (!u || u->id.isEmpty()) {
      return std::nullopt;
    }
    return u->id;
  };
  userId_ = idOf(user.state());
  subscriptions_.push_back(user.listen([this, idOf](const auto&, const auto& next) {
    const auto id = idOf(next);
    // A user record can change while its id stays, for example with a new mood; the call
    // subscription then remains valid.
    if (id == userId_) {
      return;
    }
    userId_ = id;
    // Call state is kept per user id, so the subscription moves to the new id before recompute
    // reads call_.
    followCall();
    recompute();
  }));
  followCall();
}

void CallViewModel::followCall() {
  // Cleared before the early return below, so that signing out leaves neither the former user's
  // call nor its subscription behind.
  callSubscription_ = {};
  call_.reset();
  state::ProviderContainer* c = container();
  if (c == nullptr || !userId_) {
    return;
  }
  auto& calls = c->read(callStateProviderFamily(*userId_));
  call_ = partiesOf(calls.state());
  callSubscription_ = calls.listen([this](const auto&, const auto& next) {
    auto parties = partiesOf(next);
    // The has_value comparison comes first, so call_ is dereferenced only when both sides hold a
    // call. Two empty sides count as the same.
    const bool same =
        parties.has_value() == call_.has_value() &&
        (!parties ||
         (parties->callerId == call_->callerId && parties->calleeId == call_->calleeId &&
          parties->callerName == call_->callerName && parties->calleeName == call_->calleeName &&
          parties->accepted == call_->accepted));
    if (!same) {
      call_ = std::move(parties);
      recompute();
    }
  });
}

// Derives the values, the layout and both tile lists anew from the cached copies. It reads no
// provider itself, so each listener must store its new state before calling this.
void CallViewModel::recompute() {
  // An empty channelName_ is passed as nullopt, which keeps "no name given" apart from a real
  // name.
  CallViewInputs in{
      .signedInUserId = userId_,
      .isConnected = voice_.isConnected,
      .isScreenSharing = voice_.isScreenSharing,
      .isSpeaking = voice_.isSpeaking,
      .isVideoEnabled = voice_.isVideoEnabled,
      .currentChannelName = voice_.currentChannelName,
      .channelName = channelName_.isEmpty() ? std::nullopt : std::optional<QString>(channelName_),
      .snapshot = snapshot_,
      .call = call_};
  CallViewModelValues next = deriveCallView(in);
  const CallLayout layout =
      chooseCallLayout(next.videoByUserId, next.localKey, next.screenShareUserIds,
                       view_.speakerViewEnabled, next.activeSpeakerId.has_value());
  // Has to be computed before values_ and layout_ are replaced. The cast goes through int, so
  // Layout and CallLayout must keep the same numeric values.
  const bool changed = !(next == values_) || Layout(int(layout)) != layout_;
  values_ = std::move(next);
  layout_ = Layout(int(layout));
  // Reads from values_ because `next` has been moved from by now.
  const auto tiles = layoutTiles(layout, values_.videoByUserId, values_.localKey,
                                 values_.screenShareUserIds, values_.activeSpeakerId);
  mainTiles_.setRows(rowsOf(tiles, true));
  stripTiles_.setRows(rowsOf(tiles, false));
  // Emitted after both tile models have their rows, so a handler finds values and tiles that
  // belong together.
  if (changed) {
    emit valuesChanged();
  }
}

void CallViewModel::toggleMute() {
  if (state::ProviderContainer* c = container()) {
    c->read(voice::voiceStateProvider).toggleMute();
  }
}

void CallViewModel::toggleDeafen() {
  if (state::ProviderContainer* c = container()) {
    c->read(voice::voiceStateProvider).toggleDeafen();
  }
}

void CallViewModel::toggleSpeakerView() {
  if (state::ProviderContainer* c = container()) {
    c->read(voice::callViewProvider).toggleSpeakerView();
  }
}

void CallViewModel::toggleChatSidebar() {
  if (state::ProviderContainer* c = container()) {
    c->read(voice::callViewProvider).toggleChatSidebar();
  }
}

void CallViewModel::collapse() {
  if (state::ProviderContainer* c = container()) {
    c->read(voice::callViewProvider).collapse();
  }
}

Answer* CallViewModel::endCall() {
  return Answer::run(this, [this]() -> QCoro::Task<> {
    state::ProviderContainer* c = container();
    if (c == nullptr) {
      co_return;
    }
    // The notifier may be destroyed while the coroutine is suspended, hence the QPointer and the
    // test before reset.
    QPointer<voice::CallViewNotifier> view = &c->read(voice::callViewProvider);
    // With a user signed in, the call notifier does the ending; without one there is no call state
    // to go through, and the voice channel is left directly.
    if (userId_) {
      QPointer<CallNotifier> calls = &c->read(callStateProviderFamily(*userId_));
      auto ending = calls->endCall(true);
      co_await std::move(ending);
    } else {
      auto leaving = c->read(voice::voiceStateProvider).leaveChannel(true);
      co_await std::move(leaving);
    }
    // Reached only once the awaited work has finished. If that throws, the view keeps its state
    // and the failure goes to the returned Answer.
    if (view) {
      view->reset();
    }
  });
}

// ---- HomeVoiceWatcher

namespace {
HomeVoiceFacts factsOf(const voice::VoiceState& s) {
  return {s.isConnected, s.isVideoEnabled, s.isScreenSharing};
}
}  // namespace

HomeVoiceWatcher::HomeVoiceWatcher(QObject* parent) : QObject(parent) {
  state::ProviderContainer* c = container();
  if (c == nullptr) {
    return;
  }
  auto& voice = c->read(voice::voiceStateProvider);
  auto& view = c->read(voice::callViewProvider);
  // Taken over without a signal. The listeners below compare against these copies to find real
  // changes.
  connected_ = voice.state().isConnected;
  expanded_ = view.state().isExpanded;
  channelId_ = voice.state().currentChannelId;
  subscriptions_.push_back(voice.listen([this](const auto& previous, const auto& next) {
    voiceChanged(factsOf(previous), factsOf(next));
    if (next.currentChannelId != channelId_) {
      channelId_ = next.currentChannelId;
      // Forgets the former channel's settings, so the check that follows only records those of the
      // new channel instead of sending them as a change.
      quality_.reset();
    }
    checkChannelQuality();
  }));
  subscriptions_.push_back(view.listen([this](const auto&, const auto& next) {
    if (next.isExpanded != expanded_) {
      expanded_ = next.isExpanded;
      emit changed();
    }
  }));
  // The channel list can change without any voice update, for example when a channel's quality is
  // edited, so it triggers the check as well.
  subscriptions_.push_back(c->read(channelsStateProvider).listen([this](const auto&, const auto&) {
    checkChannelQuality();
  }));
  checkChannelQuality();
}

// Uses the container untested, since voiceChanged rules out null before calling. No signed-in
// user, or an empty id, counts as no call.
bool HomeVoiceWatcher::callRingingOrAccepted() const {
  state::ProviderContainer* c = container();
  const auto& user = c->read(currentUserProvider).state();
  if (!user || user->id.isEmpty()) {
    return false;
  }
  const auto& call = c->read(callStateProviderFamily(user->id)).state().activeCall;
  return call && (call->state == models::CallInfoState::ringing ||
                  call->state == models::CallInfoState::accepted);
}

void HomeVoiceWatcher::voiceChanged(const std::optional<HomeVoiceFacts>& previous,
                                    const HomeVoiceFacts& next) {
  state::ProviderContainer* c = container();
  if (c == nullptr) {
    return;
  }
  auto& view = c->read(voice::callViewProvider);
  // A copy, so the whole list of actions is decided from the view state as it was before the loop
  // starts changing it.
  const voice::CallViewState read = view.state();
  for (HomeVoiceAction action : homeVoiceActions(previous, next, read, callRingingOrAccepted())) {
    switch (action) {
      case HomeVoiceAction::startTimer:
        view.startTimer();
        break;
      case HomeVoiceAction::expand:
        view.expand();
        break;
      case HomeVoiceAction::reset:
        view.reset();
        break;
    }
  }
  // Comes after the actions, so a handler of changed() finds them already carried out.
  if (next.isConnected != connected_) {
    connected_ = next.isConnected;
    emit changed();
  }
}

void HomeVoiceWatcher::checkChannelQuality() {
  state::ProviderContainer* c = container();
  if (c == nullptr || !channelId_) {
    return;
  }
  const auto channel = c->read(channelsStateProvider).state().channelById(*channelId_);
  // The channel is not in the list yet. quality_ stays untouched, and the next change of the
  // channel list tries again.
  if (!channel) {
    return;
  }
  const std::pair<int, QString> now{channel->voiceQuality, channel->videoQuality};
  // The first sight of the session's channel is what the join already applied.
  const bool changedSettings = quality_ && *quality_ != now;
  // Stored before the setters run: they may change the voice state, whose listener comes back here
  // and must then find no difference. With quality_ empty, {1, "a"} is only recorded; a later {2,
  // "a"} differs, and both settings are sent.
  quality_ = now;
  if (changedSettings) {
    auto& voice = c->read(voice::voiceStateProvider);
    voice.setVoiceQuality(voice::voiceQualityFromWire(now.first));
    voice.setVideoQuality(now.second);
  }
}

// ---- CallTileModel

CallTileModel::CallTileModel(QObject* parent) : QObject(parent) {
  // The signal carries the id of the stream that changed, and this model reacts only to its own.
  connect(StreamMenusQml::instance(), &StreamMenusQml::poppedOutChanged, this,
          [this](const QString& id) {
            if (id == userId_) {
              refresh();
            }
          });
}

void CallTileModel::setUserId(const QString& id) {
  if (id == userId_) {
    return;
  }
  userId_ = id;
  emit userIdChanged();
  // Ends the listening set up for the former id; without a container none takes its place.
  subscription_ = {};
  if (state::ProviderContainer* c = container()) {
    subscription_ = c->read(voice::voiceSignalingProvider).listen([this](const auto&, const auto&) {
      refresh();
    });
  }
  // Fills in the new user's state at once instead of waiting for the next signaling update.
  refresh();
}

// Falls back to the user id when the participant is unknown or has no name.
QString CallTileModel::username() const {
  return entry_ && !entry_->first.isEmpty() ? entry_->first : userId_;
}

void CallTileModel::refresh() {
  // The popped-out state comes from the shared menu object, not from a provider, so it is settled
  // before the container is tested.
  const bool poppedOut = StreamMenusQml::instance()->isPoppedOut(userId_);
  if (poppedOut != poppedOut_) {
    poppedOut_ = poppedOut;
    emit poppedOutChanged();
  }
  state::ProviderContainer* c = container();
  if (c == nullptr) {
    return;
  }
  const voice::VoiceSignalingState& s = c->read(voice::voiceSignalingProvider).state();
  // Stays empty when the user is not a participant, so joining and leaving both show up as a
  // change of entry_.
  std::optional<std::pair<QString, bool>> entry;
  if (const voice::RemoteVoiceState* p = s.participant(userId_)) {
    entry = std::pair{p->username, p->isScreenSharing};
  }
  if (entry != entry_) {
    entry_ = std::move(entry);
    emit entryChanged();
  }
  const bool subscribed = s.isSubscribedTo(userId_);
  if (subscribed != subscribed_) {
    subscribed_ = subscribed;
    emit subscribedChanged();
  }
}

void CallTileModel::subscribe() {
  if (state::ProviderContainer* c = container()) {
    c->read(voice::voiceSignalingProvider).subscribeToStream(userId_);
  }
}

void CallTileModel::requestKeyframe() {
  if (state::ProviderContainer* c = container()) {
    c->read(voice::voiceSignalingProvider).requestKeyframe(userId_);
  }
}

// ---- ControlsAutoHide

namespace {
// Returned by reference so that setDefaultScheduler can assign it; null stands for the system
// scheduler.
Scheduler*& autoHideScheduler() {
  static Scheduler* scheduler = nullptr;
  return scheduler;
}
}  // namespace

// Affects only objects constructed afterwards. The scheduler must outlive them, as their
// destructors still call cancel on it.
void ControlsAutoHide::setDefaultScheduler(Scheduler* scheduler) {
  autoHideScheduler() = scheduler;
}

ControlsAutoHide::ControlsAutoHide(QObject* parent)
    : QObject(parent),
      scheduler_(autoHideScheduler() != nullptr ? *autoHideScheduler() : Scheduler::system()) {
  resetTimer();
}

ControlsAutoHide::~ControlsAutoHide() {
  scheduler_.cancel(timer_);
}

// Shows the bar and begins a new countdown. The old timer is cancelled first, so at most one is
// pending.
void ControlsAutoHide::resetTimer() {
  scheduler_.cancel(timer_);
  setShown(true);
  QPointer<ControlsAutoHide> self(this);
  timer_ = scheduler_.schedule(kHideMs, [self] {
    if (!self) {
      return;
    }
    // The timer has fired, so its id must not be passed to a later cancel; 0 means none is
    // pending.
    self->timer_ = 0;
    // While the pointer rests on the bar it stays shown and no new timer is set. The next
    // countdown begins when the pointer leaves the bar or moves.
    if (!self->overBar_) {
      self->setShown(false);
    }
  });
}

void ControlsAutoHide::pointerMoved() {
  resetTimer();
}

void ControlsAutoHide::pointerEnteredBar() {
  // The running timer is left alone: it looks at this flag when it fires.
  overBar_ = true;
}

void ControlsAutoHide::pointerLeftBar() {
  overBar_ = false;
  resetTimer();
}

void ControlsAutoHide::toggle() {
  // Hiding by hand also drops the countdown, while showing goes through resetTimer so that the bar
  // hides by itself again.
  if (shown_) {
    scheduler_.cancel(timer_);
    timer_ = 0;
    setShown(false);
  } else {
    resetTimer();
  }
}

void ControlsAutoHide::setShown(bool on) {
  if (on != shown_) {
    shown_ = on;
    emit shownChanged();
  }
}

// ---- CallDurationClock

namespace {
// Each source falls back on its own: a null scheduler to the system one, an empty `now` to the
// current date and time.
struct ClockSources {
  Scheduler* scheduler = nullptr;
  CallDurationClock::Now now;
};
ClockSources& clockSources() {
  static ClockSources sources;
  return sources;
}
}  // namespace

void CallDurationClock::setDefaultSources(Scheduler* scheduler, Now now) {
  clockSources() = {scheduler, std::move(now)};
}

CallDurationClock::CallDurationClock(QObject* parent)
    : QObject(parent),
      scheduler_(clockSources().scheduler != nullptr ? *clockSources().scheduler
                                                     : Scheduler::system()),
      now_(clockSources().now ? clockSources().now : Now(&QDateTime::currentDateTime)) {
  start();
  if (state::ProviderContainer* c = container()) {
    visible_ =
        c->read(appVisibleProvider).listen([this](bool, bool shown) { visibilityChanged(shown); });
  }
}

CallDurationClock::~CallDurationClock() {
  stop();
}

// The scheduled call is used up by one tick, so each tick sets the next one. The caller must make
// sure no timer is pending, or two chains would run side by side.
void CallDurationClock::start() {
  QPointer<CallDurationClock> self(this);
  timer_ = scheduler_.schedule(kTickMs, [self] {
    if (!self) {
      return;
    }
    self->timer_ = 0;
    // Set up again before update, whose textChanged handlers then run last and find timer_ already
    // valid.
    self->start();
    self->update();
  });
}

void CallDurationClock::stop() {
  scheduler_.cancel(timer_);
  timer_ = 0;
}

void CallDurationClock::update() {
  state::ProviderContainer* c = container();
  if (c == nullptr) {
    return;
  }
  const auto& started = c->read(voice::callViewProvider).state().callStartTime;
  // Without a start time the last elapsed value stays as it is.
  if (!started) {
    return;
  }
  // Measured from the start time rather than by counting ticks, so late or paused ticks add no
  // error. A start at 12:00:00 and a clock at 12:01:05 give 65; a clock set back to 11:59:58 gives
  // -2, which becomes 0.
  const std::int64_t elapsed = std::max<std::int64_t>(0, started->secsTo(now_()));
  if (elapsed != elapsedSeconds_) {
    elapsedSeconds_ = elapsed;
    emit textChanged();
  }
}

// Ticks only while the app is visible. A timer that is already pending means the clock runs, so a
// repeated "shown" does not start a second chain. On return, update comes first so that the text
// catches up at once.
void CallDurationClock::visibilityChanged(bool shown) {
  if (!shown) {
    stop();
  } else if (timer_ == 0) {
    update();
    start();
  }
}

// ---- UserVolumeModel

UserVolumeModel::UserVolumeModel(QObject* parent) : QObject(parent) {}

void UserVolumeModel::setUserId(const QString& id) {
  if (id == userId_) {
    return;
  }
  userId_ = id;
  emit userIdChanged();
  state::ProviderContainer* c = container();
  if (c == nullptr) {
    return;
  }
  SettingsStore& store = c->read(settingsStoreProvider);
  const QString key = userVolumeKey(id);
  if (store.contains(key)) {
    // Brings a stored value into the range setVolume keeps: 3.5 becomes 2.0 and -1 becomes 0.0.
    volume_ = std::clamp(store.getDouble(key, 1.0), 0.0, 2.0);
    voice::getAudioFFI().setUserVolume(id, volume_);
    emit volumeChanged();
  }
}

void UserVolumeModel::setVolume(double v) {
  v = std::clamp(v, 0.0, 2.0);
  // Compared after clamping, so asking for 2.5 when the volume is already 2.0 counts as no change.
  if (v == volume_) {
    return;
  }
  volume_ = v;
  emit volumeChanged();
  voice::getAudioFFI().setUserVolume(userId_, v);
  if (state::ProviderContainer* c = container()) {
    // Storing comes last and a failure is only logged: the new volume already applies to the
    // audio, it is just not kept.
    try {
      c->read(settingsStoreProvider).setDouble(userVolumeKey(userId_), v);
    } catch (const std::exception& e) {
      log(QStringLiteral("Could not store the user volume"), QStringLiteral("CallProvider"),
          {.error = errorText(e), .level = LogLevels::kWarning});
    }
  }
}

// ---- CallRulesQml

QVariantMap CallRulesQml::pulseRing(int index, double value, double shortSide) {
  // The calls:: prefix is needed because the member of the same name hides the free function;
  // controlLook uses it too, for consistency of the calls.
  const PulseRing r = calls::pulseRing(index, value, shortSide);
  return {{QStringLiteral("radius"), r.radius}, {QStringLiteral("opacity"), r.opacity}};
}

QVariantMap CallRulesQml::controlLook(int button, bool muted, bool deafened, bool video,
                                      bool sharing) {
  // QML passes a plain int, so it is clamped before the cast: 7 becomes 4 and -1 becomes 0.
  const ControlButtonLook look = calls::controlButtonLook(ControlButton(std::clamp(button, 0, 4)),
                                                          muted, deafened, video, sharing);
  return {{QStringLiteral("icon"), look.icon},
          {QStringLiteral("toolTip"), look.toolTip},
          {QStringLiteral("danger"), look.danger},
          {QStringLiteral("active"), look.active}};
}

// ---- StreamMenusQml

StreamMenusQml* StreamMenusQml::instance() {
  // The lambda runs once, on the first call. It hands `made` to connectStreamPopouts because
  // calling instance() from there would enter this initialisation again before it has finished.
  static StreamMenusQml* menus = [] {
    auto* made = new StreamMenusQml();
    connectStreamPopouts(made);
    return made;
  }();
  return menus;
}

StreamMenusQml* StreamMenusQml::create(QQmlEngine*, QJSEngine*) {
  // C++ code keeps using the same object, so the QML engine must not take ownership and delete it.
  QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
  return instance();
}

QObject* StreamMenusQml::showStreamContextMenu(QQuickItem* view, QPointF windowPoint,
                                               const QString& userId) {
  QQmlEngine* engine = view != nullptr ? qmlEngine(view) : nullptr;
  state::ProviderContainer* c = container();
  // A window is required because the menu is placed in that window's content item.
  if (engine == nullptr || view->window() == nullptr || c == nullptr) {
    return nullptr;
  }
  // Read once: the menu does not follow later changes.
  const voice::VoiceSignalingState& s = c->read(voice::voiceSignalingProvider).state();
  // Null when the user is not a participant; the menu then shows the user id as the name and
  // treats the stream as no screen share.
  const voice::RemoteVoiceState* entry = s.participant(userId);
  const bool subscribed = s.isSubscribedTo(userId);
  const bool poppedOut = isPoppedOut(userId);
  const QString name = entry != nullptr && !entry->username.isEmpty() ? entry->username : userId;
  QVariantList entries;
  for (StreamMenuEntry e : streamMenuEntries(subscribed, poppedOut)) {
    static const QHash<int, QString> icons = {
        {int(StreamMenuEntry::openPopout), QStringLiteral("window-new-symbolic")},
        {int(StreamMenuEntry::returnToMain), QStringLiteral("view-restore-symbolic")},
        {int(StreamMenuEntry::stopWatching), QStringLiteral("media-playback-stop-symbolic")},
        {int(StreamMenuEntry::loadStream), QStringLiteral("media-playback-start-symbolic")},
        {int(StreamMenuEntry::loadAndPopOut), QStringLiteral("window-new-symbolic")},
    };
    entries << QVariantMap{{QStringLiteral("kind"), int(e)},
                           {QStringLiteral("label"), streamMenuLabel(e)},
                           {QStringLiteral("icon"), icons.value(int(e))}};
  }
  // windowPoint is in window coordinates, so with the content item as parent it serves as the
  // menu's position without conversion.
  QQuickItem* host = view->window()->contentItem();
  QQmlComponent component(
      engine, QUrl(QStringLiteral(
                  "qrc:/qt/qml/Marlune/features/calls/presentation/StreamContextMenu.qml")));
  QObject* menu = component.createWithInitialProperties(
      {{QStringLiteral("entries"), entries},
       {QStringLiteral("userId"), userId},
       {QStringLiteral("username"), name},
       {QStringLiteral("isScreenShare"), entry != nullptr && entry->isScreenSharing},
       {QStringLiteral("parent"), QVariant::fromValue(host)},
       {QStringLiteral("x"), windowPoint.x()},
       {QStringLiteral("y"), windowPoint.y()}},
      qmlContext(view));
  if (menu == nullptr) {
    log(QStringLiteral("showStreamContextMenu: ") + component.errorString(),
        QStringLiteral("CallProvider"), {.level = LogLevels::kError});
    return nullptr;
  }
  // The `parent` property above places the menu in the scene. This sets the QObject parent, so a
  // menu that is never closed is deleted along with the content item.
  menu->setParent(host);
  // Connected by name because only a QObject pointer is at hand here and `closed` belongs to the
  // menu's own type. The menu deletes itself after closing, so a caller must not keep the returned
  // pointer beyond that.
  connect(menu, SIGNAL(closed()), menu, SLOT(deleteLater()));
  QMetaObject::invokeMethod(menu, "open");
  return menu;
}

void StreamMenusQml::setPoppedOut(const QString& userId, bool on) {
  if (on == poppedOut_.contains(userId)) {
    return;
  }
  if (on) {
    poppedOut_.insert(userId);
  } else {
    poppedOut_.remove(userId);
  }
  // Sent only on a real change and after the set is updated, because CallTileModel answers it by
  // asking isPoppedOut.
  emit poppedOutChanged(userId);
}

// Carries out a menu entry. Windows are only requested here, by signal; the set of popped-out
// streams changes through setPoppedOut alone.
void StreamMenusQml::choose(int kind, const QString& userId, const QString& username,
                            bool isScreenShare) {
  state::ProviderContainer* c = container();
  if (c == nullptr) {
    return;
  }
  auto& signaling = c->read(voice::voiceSignalingProvider);
  // `kind` is the number showStreamContextMenu put into the entry. A number that matches no case
  // does nothing.
  switch (StreamMenuEntry(kind)) {
    case StreamMenuEntry::openPopout:
      emit popoutRequested(userId, username, isScreenShare);
      break;
    case StreamMenuEntry::returnToMain:
      emit popoutCloseRequested(userId);
      break;
    case StreamMenuEntry::stopWatching:
      signaling.unsubscribeFromStream(userId);
      // A popped-out window would have no stream left to show, so its closing is requested too.
      emit popoutCloseRequested(userId);
      break;
    case StreamMenuEntry::loadStream:
      signaling.subscribeToStream(userId);
      break;
    case StreamMenuEntry::loadAndPopOut:
      // Subscribes first, so the stream has already been asked for when the window is requested.
      signaling.subscribeToStream(userId);
      emit popoutRequested(userId, username, isScreenShare);
      break;
  }
}

}  // namespace marlune::calls
