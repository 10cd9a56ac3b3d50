#include "core/services/api/grpc_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>

#include <grpcpp/client_context.h>

#include <coroutine>

namespace marlune::api {

void postToUi(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    return;
  }
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

std::shared_ptr<grpc::ClientContext> CallOptions::makeContext() const {
  auto context = std::make_shared<grpc::ClientContext>();
  for (const auto& [key, value] : metadata) {
    context->AddMetadata(key, value);
  }
  if (timeout) {
    context->set_deadline(std::chrono::system_clock::now() + *timeout);
  }
  return context;
}

CallRegistry::Id CallRegistry::add(std::shared_ptr<grpc::ClientContext> context) {
  if (closed_) {
    throw GrpcError(grpc::StatusCode::UNAVAILABLE, "Channel shutting down.");
  }
  const Id id = next_++;
  open_.emplace(id, std::move(context));
  return id;
}

void CallRegistry::remove(Id id) {
  open_.erase(id);
}

void CallRegistry::closeAndCancelAll() {
  closed_ = true;
  auto open = std::exchange(open_, {});
  for (auto& [id, context] : open) {
    context->TryCancel();
  }
}

namespace detail {

void tryCancel(grpc::ClientContext& context) {
  context.TryCancel();
}

namespace {

struct UnaryCallState {
  std::shared_ptr<grpc::ClientContext> context;
  std::shared_ptr<void> exchange;  // the attempt's buffers, alive until the completion ran
  grpc::Status status;
  std::coroutine_handle<> waiter;
};

class UnaryAwaiter {
 public:
  UnaryAwaiter(std::shared_ptr<UnaryCallState> state,
               std::function<void(grpc::ClientContext*, std::function<void(grpc::Status)>)> start)
      : state_(std::move(state)), start_(std::move(start)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    state_->waiter = handle;
    auto state = state_;
    // The completion runs on a gRPC thread (or inline); the coroutine is
    // always resumed from the UI thread's event loop. The completion hands its
    // reference on rather than keeping it: the context may hold the last
    // reference to the channel, and a channel must not be destroyed on the
    // gRPC thread that runs its callbacks.
    start_(state->context.get(), [state](grpc::Status status) mutable {
      state->status = std::move(status);
      postToUi([state = std::move(state)] { state->waiter.resume(); });
    });
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<UnaryCallState> state_;
  std::function<void(grpc::ClientContext*, std::function<void(grpc::Status)>)> start_;
};

}  // namespace
}  // namespace detail

QCoro::Task<> runUnary(std::shared_ptr<CallRegistry> registry, detail::UnaryAttempt attempt,
                       CallOptions options) {
  auto state = std::make_shared<detail::UnaryCallState>();
  state->context = options.makeContext();
  state->exchange = std::move(attempt.exchange);
  const CallRegistry::Id id = registry->add(state->context);
  registry->unaryBegan();
  const auto ended = qScopeGuard([registry] { registry->unaryEnded(); });
  {
    detail::UnaryAwaiter awaiter(state, std::move(attempt.start));
    co_await awaiter;
  }
  registry->remove(id);
  if (!state->status.ok()) {
    throw GrpcError(state->status);
  }
}

}  // namespace marlune::api
