#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "features/calls/state/call_view_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace marlune {
class Answer;
class Scheduler;
}  // namespace marlune

namespace marlune::calls {

// One tile of the video area's current layout.
struct CallTileRow {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(int slot MEMBER slot CONSTANT)
  Q_PROPERTY(bool hasVideo MEMBER hasVideo CONSTANT)
  Q_PROPERTY(bool isActiveSpeaker MEMBER isActiveSpeaker CONSTANT)
  Q_PROPERTY(bool isMainTile MEMBER isMainTile CONSTANT)
  Q_PROPERTY(bool isScreenShare MEMBER isScreenShare CONSTANT)
  Q_PROPERTY(bool showLabel MEMBER showLabel CONSTANT)
  Q_PROPERTY(bool isLocal MEMBER isLocal CONSTANT)
 public:
  QString userId;
  int slot = 0;
  bool hasVideo = false, isActiveSpeaker = false, isMainTile = false, isScreenShare = false,
       showLabel = true, isLocal = false;
  QString key() const { return QString::number(slot) + QLatin1Char(':') + userId; }
  bool operator==(const CallTileRow&) const = default;
};

// The call view's state for its QML: the header's title and count, the video
// area's layout and tiles, the controls' flags and the session operations
// the view calls. Reads the container's voice session, roster, call view
// state, signed-in user and that user's call; rebuilds its values only when
// the fields it selects change.
//   CallViewModel { channelName: channel.name }
class CallViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelName READ channelName WRITE setChannelName NOTIFY channelNameChanged)
  Q_PROPERTY(QString title READ title NOTIFY valuesChanged)
  Q_PROPERTY(int participantCount READ participantCount NOTIFY valuesChanged)
  Q_PROPERTY(QString localKey READ localKey NOTIFY valuesChanged)
  Q_PROPERTY(Layout layout READ layout NOTIFY valuesChanged)
  Q_PROPERTY(bool hasOthers READ hasOthers NOTIFY valuesChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* mainTiles READ mainTiles CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* stripTiles READ stripTiles CONSTANT)
  Q_PROPERTY(bool isConnected READ isConnected NOTIFY voiceChanged)
  Q_PROPERTY(bool isMuted READ isMuted NOTIFY voiceChanged)
  Q_PROPERTY(bool isDeafened READ isDeafened NOTIFY voiceChanged)
  Q_PROPERTY(bool isVideoEnabled READ isVideoEnabled NOTIFY voiceChanged)
  Q_PROPERTY(bool isScreenSharing READ isScreenSharing NOTIFY voiceChanged)
  Q_PROPERTY(bool speakerViewEnabled READ speakerViewEnabled NOTIFY callViewChanged)
  Q_PROPERTY(bool showChatSidebar READ showChatSidebar NOTIFY callViewChanged)
  // Shows each new voice-session error as a snack bar and then clears it.
  Q_PROPERTY(bool reportsVoiceErrors MEMBER reportsVoiceErrors_ NOTIFY reportsVoiceErrorsChanged)

 public:
  enum Layout { Waiting, SelfPreview, ScreenShare, Speaker, DirectCall, Grid };
  Q_ENUM(Layout)
  enum Slot { Main, Strip, Pip, GridSlot };
  Q_ENUM(Slot)

  explicit CallViewModel(QObject* parent = nullptr);
  ~CallViewModel() override;

  QString channelName() const { return channelName_; }
  void setChannelName(const QString& name);
  QString title() const { return values_.title; }
  int participantCount() const { return values_.participantCount; }
  QString localKey() const { return values_.localKey; }
  Layout layout() const { return layout_; }
  bool hasOthers() const { return stripTiles_.count() > 0; }
  state::KeyedListModel* mainTiles() { return &mainTiles_; }
  state::KeyedListModel* stripTiles() { return &stripTiles_; }
  bool isConnected() const { return voice_.isConnected; }
  bool isMuted() const { return voice_.isMuted; }
  bool isDeafened() const { return voice_.isDeafened; }
  bool isVideoEnabled() const { return voice_.isVideoEnabled; }
  bool isScreenSharing() const { return voice_.isScreenSharing; }
  bool speakerViewEnabled() const { return view_.speakerViewEnabled; }
  bool showChatSidebar() const { return view_.showChatSidebar; }

  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void toggleDeafen();
  Q_INVOKABLE void toggleSpeakerView();
  Q_INVOKABLE void toggleChatSidebar();
  Q_INVOKABLE void collapse();
  // Ends the call (the signed-in user's call notifier, else a user-initiated
  // leave) and then resets the call view.
  Q_INVOKABLE marlune::Answer* endCall();

 signals:
  void channelNameChanged();
  void valuesChanged();
  void voiceChanged();
  void callViewChanged();
  void reportsVoiceErrorsChanged();

 private:
  struct Selected {
    bool isConnected = false, isMuted = false, isDeafened = false, isSpeaking = false,
         isVideoEnabled = false, isScreenSharing = false;
    std::optional<QString> currentChannelName;
    bool operator==(const Selected&) const = default;
  };
  void follow();
  void followCall();
  void recompute();

  QString channelName_;
  bool reportsVoiceErrors_ = false;
  Selected voice_;
  voice::CallViewState view_;
  voice::CallLayoutSnapshot snapshot_;
  std::optional<QString> userId_;
  std::optional<CallParties> call_;
  CallViewModelValues values_;
  Layout layout_ = Waiting;
  state::KeyedListModelOf<CallTileRow> mainTiles_;
  state::KeyedListModelOf<CallTileRow> stripTiles_;
  std::vector<state::Subscription> subscriptions_;
  state::Subscription callSubscription_;
};

// The home shells' voice rules: on every change of the voice session the
// call view's timer, expansion and reset (homeVoiceActions), and a change of
// the running session's channel quality settings passed on to the session.
// `voiceConnected` and `callViewExpanded` are what the content pane follows.
class HomeVoiceWatcher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool voiceConnected READ voiceConnected NOTIFY changed)
  Q_PROPERTY(bool callViewExpanded READ callViewExpanded NOTIFY changed)
 public:
  explicit HomeVoiceWatcher(QObject* parent = nullptr);
  bool voiceConnected() const { return connected_; }
  bool callViewExpanded() const { return expanded_; }

 signals:
  void changed();

 private:
  void voiceChanged(const std::optional<HomeVoiceFacts>& previous, const HomeVoiceFacts& next);
  void checkChannelQuality();
  bool callRingingOrAccepted() const;

  bool connected_ = false;
  bool expanded_ = false;
  std::optional<QString> channelId_;
  std::optional<std::pair<int, QString>> quality_;
  std::vector<state::Subscription> subscriptions_;
};

// What one tile follows of its own participant: the roster entry, the
// subscription and the pop-out flag, each changing only this tile.
//   CallTileModel { userId: tile.userId }
class CallTileModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
  Q_PROPERTY(bool hasEntry READ hasEntry NOTIFY entryChanged)
  Q_PROPERTY(QString username READ username NOTIFY entryChanged)
  Q_PROPERTY(bool entrySharesScreen READ entrySharesScreen NOTIFY entryChanged)
  Q_PROPERTY(bool subscribed READ subscribed NOTIFY subscribedChanged)
  // This user's stream is shown in a pop-out window (StreamMenus.setPoppedOut).
  Q_PROPERTY(bool poppedOut READ poppedOut NOTIFY poppedOutChanged)

 public:
  explicit CallTileModel(QObject* parent = nullptr);
  QString userId() const { return userId_; }
  void setUserId(const QString& id);
  bool hasEntry() const { return entry_.has_value(); }
  // The roster username, else the user id.
  QString username() const;
  bool entrySharesScreen() const { return entry_ && entry_->second; }
  bool subscribed() const { return subscribed_; }
  bool poppedOut() const { return poppedOut_; }

  Q_INVOKABLE void subscribe();
  Q_INVOKABLE void requestKeyframe();

 signals:
  void userIdChanged();
  void entryChanged();
  void subscribedChanged();
  void poppedOutChanged();

 private:
  void refresh();
  QString userId_;
  std::optional<std::pair<QString, bool>> entry_;  // username, shares a screen
  bool subscribed_ = false;
  bool poppedOut_ = false;
  state::Subscription subscription_;
};

// The desktop call view's controls: shown at first, hidden 3 s after the last
// pointer movement over the view unless the pointer rests on the bar;
// Control+H toggles them.
class ControlsAutoHide : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
 public:
  static constexpr int kHideMs = 3000;
  // The scheduler of controls made from now on (tests); the system's when null.
  static void setDefaultScheduler(Scheduler* scheduler);

  explicit ControlsAutoHide(QObject* parent = nullptr);
  ~ControlsAutoHide() override;
  bool shown() const { return shown_; }

  Q_INVOKABLE void pointerMoved();
  Q_INVOKABLE void pointerEnteredBar();
  Q_INVOKABLE void pointerLeftBar();
  Q_INVOKABLE void toggle();

 signals:
  void shownChanged();

 private:
  void resetTimer();
  void setShown(bool on);
  Scheduler& scheduler_;
  std::uint64_t timer_ = 0;
  bool shown_ = true;
  bool overBar_ = false;
};

// The header's running duration: a 1 s tick from creation, paused while the
// application is hidden, updated at once on return.
class CallDurationClock : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
 public:
  static constexpr int kTickMs = 1000;
  using Now = std::function<QDateTime()>;
  // The scheduler and clock of headers made from now on (tests).
  static void setDefaultSources(Scheduler* scheduler, Now now);

  explicit CallDurationClock(QObject* parent = nullptr);
  ~CallDurationClock() override;
  QString text() const { return formatCallDuration(elapsedSeconds_); }
  bool running() const { return timer_ != 0; }

 signals:
  void textChanged();

 private:
  void start();
  void stop();
  void update();
  void visibilityChanged(bool shown);
  Scheduler& scheduler_;
  Now now_;
  std::uint64_t timer_ = 0;
  std::int64_t elapsedSeconds_ = 0;
  state::Subscription visible_;
};

// A participant's playback volume: read from "user_volume_<id>" when made,
// applied to the audio engine and stored on every change.
class UserVolumeModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
  Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)
  Q_PROPERTY(QString percent READ percent NOTIFY volumeChanged)
  Q_PROPERTY(QString icon READ icon NOTIFY volumeChanged)
 public:
  explicit UserVolumeModel(QObject* parent = nullptr);
  QString userId() const { return userId_; }
  void setUserId(const QString& id);
  double volume() const { return volume_; }
  void setVolume(double v);
  QString percent() const { return volumePercent(volume_); }
  QString icon() const { return volumeIcon(volume_); }

 signals:
  void userIdChanged();
  void volumeChanged();

 private:
  QString userId_;
  double volume_ = 1.0;
};

// The call views' rules for QML: `CallRules.shortenUserId(id)`.
class CallRulesQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(CallRules)
  QML_SINGLETON
 public:
  static CallRulesQml* create(QQmlEngine*, QJSEngine*) { return new CallRulesQml(); }
  Q_INVOKABLE static QString shortenUserId(const QString& id) { return calls::shortenUserId(id); }
  Q_INVOKABLE static QString tileInitial(const QString& id) { return calls::tileInitial(id); }
  Q_INVOKABLE static int gridColumns(double innerWidth) { return calls::gridColumns(innerWidth); }
  Q_INVOKABLE static double gridTileWidth(double innerWidth, int columns) {
    return calls::gridTileWidth(innerWidth, columns);
  }
  // TileContent as a number: initial 0, poppedOut 1, video 2, placeholder 3.
  Q_INVOKABLE static int tileContent(bool hasVideo, bool isLocal, bool poppedOut, bool subscribed) {
    return int(calls::tileContent(hasVideo, isLocal, poppedOut, subscribed));
  }
  Q_INVOKABLE static QString streamPlaceholderText(const QString& username, bool screen) {
    return calls::streamPlaceholderText(username, screen);
  }
  Q_INVOKABLE static QString poppedOutText(const QString& username) {
    return calls::poppedOutText(username);
  }
  // {radius, opacity}
  Q_INVOKABLE static QVariantMap pulseRing(int index, double value, double shortSide);
  // {icon, toolTip, danger, active}; button: microphone 0, deafen 1, camera 2,
  // screen share 3, settings 4.
  Q_INVOKABLE static QVariantMap controlLook(int button, bool muted, bool deafened, bool video,
                                             bool sharing);
  // True below 700 logical pixels.
  Q_INVOKABLE static bool useTouchCallLayout(double windowWidth) { return windowWidth < 700; }
};

// `StreamMenus.showStreamContextMenu(view, windowPoint, userId)`: the stream
// menu of one participant, built from the roster, the subscription and the
// pop-out flag read once, with the volume row first. The pop-out windows'
// state is reached through this singleton: its entries emit
// `popoutRequested(userId, username, isScreenShare)` and
// `popoutCloseRequested(userId)`, and the windows' owner reports which
// streams are popped out with `setPoppedOut`, which the tiles follow.
class StreamMenusQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(StreamMenus)
  QML_SINGLETON
 public:
  static StreamMenusQml* instance();
  static StreamMenusQml* create(QQmlEngine*, QJSEngine*);

  Q_INVOKABLE void setPoppedOut(const QString& userId, bool on);
  bool isPoppedOut(const QString& userId) const { return poppedOut_.contains(userId); }

  Q_INVOKABLE QObject* showStreamContextMenu(QQuickItem* view, QPointF windowPoint,
                                             const QString& userId);
  // The entry `kind` (a StreamMenuEntry number) chosen in the menu of `userId`.
  Q_INVOKABLE void choose(int kind, const QString& userId, const QString& username,
                          bool isScreenShare);

 signals:
  void popoutRequested(const QString& userId, const QString& username, bool isScreenShare);
  void popoutCloseRequested(const QString& userId);
  void poppedOutChanged(const QString& userId);

 private:
  StreamMenusQml() = default;
  QSet<QString> poppedOut_;
};

}  // namespace marlune::calls
