#pragma once

// The fixture of the notifiers of the servers' content: a signed-in client on
// a fake server.

#include "fake_api_state.h"
#include "net_test_support.h"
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

// One fake server for the whole process, which the container's API client
// reaches (the endpoint is read once per process).
inline fake::FakeApiServer& processServer() {
  static auto* s = [] {
    auto* created = new fake::FakeApiServer();
    qputenv("MARLUNE_API_HOST", "127.0.0.1");
    qputenv("MARLUNE_API_PORT", QByteArray::number(created->port()));
    qputenv("MARLUNE_API_TLS_ROOTS", QByteArray::fromStdString(created->rootCertificatePath()));
    return created;
  }();
  return *s;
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
