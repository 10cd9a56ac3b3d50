#pragma once

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <optional>

namespace marlune {

// An operation started from a view: `op.then(value => …, failure => …)`.
// Each callback runs once, on the UI thread, after the operation ended
// (at once when it already has). Owned by the object that started it and
// deleted once its answer has been handed over.
class QmlPending : public QObject {
  Q_OBJECT
 public:
  // Starts awaiting `task`; the returned object lives under `owner`.
  static QmlPending* start(QObject* owner, QCoro::Task<QVariant> task);

  Q_INVOKABLE void then(const QJSValue& onValue, const QJSValue& onFailure = QJSValue());

  bool settled() const { return settled_; }
  const QVariant& value() const { return value_; }
  const std::optional<QString>& failure() const { return failure_; }

 signals:
  void finished();

 private:
  explicit QmlPending(QObject* owner) : QObject(owner) {}
  void settle(std::optional<QVariant> value, std::optional<QString> failure);
  void deliver();

  bool settled_ = false;
  bool delivered_ = false;
  QVariant value_;
  std::optional<QString> failure_;
  std::optional<QJSValue> onValue_;
  std::optional<QJSValue> onFailure_;
};

}  // namespace marlune
