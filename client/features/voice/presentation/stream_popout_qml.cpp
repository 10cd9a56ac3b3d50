/*
 * Runs a pop-out window's chrome timer and its shutdown. Closing can start locally, from a "close"
 * call on the channel or from the channel's own close request, and each route ends in
 * finishClose(). closing_ keeps the main window from being told twice, and closed_ keeps
 * windowClosed from being emitted twice.
 */
#include "features/voice/presentation/stream_popout_qml.h"

#include "core/async/task.h"
#include "core/services/desktop/extra_windows.h"

#include <QJsonObject>

namespace marlune::voice {

StreamPopoutController::StreamPopoutController(ExtraWindowClient* channel, QString userId,
                                               Scheduler& scheduler, QObject* parent)
    : QObject(parent), channel_(channel), userId_(std::move(userId)), scheduler_(scheduler) {
  if (channel_) {
    QPointer<StreamPopoutController> self(this);
    channel_->setMethodHandler([self](const QString& name, const QJsonValue&) {
      if (self && name == QLatin1String("close")) {
        self->closeSelf();
      }
      return QJsonValue();
    });
    // The main window closed this window's channel (or went away).
    connect(channel_, &ExtraWindowClient::closeRequested, this, [this] { finishClose(); });
  }
  scheduleChromeHide();
}

StreamPopoutController::~StreamPopoutController() {
  scheduler_.cancel(hideTimer_);
  scheduler_.cancel(answerTimer_);
  if (channel_) {
    channel_->setMethodHandler({});
  }
}

void StreamPopoutController::scheduleChromeHide() {
  // Restarting drops the earlier countdown: movements at 1 s and 2.5 s hide the bar at 5.5 s.
  scheduler_.cancel(hideTimer_);
  hideTimer_ = scheduler_.schedule(kChromeHideMs, [this] {
    hideTimer_ = 0;
    if (chromeVisible_) {
      chromeVisible_ = false;
      emit chromeVisibleChanged();
    }
  });
}

void StreamPopoutController::pointerActivity() {
  if (!chromeVisible_) {
    chromeVisible_ = true;
    emit chromeVisibleChanged();
  }
  scheduleChromeHide();
}

void StreamPopoutController::closeSelf() {
  if (closing_ || closed_) {
    return;
  }
  closing_ = true;
  if (!channel_ || !channel_->isConnected()) {
    finishClose();
    return;
  }
  // Armed before the call is sent, so a main window that never answers delays closing by 2 s at
  // the longest.
  answerTimer_ = scheduler_.schedule(kAnswerWaitMs, [this] {
    answerTimer_ = 0;
    finishClose();
  });
  // The lambda captures nothing: coroutine parameters are copied into the coroutine's frame, while
  // captures would die with the lambda object when closeSelf() returns.
  auto notify = [](QPointer<ExtraWindowClient> channel, QPointer<StreamPopoutController> self,
                   QString userId) -> QCoro::Task<> {
    try {
      auto call = channel->invokeMethod(QStringLiteral("popout_closed"),
                                        QJsonObject{{QStringLiteral("userId"), userId}});
      co_await call;
    } catch (const std::exception&) {
      // Closing goes on whatever the main window answers.
    }
    // The controller may be destroyed during the wait; if the timer finished first, finishClose()
    // returns early.
    if (self) {
      self->finishClose();
    }
  };
  spawn(notify(channel_, QPointer<StreamPopoutController>(this), userId_));
}

void StreamPopoutController::finishClose() {
  if (closed_) {
    return;
  }
  closed_ = true;
  scheduler_.cancel(answerTimer_);
  answerTimer_ = 0;
  emit windowClosed();
}

}  // namespace marlune::voice
