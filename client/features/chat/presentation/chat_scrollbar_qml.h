#pragma once

#include "core/state/provider.h"
#include "core/utils/scheduler.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

namespace marlune {

// The chat scrollbar's thumb: shown on every scroll change, hidden 1.2 s
// after the last one unless the mouse rests on it or drags it; where it
// sits on the reversed list (offset 0, the newest end, at the bottom) and
// where a drag takes the list.
//   ChatScrollbarState { id: bar }   bar.scrolled()   bar.hovered = true
class ChatScrollbarState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
  Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY draggingChanged)

 public:
  static constexpr int kHideDelayMs = 1200;
  static constexpr double kThumbHeight = 60;
  static constexpr double kInset = 4;  // above and below the track

  explicit ChatScrollbarState(QObject* parent = nullptr);
  ~ChatScrollbarState() override;

  bool shown() const { return shown_; }
  bool hovered() const { return hovered_; }
  void setHovered(bool hovered);
  bool dragging() const { return dragging_; }
  void setDragging(bool dragging);

  // The list moved.
  Q_INVOKABLE void scrolled();

  // The thumb's top within the track (below the top inset), or -1 when no
  // thumb is drawn (everything fits, or the area has no room for the travel).
  Q_INVOKABLE static double thumbTop(double offset, double maxOffset, double areaHeight);
  // The offset after the thumb moved down by `dy`: toward the newest end.
  Q_INVOKABLE static double dragOffset(double offset, double dy, double maxOffset,
                                       double areaHeight);

 signals:
  void shownChanged();
  void hoveredChanged();
  void draggingChanged();

 private:
  void scheduleHide();
  void setShown(bool shown);
  Scheduler& scheduler();

  QPointer<state::ProviderContainer> container_;
  bool shown_ = false;
  bool hovered_ = false;
  bool dragging_ = false;
  Scheduler::TimerId hideTimer_ = 0;
};

}  // namespace marlune
