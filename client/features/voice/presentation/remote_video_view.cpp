/*
 * Polls for one sender's decoded video frames and paints the newest as a scene graph texture. A
 * tick pulls a frame only while the app is active, the view is on screen and the previous frame
 * has been painted. decodeFrame checks the frame and leaves it in reuse_, and updatePaintNode
 * copies it into a texture at the next paint. pending_ marks that hand-over: while it is set, the
 * buffer must not be changed. Polling starts in componentComplete, after the source of app
 * visibility is chosen.
 */
#include "features/voice/presentation/remote_video_view.h"

#include "core/providers/api/api_providers.h"
#include "core/services/voice/video_ffi.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QTimer>

#include <cstring>
#include <memory>

namespace marlune::voice {

namespace {

RemoteVideoView::Sources& defaults() {
  static RemoteVideoView::Sources sources;
  return sources;
}

// The node of one view: the current frame's texture, deleted with the node or
// when the next frame replaces it.
class FrameNode final : public QSGSimpleTextureNode {
 public:
  void replace(QSGTexture* next) {
    // The node gets the new texture before the old one is deleted, so it never points at a freed
    // texture.
    setTexture(next);
    texture_.reset(next);
  }

 private:
  std::unique_ptr<QSGTexture> texture_;
};

// The nearest ancestor that scrolls its content (Flickable, ListView, GridView).
QQuickItem* scrollingViewport(const QQuickItem* item) {
  for (QQuickItem* p = item->parentItem(); p != nullptr; p = p->parentItem()) {
    if (p->inherits("QQuickFlickable")) {
      return p;
    }
  }
  return nullptr;
}

}  // namespace

bool overlapsStrictly(const QRectF& a, const QRectF& b) {
  // Strict comparison means touching edges do not count: a view spanning 0 to 100 and a viewport
  // starting at 100 do not overlap.
  return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() &&
         b.top() < a.bottom();
}

bool videoViewOnScreen(const VideoViewPlacement& p) {
  // An unknown size or window size counts as on screen, so a view not yet laid out is not held
  // back; a known but empty size counts as hidden.
  if (!p.size) {
    return true;
  }
  if (p.size->isEmpty()) {
    return false;
  }
  if (p.inViewport && !overlapsStrictly(*p.inViewport, QRectF(QPointF(0, 0), p.viewportSize))) {
    return false;
  }
  if (!p.windowSize) {
    return true;
  }
  return overlapsStrictly(p.inWindow, QRectF(QPointF(0, 0), *p.windowSize));
}

FramePlacement placeFrame(VideoFit fit, const QSizeF& box, const QSizeF& frame) {
  const QRectF whole(QPointF(0, 0), frame);
  if (box.isEmpty() || frame.isEmpty()) {
    return {QRectF(QPointF(0, 0), box), whole};
  }
  // A 1920x1080 frame contained in a 400x400 box is shown whole at 400x225, 87.5 down from the
  // top. Covering the same box takes the middle 1080x1080 of the frame, starting at x 420.
  if (fit == VideoFit::contain) {
    const QSizeF shown = frame.scaled(box, Qt::KeepAspectRatio);
    return {QRectF(QPointF((box.width() - shown.width()) / 2, (box.height() - shown.height()) / 2),
                   shown),
            whole};
  }
  // Cover: the part of the frame with the box's aspect, centred.
  const QSizeF part = box.scaled(frame, Qt::KeepAspectRatio);
  return {QRectF(QPointF(0, 0), box),
          QRectF(QPointF((frame.width() - part.width()) / 2, (frame.height() - part.height()) / 2),
                 part)};
}

QString videoWaitingText(const QString& status, const QString& placeholder) {
  if (!status.isEmpty()) {
    return status;
  }
  if (!placeholder.isEmpty()) {
    return placeholder;
  }
  return QStringLiteral("Connecting...");
}

QString malformedFrameLine(int width, int height, std::size_t length) {
  // Widening before multiplying keeps large dimensions from overflowing int; an RGBA pixel takes 4
  // bytes.
  const qint64 expected = qint64(width) * qint64(height) * 4;
  return QStringLiteral("RemoteVideoView: dropping malformed frame (%1x%2, bytes=%3, expected=%4)")
      .arg(width)
      .arg(height)
      .arg(qulonglong(length))
      .arg(expected);
}

void RemoteVideoView::setDefaultSources(Sources sources) {
  defaults() = std::move(sources);
}

RemoteVideoView::RemoteVideoView(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents, true);
  // The defaults are copied at construction, so a later setDefaultSources reaches only views made
  // after it.
  setSources(defaults());
}

RemoteVideoView::~RemoteVideoView() {
  if (sources_.scheduler != nullptr && tickTimer_ != 0) {
    sources_.scheduler->cancel(tickTimer_);
  }
}

void RemoteVideoView::setSources(Sources sources) {
  if (!sources.pull) {
    sources.pull = [](const QString& userId, std::vector<std::uint8_t>* reuse) {
      return getVideoFFI().decodeVideoFrame(userId, reuse);
    };
  }
  if (!sources.console) {
    sources.console = [](const QString& line) {
      writeDeveloperLog(line, QStringLiteral("RemoteVideoView"), LogLevels::kDefault, std::nullopt,
                        std::nullopt);
    };
  }
  // Polling moves to the new clock only if it was already running; before completion there is
  // nothing to move, and componentComplete starts it.
  const bool restart = sources_.scheduler != sources.scheduler && (timer_ || tickTimer_ != 0);
  if (restart) {
    // The pending tick must be cancelled on the old scheduler, before sources_ is replaced,
    // because the id means nothing to the new one.
    if (sources_.scheduler != nullptr) {
      sources_.scheduler->cancel(tickTimer_);
      tickTimer_ = 0;
    }
    delete timer_;
    timer_ = nullptr;
  }
  sources_ = std::move(sources);
  if (restart) {
    startTimer();
  }
}

void RemoteVideoView::componentComplete() {
  QQuickItem::componentComplete();
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    followAppVisibility(&container->read(appVisibleProvider));
  } else {
    followAppVisibility(nullptr);
  }
  makePanels();
  startTimer();
}

void RemoteVideoView::makePanels() {
  QQmlEngine* engine = qmlEngine(this);
  if (engine == nullptr) {
    return;
  }
  QQmlComponent component(
      engine, QUrl(QStringLiteral(
                  "qrc:/qt/qml/Marlune/features/voice/presentation/RemoteVideoPanels.qml")));
  QObject* panels = component.createWithInitialProperties(
      {{QStringLiteral("view"), QVariant::fromValue(this)},
       {QStringLiteral("parent"), QVariant::fromValue(static_cast<QQuickItem*>(this))}},
      qmlContext(this));
  if (panels == nullptr) {
    // A failure to build the panels is logged and the view goes on polling and painting without
    // them.
    log(QStringLiteral("RemoteVideoView: ") + component.errorString(), QStringLiteral("VideoFFI"),
        {.level = LogLevels::kError});
    return;
  }
  // The initial "parent" property only placed the panels visually; this QObject parent makes the
  // view delete them.
  panels->setParent(this);
}

void RemoteVideoView::startTimer() {
  // A given scheduler takes the place of the QTimer; its ticks are single calls that renew
  // themselves.
  if (sources_.scheduler != nullptr) {
    scheduleTick();
    return;
  }
  if (timer_ == nullptr) {
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, &RemoteVideoView::tick);
  }
  timer_->start();
}

void RemoteVideoView::scheduleTick() {
  QPointer<RemoteVideoView> self(this);
  tickTimer_ = sources_.scheduler->schedule(kPollMs, [self] {
    if (!self) {
      return;
    }
    self->tickTimer_ = 0;
    // The next tick is booked before this one runs, because tick emits signals whose handlers may
    // destroy the view; nothing touches the view afterwards.
    self->scheduleTick();
    self->tick();
  });
}

void RemoteVideoView::followAppVisibility(api::AppVisibleNotifier* notifier) {
  // There is one visibility link at a time, so the old source is cut before either the notifier or
  // the window takes over.
  disconnect(visibilityLink_);
  appVisible_ = notifier;
  if (notifier != nullptr) {
    visibilityLink_ = connect(notifier, &api::AppVisibleNotifier::changed, this,
                              [this] { setAppActive(appVisible_ && appVisible_->state()); });
    setAppActive(notifier->state());
    return;
  }
  followWindow();
}

void RemoteVideoView::followWindow() {
  // The notifier has priority over the window. An unchanged window also returns early, which
  // avoids a second connection.
  if (appVisible_ || window() == followedWindow_) {
    return;
  }
  disconnect(visibilityLink_);
  followedWindow_ = window();
  if (followedWindow_ == nullptr) {
    return;
  }
  visibilityLink_ =
      connect(followedWindow_, &QWindow::visibilityChanged, this,
              [this](QWindow::Visibility v) { setAppActive(api::AppVisibleNotifier::shownIn(v)); });
  setAppActive(api::AppVisibleNotifier::shownIn(followedWindow_->visibility()));
}

void RemoteVideoView::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // Before completion the visibility source has not been chosen; componentComplete then follows
  // the window itself if it needs to.
  if (change == ItemSceneChange && isComponentComplete()) {
    followWindow();
  }
}

void RemoteVideoView::setUserId(const QString& id) {
  if (id == userId_) {
    return;
  }
  // With no earlier sender, image or buffer there is nothing to clear, so setting the id for the
  // first time leaves the status as it is.
  const bool first = userId_.isEmpty() && !hasImage_ && reuse_.empty();
  userId_ = id;
  if (!first) {
    // Another sender: nothing of the previous one is kept.
    reuse_.clear();
    reuse_.shrink_to_fit();
    malformedLogged_ = false;
    if (hasImage_ || pending_) {
      // The buffer was just emptied, so a frame still waiting must be called off or
      // updatePaintNode would copy from no data. The old texture goes at the next paint, where the
      // node may be touched.
      pending_ = false;
      dropImage_ = true;
      update();
    }
    setHasImage(false);
    setStatus(placeholderText_);
  }
  emit userIdChanged();
}

void RemoteVideoView::setFit(Fit fit) {
  if (fit != fit_) {
    fit_ = fit;
    emit fitChanged();
    update();
  }
}

void RemoteVideoView::setPlaceholderText(const QString& text) {
  if (text != placeholderText_) {
    placeholderText_ = text;
    emit placeholderTextChanged();
    emit statusTextChanged();
  }
}

void RemoteVideoView::setAppActive(bool on) {
  if (on != appActive_) {
    appActive_ = on;
    emit appActiveChanged();
  }
}

void RemoteVideoView::setStatus(const QString& text) {
  if (text != status_) {
    status_ = text;
    emit statusTextChanged();
  }
}

void RemoteVideoView::setHasImage(bool on) {
  if (on != hasImage_) {
    hasImage_ = on;
    emit hasImageChanged();
  }
}

bool RemoteVideoView::isOnScreen() const {
  if (!isVisible()) {
    return false;
  }
  QQuickWindow* w = window();
  VideoViewPlacement p;
  // Without a window or before completion the placement stays empty, which videoViewOnScreen takes
  // as visible.
  if (w == nullptr || !isComponentComplete()) {
    return videoViewOnScreen(p);
  }
  const QRectF box = boundingRect();
  p.size = box.size();
  if (QQuickItem* viewport = scrollingViewport(this)) {
    p.inViewport = mapRectToItem(viewport, box);
    p.viewportSize = viewport->size();
  }
  p.inWindow = mapRectToScene(box);
  // A window without a real size yet is left out of the test, as comparing against an empty
  // rectangle would hide the view.
  if (w->width() > 0 && w->height() > 0) {
    p.windowSize = QSizeF(w->size());
  }
  return videoViewOnScreen(p);
}

void RemoteVideoView::tick() {
  // decoding_ keeps a tick from starting a second pull if it is re-entered while one is running.
  if (window() == nullptr || decoding_) {
    return;
  }
  if (appActive_ && isOnScreen()) {
    // The waiting frame still lies in reuse_, which a new pull would overwrite. Returning before
    // the missedView_ check also saves the keyframe request for the first tick that can decode.
    if (pending_) {
      return;
    }
    // Skipped ticks pull nothing, so one keyframe is asked for on return, however many were
    // missed.
    if (missedView_) {
      missedView_ = false;
      emit keyframeNeeded();
    }
    decodeFrame();
  } else {
    missedView_ = true;
  }
}

void RemoteVideoView::decodeFrame() {
  decoding_ = true;
  QPointer<RemoteVideoView> self(this);
  try {
    std::optional<DecodedVideoFrame> frame = sources_.pull(userId_, &reuse_);
    // The pull is a supplied function and the view may be gone when it returns, so no member is
    // touched before this check.
    if (!self) {
      return;
    }
    // Having no frame changes only the status and asks for a keyframe; an image already shown
    // stays.
    if (!frame) {
      setStatus(QString::fromLatin1(kWaitingForKeyframe));
      // The flag is cleared before the signal, since a handler may destroy the view.
      decoding_ = false;
      emit keyframeNeeded();
      return;
    }
    // Negative dimensions become 0 instead of huge unsigned values, and a result of 0 is refused
    // below. A 640x480 frame must hold exactly 1228800 bytes, which the row copy in
    // updatePaintNode relies on.
    const std::size_t expected =
        std::size_t(std::max(frame->width, 0)) * std::size_t(std::max(frame->height, 0)) * 4;
    if (frame->bytes.size() != expected || expected == 0) {
      // One line is logged per sender, as a bad stream would otherwise write one at each poll;
      // setUserId clears the flag.
      if (!malformedLogged_) {
        malformedLogged_ = true;
        sources_.console(malformedFrameLine(frame->width, frame->height, frame->bytes.size()));
      }
      decoding_ = false;
      return;
    }
    // The buffer moves in without a copy and is offered to the next pull for reuse once the frame
    // is painted.
    reuse_ = std::move(frame->bytes);
    frameWidth_ = frame->width;
    frameHeight_ = frame->height;
    pending_ = true;
    // A new frame overrides a drop not yet painted; otherwise updatePaintNode would return at the
    // drop and leave this frame unpainted.
    dropImage_ = false;
    update();
    setHasImage(true);
    setStatus(QString());
  } catch (const std::exception& e) {
    if (self) {
      // A failed decode ends here with a status text, and the next tick tries again.
      setStatus(QString::fromLatin1(kDecodeError));
    }
  }
  if (self) {
    decoding_ = false;
  }
}

// Qt Quick calls this while the GUI thread is blocked, so the frame members can be read and reset
// here without a lock.
QSGNode* RemoteVideoView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<FrameNode*>(old);
  if (dropImage_) {
    dropImage_ = false;
    // Deleting the node also frees its texture, and returning null leaves the view with nothing to
    // draw.
    delete node;
    return nullptr;
  }
  if (pending_) {
    // The texture takes its own copy: the buffer goes back to the next pull.
    QImage image(frameWidth_, frameHeight_, QImage::Format_RGBA8888);
    const std::size_t row = std::size_t(frameWidth_) * 4;
    for (int y = 0; y < frameHeight_; ++y) {
      // The source rows are packed at width times 4 bytes, while scanLine gives the start of the
      // matching row in the image.
      std::memcpy(image.scanLine(y), reuse_.data() + row * std::size_t(y), row);
    }
    QSGTexture* texture = window()->createTextureFromImage(image);
    if (node == nullptr) {
      node = new FrameNode();
      node->setFiltering(QSGTexture::Linear);
    }
    node->replace(texture);
    pending_ = false;
  }
  if (node == nullptr) {
    return nullptr;
  }
  // Placement is worked out on each paint from the texture's own size, so a new fit or view size
  // moves the existing frame without another decode.
  const QSize frame = node->texture()->textureSize();
  const FramePlacement at =
      placeFrame(fit_ == Cover ? VideoFit::cover : VideoFit::contain, size(), QSizeF(frame));
  node->setRect(at.target);
  node->setSourceRect(at.source);
  return node;
}

}  // namespace marlune::voice
