#pragma once

#include "fake_api_server.h"

#include <QByteArray>
#include <QtGlobal>

namespace marlune::testing {

// One fake server for the whole process, which the API clients that
// providers make reach: a client reads the endpoint once per process.
inline fake::FakeApiServer& processApiServer() {
  static auto* server = [] {
    auto* created = new fake::FakeApiServer();
    qputenv("MARLUNE_API_HOST", QByteArray::fromStdString(created->host()));
    qputenv("MARLUNE_API_PORT", QByteArray::number(created->port()));
    qputenv("MARLUNE_API_TLS_ROOTS", QByteArray::fromStdString(created->rootCertificatePath()));
    return created;
  }();
  return *server;
}

}  // namespace marlune::testing
