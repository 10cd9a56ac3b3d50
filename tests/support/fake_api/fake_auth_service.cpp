#include "fake_api_server.h"

#include "marlune/auth.grpc.pb.h"

namespace marlune::fake {
namespace {

class FakeAuthService final : public ::marlune::AuthService::Service {
 public:
  explicit FakeAuthService(std::shared_ptr<FakeApiState> state) : state_(std::move(state)) {}

  grpc::Status RefreshToken(grpc::ServerContext* context, const ::marlune::RefreshRequest* request,
                            ::marlune::AuthResponse* reply) override {
    if (auto failure = state_->begin(context, "/marlune.AuthService/RefreshToken",
                                     request->SerializeAsString())) {
      return *failure;
    }
    if (!state_->spendRefreshToken(request->refresh_token())) {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "refresh token not valid");
    }
    auto [access, refresh] = state_->issueTokens();
    reply->set_access_token(access);
    reply->set_refresh_token(refresh);
    reply->mutable_user()->ParseFromString(state_->userBytes());
    return grpc::Status::OK;
  }

 private:
  std::shared_ptr<FakeApiState> state_;
};

}  // namespace

void addFakeAuthServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeAuthService>(state));
}

}  // namespace marlune::fake
