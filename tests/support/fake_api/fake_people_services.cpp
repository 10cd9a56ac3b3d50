// Fake services: friends and presence.
#include "fake_api_server.h"
#include "fake_entry.h"
#include "fake_people_store.h"

#include "marlune/friends.grpc.pb.h"

#include <algorithm>

namespace marlune::fake {
namespace {

using grpc::ServerContext;
using grpc::Status;

class FakeFriendService final : public ::marlune::FriendService::Service {
 public:
  explicit FakeFriendService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakePeopleStore>()) {}

  Status ListFriends(ServerContext* context, const ::marlune::Empty* request,
                     ::marlune::FriendList* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/ListFriends", *request,
                                 reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    for (const auto& f : store_.friends) *reply->add_friends() = f;
    for (const auto& id : store_.closeFriendIds) reply->add_close_friend_ids(id);
    return Status::OK;
  }

  Status ListFriendRequests(ServerContext* context,
                            const ::marlune::ListFriendRequestsRequest* request,
                            ::marlune::FriendRequestList* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/ListFriendRequests",
                                 *request, reply)) {
      return *end;
    }
    const std::string self = selfId();
    std::lock_guard lock(store_.mutex);
    for (const auto& r : store_.requests) {
      if (!request->incoming_only() || r.to_user_id() == self) *reply->add_requests() = r;
    }
    return Status::OK;
  }

  Status SendFriendRequest(ServerContext* context,
                           const ::marlune::SendFriendRequestRequest* request,
                           ::marlune::SendFriendRequestResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/SendFriendRequest",
                                 *request, reply)) {
      return *end;
    }
    ::marlune::User self;
    self.ParseFromString(state_->userBytes());
    std::lock_guard lock(store_.mutex);
    const ::marlune::User* to = user(request->to_user_id());
    if (to == nullptr) return Status(grpc::StatusCode::NOT_FOUND, "user not found");
    auto* r = reply->mutable_request();
    r->set_id("request-" + std::to_string(store_.nextId++));
    r->set_from_user_id(self.id());
    r->set_from_username(self.username());
    r->set_to_user_id(to->id());
    r->set_to_username(to->username());
    r->set_status(::marlune::FRIEND_REQUEST_STATUS_PENDING);
    store_.requests.push_back(*r);
    return Status::OK;
  }

  Status RespondFriendRequest(ServerContext* context,
                              const ::marlune::RespondFriendRequestRequest* request,
                              ::marlune::Empty* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/RespondFriendRequest",
                                 *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto it = findRequest(request->request_id());
    if (it == store_.requests.end()) return Status(grpc::StatusCode::NOT_FOUND, "no request");
    if (request->accept()) {
      if (const ::marlune::User* from = user(it->from_user_id())) store_.friends.push_back(*from);
    }
    store_.requests.erase(it);
    return Status::OK;
  }

  Status CancelFriendRequest(ServerContext* context,
                             const ::marlune::CancelFriendRequestRequest* request,
                             ::marlune::Empty* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/CancelFriendRequest",
                                 *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto it = findRequest(request->request_id());
    if (it == store_.requests.end()) return Status(grpc::StatusCode::NOT_FOUND, "no request");
    store_.requests.erase(it);
    return Status::OK;
  }

  Status RemoveFriend(ServerContext* context, const ::marlune::RemoveFriendRequest* request,
                      ::marlune::Empty* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/RemoveFriend", *request,
                                 reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (!dropFriend(request->friend_id())) {
      return Status(grpc::StatusCode::NOT_FOUND, "not a friend");
    }
    return Status::OK;
  }

  Status BlockUser(ServerContext* context, const ::marlune::BlockUserRequest* request,
                   ::marlune::Empty* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.FriendService/BlockUser", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    dropFriend(request->user_id());
    store_.blocked.insert(request->user_id());
    return Status::OK;
  }

  Status LookupUserByTag(ServerContext* context, const ::marlune::LookupUserByTagRequest* request,
                         ::marlune::User* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/LookupUserByTag",
                                 *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    for (const auto& u : store_.directory) {
      if (u.username() == request->username() && u.discriminator() == request->discriminator()) {
        *reply = u;
        return Status::OK;
      }
    }
    return Status(grpc::StatusCode::NOT_FOUND, "no user with that tag");
  }

  Status SetCloseFriend(ServerContext* context, const ::marlune::SetCloseFriendRequest* request,
                        ::marlune::Empty* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/SetCloseFriend",
                                 *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (request->is_close()) {
      store_.closeFriendIds.insert(request->friend_id());
    } else {
      store_.closeFriendIds.erase(request->friend_id());
    }
    return Status::OK;
  }

  Status StreamFriendEvents(ServerContext* context,
                            const ::marlune::StreamFriendEventsRequest* request,
                            grpc::ServerWriter<::marlune::FriendEvent>* writer) override {
    return serveScripted(*state_, context, "/marlune.FriendService/StreamFriendEvents", *request,
                         writer);
  }

 private:
  std::string selfId() const {
    ::marlune::User self;
    self.ParseFromString(state_->userBytes());
    return self.id();
  }
  const ::marlune::User* user(const std::string& id) const {
    for (const auto& u : store_.directory) {
      if (u.id() == id) return &u;
    }
    return nullptr;
  }
  std::vector<::marlune::FriendRequest>::iterator findRequest(const std::string& id) {
    return std::find_if(store_.requests.begin(), store_.requests.end(),
                        [&](const auto& r) { return r.id() == id; });
  }
  bool dropFriend(const std::string& id) {
    auto it = std::find_if(store_.friends.begin(), store_.friends.end(),
                           [&](const auto& f) { return f.id() == id; });
    if (it == store_.friends.end()) return false;
    store_.friends.erase(it);
    store_.closeFriendIds.erase(id);
    return true;
  }

  std::shared_ptr<FakeApiState> state_;
  FakePeopleStore& store_;
};

class FakePresenceService final : public ::marlune::PresenceService::Service {
 public:
  explicit FakePresenceService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakePeopleStore>()) {}

  Status SubscribeToPresence(ServerContext* context,
                             const ::marlune::GetOnlineUsersRequest* request,
                             grpc::ServerWriter<::marlune::PresenceUpdate>* writer) override {
    return serveScripted(*state_, context, "/marlune.PresenceService/SubscribeToPresence", *request,
                         writer);
  }

  Status Heartbeat(ServerContext* context, const ::marlune::HeartbeatRequest* request,
                   ::marlune::HeartbeatResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.PresenceService/Heartbeat", *request,
                                 reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    ++store_.heartbeats;
    reply->set_success(true);
    reply->set_server_time(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
    return Status::OK;
  }

  Status SetGameActivity(ServerContext* context, const ::marlune::SetGameActivityRequest* request,
                         ::marlune::Empty* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.PresenceService/SetGameActivity",
                                 *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (request->has_game_activity()) {
      store_.gameActivity = request->game_activity();
    } else {
      store_.gameActivity.reset();
    }
    return Status::OK;
  }

 private:
  std::shared_ptr<FakeApiState> state_;
  FakePeopleStore& store_;
};

}  // namespace

void addFakePeopleServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeFriendService>(state));
  out.push_back(std::make_unique<FakePresenceService>(state));
}

}  // namespace marlune::fake
