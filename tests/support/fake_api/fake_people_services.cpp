// Fake services: friends and presence.
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_entry.h"
#include "fake_people_store.h"

#include "marlune/friends.grpc.pb.h"

#include <algorithm>

namespace marlune::fake {
namespace {

using grpc::ServerContext;
using grpc::Status;

// Friend requests and friend lists for several accounts, kept in the shared FakePeopleStore. A
// handler passes enterSignedIn, takes the store's mutex, changes the lists and then publishes
// events to the accounts concerned, still under the lock. The private helpers take no lock
// themselves and expect the handler to hold it. User ids name people, while accounts name
// sessions' lists; accountOfUser leads from one to the other.
class FakeFriendService final : public ::marlune::FriendService::Service {
 public:
  // The store is fetched through the member `state_`, since the parameter is empty after the move.
  // It depends on `state_` being declared before `store_`.
  explicit FakeFriendService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakePeopleStore>()) {}

  Status ListFriends(ServerContext* context, const ::marlune::Empty* request,
                     ::marlune::FriendList* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/ListFriends", *request,
                                 reply, &caller)) {
      return *end;
    }
    // Taken only after the sign-in step and held until the reply is filled, so the friends and the
    // close-friend marks come from the same moment.
    std::lock_guard lock(store_.mutex);
    const auto lists = store_.of(caller.account);
    for (const auto& f : lists.friends) *reply->add_friends() = f;
    for (const auto& id : lists.closeFriendIds) reply->add_close_friend_ids(id);
    return Status::OK;
  }

  Status ListFriendRequests(ServerContext* context,
                            const ::marlune::ListFriendRequestsRequest* request,
                            ::marlune::FriendRequestList* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/ListFriendRequests",
                                 *request, reply, &caller)) {
      return *end;
    }
    const std::string self = caller.user.id();
    std::lock_guard lock(store_.mutex);
    for (const auto& r : store_.requests) {
      // The default user's session sees every request, as before accounts.
      const bool mine =
          caller.account.empty() || r.to_user_id() == self || r.from_user_id() == self;
      // With incoming_only, a request counts only if it is addressed to the caller. This also
      // narrows the default user's session, which otherwise sees requests between other people.
      if (mine && (!request->incoming_only() || r.to_user_id() == self)) *reply->add_requests() = r;
    }
    return Status::OK;
  }

  Status SendFriendRequest(ServerContext* context,
                           const ::marlune::SendFriendRequestRequest* request,
                           ::marlune::SendFriendRequestResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/SendFriendRequest",
                                 *request, reply, &caller)) {
      return *end;
    }
    const ::marlune::User& self = caller.user;
    std::lock_guard lock(store_.mutex);
    // Points into the store's directory, so it may be used only while the mutex is held and the
    // directory stays unchanged.
    const ::marlune::User* to = user(request->to_user_id());
    if (to == nullptr) return Status(grpc::StatusCode::NOT_FOUND, "user not found");
    // The block list that counts is the recipient's, not the sender's. Both refusals come before
    // an id is taken or a request is stored, so a refused call leaves no trace.
    if (store_.of(accountOfUser(*state_, to->id())).blocked.count(self.id()) > 0) {
      return Status(grpc::StatusCode::PERMISSION_DENIED, "blocked");
    }
    auto* r = reply->mutable_request();
    // The counter is used and then advanced: at 7, the request becomes "request-7" and the next
    // one "request-8". Answered requests are erased but their numbers are not reused.
    r->set_id("request-" + std::to_string(store_.nextId++));
    r->set_from_user_id(self.id());
    r->set_from_username(self.username());
    r->set_to_user_id(to->id());
    r->set_to_username(to->username());
    r->set_status(::marlune::FRIEND_REQUEST_STATUS_PENDING);
    // The reply's message is built first and then copied into the store, so the client, the stored
    // list and both events carry the same request.
    store_.requests.push_back(*r);
    friendEvent(caller.account, ::marlune::FRIEND_EVENT_TYPE_REQUEST_SENT, *r, nullptr);
    friendEvent(accountOfUser(*state_, to->id()), ::marlune::FRIEND_EVENT_TYPE_REQUEST_RECEIVED, *r,
                nullptr);
    return Status::OK;
  }

  Status RespondFriendRequest(ServerContext* context,
                              const ::marlune::RespondFriendRequestRequest* request,
                              ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/RespondFriendRequest",
                                 *request, reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto it = findRequest(request->request_id());
    // A request that the caller may not see gets the same answer as one that does not exist, so
    // the reply does not reveal that it is there.
    if (it == store_.requests.end() || !canSee(caller, *it)) {
      return Status(grpc::StatusCode::NOT_FOUND, "no request");
    }
    // Copied before the erase, which invalidates the iterator; the lists and events below still
    // need its fields.
    const ::marlune::FriendRequest answered = *it;
    store_.requests.erase(it);
    const std::string fromAccount = accountOfUser(*state_, answered.from_user_id());
    if (request->accept()) {
      const ::marlune::User* from = user(answered.from_user_id());
      // The sender may no longer be in the directory. Then there is no user to add to the caller's
      // list, and the caller's own event is skipped below as well.
      if (from != nullptr) store_.of(caller.account).friends.push_back(*from);
      // If both ids lead to the same account, this second entry would put the caller into its own
      // friend list.
      if (fromAccount != caller.account) store_.of(fromAccount).friends.push_back(caller.user);
      // Both sides learn the direct message the server keeps for the two of them.
      const std::string dm = dmChannelOf(answered.from_user_id(), answered.to_user_id());
      // Each side's event carries the other person: the sender gets the caller, and the caller
      // gets the sender. Both get the same channel id, so they open the same conversation.
      friendEvent(fromAccount, ::marlune::FRIEND_EVENT_TYPE_REQUEST_ACCEPTED, answered,
                  &caller.user, dm);
      if (from != nullptr) {
        friendEvent(caller.account, ::marlune::FRIEND_EVENT_TYPE_REQUEST_ACCEPTED, answered, from,
                    dm);
      }
    } else {
      friendEvent(fromAccount, ::marlune::FRIEND_EVENT_TYPE_REQUEST_REJECTED, answered, nullptr);
    }
    return Status::OK;
  }

  Status CancelFriendRequest(ServerContext* context,
                             const ::marlune::CancelFriendRequestRequest* request,
                             ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/CancelFriendRequest",
                                 *request, reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto it = findRequest(request->request_id());
    if (it == store_.requests.end() || !canSee(caller, *it)) {
      return Status(grpc::StatusCode::NOT_FOUND, "no request");
    }
    // Copied because the erase ends the iterator's life. The event goes to the recipient's
    // streams, whose list of incoming requests has just lost an entry.
    const ::marlune::FriendRequest cancelled = *it;
    store_.requests.erase(it);
    friendEvent(accountOfUser(*state_, cancelled.to_user_id()),
                ::marlune::FRIEND_EVENT_TYPE_REQUEST_CANCELLED, cancelled, nullptr);
    return Status::OK;
  }

  Status RemoveFriend(ServerContext* context, const ::marlune::RemoveFriendRequest* request,
                      ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/RemoveFriend", *request,
                                 reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // The caller's side is tried first, so that a wrong id is refused before the other person's
    // list is touched.
    if (!dropFriend(caller.account, request->friend_id())) {
      return Status(grpc::StatusCode::NOT_FOUND, "not a friend");
    }
    const std::string other = accountOfUser(*state_, request->friend_id());
    if (other != caller.account) dropFriend(other, caller.user.id());
    // The empty request makes friendEvent leave the request field out. The event names the caller,
    // because on the other side that is the friend who disappeared.
    friendEvent(other, ::marlune::FRIEND_EVENT_TYPE_FRIEND_REMOVED, {}, &caller.user);
    return Status::OK;
  }

  Status BlockUser(ServerContext* context, const ::marlune::BlockUserRequest* request,
                   ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/BlockUser", *request,
                                 reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // The result is ignored on purpose: someone who is not a friend can be blocked too.
    // SendFriendRequest later looks for the sender in this block list.
    dropFriend(caller.account, request->user_id());
    store_.of(caller.account).blocked.insert(request->user_id());
    return Status::OK;
  }

  Status LookupUserByTag(ServerContext* context, const ::marlune::LookupUserByTagRequest* request,
                         ::marlune::User* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/LookupUserByTag",
                                 *request, reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    for (const auto& u : store_.directory) {
      // Name and discriminator must both match exactly, including upper and lower case. The first
      // match in the directory is the answer.
      if (u.username() == request->username() && u.discriminator() == request->discriminator()) {
        *reply = u;
        return Status::OK;
      }
    }
    return Status(grpc::StatusCode::NOT_FOUND, "no user with that tag");
  }

  Status SetCloseFriend(ServerContext* context, const ::marlune::SetCloseFriendRequest* request,
                        ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.FriendService/SetCloseFriend",
                                 *request, reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto lists = store_.of(caller.account);
    if (request->is_close()) {
      lists.closeFriendIds.insert(request->friend_id());
    } else {
      lists.closeFriendIds.erase(request->friend_id());
    }
    return Status::OK;
  }

  Status StreamFriendEvents(ServerContext* context,
                            const ::marlune::StreamFriendEventsRequest* request,
                            grpc::ServerWriter<::marlune::FriendEvent>* writer) override {
    // The path must be the same as the one friendEvent publishes to, or the events reach no
    // stream.
    return serveScripted(*state_, context, "/marlune.FriendService/StreamFriendEvents", *request,
                         writer);
  }

 private:
  // A request the caller may answer or cancel: one it sent or got (every
  // request for the default user's session).
  static bool canSee(const Caller& caller, const ::marlune::FriendRequest& r) {
    return caller.account.empty() || r.to_user_id() == caller.user.id() ||
           r.from_user_id() == caller.user.id();
  }
  // Fan-out to the friend-event streams of `account`. Call with the store's mutex held.
  void friendEvent(const std::string& account, ::marlune::FriendEventType type,
                   const ::marlune::FriendRequest& request, const ::marlune::User* who,
                   const std::string& dmChannelId = {}) {
    ::marlune::FriendEvent event;
    event.set_event_type(type);
    // A request without an id counts as none, which lets callers pass {} when the event is only
    // about a person. The friend and the channel id are likewise left out when null or empty.
    if (request.has_id()) *event.mutable_request() = request;
    if (who != nullptr) *event.mutable_friend_() = *who;
    if (!dmChannelId.empty()) event.set_dm_channel_id(dmChannelId);
    state_->publish("/marlune.FriendService/StreamFriendEvents", streamsOf(account), event);
  }
  // The direct message of the two users in the channel store, made when missing.
  std::string dmChannelOf(const std::string& a, const std::string& b) {
    return state_->extension<FakeChannelStore>().with([&](FakeChannelStore::Data& d) {
      // The order of the two users does not matter, so (a, b) and (b, a) find the same channel.
      // The size test keeps out channels with more members: one with a, b and a third user does
      // not match.
      for (const auto& c : d.channels) {
        const auto& m = c.members();
        if (c.type() == ::marlune::CHANNEL_TYPE_DM && m.size() == 2 &&
            std::find(m.begin(), m.end(), a) != m.end() &&
            std::find(m.begin(), m.end(), b) != m.end()) {
          return c.id();
        }
      }
      ::marlune::Channel c;
      // Reached only when no such channel exists. The new one is stored here, so a second call for
      // the same pair finds it instead of making another.
      c.set_id(d.nextId("dm-"));
      c.set_type(::marlune::CHANNEL_TYPE_DM);
      c.add_members(a);
      c.add_members(b);
      d.channels.push_back(c);
      return c.id();
    });
  }
  const ::marlune::User* user(const std::string& id) const {
    for (const auto& u : store_.directory) {
      // The address of the stored entry, not of a copy. Null means that the id is not in the
      // directory, and callers have to check for it.
      if (u.id() == id) return &u;
    }
    return nullptr;
  }
  std::vector<::marlune::FriendRequest>::iterator findRequest(const std::string& id) {
    // Gives end() for an unknown id. The iterator is good only while the mutex is held and until
    // the list changes.
    return std::find_if(store_.requests.begin(), store_.requests.end(),
                        [&](const auto& r) { return r.id() == id; });
  }
  bool dropFriend(const std::string& account, const std::string& id) {
    auto lists = store_.of(account);
    auto it = std::find_if(lists.friends.begin(), lists.friends.end(),
                           [&](const auto& f) { return f.id() == id; });
    if (it == lists.friends.end()) return false;
    lists.friends.erase(it);
    lists.closeFriendIds.erase(id);
    return true;
  }

  std::shared_ptr<FakeApiState> state_;
  FakePeopleStore& store_;
};

// Presence for all clients alike: a subscriber first gets the stored presences and then whatever
// is published to the stream, with no filter by friendship.
class FakePresenceService final : public ::marlune::PresenceService::Service {
 public:
  explicit FakePresenceService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakePeopleStore>()) {}

  Status SubscribeToPresence(ServerContext* context,
                             const ::marlune::GetOnlineUsersRequest* request,
                             grpc::ServerWriter<::marlune::PresenceUpdate>* writer) override {
    const std::string method = "/marlune.PresenceService/SubscribeToPresence";
    // Does the entry steps by hand instead of through enterSignedIn, because a stream has no
    // single reply message to pass along.
    if (auto failure = state_->begin(context, method, request->SerializeAsString())) {
      return *failure;
    }
    // An empty account name is valid, being the default user's session. Only a missing value means
    // that there is no caller, and checkBearer then supplies the status.
    auto account = state_->callerAccount(context);
    if (!account) {
      return state_->checkBearer(context);
    }
    // First the snapshot of everyone the server knows, then live updates.
    std::vector<::marlune::PresenceUpdate> snapshot;
    {
      // The presences are collected under the lock but written after it is released. Write can
      // block on a slow client, and holding the mutex meanwhile would stall the other handlers
      // that use the store.
      std::lock_guard lock(store_.mutex);
      for (const auto& [id, presence] : store_.presence) {
        ::marlune::PresenceUpdate item;
        *item.mutable_user_updated() = presence;
        item.set_is_snapshot(true);
        snapshot.push_back(std::move(item));
      }
    }
    for (const auto& item : snapshot) {
      // Write returns false once the stream is broken. Nobody is left to read an error, so the
      // call simply ends.
      if (!writer->Write(item)) return Status::OK;
    }
    // Published updates arrive as serialized bytes and are parsed back before writing. The
    // callback's result tells serve whether the client could still be reached. Passing the raw
    // request pointer works because gRPC keeps the request alive until this handler returns.
    return state_->stream(method).serve(
        context,
        [writer](const std::string& bytes) {
          ::marlune::PresenceUpdate item;
          item.ParseFromString(bytes);
          return writer->Write(item);
        },
        StreamCaller{*account, request});
  }

  Status Heartbeat(ServerContext* context, const ::marlune::HeartbeatRequest* request,
                   ::marlune::HeartbeatResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.PresenceService/Heartbeat", *request,
                                 reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // One counter for all accounts together, not one per caller.
    ++store_.heartbeats;
    reply->set_success(true);
    // Whole seconds since the Unix epoch, taken from the wall clock.
    reply->set_server_time(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
    return Status::OK;
  }

  Status SetGameActivity(ServerContext* context, const ::marlune::SetGameActivityRequest* request,
                         ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.PresenceService/SetGameActivity",
                                 *request, reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto lists = store_.of(caller.account);
    if (request->has_game_activity()) {
      lists.gameActivity = request->game_activity();
    } else {
      lists.gameActivity.reset();
    }
    return Status::OK;
  }

 private:
  std::shared_ptr<FakeApiState> state_;
  FakePeopleStore& store_;
};

}  // namespace

// Both services get the same state and therefore the same FakePeopleStore, so its one mutex orders
// their work against each other.
void addFakePeopleServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeFriendService>(state));
  out.push_back(std::make_unique<FakePresenceService>(state));
}

}  // namespace marlune::fake
