#include "core/services/api/grpc_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>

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

}  // namespace marlune::api
