/*
 * Turns the call states of a followed notifier into signals that show or hide the incoming-call
 * dialog or report an accepted call. Switching notifiers goes through the same apply step as a
 * live change, and the dialog's visibility, reported back through setDialogShowing, feeds into the
 * steps chosen.
 */
#include "features/calls/presentation/incoming_call_watcher.h"

#include "features/calls/state/incoming_call_rules.h"

namespace marlune::calls {

IncomingCallWatcher::IncomingCallWatcher(QObject* parent) : QObject(parent) {}

void IncomingCallWatcher::setNotifier(CallNotifier* notifier) {
  if (notifier == notifier_) {
    return;
  }
  // Dropped first, so the old notifier cannot reach apply during the switch.
  subscription_.reset();
  const CallState before = notifier_ ? notifier_->state() : CallState{};
  notifier_ = notifier;
  emit notifierChanged();
  if (!notifier) {
    apply(before, CallState{});
    return;
  }
  subscription_ = notifier->listen(
      [this](const CallState& previous, const CallState& next) { apply(previous, next); });
  // A notifier taken over mid-call (a shell made while a call rings) starts from its state.
  apply(before, notifier->state());
}

void IncomingCallWatcher::setDialogShowing(bool showing) {
  if (showing == dialogShowing_) {
    return;
  }
  dialogShowing_ = showing;
  emit dialogShowingChanged();
}

void IncomingCallWatcher::apply(const CallState& previous, const CallState& next) {
  const IncomingCallSteps steps = incomingCallSteps(previous, next, dialogShowing_);
  // A slot run by showDialog or hideDialog may delete this watcher; self then turns null and the
  // remaining signals are skipped.
  QPointer<IncomingCallWatcher> self(this);
  if (steps.show) {
    emit showDialog();
  }
  if (self && steps.hide) {
    emit hideDialog();
  }
  if (self && steps.join) {
    emit callAccepted();
  }
}

}  // namespace marlune::calls
