#pragma once

#include "core/async/uncaught.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace marlune {

// Starts a task nobody awaits. QCoro tasks start eagerly and keep running when
// their Task object is dropped; a failure is routed to reportUncaughtError
// instead of being lost in the detached frame; a TaskCancelled end (its
// TaskScope closed) is not a failure and is not reported.
void spawn(QCoro::Task<> task);

// For coroutines that may outlive their object: check after every co_await.
//   LifetimeGuard alive(this);
//   auto reply = co_await client.call();
//   if (!alive) co_return;
class LifetimeGuard {
 public:
  explicit LifetimeGuard(const QObject* object) : object_(object) {}
  explicit operator bool() const { return !object_.isNull(); }

 private:
  QPointer<const QObject> object_;
};

// The same for objects that are not QObjects: the owner keeps a LifetimeToken
// member; coroutines hold a watch() and test it.
class LifetimeToken {
 public:
  class Watch {
   public:
    explicit operator bool() const { return !alive_.expired(); }

   private:
    friend class LifetimeToken;
    explicit Watch(std::weak_ptr<int> alive) : alive_(std::move(alive)) {}
    std::weak_ptr<int> alive_;
  };

  LifetimeToken() : alive_(std::make_shared<int>(0)) {}
  LifetimeToken(const LifetimeToken&) = delete;
  LifetimeToken& operator=(const LifetimeToken&) = delete;
  Watch watch() const { return Watch(alive_); }
  // Ends every watch early (for an object that is disposed before it is destroyed).
  void revoke() { alive_.reset(); }

 private:
  std::shared_ptr<int> alive_;
};

}  // namespace marlune
