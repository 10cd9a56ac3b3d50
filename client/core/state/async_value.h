/*
 * Carries the result of asynchronous work to QML as one value that is replaced whole. A producer
 * calls setData or setError, directly or through a StreamSink; either builds a fresh AsyncValue
 * and passes it to the inherited setState, which calls the listeners and then emits `changed`.
 * That signal serves all properties of AsyncNotifierBase, whose getters read the current state on
 * demand. The properties sit in a plain base class because moc does not support Q_OBJECT in class
 * templates.
 */
#pragma once

#include "core/state/notifier.h"
#include "core/utils/log.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <exception>
#include <optional>
#include <stdexcept>

namespace marlune::state {

// The value of a future- or stream-like provider: loading, data or error.
// A reload keeps the previous data visible (`hasValue` stays true while loading).
template <typename T>
class AsyncValue {
 public:
  static AsyncValue loading() { return AsyncValue(); }
  static AsyncValue data(T value) {
    AsyncValue v;
    v.value_ = std::move(value);
    v.loading_ = false;
    return v;
  }
  static AsyncValue error(std::exception_ptr error) {
    AsyncValue v;
    // Starts from an empty value, so a failure drops data that a reload had kept: after data,
    // reloading and then error, `hasValue` is false.
    v.error_ = std::move(error);
    v.loading_ = false;
    return v;
  }

  bool isLoading() const { return loading_; }
  bool hasValue() const { return value_.has_value(); }
  bool hasError() const { return static_cast<bool>(error_); }
  const T& value() const {
    // Throws during a first load and after an error; check hasValue() first or use valueOrNull().
    if (!value_) {
      throw std::logic_error("AsyncValue has no value");
    }
    return *value_;
  }
  const std::optional<T>& valueOrNull() const { return value_; }
  std::exception_ptr error() const { return error_; }
  QString errorText() const { return error_ ? marlune::errorText(error_) : QString(); }

  // The same value marked as loading again (previous data kept).
  AsyncValue reloading() const {
    AsyncValue v = *this;
    v.loading_ = true;
    // A retry after a failure thus shows as loading, with neither error nor value.
    v.error_ = nullptr;
    return v;
  }

 private:
  AsyncValue() = default;
  std::optional<T> value_;
  std::exception_ptr error_;
  bool loading_ = true;
};

// QML side of an async notifier.
class AsyncNotifierBase : public NotifierBase {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QVariant value READ variantValue NOTIFY changed)
 public:
  using NotifierBase::NotifierBase;
  virtual bool loading() const = 0;
  virtual bool hasValue() const = 0;
  virtual bool hasError() const = 0;
  virtual QString errorText() const = 0;
  virtual QVariant variantValue() const = 0;
};

// Holds the AsyncValue of a future or stream provider.
template <typename T>
class AsyncNotifier : public Notifier<AsyncValue<T>, AsyncNotifierBase> {
  using Super = Notifier<AsyncValue<T>, AsyncNotifierBase>;

 public:
  // The initial state has to be passed: the default argument `S{}` of Notifier needs AsyncValue's
  // constructor, which is private.
  AsyncNotifier() : Super(AsyncValue<T>::loading()) {}

  void setData(T value) { this->setState(AsyncValue<T>::data(std::move(value))); }
  void setError(std::exception_ptr error) {
    this->setState(AsyncValue<T>::error(std::move(error)));
  }
  void setLoading() { this->setState(this->state().reloading()); }

  bool loading() const override { return this->state().isLoading(); }
  bool hasValue() const override { return this->state().hasValue(); }
  bool hasError() const override { return this->state().hasError(); }
  QString errorText() const override { return this->state().errorText(); }
  QVariant variantValue() const override {
    const auto& v = this->state().valueOrNull();
    if (!v) {
      // An invalid QVariant reaches QML as undefined.
      return {};
    }
    // Types that QVariant has a constructor for convert directly; others are wrapped by fromValue
    // as a custom meta-type.
    if constexpr (std::is_constructible_v<QVariant, T>) {
      return QVariant(*v);
    } else {
      return QVariant::fromValue(*v);
    }
  }
};

// Where a stream provider's factory delivers its items; a no-op once the
// provider is disposed.
template <typename T>
class StreamSink {
 public:
  explicit StreamSink(AsyncNotifier<T>* notifier) : notifier_(notifier) {}
  void add(T value) const {
    if (notifier_) {
      notifier_->setData(std::move(value));
    }
  }
  void addError(std::exception_ptr error) const {
    if (notifier_) {
      notifier_->setError(std::move(error));
    }
  }
  bool alive() const { return !notifier_.isNull(); }

 private:
  // Becomes null when the notifier is destroyed, so a late delivery finds no target instead of a
  // dangling pointer.
  QPointer<AsyncNotifier<T>> notifier_;
};

}  // namespace marlune::state
