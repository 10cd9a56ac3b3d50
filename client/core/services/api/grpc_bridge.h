#pragma once

// Bridge between gRPC's own completion threads and the client's UI thread.
// Every reply, stream item, stream end and error is handed to the UI thread
// before client code sees it. This header names gRPC's types only; what opens
// calls and streams is in grpc_call.h.

#include "core/services/api/grpc_error.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace grpc {
class ClientContext;
template <class Response>
class ClientReadReactor;
}  // namespace grpc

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
  // Unary calls whose coroutine has not ended yet, cancelled ones included
  // until their completion has run on the UI thread.
  std::size_t unaryInFlight() const { return unaryInFlight_; }
  void unaryBegan() { ++unaryInFlight_; }
  void unaryEnded() { --unaryInFlight_; }

 private:
  Id next_ = 1;
  bool closed_ = false;
  std::size_t unaryInFlight_ = 0;
  std::map<Id, std::shared_ptr<grpc::ClientContext>> open_;
};

namespace detail {

// One attempt of a unary call. `start` opens it through a stub's callback
// interface with the request and reply buffers that `exchange` owns; the
// exchange stays alive until the call has completed.
struct UnaryAttempt {
  std::shared_ptr<void> exchange;
  std::function<void(grpc::ClientContext*, std::function<void(grpc::Status)>)> start;
};

// The request and reply buffers of one unary call, shared by its attempts.
template <typename Req, typename Resp>
struct UnaryExchange {
  Req request;
  Resp response;
};

void tryCancel(grpc::ClientContext& context);

}  // namespace detail

// Runs one attempt on the UI thread: completes when the call has, or throws
// GrpcError. The typed forms (unaryCall, GrpcClient's calls) are in grpc_call.h.
QCoro::Task<> runUnary(std::shared_ptr<CallRegistry> registry, detail::UnaryAttempt attempt,
                       CallOptions options);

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

  // Defined in grpc_call.h.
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

  // Defined in grpc_call.h, where the streams are opened.
  class Reactor;

  explicit ServerStream(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

template <typename Item>
ServerStream<Item>::~ServerStream() {
  core_->onItem = nullptr;
  core_->onDone = nullptr;
  if (core_->open) {
    detail::tryCancel(*core_->context);
    if (auto registry = core_->registry.lock()) {
      registry->remove(core_->id);
    }
  }
}

}  // namespace marlune::api
