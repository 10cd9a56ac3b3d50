/*
 * Joins a coroutine to a pair of JavaScript callbacks. A detached coroutine runs the task and
 * stores its outcome through succeed or failWith. Whichever comes second, the outcome or the call
 * to then, triggers deliver.
 */
#include "features/auth/state/qml_answer.h"

#include "core/utils/log.h"

#include <QJSEngine>
#include <QPointer>

namespace marlune {

QmlAnswer* QmlAnswer::start(QCoro::Task<> task) {
  auto* answer = new QmlAnswer();
  // Runs on after start has returned, so it holds the answer by QPointer and drops the outcome if
  // the object was destroyed meanwhile.
  [](QPointer<QmlAnswer> target, QCoro::Task<> running) -> QCoro::Task<> {
    try {
      co_await std::move(running);
      if (target) {
        target->succeed(QVariant());
      }
    } catch (...) {
      if (target) {
        target->failWith(std::current_exception());
      }
    }
  }(QPointer<QmlAnswer>(answer), std::move(task));
  return answer;
}

void QmlAnswer::then(const QJSValue& ok, const QJSValue& fail) {
  ok_ = ok;
  fail_ = fail;
  if (settled_) {
    deliver();
  }
}

void QmlAnswer::succeed(QVariant value) {
  settled_ = true;
  value_ = std::move(value);
  if (ok_) {
    deliver();
  }
}

void QmlAnswer::failWith(const std::exception_ptr& error) {
  settled_ = true;
  failed_ = true;
  error_ = errorText(error);
  if (ok_) {
    deliver();
  }
}

void QmlAnswer::deliver() {
  QJSValue callback = failed_ ? fail_.value_or(QJSValue()) : ok_.value_or(QJSValue());
  // Emptied before the call, so one registration is not delivered twice.
  ok_.reset();
  fail_.reset();
  if (!callback.isCallable()) {
    return;
  }
  QJSEngine* engine = qjsEngine(this);
  QJSValue argument =
      failed_ ? QJSValue(error_) : (engine ? engine->toScriptValue(value_) : QJSValue());
  callback.call({argument});
}

}  // namespace marlune
