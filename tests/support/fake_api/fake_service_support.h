#pragma once

// Helpers for the fake services of the chat and channel groups (the entry and
// the scripted streams of every fake service are in fake_entry.h).

#include "fake_api_state.h"
#include "fake_entry.h"

#include "marlune/account.pb.h"
#include "marlune/common.pb.h"

#include <chrono>
#include <cstdint>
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

// The user of the call's session (the default user for a call without one).
inline ::marlune::User me(FakeApiState& state, grpc::ServerContext* context) {
  auto account = state.callerAccount(context);
  return accountUser(state, account.value_or(std::string()));
}

inline grpc::Status notFound(const std::string& what) {
  return grpc::Status(grpc::StatusCode::NOT_FOUND, what + " not found");
}

}  // namespace marlune::fake::support
