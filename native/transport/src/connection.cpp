// Skeleton of the client connection: the interface links, every connect fails
// until the QUIC side lands.
#include "marlune/transport/connection.h"

#include <mutex>

namespace marlune::transport {

struct Connection::Impl {
  ConnectionOptions options;
  mutable std::mutex mutex;
  std::string lastError;
};

Connection::Connection(ConnectionOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}
Connection::~Connection() = default;

bool Connection::connect(const JoinRequest&) {
  std::lock_guard lock(impl_->mutex);
  impl_->lastError = "QUIC client not built yet";
  return false;
}
void Connection::disconnect() {}
std::string Connection::lastError() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastError;
}
bool Connection::isConnected() const {
  return false;
}
bool Connection::isConnectionLost() const {
  return false;
}
bool Connection::rebind() {
  return false;
}
bool Connection::sendDatagram(std::span<const std::uint8_t>) {
  return false;
}
std::optional<std::vector<std::uint8_t>> Connection::receiveDatagram() {
  return std::nullopt;
}
std::optional<std::vector<std::uint8_t>> Connection::waitDatagram(std::chrono::milliseconds) {
  return std::nullopt;
}
bool Connection::sendControl(const ControlMessage&) {
  return false;
}
std::optional<ControlMessage> Connection::receiveControl() {
  return std::nullopt;
}
bool Connection::setSubscriptions(const std::vector<std::string>&) {
  return false;
}
ConnectionStats Connection::stats() const {
  return {};
}

}  // namespace marlune::transport
