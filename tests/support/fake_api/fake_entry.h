#pragma once

#include "fake_api_state.h"
#include "fake_auth_accounts.h"

#include "marlune/account.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

#include <optional>
#include <string>

namespace marlune::fake {

// The account a call belongs to and its user as the server keeps it.
struct Caller {
  std::string account;  // the user id; "" for a session of the default user
  ::marlune::User user;
};

// The user of an account: the default user for "", the signed-up account
// with that id, or a bare user with only the id.
inline ::marlune::User accountUser(FakeApiState& state, const std::string& account) {
  ::marlune::User user;
  if (account.empty()) {
    user.ParseFromString(state.userBytes());
    return user;
  }
  if (auto known = state.extension<FakeAuthAccounts>().userById(account)) {
    return *known;
  }
  user.set_id(account);
  return user;
}

// The account key of the user `userId`: "" for the default user (when no
// signed-up account has that id), the id itself otherwise.
inline std::string accountOfUser(FakeApiState& state, const std::string& userId) {
  if (!userId.empty() && accountUser(state, {}).id() == userId &&
      !state.extension<FakeAuthAccounts>().userById(userId)) {
    return {};
  }
  return userId;
}

// The text form of the request's singular field `name` (strings as they are,
// numbers and enums in decimal); "" when it has none.
inline std::string requestField(const google::protobuf::Message* request, const std::string& name) {
  if (request == nullptr) return {};
  const auto* field = request->GetDescriptor()->FindFieldByName(name);
  if (field == nullptr || field->is_repeated()) return {};
  const auto* r = request->GetReflection();
  using T = google::protobuf::FieldDescriptor;
  switch (field->cpp_type()) {
    case T::CPPTYPE_STRING:
      return r->GetString(*request, field);
    case T::CPPTYPE_INT32:
      return std::to_string(r->GetInt32(*request, field));
    case T::CPPTYPE_INT64:
      return std::to_string(r->GetInt64(*request, field));
    case T::CPPTYPE_UINT32:
      return std::to_string(r->GetUInt32(*request, field));
    case T::CPPTYPE_UINT64:
      return std::to_string(r->GetUInt64(*request, field));
    case T::CPPTYPE_BOOL:
      return r->GetBool(*request, field) ? "true" : "false";
    case T::CPPTYPE_ENUM:
      return std::to_string(r->GetEnumValue(*request, field));
    default:
      return {};
  }
}

// Matches the open streams whose request names `value` in `field`.
inline StreamMatch streamsWith(const std::string& field, const std::string& value) {
  return [field, value](const StreamCaller& open) {
    return requestField(open.request, field) == value;
  };
}

// Matches the open streams of one account.
inline StreamMatch streamsOf(const std::string& account) {
  return [account](const StreamCaller& open) { return open.account == account; };
}

// The caller of a call with a valid bearer token.
inline std::optional<Caller> callerOf(FakeApiState& state, grpc::ServerContext* context) {
  auto account = state.callerAccount(context);
  if (!account) {
    return std::nullopt;
  }
  return Caller{*account, accountUser(state, *account)};
}

// The start of a unary method that needs a session: records the call, applies
// a scripted failure or a canned reply, then requires a valid bearer token and
// resolves its caller into `caller` (when given). Nothing returned: go on with
// the own answer.
inline std::optional<grpc::Status> enterSignedIn(FakeApiState& state, grpc::ServerContext* context,
                                                 const std::string& method,
                                                 const google::protobuf::Message& request,
                                                 google::protobuf::Message* reply,
                                                 Caller* caller = nullptr) {
  if (auto end = state.enter(context, method, request, reply)) {
    return end;
  }
  if (grpc::Status auth = state.checkBearer(context); !auth.ok()) {
    return auth;
  }
  if (caller != nullptr) {
    auto resolved = callerOf(state, context);
    if (!resolved) {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "access token not valid");
    }
    *caller = std::move(*resolved);
  }
  return std::nullopt;
}

// A server stream of the caller, after the recording, any scripted failure and
// the bearer check: it carries what the services publish to the caller's
// matching streams and what the test pushes through `state.stream(method)`.
template <typename Item>
grpc::Status serveScripted(FakeApiState& state, grpc::ServerContext* context,
                           const std::string& method, const google::protobuf::Message& request,
                           grpc::ServerWriter<Item>* writer) {
  if (auto failure = state.begin(context, method, request.SerializeAsString())) {
    return *failure;
  }
  auto account = state.callerAccount(context);
  if (!account) {
    return state.checkBearer(context);
  }
  return state.stream(method).serve(
      context,
      [writer](const std::string& bytes) {
        Item item;
        item.ParseFromString(bytes);
        return writer->Write(item);
      },
      StreamCaller{*account, &request});
}

}  // namespace marlune::fake
