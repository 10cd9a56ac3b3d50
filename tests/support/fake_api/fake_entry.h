#pragma once

#include "fake_api_state.h"

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

#include <optional>
#include <string>

namespace marlune::fake {

// The start of a unary method that needs a session: records the call, applies
// a scripted failure or a canned reply, then requires a valid bearer token.
// Nothing returned: go on with the own answer.
inline std::optional<grpc::Status> enterSignedIn(FakeApiState& state, grpc::ServerContext* context,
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

// A server stream driven by the test through `state.stream(method)`, after the
// recording, any scripted failure and the bearer check.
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

}  // namespace marlune::fake
