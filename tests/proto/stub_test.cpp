// The generated stubs call the descriptor paths: a loopback server that accepts any method
// records the path and the request bytes of each call.
#include <google/protobuf/descriptor.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "marlune/auth.grpc.pb.h"
#include "marlune/calls.grpc.pb.h"
#include "marlune/channels.grpc.pb.h"
#include "marlune/chat.grpc.pb.h"
#include "marlune/friends.grpc.pb.h"
#include "marlune/keys.grpc.pb.h"
#include "marlune/user_events.grpc.pb.h"

namespace {

// Starts an in-process server and calls it through the generated client stubs, to see what a stub
// puts on the wire. One generic handler takes a call of any name, stores what arrived and answers
// ABORTED. Each table case serializes its request and makes the call; the test then compares the
// stored record with those bytes and with a path built from the descriptors. Server threads write
// the record and the test thread reads it, hence the mutex. Only the latest record is kept, so
// calls have to run one after another.
struct SeenCall {
  std::string path;
  std::string request;
};

// Reads the one request of any call, records it and fails the call with ABORTED.
class RecordingService : public grpc::CallbackGenericService {
 public:
  SeenCall last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

  // The returned reactor belongs to nobody here: it frees itself in OnDone, once gRPC has finished
  // with the call.
  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override {
    return new Reactor(this, context->method());
  }

 private:
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(RecordingService* owner, std::string path) : owner_(owner), path_(std::move(path)) {
      StartRead(&buffer_);
    }

    void OnReadDone(bool ok) override {
      std::string bytes;
      if (ok) {
        grpc::Slice slice;
        // TrySingleSlice avoids a copy but works only when the uncompressed message lies in one
        // slice; otherwise DumpToSingleSlice joins the pieces. If the read failed, bytes stays
        // empty and the path is still recorded.
        if (buffer_.TrySingleSlice(&slice).ok())
          bytes.assign(reinterpret_cast<const char*>(slice.begin()), slice.size());
        else if (buffer_.DumpToSingleSlice(&slice).ok())
          bytes.assign(reinterpret_cast<const char*>(slice.begin()), slice.size());
      }
      {
        // The record is stored before Finish, and the client gets its status only after Finish, so
        // a test that holds the ABORTED status finds this call in last(). The inner block also
        // releases the lock before calling into gRPC.
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->last_ = {path_, bytes};
      }
      Finish(grpc::Status(grpc::StatusCode::ABORTED, "recorded"));
    }

    void OnDone() override { delete this; }

   private:
    RecordingService* owner_;
    std::string path_;
    grpc::ByteBuffer buffer_;
  };

  std::mutex mutex_;
  SeenCall last_;
};

class StubPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free port. The number reaches port during BuildAndStart, so
    // it must not be read before that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(port, 0);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials());
  }

  void TearDown() override {
    // A fatal assertion in SetUp skips the test body but not TearDown, so server_ can be null
    // here.
    if (server_) server_->Shutdown();
  }

  static std::string pathOf(const std::string& service, const std::string& method) {
    const auto* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("marlune." + service);
    // The marker returned for an unknown name has no leading slash, so it can't equal a recorded
    // path and the comparison fails with a readable text.
    if (descriptor == nullptr || descriptor->FindMethodByName(method) == nullptr)
      return "<missing>";
    return "/" + descriptor->full_name() + "/" + method;
  }

  // Members are destroyed in reverse order, so the service, which the server only points to, has
  // to be declared before server_ to outlive it.
  RecordingService service_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(StubPaths, UnaryAndStreamingCallsUseTheDescriptorPath) {
  struct Case {
    const char* service;
    const char* method;
    std::function<grpc::Status(const std::shared_ptr<grpc::Channel>&, std::string& request)> call;
  };
  const Case cases[] = {
      {"AuthService", "Login",
       [](const auto& channel, std::string& request) {
         marlune::LoginRequest req;
         req.set_email("ana@example.org");
         req.set_password("pw");
         request = req.SerializeAsString();
         marlune::AuthResponse reply;
         grpc::ClientContext context;
         return marlune::AuthService::NewStub(channel)->Login(&context, req, &reply);
       }},
      {"ChannelService", "JoinChannel",
       [](const auto& channel, std::string& request) {
         marlune::JoinChannelRequest req;
         req.set_channel_id("c1");
         req.mutable_codec_caps()->set_max_fps(30);
         request = req.SerializeAsString();
         marlune::JoinChannelResponse reply;
         grpc::ClientContext context;
         return marlune::ChannelService::NewStub(channel)->JoinChannel(&context, req, &reply);
       }},
      {"FriendService", "ListFriends",
       [](const auto& channel, std::string& request) {
         marlune::Empty req;
         request = req.SerializeAsString();
         marlune::FriendList reply;
         grpc::ClientContext context;
         return marlune::FriendService::NewStub(channel)->ListFriends(&context, req, &reply);
       }},
      {"ChatService", "StreamMessages",
       [](const auto& channel, std::string& request) {
         marlune::GetMessagesRequest req;
         req.set_channel_id("c1");
         req.set_since_timestamp(1700000000123);
         request = req.SerializeAsString();
         grpc::ClientContext context;
         // The stub is a temporary that ends with this statement; the reader goes on using the
         // channel, which the fixture holds. context is declared first because it has to outlive
         // the reader.
         auto reader = marlune::ChatService::NewStub(channel)->StreamMessages(&context, req);
         marlune::ChatMessage item;
         // The server sends no messages, so the first Read returns false and Finish delivers the
         // ABORTED status.
         while (reader->Read(&item)) {
         }
         return reader->Finish();
       }},
      {"UserEventsService", "StreamUserEvents",
       [](const auto& channel, std::string& request) {
         marlune::StreamUserEventsRequest req;
         req.set_since_sequence(0);
         request = req.SerializeAsString();
         grpc::ClientContext context;
         auto reader =
             marlune::UserEventsService::NewStub(channel)->StreamUserEvents(&context, req);
         marlune::UserEvent item;
         while (reader->Read(&item)) {
         }
         return reader->Finish();
       }},
      {"ChannelKeyService", "StreamKeyRotations",
       [](const auto& channel, std::string& request) {
         marlune::StreamKeyRotationsRequest req;
         req.add_channel_ids("c1");
         req.add_channel_ids("c2");
         request = req.SerializeAsString();
         grpc::ClientContext context;
         auto reader =
             marlune::ChannelKeyService::NewStub(channel)->StreamKeyRotations(&context, req);
         marlune::ChannelKeyBundle item;
         while (reader->Read(&item)) {
         }
         return reader->Finish();
       }},
  };
  for (const auto& c : cases) {
    std::string sent;
    const grpc::Status status = c.call(channel_, sent);
    // Any other code, such as UNAVAILABLE, means the recording service did not answer, and the
    // record read below may then belong to an earlier case.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::ABORTED)
        << c.method << ": " << status.error_message();
    const SeenCall seen = service_.last();
    EXPECT_EQ(seen.path, pathOf(c.service, c.method));
    EXPECT_EQ(seen.request, sent) << c.method;
  }
}

TEST_F(StubPaths, PushServiceHasAStubWithoutMethods) {
  // A service without methods still has to yield a stub class that compiles and links.
  EXPECT_NE(marlune::PushService::NewStub(channel_), nullptr);
  const auto* push =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("marlune.PushService");
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->method_count(), 0);
}

}  // namespace
