#pragma once

#include "fake_api_state.h"

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>

#include <optional>
#include <string>

namespace marlune::fake {

// The start of every method of the server, voice, call, friend and presence
// fakes: records the call, applies a scripted failure or a canned reply, then
// requires a valid bearer token. Nothing returned: go on with the own answer.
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

}  // namespace marlune::fake
