#pragma once

#include "core/utils/scheduler.h"

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>

namespace marlune::voice {

class VideoFFI;

// The local camera preview of the video settings outside a call: pulls the
// engine's preview frames every 33 ms (each pull ends within its tick) and paints the last one
// covering the box, with its size and the orientation code last pushed; tells
// the engine whether the window is wider than tall (3) or not (1).
class StandalonePreviewView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
  Q_PROPERTY(QString label READ label NOTIFY frameChanged)
  Q_PROPERTY(int pushedOrientation READ pushedOrientation NOTIFY orientationPushed)

 public:
  static constexpr int kPollMs = 33;

  explicit StandalonePreviewView(QQuickItem* parent = nullptr);
  ~StandalonePreviewView() override;

  bool hasFrame() const { return !image_.isNull(); }
  // "1280x720 ·push 3".
  QString label() const;
  int pushedOrientation() const { return pushed_; }

  void paint(QPainter* painter) override;

  // For tests: an engine and a clock of their own (before the item is shown).
  void useEngine(VideoFFI* video, Scheduler* scheduler);
  // One pull, as the timer does it.
  void pollFrame();
  // The orientation for a window of this size, pushed when it changed.
  void syncCaptureOrientation(const QSize& window);

 signals:
  void frameChanged();
  void orientationPushed();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void schedule();
  void watchWindow(QQuickWindow* window);

  VideoFFI* video_ = nullptr;
  Scheduler* scheduler_ = nullptr;
  Scheduler::TimerId timer_ = 0;
  QImage image_;
  int pushed_ = 0;
  QMetaObject::Connection widthWatch_;
  QMetaObject::Connection heightWatch_;
};

}  // namespace marlune::voice
