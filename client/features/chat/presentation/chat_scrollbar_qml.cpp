/*
 * Decides when the chat scrollbar's thumb shows, and converts between list offset and thumb
 * position. scrolled() shows the thumb and restarts a single hide timer; hovering or dragging
 * holds the hiding off, and the end of either starts the delay afresh. The two position functions
 * are static and use none of that state.
 */
#include "features/chat/presentation/chat_scrollbar_qml.h"

#include "core/providers/scheduler_provider.h"
#include "core/state/qml_providers.h"

#include <algorithm>

namespace marlune {

ChatScrollbarState::ChatScrollbarState(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

ChatScrollbarState::~ChatScrollbarState() {
  if (hideTimer_ != 0) {
    scheduler().cancel(hideTimer_);
  }
}

Scheduler& ChatScrollbarState::scheduler() {
  return container_ ? container_->read(schedulerProvider).get() : Scheduler::system();
}

void ChatScrollbarState::setShown(bool shown) {
  if (shown != shown_) {
    shown_ = shown;
    emit shownChanged();
  }
}

void ChatScrollbarState::setHovered(bool hovered) {
  if (hovered == hovered_) {
    return;
  }
  hovered_ = hovered;
  emit hoveredChanged();
  if (hovered_) {
    if (hideTimer_ != 0) {
      scheduler().cancel(hideTimer_);
      hideTimer_ = 0;
    }
  } else {
    scheduleHide();
  }
}

// Starting a drag leaves a pending timer running; its callback sees dragging_ and keeps the thumb.
void ChatScrollbarState::setDragging(bool dragging) {
  if (dragging == dragging_) {
    return;
  }
  dragging_ = dragging;
  emit draggingChanged();
  if (!dragging_) {
    scheduleHide();
  }
}

void ChatScrollbarState::scrolled() {
  setShown(true);
  scheduleHide();
}

void ChatScrollbarState::scheduleHide() {
  Scheduler& s = scheduler();
  if (hideTimer_ != 0) {
    s.cancel(hideTimer_);
    hideTimer_ = 0;
  }
  if (hovered_ || dragging_) {
    return;
  }
  // The callback may run after this object is gone, so it holds a guarded pointer.
  QPointer<ChatScrollbarState> self(this);
  hideTimer_ = s.schedule(kHideDelayMs, [self] {
    if (!self) {
      return;
    }
    // The timer is spent, so its id must not be cancelled later.
    self->hideTimer_ = 0;
    if (!self->hovered_ && !self->dragging_) {
      self->setShown(false);
    }
  });
}

double ChatScrollbarState::thumbTop(double offset, double maxOffset, double areaHeight) {
  const double travel = areaHeight - 2 * kInset - kThumbHeight;
  if (maxOffset <= 0 || travel <= 0) {
    return -1;
  }
  const double fraction = std::clamp(offset / maxOffset, 0.0, 1.0);
  // With an area of 468 the travel is 468 - 8 - 60 = 400; for a maxOffset of 1000, offset 0 gives
  // 400, 250 gives 300 and 1000 gives 0.
  return (1 - fraction) * travel;
}

double ChatScrollbarState::dragOffset(double offset, double dy, double maxOffset,
                                      double areaHeight) {
  const double travel = areaHeight - 2 * kInset - kThumbHeight;
  if (maxOffset <= 0 || travel <= 0) {
    return offset;
  }
  // The inverse of thumbTop(): with the same sizes, moving down 100 from offset 500 gives 500 -
  // 100 * 1000 / 400 = 250.
  return std::clamp(offset - dy * maxOffset / travel, 0.0, maxOffset);
}

}  // namespace marlune
