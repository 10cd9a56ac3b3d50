#pragma once

// The fixture of the notifiers of the servers' content: a signed-in client on
// a fake server.

#include "fake_api_state.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "signed_in_client_test.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <string>

namespace marlune::test {

using ::marlune::testing::await;
using ::marlune::testing::spinUntil;

inline std::string rpc(const char* service, const char* method) {
  return std::string("/marlune.") + service + "/" + method;
}

inline fake::FakeApiServer& processServer() {
  return ::marlune::testing::processApiServer();
}

class ServerContentTest : public ::marlune::testing::SignedInClientTest {
 protected:
  // The next call of `method` is refused with `code` and `message`.
  void refuse(const std::string& method, const std::string& message,
              grpc::StatusCode code = grpc::StatusCode::FAILED_PRECONDITION) {
    refuseNext(method, code, message);
  }
};

}  // namespace marlune::test
