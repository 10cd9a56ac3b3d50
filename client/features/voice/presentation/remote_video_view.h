#pragma once

#include "core/services/voice/video_types.h"

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace marlune {
class Scheduler;
namespace api {
class AppVisibleNotifier;
}
}  // namespace marlune

namespace marlune::voice {

// What decides whether a video view is on screen: its box (absent while not
// laid out in a window), the box in the nearest scrolling viewport's
// coordinates with that viewport's size, and the box in window coordinates
// with the window's size (absent when unknown).
struct VideoViewPlacement {
  std::optional<QSizeF> size;
  std::optional<QRectF> inViewport;
  QSizeF viewportSize;
  QRectF inWindow;
  std::optional<QSizeF> windowSize;
};

// True when the rectangles overlap; touching edges do not.
bool overlapsStrictly(const QRectF& a, const QRectF& b);
bool videoViewOnScreen(const VideoViewPlacement& placement);

enum class VideoFit { contain, cover };

// Where a frame of `frame` pixels is drawn in `box` (target) and which part of
// the frame is drawn (source, in pixels): contain letterboxes, cover crops.
struct FramePlacement {
  QRectF target;
  QRectF source;
};
FramePlacement placeFrame(VideoFit fit, const QSizeF& box, const QSizeF& frame);

// The text of the waiting panel: the status, else the placeholder, else
// "Connecting...".
QString videoWaitingText(const QString& status, const QString& placeholder);

// The console line of a dropped frame whose length is not width × height × 4.
QString malformedFrameLine(int width, int height, std::size_t length);

// One sender's video stream, pulled from the video engine every 33 ms and
// uploaded into a scene-graph texture. Pulls only while the main window is
// shown (appVisibleProvider; a pop-out without a container follows its own
// window) and the view is on screen; coming back from either asks for a
// keyframe once. One frame is in flight at a time: a tick is skipped until
// the scene graph has taken the last accepted frame. Its panels (paused,
// waiting) are `RemoteVideoPanels.qml`, made as its child under a QML engine.
//   RemoteVideoView { userId: id; onKeyframeNeeded: signaling.requestKeyframe(id) }
class RemoteVideoView : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
  Q_PROPERTY(Fit fit READ fit WRITE setFit NOTIFY fitChanged)
  Q_PROPERTY(QString placeholderText READ placeholderText WRITE setPlaceholderText NOTIFY
                 placeholderTextChanged)
  Q_PROPERTY(bool appActive READ appActive NOTIFY appActiveChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
  Q_PROPERTY(QString waitingText READ waitingText NOTIFY statusTextChanged)

 public:
  static constexpr int kPollMs = 33;
  static constexpr const char* kWaitingForKeyframe = "Waiting for keyframe...";
  static constexpr const char* kDecodeError = "Decode error";

  enum Fit { Contain, Cover };
  Q_ENUM(Fit)

  // The sender's newest frame, filling `reuse` when its length matches.
  using FramePull = std::function<std::optional<DecodedVideoFrame>(
      const QString& userId, std::vector<std::uint8_t>* reuse)>;
  using ConsoleLine = std::function<void(const QString& line)>;
  // What a view pulls from, times with and writes to; an empty member takes
  // the default (the video engine, a precise 33 ms QTimer, the developer
  // console).
  struct Sources {
    FramePull pull;
    Scheduler* scheduler = nullptr;
    ConsoleLine console;
  };
  // The sources of views made from now on (tests, and windows whose frames
  // come from elsewhere).
  static void setDefaultSources(Sources sources);

  explicit RemoteVideoView(QQuickItem* parent = nullptr);
  ~RemoteVideoView() override;

  QString userId() const { return userId_; }
  void setUserId(const QString& id);
  Fit fit() const { return fit_; }
  void setFit(Fit fit);
  QString placeholderText() const { return placeholderText_; }
  void setPlaceholderText(const QString& text);
  bool appActive() const { return appActive_; }
  bool hasImage() const { return hasImage_; }
  QString statusText() const { return status_; }
  QString waitingText() const { return videoWaitingText(status_, placeholderText_); }

  void setSources(Sources sources);
  // The application-visibility notifier this view follows (null: its own window).
  void followAppVisibility(api::AppVisibleNotifier* notifier);
  // One tick of the poll timer.
  void tick();
  bool isOnScreen() const;
  // A frame waits for the scene graph.
  bool framePending() const { return pending_.load(); }

 signals:
  void userIdChanged();
  void fitChanged();
  void placeholderTextChanged();
  void appActiveChanged();
  void hasImageChanged();
  void statusTextChanged();
  void keyframeNeeded();

 protected:
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  void startTimer();
  void scheduleTick();
  void decodeFrame();
  void setStatus(const QString& text);
  void setHasImage(bool on);
  void setAppActive(bool on);
  void followWindow();
  void makePanels();

  QString userId_;
  Fit fit_ = Contain;
  QString placeholderText_;
  QString status_;
  bool appActive_ = true;
  bool hasImage_ = false;
  bool missedView_ = false;
  bool malformedLogged_ = false;
  bool decoding_ = false;
  Sources sources_;
  QTimer* timer_ = nullptr;
  std::uint64_t tickTimer_ = 0;
  QPointer<api::AppVisibleNotifier> appVisible_;
  QMetaObject::Connection visibilityLink_;
  QPointer<QQuickWindow> followedWindow_;

  // Touched by the scene graph while the UI thread waits in its sync.
  std::vector<std::uint8_t> reuse_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  std::atomic<bool> pending_ = false;
  bool dropImage_ = false;
};

}  // namespace marlune::voice
