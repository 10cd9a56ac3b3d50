/*
 * Runs a coroutine for a view and hands its outcome to script callbacks. start spawns the wait,
 * settle stores the value or the error text, and then stores the callbacks. Whichever of settle
 * and then comes second triggers deliver, which acts once and schedules the object's deletion.
 */
#include "core/services/crypto/qml_pending.h"

#include "core/async/task.h"
#include "core/utils/log.h"

namespace marlune {

QmlPending* QmlPending::start(QObject* owner, QCoro::Task<QVariant> task) {
  auto* pending = new QmlPending(owner);
  QPointer<QmlPending> guard(pending);
  // Task and guard are passed as parameters because those live in the coroutine's frame, while
  // captures would die with this temporary lambda. The guard turns null if the owner deletes the
  // object first.
  spawn([](QCoro::Task<QVariant> t, QPointer<QmlPending> target) -> QCoro::Task<> {
    std::optional<QVariant> value;
    std::optional<QString> failure;
    try {
      value = co_await std::move(t);
    } catch (...) {
      failure = errorText(std::current_exception());
    }
    if (target) {
      target->settle(std::move(value), std::move(failure));
    }
  }(std::move(task), guard));
  return pending;
}

void QmlPending::then(const QJSValue& onValue, const QJSValue& onFailure) {
  onValue_ = onValue;
  onFailure_ = onFailure;
  if (settled_) {
    deliver();
  }
}

void QmlPending::settle(std::optional<QVariant> value, std::optional<QString> failure) {
  settled_ = true;
  value_ = value.value_or(QVariant());
  failure_ = std::move(failure);
  emit finished();
  if (onValue_) {
    deliver();
  }
}

void QmlPending::deliver() {
  if (delivered_) {
    return;
  }
  delivered_ = true;
  if (failure_) {
    if (onFailure_ && onFailure_->isCallable()) {
      onFailure_->call({QJSValue(*failure_)});
    }
  } else if (onValue_ && onValue_->isCallable()) {
    QJSValue arg;
    if (value_.typeId() == QMetaType::Bool) {
      arg = QJSValue(value_.toBool());
    } else if (value_.isValid()) {
      arg = QJSValue(value_.toString());
    }
    onValue_->call({arg});
  }
  deleteLater();
}

}  // namespace marlune
