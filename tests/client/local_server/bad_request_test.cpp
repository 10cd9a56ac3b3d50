// Bad input and load: requests no client would send: every unary method of every service, signed
// in, with an empty request and with bytes that are no protobuf at all. Each
// gets a status of its own (never UNKNOWN, what a handler that threw gives),
// and the server answers the next call as before.
#include "local_server_test_support.h"

#include <google/protobuf/descriptor.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <vector>

namespace marlune::local::test {
namespace {

using testing::await;
using testing::configFor;

grpc::Status callRaw(grpc::GenericStub& stub, const std::string& method, const std::string& bytes,
                     const std::string& token) {
  grpc::ClientContext context;
  context.AddMetadata("authorization", "Bearer " + token);
  // A bound, not a wait: a handler that hangs fails the case.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1);
  grpc::CompletionQueue queue;
  auto call = stub.PrepareUnaryCall(&context, method, request, &queue);
  call->StartCall();
  grpc::ByteBuffer reply;
  grpc::Status status;
  call->Finish(&reply, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  EXPECT_TRUE(queue.Next(&tag, &ok));
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  return status;
}

TEST(BadRequestTest, EveryUnaryMethodAnswersAnEmptyOrUnreadableRequestWithAStatus) {
  fake::FakeApiServer server;
  loadSeedText(server.state(), kSeed, QStringLiteral("seed"));
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = server.rootCertificate();
  grpc::GenericStub stub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(server.port()), grpc::SslCredentials(ssl)));
  const std::string ada = idOf("u-ada");

  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  int methods = 0;
  for (const char* file :
       {"marlune/auth.proto", "marlune/calls.proto", "marlune/channels.proto", "marlune/chat.proto",
        "marlune/emoji.proto", "marlune/friends.proto", "marlune/keys.proto",
        "marlune/moderation.proto", "marlune/servers.proto", "marlune/user_events.proto",
        "marlune/voice.proto"}) {
    const auto* descriptor = pool->FindFileByName(file);
    if (descriptor == nullptr) continue;  // not linked in: no service of it is served
    for (int s = 0; s < descriptor->service_count(); ++s) {
      const auto* service = descriptor->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        const auto* method = service->method(m);
        if (method->client_streaming() || method->server_streaming()) continue;
        const std::string name = "/" + service->full_name() + "/" + method->name();
        ++methods;
        for (const std::string& bytes : {std::string(), std::string("\xff\xff\xff\xff\x0f", 5)}) {
          SCOPED_TRACE(name + (bytes.empty() ? " (empty)" : " (not protobuf)"));
          // A fresh session each time: a sign-out or a deleted account ends only its own.
          const auto [access, refresh] = server.state().issueTokens(ada);
          const grpc::Status status = callRaw(stub, name, bytes, access);
          EXPECT_NE(status.error_code(), grpc::StatusCode::UNKNOWN) << status.error_message();
          EXPECT_NE(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
          if (!bytes.empty()) {
            EXPECT_FALSE(status.ok());
          }
        }
      }
    }
  }
  EXPECT_GT(methods, 100);

  // Still serving.
  auto client =
      signedIn(configFor(server), QStringLiteral("bob@example.test"), QStringLiteral("bob pass"));
  EXPECT_EQ(idsOf(await(client->listFriends())), qidsOf({"u-ada", "u-cy"}));
  await(client->dispose());
}

int openSocket(int port, const char* send = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (send != nullptr) {
    EXPECT_GT(::write(fd, send, std::strlen(send)), 0);
  }
  return fd;
}

// Many connections at once on loopback, a bounded number: some that never
// start TLS, some that speak something else, and many separate clients each
// with a call in flight. Every call is answered and the server goes on.
TEST(LoadTest, ManyConnectionsAtOnceAreAllServed) {
  constexpr int kSilent = 100;
  constexpr int kGarbled = 50;
  constexpr int kClients = 100;
  fake::FakeApiServer server;
  loadSeedText(server.state(), kSeed, QStringLiteral("seed"));
  std::vector<int> sockets;
  for (int i = 0; i < kSilent; ++i) sockets.push_back(openSocket(server.port()));
  for (int i = 0; i < kGarbled; ++i) {
    sockets.push_back(openSocket(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  }

  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = server.rootCertificate();
  grpc::ChannelArguments own;
  own.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own each
  struct Call {
    std::unique_ptr<grpc::GenericStub> stub;
    grpc::ClientContext context;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
    grpc::ByteBuffer reply;
    grpc::Status status;
  };
  grpc::CompletionQueue queue;
  std::vector<std::unique_ptr<Call>> calls;
  const std::string bytes;  // ListFriends takes an Empty
  for (int i = 0; i < kClients; ++i) {
    auto call = std::make_unique<Call>();
    call->stub = std::make_unique<grpc::GenericStub>(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(server.port()), grpc::SslCredentials(ssl), own));
    const auto [access, refresh] = server.state().issueTokens(idOf("u-bob"));
    call->context.AddMetadata("authorization", "Bearer " + access);
    call->context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
    grpc::Slice slice(bytes);
    grpc::ByteBuffer buffer(&slice, 1);
    call->reader = call->stub->PrepareUnaryCall(
        &call->context, "/marlune.FriendService/ListFriends", buffer, &queue);
    call->reader->StartCall();
    call->reader->Finish(&call->reply, &call->status, call.get());
    calls.push_back(std::move(call));
  }
  for (int i = 0; i < kClients; ++i) {
    void* tag = nullptr;
    bool ok = false;
    ASSERT_TRUE(queue.Next(&tag, &ok));
    const auto* call = static_cast<Call*>(tag);
    EXPECT_TRUE(call->status.ok())
        << call->status.error_code() << " " << call->status.error_message();
  }
  queue.Shutdown();
  for (int fd : sockets) ::close(fd);

  auto client =
      signedIn(configFor(server), QStringLiteral("ada@example.test"), QStringLiteral("ada pass"));
  EXPECT_EQ(idsOf(await(client->listFriends())), qidsOf({"u-bob"}));
  await(client->dispose());
  calls.clear();
}

}  // namespace
}  // namespace marlune::local::test
