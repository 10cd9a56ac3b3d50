#pragma once

// Helpers for the fake services of the chat and channel groups.

#include "fake_api_state.h"

#include "marlune/account.pb.h"
#include "marlune/common.pb.h"

#include <grpcpp/support/sync_stream.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace marlune::fake::support {

inline std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline ::marlune::Timestamp nowTimestamp() {
  const std::int64_t ms = nowMillis();
  ::marlune::Timestamp t;
  t.set_seconds(ms / 1000);
  t.set_nanos(static_cast<std::int32_t>((ms % 1000) * 1'000'000));
  return t;
}

// The user every session belongs to.
inline ::marlune::User me(const FakeApiState& state) {
  ::marlune::User user;
  user.ParseFromString(state.userBytes());
  return user;
}

// The start of a unary call: records it, applies a scripted failure or a canned reply,
// then requires a valid bearer token. Returns the status to end the call with, or nothing
// when the service answers itself.
inline std::optional<grpc::Status> enterAuthorized(FakeApiState& state,
                                                   grpc::ServerContext* context,
                                                   const std::string& method,
                                                   const google::protobuf::Message& request,
                                                   google::protobuf::Message* reply) {
  if (auto end = state.enter(context, method, request, reply)) {
    return end;
  }
  if (grpc::Status auth = state.checkBearer(context); !auth.ok()) {
    return auth;
  }
  return std::nullopt;
}

// A server stream driven by the test through `state.stream(method)`, after the recording,
// any scripted failure and the bearer check.
template <typename Item>
grpc::Status serveScripted(FakeApiState& state, grpc::ServerContext* context,
                           const std::string& method, const google::protobuf::Message& request,
                           grpc::ServerWriter<Item>* writer) {
  if (auto failure = state.begin(context, method, request.SerializeAsString())) {
    return *failure;
  }
  if (grpc::Status auth = state.checkBearer(context); !auth.ok()) {
    return auth;
  }
  return state.stream(method).serve(context, [writer](const std::string& bytes) {
    Item item;
    item.ParseFromString(bytes);
    return writer->Write(item);
  });
}

inline grpc::Status notFound(const std::string& what) {
  return grpc::Status(grpc::StatusCode::NOT_FOUND, what + " not found");
}

}  // namespace marlune::fake::support
