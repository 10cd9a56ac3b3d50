#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/qml_providers.h"
#include "core/utils/scheduler.h"
#include "features/calls/state/screen_share_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace marlune::calls {

// One card of the picker: a detected game, a window or a monitor.
struct SourceCardRow {
  Q_GADGET
  Q_PROPERTY(QString cardKey MEMBER cardKey CONSTANT)
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT)
  Q_PROPERTY(QString sizeText MEMBER sizeText CONSTANT)
  Q_PROPERTY(QString badge MEMBER badge CONSTANT)
  Q_PROPERTY(bool disabled MEMBER disabled CONSTANT)
  Q_PROPERTY(bool selected MEMBER selected CONSTANT)
 public:
  QString cardKey;
  QString title;
  QString subtitle;
  QString icon;
  QString sizeText;
  QString badge;
  bool disabled = false;
  bool selected = false;
  const QString& key() const { return cardKey; }
  bool operator==(const SourceCardRow&) const = default;
};

// The screen share dialog's state and rules: the engine's monitors and
// windows (loaded once after the first frame and on "Retry"), the detected
// games, the choice and the configuration label. It redraws its cards every
// 15 s so a game's wait note ages, and never reloads the lists by itself.
class ScreenSharePicker : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString configLabel READ configLabel CONSTANT)
  Q_PROPERTY(bool canStream READ canStream NOTIFY changed)
  Q_PROPERTY(bool hasGames READ hasGames NOTIFY changed)
  Q_PROPERTY(bool windowsEmpty READ windowsEmpty NOTIFY changed)
  Q_PROPERTY(bool monitorsEmpty READ monitorsEmpty NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* gameCards READ gameCards CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* windowCards READ windowCards CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* monitorCards READ monitorCards CONSTANT)
 public:
  static constexpr int kRedrawMs = 15'000;

  explicit ScreenSharePicker(QObject* parent = nullptr);
  ~ScreenSharePicker() override;

  bool loading() const { return loading_; }
  QString error() const { return error_; }
  QString configLabel() const { return configLabel_; }
  bool canStream() const { return choice_.canStream(); }
  bool hasGames() const { return !games_.empty(); }
  bool windowsEmpty() const { return windows_.empty() && games_.empty(); }
  bool monitorsEmpty() const { return monitors_.empty(); }
  state::KeyedListModel* gameCards() { return &gameCards_; }
  state::KeyedListModel* windowCards() { return &windowCards_; }
  state::KeyedListModel* monitorCards() { return &monitorCards_; }
  const state::KeyedListModelOf<SourceCardRow>& gameRows() const { return gameCards_; }
  const state::KeyedListModelOf<SourceCardRow>& windowRows() const { return windowCards_; }
  const state::KeyedListModelOf<SourceCardRow>& monitorRows() const { return monitorCards_; }
  const ScreenShareChoice& choice() const { return choice_; }

  // The lists from the engine (after the dialog's first frame, and "Retry").
  Q_INVOKABLE void loadSources();
  Q_INVOKABLE void retry();
  // A tapped card (a disabled one changes nothing).
  Q_INVOKABLE void choose(const QString& cardKey);
  // The user tapped a tab: the choice is cleared.
  Q_INVOKABLE void tabTapped();
  // "Stream": keeps the result and emits picked().
  Q_INVOKABLE void stream();
  // What "Stream" chose, once.
  std::optional<ScreenShareResult> takeResult() { return std::exchange(result_, std::nullopt); }

 signals:
  void changed();
  void picked();

 private:
  void followGames();
  void scheduleRedraw();
  void rebuild();

  Scheduler* scheduler_;
  std::function<QDateTime()> clock_;
  ScreenSources sources_;
  std::vector<voice::MonitorInfo> monitors_;
  std::vector<voice::WindowInfo> windows_;
  games::DetectedGames games_;
  bool loading_ = true;
  QString error_;
  QString configLabel_;
  ScreenShareChoice choice_;
  std::optional<ScreenShareResult> result_;
  Scheduler::TimerId redraw_ = 0;
  state::KeyedListModelOf<SourceCardRow> gameCards_;
  state::KeyedListModelOf<SourceCardRow> windowCards_;
  state::KeyedListModelOf<SourceCardRow> monitorCards_;
  // Follows the detected games across a rebuild of their provider.
  state::ProviderRef gamesRef_;
  state::Subscription gamesSub_;
};

// `ScreenSharing.pickAndStartScreenShare(view)`: opens the picker over the
// view's window and, when it closes with a choice while the view is still
// shown, starts that share in the voice session.
class ScreenSharingQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ScreenSharing)
  QML_SINGLETON
 public:
  static ScreenSharingQml* create(QQmlEngine*, QJSEngine*) { return new ScreenSharingQml(); }
  // The dialog, or null when it could not be made.
  Q_INVOKABLE QObject* pickAndStartScreenShare(QQuickItem* view);
  // The session's camera and share operations, for the call controls.
  Q_INVOKABLE void toggleVideo();
  Q_INVOKABLE void stopScreenShare();
  // "Go Live": shares the detected game's window at once, with its activity.
  Q_INVOKABLE void goLive(const QString& gameId, qint64 windowHandle);
};

}  // namespace marlune::calls
