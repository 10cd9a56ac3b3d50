#pragma once

// Opening calls and streams through the generated clients' callback
// interfaces. Only the files that open calls include this (it brings in
// gRPC's client headers); everything else names the types in grpc_bridge.h.

#include "core/services/api/grpc_bridge.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>

#include <functional>
#include <memory>
#include <utility>

namespace marlune::api {

namespace detail {

template <typename Req, typename Resp>
using UnaryStart =
    std::function<void(grpc::ClientContext*, const Req*, Resp*, std::function<void(grpc::Status)>)>;

}  // namespace detail

// One unary call, awaited on the UI thread: returns the reply or throws
// GrpcError. `start` opens the call through a stub's callback interface:
//   auto reply = co_await unaryCall<Req, Resp>(registry,
//       [stub](auto* c, auto* q, auto* r, auto done) { stub->async()->Get(c, q, r, done); },
//       request, options);
template <typename Req, typename Resp>
QCoro::Task<Resp> unaryCall(std::shared_ptr<CallRegistry> registry,
                            detail::UnaryStart<Req, Resp> start, Req request, CallOptions options) {
  auto exchange = std::make_shared<detail::UnaryExchange<Req, Resp>>();
  exchange->request = std::move(request);
  detail::UnaryAttempt attempt{
      exchange, [start = std::move(start), buffers = exchange.get()](
                    grpc::ClientContext* context, std::function<void(grpc::Status)> done) {
        start(context, &buffers->request, &buffers->response, std::move(done));
      }};
  auto run = runUnary(std::move(registry), std::move(attempt), std::move(options));
  co_await run;
  co_return std::move(exchange->response);
}

template <typename Item>
class ServerStream<Item>::Reactor final : public grpc::ClientReadReactor<Item> {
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
    // The reactor's reference goes with the task, so that the context (and
    // with it perhaps the channel's last reference) dies on the UI thread.
    postToUi([core = std::move(core_), error] {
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

}  // namespace marlune::api
