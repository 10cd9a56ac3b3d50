#pragma once

// Bridge between gRPC's own completion threads and the client's UI thread.
// Every reply, stream item, stream end and error is handed to the UI thread
// before client code sees it.

#include "core/services/api/grpc_error.h"

#include <QCoroTask>

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marlune::api {

// Runs `task` on the application's (UI) thread's event loop. Dropped when no
// application object exists.
void postToUi(std::function<void()> task);

// Per-call options: metadata entries and an optional deadline.
struct CallOptions {
  std::vector<std::pair<std::string, std::string>> metadata;
  std::optional<std::chrono::milliseconds> timeout;

  // A fresh context for one attempt.
  std::shared_ptr<grpc::ClientContext> makeContext() const;
};

// The calls of one channel that are still open, so that disposal can cancel
// them. Used on the UI thread only.
class CallRegistry {
 public:
  using Id = std::uint64_t;
  // Throws GrpcError(UNAVAILABLE) once closed.
  Id add(std::shared_ptr<grpc::ClientContext> context);
  void remove(Id id);
  // Cancels every open call and refuses new ones.
  void closeAndCancelAll();
  bool closed() const { return closed_; }
  std::size_t openCount() const { return open_.size(); }

 private:
  Id next_ = 1;
  bool closed_ = false;
  std::map<Id, std::shared_ptr<grpc::ClientContext>> open_;
};

namespace detail {

template <typename Req, typename Resp>
struct UnaryState {
  std::shared_ptr<grpc::ClientContext> context;
  Req request;
  Resp response;
  grpc::Status status;
  std::coroutine_handle<> waiter;
};

template <typename Req, typename Resp>
using UnaryStart =
    std::function<void(grpc::ClientContext*, const Req*, Resp*, std::function<void(grpc::Status)>)>;

template <typename Req, typename Resp>
class UnaryAwaiter {
 public:
  UnaryAwaiter(std::shared_ptr<UnaryState<Req, Resp>> state, UnaryStart<Req, Resp> start)
      : state_(std::move(state)), start_(std::move(start)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    state_->waiter = handle;
    auto state = state_;
    // The completion runs on a gRPC thread (or inline); the coroutine is
    // always resumed from the UI thread's event loop.
    start_(state->context.get(), &state->request, &state->response, [state](grpc::Status status) {
      state->status = std::move(status);
      postToUi([state] { state->waiter.resume(); });
    });
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<UnaryState<Req, Resp>> state_;
  UnaryStart<Req, Resp> start_;
};

}  // namespace detail

// One unary call, awaited on the UI thread: returns the reply or throws
// GrpcError. `start` opens the call through a stub's callback interface:
//   auto reply = co_await unaryCall<Req, Resp>(registry,
//       [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->Get(c, q, r, done); },
//       request, options);
template <typename Req, typename Resp>
QCoro::Task<Resp> unaryCall(std::shared_ptr<CallRegistry> registry,
                            detail::UnaryStart<Req, Resp> start, Req request, CallOptions options) {
  auto state = std::make_shared<detail::UnaryState<Req, Resp>>();
  state->context = options.makeContext();
  state->request = std::move(request);
  const CallRegistry::Id id = registry->add(state->context);
  {
    detail::UnaryAwaiter<Req, Resp> awaiter(state, std::move(start));
    co_await awaiter;
  }
  registry->remove(id);
  if (!state->status.ok()) {
    throw GrpcError(state->status);
  }
  co_return std::move(state->response);
}

// A server stream, owned by the object it feeds (usually a notifier). Items,
// the end and an error arrive on the UI thread in order. Destroying the object
// cancels the call; no callback runs after that. The owner may destroy it
// from inside its own item or done callback.
template <typename Item>
class ServerStream {
 public:
  using OnItem = std::function<void(const Item&)>;
  // Called once: no error for a normal end, else the call's failure.
  using OnDone = std::function<void(const std::optional<GrpcError>&)>;
  // Opens the call through a stub's reactor interface:
  //   [stub](auto* c, auto* q, auto* reactor) { stub->async()->StreamX(c, q, reactor); }
  template <typename Req>
  using Start =
      std::function<void(grpc::ClientContext*, const Req*, grpc::ClientReadReactor<Item>*)>;

  template <typename Req>
  static std::unique_ptr<ServerStream> open(std::shared_ptr<CallRegistry> registry,
                                            Start<Req> start, Req request,
                                            const CallOptions& options, OnItem onItem,
                                            OnDone onDone);

  ~ServerStream();
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  // True until the end or the error has been delivered.
  bool isOpen() const { return core_->open; }

 private:
  struct Core {
    std::shared_ptr<grpc::ClientContext> context;
    std::shared_ptr<void> request;
    // UI thread only; cleared when the owner goes. Shared so that a call in
    // progress keeps its callable when the stream is destroyed inside it.
    std::shared_ptr<const OnItem> onItem;
    OnDone onDone;
    bool open = true;
    std::weak_ptr<CallRegistry> registry;
    CallRegistry::Id id = 0;
  };

  class Reactor final : public grpc::ClientReadReactor<Item> {
   public:
    explicit Reactor(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    void OnReadDone(bool ok) override {
      if (!ok) {
        return;
      }
      auto item = std::make_shared<Item>(std::move(item_));
      item_.Clear();
      postToUi([core = core_, item] {
        if (auto onItem = core->onItem) {
          (*onItem)(*item);
        }
      });
      this->StartRead(&item_);
    }
    void OnDone(const grpc::Status& status) override {
      std::optional<GrpcError> error;
      if (!status.ok()) {
        error.emplace(status);
      }
      postToUi([core = core_, error] {
        core->open = false;
        if (auto registry = core->registry.lock()) {
          registry->remove(core->id);
        }
        core->onItem = nullptr;
        if (auto done = std::exchange(core->onDone, nullptr)) {
          done(error);
        }
      });
      delete this;
    }
    Item* buffer() { return &item_; }

   private:
    std::shared_ptr<Core> core_;
    Item item_;
  };

  explicit ServerStream(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

template <typename Item>
template <typename Req>
std::unique_ptr<ServerStream<Item>> ServerStream<Item>::open(std::shared_ptr<CallRegistry> registry,
                                                             Start<Req> start, Req request,
                                                             const CallOptions& options,
                                                             OnItem onItem, OnDone onDone) {
  auto core = std::make_shared<Core>();
  core->context = options.makeContext();
  auto req = std::make_shared<Req>(std::move(request));
  core->request = req;
  if (onItem) {
    core->onItem = std::make_shared<const OnItem>(std::move(onItem));
  }
  core->onDone = std::move(onDone);
  core->registry = registry;
  core->id = registry->add(core->context);
  auto* reactor = new Reactor(core);
  start(core->context.get(), req.get(), reactor);
  reactor->StartRead(reactor->buffer());
  reactor->StartCall();
  return std::unique_ptr<ServerStream>(new ServerStream(std::move(core)));
}

template <typename Item>
ServerStream<Item>::~ServerStream() {
  core_->onItem = nullptr;
  core_->onDone = nullptr;
  if (core_->open) {
    core_->context->TryCancel();
    if (auto registry = core_->registry.lock()) {
      registry->remove(core_->id);
    }
  }
}

}  // namespace marlune::api
