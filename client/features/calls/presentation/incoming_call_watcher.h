#pragma once

#include "core/state/notifier.h"
#include "features/calls/state/call_notifier.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

namespace marlune::calls {

// The incoming-call listener's eyes on one call notifier: every change of its
// state, from the previous to the next, becomes the listener's steps in order
// (show the dialog, hide it, join the accepted call).
class IncomingCallWatcher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      marlune::calls::CallNotifier* notifier READ notifier WRITE setNotifier NOTIFY notifierChanged)
  Q_PROPERTY(
      bool dialogShowing READ dialogShowing WRITE setDialogShowing NOTIFY dialogShowingChanged)
 public:
  explicit IncomingCallWatcher(QObject* parent = nullptr);

  CallNotifier* notifier() const { return notifier_; }
  void setNotifier(CallNotifier* notifier);
  bool dialogShowing() const { return dialogShowing_; }
  void setDialogShowing(bool showing);

 signals:
  void notifierChanged();
  void dialogShowingChanged();
  void showDialog();
  void hideDialog();
  // An incoming call was accepted and has its voice credentials.
  void callAccepted();

 private:
  void apply(const CallState& previous, const CallState& next);

  QPointer<CallNotifier> notifier_;
  state::Subscription subscription_;
  bool dialogShowing_ = false;
};

}  // namespace marlune::calls
