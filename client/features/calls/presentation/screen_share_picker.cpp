/*
 * Backs the screen share dialog and starts the share it yields. The picker holds the loaded lists,
 * the detected games and the current choice, and its mutating calls end in rebuild, which derives
 * the card rows afresh and then emits changed(). Streaming stores a result and emits picked(); the
 * code that opened the dialog takes that result and passes it to the voice notifier. The same QML
 * singleton also forwards the call controls' camera and share operations, which do nothing without
 * a provider container.
 */
#include "features/calls/presentation/screen_share_picker.h"

#include "core/async/uncaught.h"
#include "core/providers/scheduler_provider.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/games/state/game_providers.h"
#include "features/voice/state/voice_providers.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace marlune::calls {

namespace {

// The prefixes keep the three kinds of card apart even when their numbers agree: handle 42 gives
// "window:42" for a window and "monitor:42" for a monitor. choose() finds a card by building these
// same strings again.
QString gameKey(const games::DetectedGame& game) {
  return QStringLiteral("game:") + game.entry.id;
}
QString windowKey(std::int64_t handle) {
  return QStringLiteral("window:") + QString::number(handle);
}
QString monitorKey(std::int64_t handle) {
  return QStringLiteral("monitor:") + QString::number(handle);
}

}  // namespace

ScreenSharePicker::ScreenSharePicker(QObject* parent)
    : QObject(parent),
      scheduler_(&Scheduler::system()),
      clock_([] { return QDateTime::currentDateTime(); }) {
  // With a container, its scheduler, sources and clock replace the system defaults. This has to
  // come before the configuration is read and before the first timer is set, since both use the
  // replaced members.
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    scheduler_ = &container->read(schedulerProvider).get();
    sources_ = container->read(screenSourcesProvider);
    clock_ = container->read(games::gameSourcesProvider).clock;
  }
  try {
    configLabel_ = videoConfigLabel(sources_.getVideoConfig());
  } catch (const std::exception&) {
    // An unreadable configuration leaves the label empty.
  }
  followGames();
  scheduleRedraw();
  rebuild();
}

// The pending callback captures this, so it must not outlive the picker. Zero means that no timer
// is pending.
ScreenSharePicker::~ScreenSharePicker() {
  if (redraw_ != 0) {
    scheduler_->cancel(redraw_);
  }
}

// Reads the current games and listens for later ones. The provider's object can be replaced, so
// the whole step is repeated on objectChanged; otherwise the picker would stay with the old
// object's list. An object that is absent or of another type counts as no games.
void ScreenSharePicker::followGames() {
  auto follow = [this] {
    auto* detected = dynamic_cast<state::AsyncNotifier<games::DetectedGames>*>(gamesRef_.object());
    gamesSub_.reset();
    games_ = detected ? games::detectedGamesOrEmpty(detected->state()) : games::DetectedGames{};
    if (detected) {
      gamesSub_ = detected->listen([this](const auto&, const auto& next) {
        games_ = games::detectedGamesOrEmpty(next);
        rebuild();
      });
    }
  };
  connect(&gamesRef_, &state::ProviderRef::objectChanged, this, [this, follow] {
    follow();
    rebuild();
  });
  gamesRef_.setName(games::detectedGamesProvider.name());
  // Called directly as well, so games_ is filled whether or not setName announced an object. A
  // second run only replaces the subscription made by the first.
  follow();
}

// Each timer fires once and sets its successor. The id is cleared first because it belongs to a
// timer that has already fired, and the destructor must only cancel a pending one.
void ScreenSharePicker::scheduleRedraw() {
  redraw_ = scheduler_->schedule(kRedrawMs, [this] {
    redraw_ = 0;
    scheduleRedraw();
    rebuild();
  });
}

void ScreenSharePicker::loadSources() {
  runGuarded([this] {
    // Both lists are held in locals until the engine calls have returned, so a throw from one of
    // them leaves the previous lists in place. The error text is worked out before the lists are
    // moved from.
    auto monitors = sources_.listMonitors();
    auto windows = sources_.listWindows();
    const auto captureError = sources_.takeLastCaptureError();
    error_ = loadedSourcesError(monitors, windows, captureError);
    monitors_ = std::move(monitors);
    windows_ = std::move(windows);
    loading_ = false;
    rebuild();
  });
}

// The old lists and the current choice are kept while the engine is asked again.
void ScreenSharePicker::retry() {
  loading_ = true;
  rebuild();
  loadSources();
}

// Looks through games, then windows, then monitors, and stops at the first match. A key that
// matches none, such as that of a window gone since the last load, leaves the choice as it was.
void ScreenSharePicker::choose(const QString& cardKey) {
  for (const auto& game : games_) {
    if (gameKey(game) == cardKey) {
      if (!game.windowHandle) {
        return;
      }
      // A game is shared through its window, so the target is the window's handle; the game is
      // kept beside it to mark its card as selected.
      choice_ = {ScreenShareSourceType::window, *game.windowHandle, game};
      rebuild();
      return;
    }
  }
  for (const auto& window : windows_) {
    if (windowKey(window.handle) == cardKey) {
      // The whole choice is replaced, which also drops a game chosen earlier.
      choice_ = {ScreenShareSourceType::window, window.handle, std::nullopt};
      rebuild();
      return;
    }
  }
  for (const auto& monitor : monitors_) {
    if (monitorKey(monitor.handle) == cardKey) {
      // A game still chosen stays chosen.
      choice_.sourceType = ScreenShareSourceType::monitor;
      choice_.targetId = monitor.handle;
      rebuild();
      return;
    }
  }
}

void ScreenSharePicker::tabTapped() {
  choice_ = {};
  rebuild();
}

void ScreenSharePicker::stream() {
  // Stored before the signal, because the slot connected to picked() fetches it with takeResult().
  // Without a complete choice nothing is emitted.
  result_ = choice_.result();
  if (result_) {
    emit picked();
  }
}

void ScreenSharePicker::rebuild() {
  const QDateTime now = clock_();
  const std::optional<QString> chosenGame =
      choice_.game ? std::optional(choice_.game->entry.id) : std::nullopt;
  QList<SourceCardRow> gameRows;
  for (const auto& game : games_) {
    // Null when the game has no window or its handle is not in the loaded list, as before the
    // first load. The card then shows no size, but it is disabled only when the game has no handle
    // at all.
    const voice::WindowInfo* window =
        game.windowHandle ? windowByHandle(windows_, *game.windowHandle) : nullptr;
    SourceCardRow row;
    row.cardKey = gameKey(game);
    row.title = game.entry.name;
    row.subtitle = detectedGameSubtitle(gameProcessName(game, window),
                                        game.windowHandle.has_value(), game.started.msecsTo(now));
    row.icon = QStringLiteral("input-gaming-symbolic");
    row.sizeText = window ? sizeText(window->width, window->height) : QString();
    row.badge = QStringLiteral("Optimized for gaming");
    row.disabled = !game.windowHandle;
    // An empty chosenGame equals no id, so without a chosen game no game card is selected.
    row.selected = chosenGame == game.entry.id;
    gameRows << row;
  }
  QList<SourceCardRow> windowRows;
  for (const auto& window : otherWindows(windows_, games_)) {
    SourceCardRow row;
    row.cardKey = windowKey(window.handle);
    row.title = window.title;
    row.subtitle = window.processName;
    row.icon = QStringLiteral("focus-windows-symbolic");
    row.sizeText = sizeText(window.width, window.height);
    // A chosen game is also a window choice with that window's handle, so the handle alone is not
    // enough: without the chosenGame test, a window card with the same handle would light up
    // together with the game's card.
    row.selected = !chosenGame && choice_.sourceType == ScreenShareSourceType::window &&
                   choice_.targetId == window.handle;
    windowRows << row;
  }
  QList<SourceCardRow> monitorRows;
  for (const auto& monitor : monitors_) {
    SourceCardRow row;
    row.cardKey = monitorKey(monitor.handle);
    row.title = monitorTitle(monitor);
    row.subtitle = monitorSubtitle(monitor);
    row.icon = QStringLiteral("video-display-symbolic");
    row.sizeText = sizeText(monitor.width, monitor.height);
    row.selected =
        choice_.sourceType == ScreenShareSourceType::monitor && choice_.targetId == monitor.handle;
    monitorRows << row;
  }
  gameCards_.setRows(std::move(gameRows));
  windowCards_.setRows(std::move(windowRows));
  monitorCards_.setRows(std::move(monitorRows));
  // Sent after the three models are filled, so a reader of the flags finds cards that match them.
  emit changed();
}

QObject* ScreenSharingQml::pickAndStartScreenShare(QQuickItem* view) {
  QQmlEngine* engine = view != nullptr ? qmlEngine(view) : nullptr;
  if (engine == nullptr || view->window() == nullptr) {
    log(QStringLiteral("pickAndStartScreenShare: the view is in no window"),
        QStringLiteral("ScreenShare"), {.level = LogLevels::kWarning});
    return nullptr;
  }
  QQuickItem* host = view->window()->contentItem();
  QQmlComponent component(
      engine, QUrl(QStringLiteral(
                  "qrc:/qt/qml/Marlune/features/calls/presentation/ScreenShareDialog.qml")));
  // The parent is given as an initial property so that it is already set when the dialog's
  // bindings are first evaluated.
  QObject* dialog = component.createWithInitialProperties(
      {{QStringLiteral("parent"), QVariant::fromValue(host)}}, qmlContext(view));
  if (dialog == nullptr) {
    log(QStringLiteral("pickAndStartScreenShare: ") + component.errorString(),
        QStringLiteral("ScreenShare"), {.level = LogLevels::kError});
    return nullptr;
  }
  // The visual parent does not own the object. Owning it here ties its life to the window's
  // content item and keeps the QML engine from collecting it as an unparented return value.
  dialog->setParent(host);
  auto* picker = qvariant_cast<ScreenSharePicker*>(dialog->property("picker"));
  QPointer<QQuickItem> shown(view);
  if (picker != nullptr) {
    // The dialog is the context object, so the connection ends with it. The result is taken before
    // the checks, which means it is used up even when the view is hidden or gone and no share
    // starts.
    connect(picker, &ScreenSharePicker::picked, dialog, [picker, shown] {
      const auto result = picker->takeResult();
      state::ProviderContainer* container = state::ProvidersQml::container();
      if (!result || !shown || !shown->isVisible() || !container) {
        return;
      }
      const auto kind = result->sourceType == ScreenShareSourceType::window
                            ? voice::ScreenTargetKind::window
                            : voice::ScreenTargetKind::monitor;
      // The activity pointer refers into the local result, which lives until this lambda returns.
      container->read(voice::voiceStateProvider)
          .startScreenShareByTarget(kind, result->targetId,
                                    result->gameActivity ? &*result->gameActivity : nullptr);
    });
  }
  // The dialog is known here only as a QObject, so its closed signal and its open method are
  // reached by name. The connection is made before opening so that no close is missed.
  connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
  QMetaObject::invokeMethod(dialog, "open");
  return dialog;
}

void ScreenSharingQml::toggleVideo() {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    container->read(voice::voiceStateProvider).toggleVideo();
  }
}

void ScreenSharingQml::stopScreenShare() {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    container->read(voice::voiceStateProvider).stopScreenShare();
  }
}

void ScreenSharingQml::goLive(const QString& gameId, qint64 windowHandle) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (container == nullptr) return;
  const games::DetectedGames detected =
      games::detectedGamesOrEmpty(container->read(games::detectedGamesProvider).state());
  // Stays empty when the id matches no detected game; the window is then shared without an
  // activity.
  std::optional<::marlune::GameActivity> activity;
  for (const games::DetectedGame& game : detected) {
    if (game.entry.id == gameId) activity = gameActivityFor(game.entry, game.started);
  }
  container->read(voice::voiceStateProvider)
      .startScreenShareByTarget(voice::ScreenTargetKind::window, windowHandle,
                                activity ? &*activity : nullptr);
}

}  // namespace marlune::calls
