#pragma once

// What the client's benchmarks share: the process's application and an API
// client with no server behind it.

#include "core/services/api/grpc_client.h"

#include <QByteArray>
#include <QCoreApplication>

namespace marlune::bench {

// The process's application, made on the first call (under that call's name).
inline QCoreApplication& app(const char* name) {
  static int argc = 1;
  static QByteArray program(name);
  static char* argv[] = {program.data(), nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// No server behind it: a benchmark calls what runs on each event, and what
// would go to the network fails quietly.
inline api::GrpcClient& offlineClient() {
  static auto* client = [] {
    api::GrpcClientConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 9;
    return new api::GrpcClient(config);
  }();
  return *client;
}

}  // namespace marlune::bench
