#pragma once

#include "net_test_support.h"

#include "core/models/chat/chat_models.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "fake_api_server.h"
#include "local_server.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <string>
#include <vector>

namespace marlune::local::test {

// Three accounts: ada and bob share a server, cy has one of his own; ada–bob
// and bob–cy are friends.
inline const char* const kSeed = R"(
{"kind":"account","id":"u-ada","email":"ada@example.test","password":"ada pass","username":"ada","status":"online"}
{"kind":"account","id":"u-bob","email":"bob@example.test","password":"bob pass","username":"bob","status":"away"}
{"kind":"account","id":"u-cy","email":"cy@example.test","password":"cy pass","username":"cy","status":"busy"}
{"kind":"server","id":"s-shared","name":"Shared","owner":"u-ada","members":["u-bob"]}
{"kind":"server","id":"s-cy","name":"Cy's place","owner":"u-cy"}
{"kind":"channel","id":"c-general","server":"s-shared","name":"general","type":"text"}
{"kind":"channel","id":"c-cy","server":"s-cy","name":"cy-only","type":"text"}
{"kind":"friend","a":"u-ada","b":"u-bob"}
{"kind":"friend","a":"u-bob","b":"u-cy"}
)";

// A client of `server` signed in with the password (no SRP material in the seed).
inline std::unique_ptr<api::GrpcClient> signedIn(const api::GrpcClientConfig& config,
                                                 const QString& email, const QString& password) {
  auto client = std::make_unique<api::GrpcClient>(config);
  testing::await(client->login(email, password));
  return client;
}

// The account id the seed gives a short name.
inline std::string idOf(const char* alias) {
  return accountIdOf(alias);
}
inline QString qidOf(const char* alias) {
  return QString::fromStdString(accountIdOf(alias));
}
// The ids of short names, sorted as idsOf sorts.
inline QStringList qidsOf(const std::vector<const char*>& aliases) {
  QStringList out;
  for (const char* a : aliases) out.append(qidOf(a));
  out.sort();
  return out;
}

inline QStringList idsOf(const auto& list) {
  QStringList out;
  for (const auto& item : list) out.append(item.id);
  out.sort();
  return out;
}

// What one stream delivered, and how it ended.
struct Received {
  std::vector<models::ChatMessage> items;
  bool done = false;
  std::optional<api::GrpcError> error;
};

}  // namespace marlune::local::test

namespace marlune::local::test {

// Opens a stream whose items and end land in `into` (kept alive by the caller).
template <typename Open>
auto collect(Open&& open, Received& into) {
  return open([&into](const models::ChatMessage& m) { into.items.push_back(m); },
              [&into](const std::optional<api::GrpcError>& e) {
                into.done = true;
                into.error = e;
              });
}

}  // namespace marlune::local::test
