#pragma once

#include "core/async/task.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace marlune {

// The answer of an operation a view started:
//   auth.login(email, password).then(signedIn => …, failure => …)
// `then` runs `ok` with the value or `fail` with the failure's text, once:
// where the operation ends, or on the next turn of the event loop when it had
// already ended. C++ owns the answer from its start until it has delivered, so
// a garbage collection in between cannot lose it; it deletes itself
// afterwards. Call `then` in the same turn as the operation (an answer nobody
// took is deleted once it has settled).
//
// Every exception becomes a failure: one thrown while starting the operation,
// by the operation, or while converting its value. When the owner goes
// first, the answer fails with "Operation cancelled" instead of staying open.
class Answer : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool settled READ settled NOTIFY settledChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY settledChanged)

 public:
  // Starts `start()` (a QCoro::Task<T>) for `owner`; `convert(const T&)`
  // turns its value into what the view gets. For Task<void> pass no convert.
  template <typename Start, typename Convert>
  static Answer* run(QObject* owner, Start&& start, Convert&& convert);
  template <typename Start>
  static Answer* run(QObject* owner, Start&& start);

  // Runs `body()` now: its value (void: none) or its exception is the answer.
  template <typename Body>
  static Answer* now(QObject* owner, Body&& body);

  static const QString& cancelledText();

  Q_INVOKABLE void then(const QJSValue& ok, const QJSValue& fail = QJSValue());

  bool settled() const { return settled_; }
  bool failed() const { return failure_.has_value(); }
  const QVariant& value() const { return value_; }
  QString failure() const { return failure_.value_or(QString()); }

 signals:
  void settledChanged();

 private:
  explicit Answer(QObject* owner);
  void succeed(QVariant value);
  void fail(const std::exception_ptr& error);
  void failWith(QString text);
  void afterSettle();
  void deliver();

  template <typename T, typename Convert>
  static QCoro::Task<> drive(QPointer<Answer> answer, QCoro::Task<T> task, Convert convert);

  QPointer<QObject> owner_;
  bool settled_ = false;
  bool taken_ = false;
  bool delivered_ = false;
  QVariant value_;
  std::optional<QString> failure_;
  QJSValue ok_;
  QJSValue fail_;
};

template <typename T, typename Convert>
QCoro::Task<> Answer::drive(QPointer<Answer> answer, QCoro::Task<T> task, Convert convert) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      if (answer) {
        answer->succeed(QVariant());
      }
    } else {
      T result = co_await std::move(task);
      if (answer) {
        answer->succeed(convert(result));
      }
    }
  } catch (...) {
    if (answer) {
      answer->fail(std::current_exception());
    }
  }
}

template <typename Start, typename Convert>
Answer* Answer::run(QObject* owner, Start&& start, Convert&& convert) {
  auto* answer = new Answer(owner);
  try {
    auto task = std::forward<Start>(start)();
    using T = typename decltype(task)::value_type;
    spawn(drive<T, std::decay_t<Convert>>(QPointer<Answer>(answer), std::move(task),
                                          std::forward<Convert>(convert)));
  } catch (...) {
    answer->fail(std::current_exception());
  }
  return answer;
}

template <typename Start>
Answer* Answer::run(QObject* owner, Start&& start) {
  return run(owner, std::forward<Start>(start), [](const auto& value) { return QVariant(value); });
}

template <typename Body>
Answer* Answer::now(QObject* owner, Body&& body) {
  auto* answer = new Answer(owner);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
      std::forward<Body>(body)();
      answer->succeed(QVariant());
    } else {
      answer->succeed(QVariant::fromValue(std::forward<Body>(body)()));
    }
  } catch (...) {
    answer->fail(std::current_exception());
  }
  return answer;
}

}  // namespace marlune
