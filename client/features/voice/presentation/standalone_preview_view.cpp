/*
 * Each timer callback pulls one frame from the engine into image_ and arms the next callback,
 * while paint() draws whatever image_ holds. Window size changes flow the other way, as an
 * orientation code handed to the engine. Both paths emit frameChanged, because the label joins the
 * frame size with that code. Without an engine, polling does nothing but the code is still
 * recorded.
 */
#include "standalone_preview_view.h"

#include "core/providers/scheduler_provider.h"
#include "core/services/voice/video_ffi.h"
#include "core/state/qml_providers.h"
#include "features/voice/state/voice_providers.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace marlune::voice {

StandalonePreviewView::StandalonePreviewView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  if (auto* c = state::ProvidersQml::container()) {
    video_ = c->read(videoFfiProvider).ffi;
    scheduler_ = &c->read(schedulerProvider).get();
  } else {
    scheduler_ = &Scheduler::system();
  }
  schedule();
}

StandalonePreviewView::~StandalonePreviewView() {
  scheduler_->cancel(timer_);
}

void StandalonePreviewView::useEngine(VideoFFI* video, Scheduler* scheduler) {
  scheduler_->cancel(timer_);
  timer_ = 0;
  video_ = video;
  scheduler_ = scheduler;
  schedule();
}

void StandalonePreviewView::schedule() {
  timer_ = scheduler_->schedule(kPollMs, [this] {
    // The fired timer's id is cleared before the pull, and schedule() then stores the next one, so
    // the destructor and useEngine() have the pending timer to cancel.
    timer_ = 0;
    pollFrame();
    schedule();
  });
}

void StandalonePreviewView::pollFrame() {
  if (video_ == nullptr) return;
  auto frame = video_->takePreviewFrame();
  // Widening to size_t before multiplying keeps the product from overflowing int; a 1280x720 frame
  // must hold 3,686,400 bytes.
  if (!frame || frame->width <= 0 || frame->height <= 0 ||
      frame->bytes.size() != static_cast<std::size_t>(frame->width) * frame->height * 4) {
    return;  // nothing, or a frame of the wrong length: dropped silently
  }
  // This QImage constructor only wraps the frame's buffer, so copy() gives image_ its own pixels
  // before the local frame is destroyed.
  image_ = QImage(frame->bytes.data(), frame->width, frame->height, frame->width * 4,
                  QImage::Format_RGBA8888)
               .copy();
  emit frameChanged();
  update();
}

QString StandalonePreviewView::label() const {
  if (image_.isNull()) return {};
  return QStringLiteral("%1x%2 ·push %3").arg(image_.width()).arg(image_.height()).arg(pushed_);
}

void StandalonePreviewView::syncCaptureOrientation(const QSize& window) {
  const int code = window.width() > window.height() ? 3 : 1;
  // pushed_ starts at 0, which equals neither code, so the first call pushes even for a square
  // window (code 1).
  if (code == pushed_) return;
  pushed_ = code;
  if (video_ != nullptr) video_->setCaptureOrientation(code);
  emit orientationPushed();
  emit frameChanged();
}

void StandalonePreviewView::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickPaintedItem::itemChange(change, data);
  if (change == ItemSceneChange) watchWindow(data.window);
}

void StandalonePreviewView::watchWindow(QQuickWindow* window) {
  disconnect(widthWatch_);
  disconnect(heightWatch_);
  if (window == nullptr) return;
  const auto sync = [this, window] { syncCaptureOrientation(window->size()); };
  widthWatch_ = connect(window, &QWindow::widthChanged, this, sync);
  heightWatch_ = connect(window, &QWindow::heightChanged, this, sync);
  // A window that already has its size may send no change signal, so the code is also worked out
  // at once.
  sync();
}

void StandalonePreviewView::paint(QPainter* painter) {
  if (image_.isNull()) return;
  // Cover the box: scale to fill, crop what spills over, centred.
  const QSizeF box = size();
  // A 1280x720 image in a 400x400 box scales to about 711x400, so the target starts at x = -155.6
  // and the clip cuts that much off both sides.
  const QSizeF scaled = QSizeF(image_.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
  const QRectF target((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
                      scaled.width(), scaled.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipRect(QRectF(QPointF(0, 0), box));
  painter->drawImage(target, image_);
}

}  // namespace marlune::voice
