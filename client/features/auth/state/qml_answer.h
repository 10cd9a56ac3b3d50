#pragma once

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <exception>
#include <functional>
#include <optional>

namespace marlune {

// The answer of an asynchronous operation called from QML: `then(ok, fail)`
// calls `ok` with the value or `fail` with the failure's text, once, also when
// the operation ended before `then` was called. Owned by the JavaScript side.
class QmlAnswer : public QObject {
  Q_OBJECT
 public:
  // Starts `task`; `convert` turns its value into what QML gets.
  template <typename T>
  static QmlAnswer* start(QCoro::Task<T> task, std::function<QVariant(const T&)> convert);
  static QmlAnswer* start(QCoro::Task<> task);

  Q_INVOKABLE void then(const QJSValue& ok, const QJSValue& fail = QJSValue());

  bool settled() const { return settled_; }

 private:
  QmlAnswer() = default;
  void succeed(QVariant value);
  void failWith(const std::exception_ptr& error);
  void deliver();

  bool settled_ = false;
  bool failed_ = false;
  QVariant value_;
  QString error_;
  std::optional<QJSValue> ok_;
  std::optional<QJSValue> fail_;
};

template <typename T>
QmlAnswer* QmlAnswer::start(QCoro::Task<T> task, std::function<QVariant(const T&)> convert) {
  auto* answer = new QmlAnswer();
  [](QPointer<QmlAnswer> target, QCoro::Task<T> running,
     std::function<QVariant(const T&)> toQml) -> QCoro::Task<> {
    try {
      T value = co_await std::move(running);
      if (target) {
        target->succeed(toQml(value));
      }
    } catch (...) {
      if (target) {
        target->failWith(std::current_exception());
      }
    }
  }(QPointer<QmlAnswer>(answer), std::move(task), std::move(convert));
  return answer;
}

}  // namespace marlune
