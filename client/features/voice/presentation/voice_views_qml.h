#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/utils/scheduler.h"
#include "core/utils/secret_bytes.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace marlune::state {
class ProviderContainer;
}

namespace marlune::voice {

class VoiceNotifier;
struct VoiceState;

// The sixteen fields of the session the voice controls show; the level the
// session updates ten times a second is not among them.
struct VoiceControlsSelection {
  std::optional<QString> connectingPhase;
  std::optional<QString> currentChannelId;
  std::optional<QString> currentChannelName;
  std::optional<QString> error;
  bool isConnected = false;
  bool isConnecting = false;
  bool isDeafened = false;
  bool isMuted = false;
  bool isScreenSharing = false;
  bool isSpeaking = false;
  bool isStage = false;
  bool isVideoEnabled = false;
  std::optional<std::uint64_t> mlsEpoch;
  bool pttActive = false;
  bool pttEnabled = false;
  std::int64_t pttKey = 0;
  bool operator==(const VoiceControlsSelection&) const = default;
};
VoiceControlsSelection selectVoiceControls(const VoiceState& state);

// The voice controls' view of the session, the user and the connection rating.
class VoiceControlsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // 0 hidden, 1 connecting, 2 connected.
  Q_PROPERTY(int chip READ chip NOTIFY selectionChanged)
  Q_PROPERTY(QString connectingPhase READ connectingPhase NOTIFY selectionChanged)
  Q_PROPERTY(QString channelName READ channelName NOTIFY selectionChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY selectionChanged)
  Q_PROPERTY(bool muted READ muted NOTIFY selectionChanged)
  Q_PROPERTY(bool deafened READ deafened NOTIFY selectionChanged)
  Q_PROPERTY(bool speaking READ speaking NOTIFY selectionChanged)
  Q_PROPERTY(bool stage READ stage NOTIFY selectionChanged)
  Q_PROPERTY(bool videoEnabled READ videoEnabled NOTIFY selectionChanged)
  Q_PROPERTY(bool screenSharing READ screenSharing NOTIFY selectionChanged)
  Q_PROPERTY(bool secured READ secured NOTIFY selectionChanged)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY userChanged)
  Q_PROPERTY(QString username READ username NOTIFY userChanged)
  Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY userChanged)
  Q_PROPERTY(int quality READ quality NOTIFY qualityChanged)
  Q_PROPERTY(bool goLiveOffered READ goLiveOffered NOTIFY gamesChanged)
  Q_PROPERTY(QString goLiveText READ goLiveText NOTIFY gamesChanged)
  Q_PROPERTY(int redraws READ redraws NOTIFY selectionChanged)
 public:
  explicit VoiceControlsModel(QObject* parent = nullptr);
  ~VoiceControlsModel() override;

  int chip() const;
  QString connectingPhase() const { return selection_.connectingPhase.value_or(QString()); }
  QString channelName() const { return selection_.currentChannelName.value_or(QString()); }
  bool connected() const { return selection_.isConnected; }
  bool muted() const { return selection_.isMuted; }
  bool deafened() const { return selection_.isDeafened; }
  bool speaking() const { return selection_.isSpeaking; }
  bool stage() const { return selection_.isStage; }
  bool videoEnabled() const { return selection_.isVideoEnabled; }
  bool screenSharing() const { return selection_.isScreenSharing; }
  bool secured() const { return selection_.mlsEpoch.has_value(); }
  QString statusLine() const;
  QString username() const;
  QString avatarUrl() const;
  int quality() const { return quality_; }
  bool goLiveOffered() const { return !goLiveName_.isEmpty(); }
  QString goLiveText() const;
  // How often the selection changed (what the panel redraws on).
  int redraws() const { return redraws_; }

  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void toggleDeafen();
  // Ends a call or leaves the channel, then resets the call view.
  Q_INVOKABLE void hangUp();
  Q_INVOKABLE void expandCallView();
  Q_INVOKABLE void goLive();

 signals:
  void selectionChanged();
  void userChanged();
  void qualityChanged();
  void gamesChanged();
  // The media row's operations that the voice session does not offer yet.
  void cameraToggleRequested();
  void screenSharePickRequested();
  void screenShareStopRequested();
  void goLiveRequested(const QString& gameId, qint64 windowHandle);

 private:
  void apply(const VoiceState& state);
  void followUser();
  void followGames();
  state::ProviderContainer* container_;
  VoiceControlsSelection selection_;
  int redraws_ = 0;
  int quality_ = 3;
  QString goLiveId_;
  QString goLiveName_;
  qint64 goLiveWindow_ = 0;
  std::vector<state::Subscription> watches_;
  QMetaObject::Connection errors_;
};

// The reconnect banner's flags, its automatic rejoin and its texts.
class ReconnectBannerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(bool isCall READ isCall NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
 public:
  struct Session {
    bool isCall = false;
    QString channelId;
    QString channelName;
  };
  // Runs one rejoin of the recent session; the default takes the join roads.
  using Runner = std::function<QCoro::Task<>(state::ProviderContainer&, QPointer<QObject> view)>;

  explicit ReconnectBannerModel(QObject* parent = nullptr);
  ~ReconnectBannerModel() override;

  bool shown() const;
  bool isCall() const;
  QString text() const;
  bool running() const { return running_; }

  Q_INVOKABLE void reconnect();
  Q_INVOKABLE void dismiss();
  // Judges the 30-minute limit again (the banner has no timer of its own).
  Q_INVOKABLE void refresh();

  static void setRunner(Runner runner);

 signals:
  void changed();
  void failed(const QString& text);

 private:
  void follow();
  state::ProviderContainer* container_;
  bool dismissed_ = false;
  bool running_ = false;
  std::optional<int> counter_;
  std::vector<state::Subscription> watches_;
};

// The narrow layout's strip while connected and the call view is closed.
class ConnectedRibbonModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool muted READ muted NOTIFY changed)
 public:
  explicit ConnectedRibbonModel(QObject* parent = nullptr);
  ~ConnectedRibbonModel() override;
  bool shown() const { return shown_; }
  QString title() const { return title_; }
  bool muted() const { return muted_; }
  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void endCall();
  Q_INVOKABLE void expand();

 signals:
  void changed();

 private:
  void apply();
  state::ProviderContainer* container_;
  bool shown_ = false;
  QString title_;
  bool muted_ = false;
  std::vector<state::Subscription> watches_;
};

// One label and value of the debug views' grids and rows.
struct VoiceStatRow {
  Q_GADGET
  Q_PROPERTY(QString key MEMBER label CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(QString value MEMBER value CONSTANT)
  // "" for the default colour, else "#RRGGBB" or "error".
  Q_PROPERTY(QString tone MEMBER tone CONSTANT)
 public:
  QString label;
  QString value;
  QString tone;
  QString key() const { return label; }
  bool operator==(const VoiceStatRow&) const = default;
};

// One incoming stream's card of the Incoming tab.
struct VoiceInboundRow {
  Q_GADGET
  Q_PROPERTY(QString key MEMBER userId CONSTANT)
  Q_PROPERTY(QString shortId MEMBER shortId CONSTANT)
  Q_PROPERTY(QString mos MEMBER mos CONSTANT)
  Q_PROPERTY(QString mosColor MEMBER mosColor CONSTANT)
  Q_PROPERTY(bool lossWarning MEMBER lossWarning CONSTANT)
  Q_PROPERTY(QString summary MEMBER summary CONSTANT)
  // Label and value pairs: a list of {label, value}.
  Q_PROPERTY(QVariantList entries MEMBER entries CONSTANT)
 public:
  QString userId;
  QString shortId;
  QString mos;
  QString mosColor;
  bool lossWarning = false;
  QString summary;
  QVariantList entries;
  QString key() const { return userId; }
  bool operator==(const VoiceInboundRow&) const = default;
};

// The debug panel's and popover's figures, rebuilt on every reading.
class VoiceDebugModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasReading READ hasReading NOTIFY changed)
  Q_PROPERTY(QString pingText READ pingText NOTIFY changed)
  Q_PROPERTY(QColor pingColor READ pingColor NOTIFY changed)
  Q_PROPERTY(QVariantList pingSamples READ pingSamples NOTIFY changed)
  Q_PROPERTY(QString packetsText READ packetsText NOTIFY changed)
  Q_PROPERTY(QVariantList packetsSamples READ packetsSamples NOTIFY changed)
  Q_PROPERTY(QString bytesText READ bytesText NOTIFY changed)
  Q_PROPERTY(QVariantList bytesSamples READ bytesSamples NOTIFY changed)
  Q_PROPERTY(QString levelText READ levelText NOTIFY changed)
  Q_PROPERTY(QVariantList levelSamples READ levelSamples NOTIFY changed)
  Q_PROPERTY(int encryption READ encryption NOTIFY changed)
  Q_PROPERTY(QString encryptionText READ encryptionText NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* transport READ transport CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* outbound READ outbound CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* processing READ processing CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* popover READ popover CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* incoming READ incoming CONSTANT)
 public:
  explicit VoiceDebugModel(QObject* parent = nullptr);
  ~VoiceDebugModel() override;

  bool hasReading() const { return hasReading_; }
  QString pingText() const { return pingText_; }
  QColor pingColor() const { return pingColor_; }
  QVariantList pingSamples() const { return pingSamples_; }
  QString packetsText() const { return packetsText_; }
  QVariantList packetsSamples() const { return packetsSamples_; }
  QString bytesText() const { return bytesText_; }
  QVariantList bytesSamples() const { return bytesSamples_; }
  QString levelText() const { return levelText_; }
  QVariantList levelSamples() const { return levelSamples_; }
  // 0 encrypted, 1 securing, 2 not encrypted.
  int encryption() const { return encryption_; }
  QString encryptionText() const;
  state::KeyedListModel* transport() const;
  state::KeyedListModel* outbound() const;
  state::KeyedListModel* processing() const;
  state::KeyedListModel* popover() const;
  state::KeyedListModel* incoming() const;

  // Starts (or restarts) the one-second statistics poll.
  Q_INVOKABLE void show();
  // Copies the engine's statistics as JSON; false when there are none.
  Q_INVOKABLE bool copyStats();

 signals:
  void changed();

 private:
  void rebuild();
  struct Lists;
  state::ProviderContainer* container_;
  std::unique_ptr<Lists> lists_;
  bool hasReading_ = false;
  QString pingText_, packetsText_, bytesText_, levelText_;
  QColor pingColor_;
  QVariantList pingSamples_, packetsSamples_, bytesSamples_, levelSamples_;
  int encryption_ = 1;
  std::vector<state::Subscription> watches_;
};

// The privacy tab: the voice privacy code of everyone's identity keys and
// the media-key agreement's state. Fetches missing keys once per roster and
// again when the roster changed while a fetch ran.
class PrivacyTabModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool stage READ stage NOTIFY changed)
  Q_PROPERTY(int encryption READ encryption NOTIFY changed)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  Q_PROPERTY(bool inChannel READ inChannel NOTIFY changed)
  Q_PROPERTY(QString role READ role NOTIFY changed)
  Q_PROPERTY(QString epoch READ epoch NOTIFY changed)
  Q_PROPERTY(QString lastWarning READ lastWarning NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(int fetches READ fetches NOTIFY changed)
 public:
  explicit PrivacyTabModel(QObject* parent = nullptr);
  ~PrivacyTabModel() override;

  bool stage() const;
  int encryption() const;
  QString badgeText() const;
  QString code() const { return code_.value_or(QString()); }
  QString statusLine() const;
  bool inChannel() const;
  QString role() const;
  QString epoch() const;
  QString lastWarning() const;
  bool loading() const { return loading_; }
  // Key requests sent so far.
  int fetches() const { return fetches_; }

  // Copies the 30 digits; false without a code.
  Q_INVOKABLE bool copyCode();

 signals:
  void changed();

 private:
  void rebuild();
  QStringList participantIds() const;
  void fetchKeys(QStringList ids);
  QCoro::Task<> runFetch(QStringList missing);
  state::ProviderContainer* container_;
  std::map<QString, Bytes> keys_;
  std::optional<QString> rosterKey_;
  bool loading_ = false;
  std::optional<QString> error_;
  std::optional<QString> code_;
  int fetches_ = 0;
  std::vector<state::Subscription> watches_;
};

// The audio sheet's figures: the level read every 100 ms and drawn on changes
// of 0.01 or more, and the mic test, which ends 5 s after its last start. Its
// timers run on the container's scheduler.
class AudioSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double level READ level NOTIFY levelChanged)
  Q_PROPERTY(double threshold READ threshold NOTIFY stateChanged)
  Q_PROPERTY(bool pttEnabled READ pttEnabled NOTIFY stateChanged)
  Q_PROPERTY(double pttKey READ pttKeyNumber NOTIFY stateChanged)
  Q_PROPERTY(QString pttKeyName READ pttKeyName NOTIFY stateChanged)
  Q_PROPERTY(QString inputDevice READ inputDevice NOTIFY stateChanged)
  Q_PROPERTY(QString outputDevice READ outputDevice NOTIFY stateChanged)
  Q_PROPERTY(bool micTesting READ micTesting NOTIFY micTestingChanged)
 public:
  static constexpr int kMicTestMs = 5000;

  explicit AudioSheetModel(QObject* parent = nullptr);
  ~AudioSheetModel() override;
  double level() const { return level_; }
  double threshold() const;
  bool pttEnabled() const;
  qint64 pttKey() const;
  // Key ids stay below 2^53, so a QML number holds them.
  double pttKeyNumber() const { return static_cast<double>(pttKey()); }
  QString pttKeyName() const;
  QString inputDevice() const;
  QString outputDevice() const;
  bool micTesting() const { return micTesting_; }

  Q_INVOKABLE void setInputDevice(const QString& id);
  Q_INVOKABLE void setOutputDevice(const QString& id);
  Q_INVOKABLE void setThreshold(double value);
  Q_INVOKABLE void setPttEnabled(bool on);
  Q_INVOKABLE void setPttKey(double key);
  Q_INVOKABLE void testSpeakers();
  Q_INVOKABLE void startMicTest();
  // A level reading from the poll (also the tests' way in).
  Q_INVOKABLE void offerLevel(double level);

 signals:
  void levelChanged();
  void stateChanged();
  void micTestingChanged();

 private:
  void pollLevel();
  void stopMicTest();
  VoiceNotifier* voice() const;
  state::ProviderContainer* container_;
  Scheduler* scheduler_ = &Scheduler::system();
  double level_ = 0;
  bool micTesting_ = false;
  std::uint64_t levelTimer_ = 0;
  std::uint64_t micTimer_ = 0;
  state::Subscription watch_;
};

// The rules the audio sheet and the push-to-talk dialog draw with.
class VoiceViewRulesQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(VoiceViewRules)
  QML_SINGLETON
 public:
  static VoiceViewRulesQml* create(QQmlEngine*, QJSEngine*) { return new VoiceViewRulesQml(); }
  Q_INVOKABLE static double thresholdMarkerX(double threshold, double width);
  Q_INVOKABLE static QVariantList levelMeterStops(double level, const QColor& primary);
  Q_INVOKABLE static QString pttSubtitle(bool enabled, double key);
  Q_INVOKABLE static QString keyName(double key);
  Q_INVOKABLE static QString compactCode(const QString& code);
};

// The debug views' line graph: the samples across the width, the smallest at
// the bottom, filled below in the line colour at 15 % opacity.
class SparklineGraph : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList samples READ samples WRITE setSamples NOTIFY samplesChanged)
  Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY lineColorChanged)
 public:
  explicit SparklineGraph(QQuickItem* parent = nullptr);
  QVariantList samples() const { return samples_; }
  void setSamples(const QVariantList& samples);
  QColor lineColor() const { return lineColor_; }
  void setLineColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void samplesChanged();
  void lineColorChanged();

 private:
  QVariantList samples_;
  QColor lineColor_ = Qt::green;
};

// The push-to-talk dialog's key box: a click starts listening, the first
// key-down then becomes the pending key (repeats and key-ups change nothing).
class PttKeyBox : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool listening READ listening NOTIFY changed)
  Q_PROPERTY(double pendingKey READ pendingKeyNumber NOTIFY changed)
  Q_PROPERTY(bool captured READ captured NOTIFY changed)
 public:
  explicit PttKeyBox(QQuickItem* parent = nullptr);
  bool listening() const { return listening_; }
  qint64 pendingKey() const { return pendingKey_; }
  double pendingKeyNumber() const { return static_cast<double>(pendingKey_); }
  bool captured() const { return pendingKey_ != 0; }
  Q_INVOKABLE void listen();
  // Back to showing the current key.
  Q_INVOKABLE void reset();

 signals:
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool listening_ = false;
  qint64 pendingKey_ = 0;
};

// Hands every key event of the application's windows to the voice session's
// push-to-talk before any view sees it; consumed when the session takes it.
class PttKeyboardListener : public QObject {
  Q_OBJECT
  QML_ELEMENT
 public:
  explicit PttKeyboardListener(QObject* parent = nullptr);
  ~PttKeyboardListener() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  state::ProviderContainer* container_;
};

}  // namespace marlune::voice
