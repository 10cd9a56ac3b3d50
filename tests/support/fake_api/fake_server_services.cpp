#include "fake_api_server.h"

#include "marlune/servers.grpc.pb.h"

namespace marlune::fake {
namespace {

class FakeServerService final : public ::marlune::ServerService::Service {
 public:
  explicit FakeServerService(std::shared_ptr<FakeApiState> state) : state_(std::move(state)) {}

  grpc::Status ListUserServers(grpc::ServerContext* context,
                               const ::marlune::ListUserServersRequest* request,
                               ::marlune::UserServerList* /*reply*/) override {
    if (auto failure = state_->begin(context, "/marlune.ServerService/ListUserServers",
                                     request->SerializeAsString())) {
      return *failure;
    }
    return state_->checkBearer(context);
  }

  grpc::Status StreamServerEvents(grpc::ServerContext* context,
                                  const ::marlune::StreamServerEventsRequest* request,
                                  grpc::ServerWriter<::marlune::ServerEvent>* writer) override {
    const std::string method = "/marlune.ServerService/StreamServerEvents";
    if (auto failure = state_->begin(context, method, request->SerializeAsString())) {
      return *failure;
    }
    if (grpc::Status auth = state_->checkBearer(context); !auth.ok()) {
      return auth;
    }
    return state_->stream(method).serve(context, [writer](const std::string& bytes) {
      ::marlune::ServerEvent event;
      event.ParseFromString(bytes);
      return writer->Write(event);
    });
  }

 private:
  std::shared_ptr<FakeApiState> state_;
};

}  // namespace

void addFakeServerServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeServerService>(state));
}

}  // namespace marlune::fake
