#pragma once

#include "core/state/qml_providers.h"
#include "core/utils/scheduler.h"
#include "features/voice/state/stream_popout.h"
#include "features/voice/state/voice_providers.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

namespace marlune {
class ExtraWindowClient;
}

namespace marlune::voice {

struct StreamPopoutNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::voice::StreamPopoutNotifier)
  QML_NAMED_ELEMENT(StreamPopoutNotifier)
  QML_UNCREATABLE("The pop-outs belong to the provider container")
};

struct StreamPopoutStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::voice::StreamPopoutState)
  QML_VALUE_TYPE(streamPopoutState)
};

// `StreamPopoutRef { id: popouts }`, then `popouts.notifier.open(userId, name, false)`.
class StreamPopoutRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::voice::StreamPopoutNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit StreamPopoutRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(streamPopoutProvider.name());
  }
  StreamPopoutNotifier* notifier() const { return qobject_cast<StreamPopoutNotifier*>(object()); }
};

// A pop-out window's controller: its channel to the main window, the chrome
// bar's visibility (hidden 3 s after the last pointer movement) and closing
// itself, which tells the main window "popout_closed" first.
class StreamPopoutController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the pop-out window's start-up")
  Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY chromeVisibleChanged)
 public:
  static constexpr int kChromeHideMs = 3000;
  // How long closing waits for the main window's answer.
  static constexpr int kAnswerWaitMs = 2000;

  // `channel` may be null (no main window to tell).
  StreamPopoutController(ExtraWindowClient* channel, QString userId, Scheduler& scheduler,
                         QObject* parent = nullptr);
  ~StreamPopoutController() override;

  bool chromeVisible() const { return chromeVisible_; }
  // A pointer movement over the window.
  Q_INVOKABLE void pointerActivity();
  // Sends "popout_closed" and closes the window, answered or not.
  Q_INVOKABLE void closeSelf();

 signals:
  void chromeVisibleChanged();
  // The window is to go now.
  void windowClosed();

 private:
  void scheduleChromeHide();
  void finishClose();

  QPointer<ExtraWindowClient> channel_;
  QString userId_;
  Scheduler& scheduler_;
  bool chromeVisible_ = true;
  bool closing_ = false;
  bool closed_ = false;
  Scheduler::TimerId hideTimer_ = 0;
  Scheduler::TimerId answerTimer_ = 0;
};

}  // namespace marlune::voice
