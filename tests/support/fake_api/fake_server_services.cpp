// Fake services: servers, roles, server organisation, moderation, invites, audit log and reports.
#include "fake_api_server.h"
#include "fake_audience.h"
#include "fake_entry.h"
#include "fake_file_store.h"
#include "fake_server_store.h"
#include "fake_service_support.h"

#include "marlune/moderation.grpc.pb.h"
#include "marlune/servers.grpc.pb.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace marlune::fake {
namespace {

using grpc::ServerContext;
using grpc::Status;

::marlune::Timestamp nowStamp() {
  ::marlune::Timestamp t;
  // Only whole seconds are set, so two events within the same second carry equal stamps. The
  // expiry checks and mute times below also count in whole seconds.
  t.set_seconds(std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
  return t;
}

using support::notFound;

// Gives an iterator into the list itself, so the caller can change or erase the element through
// it. It works for the store's containers and for protobuf repeated fields alike, and gives
// `end()` when nothing matches, which callers must test before dereferencing.
template <typename List, typename Pred>
auto findIn(List& list, Pred pred) {
  return std::find_if(list.begin(), list.end(), pred);
}

// Base of the fakes here: the shared state and this group's store.
class StoreUser {
 protected:
  // The parameter has been moved from by the time the store is fetched, so the fetch goes through
  // `state_` and not through `state`.
  explicit StoreUser(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakeServerStore>()) {}
  // A status in the result ends the call: the handler returns it as it is and touches nothing in
  // the store. An empty result means go on. This overload is for handlers whose answer does not
  // depend on who is asking.
  std::optional<Status> enter(ServerContext* context, const std::string& method,
                              const google::protobuf::Message& request,
                              google::protobuf::Message* reply) {
    return enterSignedIn(*state_, context, method, request, reply);
  }
  // As above, but also fills `caller`, which the handlers use for permission checks, membership
  // and the choice of the account's own data.
  std::optional<Status> enter(ServerContext* context, const std::string& method,
                              const google::protobuf::Message& request,
                              google::protobuf::Message* reply, Caller& caller) {
    return enterSignedIn(*state_, context, method, request, reply, &caller);
  }
  // Fan-out of a server event to the server's members (`audience` taken
  // before the store's mutex).
  void serverEvent(const Audience& audience, ::marlune::ServerEventType type,
                   const std::string& serverId, const ::marlune::Server* s,
                   const ::marlune::ServerMember* member) {
    ::marlune::ServerEvent event;
    // The server and the member are copied into the event, so later changes to the store do not
    // reach it. A null pointer leaves its field unset; a deletion, for example, carries only the
    // server id.
    event.set_event_type(type);
    event.set_server_id(serverId);
    if (s != nullptr) *event.mutable_server() = *s;
    if (member != nullptr) *event.mutable_member() = *member;
    // The path is the same one that StreamServerEvents serves, which ties the published event to
    // the streams opened there.
    state_->publish("/marlune.ServerService/StreamServerEvents", audience.streams(), event);
  }
  ::marlune::Server* server(const std::string& id) {
    // The result points into the store, or is null for an unknown id. Use it only while the mutex
    // is held, and fetch it again after adding or erasing a server, since either can move the
    // elements.
    auto it = findIn(store_.servers, [&](const auto& s) { return s.id() == id; });
    return it == store_.servers.end() ? nullptr : &*it;
  }
  ::marlune::ServerMember* member(const std::string& serverId, const std::string& userId) {
    // Indexing creates an empty list for a server that has none, so asking about an unknown server
    // gives null and not an error. The pointer has the same limits as the one from `server`: hold
    // the mutex, and do not keep it past an insertion or erasure.
    auto& members = store_.members[serverId];
    auto it = findIn(members, [&](const auto& m) { return m.user_id() == userId; });
    return it == members.end() ? nullptr : &*it;
  }
  // A change of the server itself (its settings, owner or roles) to its members.
  void serverUpdated(const Audience& audience, const std::string& serverId) {
    // Sends the server as it stands in the store at this moment, so call it after the change is
    // made. If the server is gone, nothing is sent.
    if (const auto* s = server(serverId)) {
      serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_UPDATED, serverId, s, nullptr);
    }
  }
  // A member entry with the user as the accounts know it (for events and
  // lists that name the user). Locks the accounts: call before the store's mutex.
  ::marlune::User userOf(const std::string& userId) { return accountUser(*state_, userId); }
  // The permission values are single bits of a mask: 4096 is bit 12.
  static constexpr std::uint64_t kCreateInvite = 4096;
  // Send Messages, Attach Files, View Channel, Connect and Speak.
  static constexpr std::uint64_t kDefaultPermissions = 229379;
  // 2048 is bit 11. The default mask above is 1 + 2 + 32768 + 65536 + 131072 = 229379, so it holds
  // neither this bit nor `kCreateInvite`; the default role alone does not carry them.
  static constexpr std::uint64_t kViewAuditLog = 2048;
  // With the store's mutex held: none when the caller may act with `bit`
  // (FakeServerStore::mayAct); else status 7 (the server decides, whatever a
  // view hid). A server that is not there is 5.
  std::optional<Status> refuseUnless(const Caller& caller, const std::string& serverId,
                                     std::uint64_t bit) {
    // Existence is tested first, so an unknown server is reported as not found and not as a
    // missing permission. Callers run this before they index the store's maps, which keeps unknown
    // ids from creating entries there. DeleteServer and TransferOwnership pass 0, naming no
    // permission bit, and leave the answer to `mayAct`.
    if (!store_.hasServer(serverId)) return notFound("server");
    if (store_.mayAct(serverId, caller.user.id(), bit)) return std::nullopt;
    return Status(grpc::StatusCode::PERMISSION_DENIED, "Missing permission");
  }
  // The server of a role, "" when no server has it.
  std::string serverOfRole(const std::string& roleId) {
    // Updating or deleting a role names only the role, so its server has to be found by walking
    // the roles of all servers. Call with the store's mutex held.
    for (const auto& [serverId, roles] : store_.roles) {
      for (const auto& r : roles) {
        if (r.id() == roleId) return serverId;
      }
    }
    return {};
  }

  // Must stay declared before `store_`: members are initialised in the order of declaration, and
  // `store_` is obtained through `state_`. The shared pointer also keeps the state alive for as
  // long as the service uses the reference.
  std::shared_ptr<FakeApiState> state_;
  FakeServerStore& store_;
};

// Serves the servers themselves and their membership. gRPC may run handlers on several threads at
// once, so the store is read and changed under its mutex. Handlers that publish an event collect
// the audience first, then lock, check, change the store and send. A caller with an empty account
// is the default user, who has no member entries and for whom joining and leaving work on the list
// of servers instead.
class FakeServerService final : public ::marlune::ServerService::Service, StoreUser {
 public:
  explicit FakeServerService(std::shared_ptr<FakeApiState> state) : StoreUser(std::move(state)) {}

  Status ListUserServers(ServerContext* context, const ::marlune::ListUserServersRequest* request,
                         ::marlune::UserServerList* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ServerService/ListUserServers", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    for (const auto& s : store_.servers) {
      // The default user sees every server in the store, since no member entries are written for
      // that account. Other callers see just the servers they are members of.
      if (caller.account.empty() || store_.isMember(s.id(), caller.user.id())) {
        *reply->add_servers() = s;
      }
    }
    return Status::OK;
  }

  Status GetServer(ServerContext* context, const ::marlune::GetServerRequest* request,
                   ::marlune::Server* reply) override {
    // The caller is not needed: the reply is the same for whoever asks, member or not.
    if (auto end = enter(context, "/marlune.ServerService/GetServer", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto* s = server(request->server_id());
    if (s == nullptr) return notFound("server");
    *reply = *s;
    return Status::OK;
  }

  Status CreateServer(ServerContext* context, const ::marlune::CreateServerRequest* request,
                      ::marlune::Server* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerService/CreateServer", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    ::marlune::Server s;
    // The id comes first because the role, the member entry and the keys of both lists are taken
    // from it.
    s.set_id(store_.newId("server"));
    s.set_name(request->name());
    s.set_description(request->description());
    s.set_is_public(request->is_public());
    // Counts the creator, also for the default user, for whom no member entry is stored.
    s.set_member_count(1);
    *s.mutable_created_at() = nowStamp();
    // Every server has its default role, which every member holds.
    ::marlune::Role everyone;
    // The role is created for the default user's servers too, so that accounts which join later
    // find a default role to hold. It has position 0, and the next role made by CreateRole gets 1.
    everyone.set_id(store_.newId("role"));
    everyone.set_server_id(s.id());
    everyone.set_name("everyone");
    everyone.set_permissions(kDefaultPermissions);
    everyone.set_position(0);
    everyone.set_is_default(true);
    store_.roles[s.id()].push_back(everyone);
    // The default user's server gets no owner id and no member list. ListUserServers shows it to
    // that user all the same, and JoinServerByInvite treats the missing member list as a server
    // that is everyone's.
    if (!caller.account.empty()) {
      s.set_owner_id(caller.user.id());
      // `memberOf` gives an entry without roles, so the default role is added to the stored entry
      // through the reference.
      auto& owner = store_.members[s.id()].emplace_back(memberOf(caller, s.id()));
      owner.add_role_ids(everyone.id());
    }
    // The store takes a copy, so this has to follow the last change to `s`; an owner id set
    // afterwards would be missing from the store.
    store_.servers.push_back(s);
    *reply = s;
    return Status::OK;
  }

  Status UpdateServer(ServerContext* context, const ::marlune::UpdateServerRequest* request,
                      ::marlune::Server* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerService/UpdateServer", *request, reply, caller)) {
      return *end;
    }
    const Audience audience = serverAudience(*state_, request->server_id());
    // Stays empty when no icon was sent or its data is empty, and the server then keeps the icon
    // it has.
    std::string iconUrl;
    if (request->has_icon_data() && !request->icon_data().empty()) {
      // The file is stored before the store's mutex is taken. If that throws, the call ends with
      // INTERNAL and the exception's text, and the server is left unchanged.
      try {
        iconUrl = state_->extension<FakeFileStore>().put({}, request->icon_content_type(),
                                                         request->icon_data());
      } catch (const std::exception& e) {
        return Status(grpc::StatusCode::INTERNAL, e.what());
      }
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x200)) return *refused;
    auto* s = server(request->server_id());
    if (s == nullptr) return notFound("server");
    // Only fields present in the request are written. A name that is present but empty is written
    // as well, so presence and not content decides.
    if (request->has_name()) s->set_name(request->name());
    if (request->has_description()) s->set_description(request->description());
    if (request->has_is_public()) s->set_is_public(request->is_public());
    if (!iconUrl.empty()) s->set_icon_url(iconUrl);
    *reply = *s;
    store_.audit(s->id(), caller.user, ::marlune::SERVER_UPDATE, s->id(), "server");
    serverUpdated(audience, s->id());
    return Status::OK;
  }

  Status DeleteServer(ServerContext* context, const ::marlune::DeleteServerRequest* request,
                      ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerService/DeleteServer", *request, reply, caller)) {
      return *end;
    }
    {
      // The permission check has its own lock, which must be released before the next steps: the
      // audience is taken without the mutex, and `removeServer` locks it again itself.
      std::lock_guard lock(store_.mutex);
      if (auto refused = refuseUnless(caller, request->server_id(), 0)) return *refused;
    }
    // Taken while the server is still there, since its members are the ones to be told of the
    // deletion.
    const Audience audience = serverAudience(*state_, request->server_id());
    Status removed = removeServer(request->server_id());
    // Another call may have deleted the server since the check. `removeServer` then reports not
    // found, and no second event goes out.
    if (removed.ok()) {
      serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_DELETED, request->server_id(), nullptr,
                  nullptr);
    }
    return removed;
  }

  Status LeaveServer(ServerContext* context, const ::marlune::LeaveServerRequest* request,
                     ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerService/LeaveServer", *request, reply, caller)) {
      return *end;
    }
    // The default user has no member entry to take out, so leaving drops the whole server from the
    // store. No event is sent on this path.
    if (caller.account.empty()) {
      return removeServer(request->server_id());
    }
    const Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    auto& list = store_.members[request->server_id()];
    auto it = findIn(list, [&](const auto& m) { return m.user_id() == caller.user.id(); });
    if (it == list.end()) return notFound("membership");
    // A copy, because the event below still needs the entry after the erase has destroyed it.
    const ::marlune::ServerMember left = *it;
    list.erase(it);
    if (auto* s = server(request->server_id())) s->set_member_count(s->member_count() - 1);
    // The audience was taken before the erase, so the leaving user is told as well.
    serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_MEMBER_LEFT, request->server_id(), nullptr,
                &left);
    return Status::OK;
  }

  Status JoinServer(ServerContext* context, const ::marlune::JoinServerRequest* request,
                    ::marlune::JoinServerResponse* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerService/JoinServer", *request, reply, caller)) {
      return *end;
    }
    // Not const, unlike in most handlers: the joining user is added to it further down.
    Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    // Only servers in the public list can be joined by id. A server that exists in `servers` alone
    // is reported as not found here and needs an invite.
    auto it =
        findIn(store_.publicServers, [&](const auto& s) { return s.id() == request->server_id(); });
    if (it == store_.publicServers.end()) return notFound("server");
    // Raised before the copies are made, so the stored server and the reply include the new
    // member: a public server with 10 members is copied with 11.
    it->set_member_count(it->member_count() + 1);
    // The public list and `servers` are separate. The first join copies the entry over, and the
    // test keeps later joins from adding it twice.
    if (server(it->id()) == nullptr) store_.servers.push_back(*it);
    *reply->mutable_server() = *it;
    // For the default user, having the server in `servers` is enough; no member entry is made and
    // no event is sent.
    if (!caller.account.empty()) {
      ::marlune::ServerMember joined = memberOf(caller, it->id());
      // A server without a default role is joined all the same, with an empty role list.
      if (const std::string everyone = store_.defaultRoleOf(it->id()); !everyone.empty()) {
        joined.add_role_ids(everyone);
      }
      store_.members[it->id()].push_back(joined);
      // The audience was taken before the user was a member, so without this they would not be
      // told of their own joining.
      audience.userIds.insert(caller.user.id());
      serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_MEMBER_JOINED, it->id(), &*it, &joined);
    }
    return Status::OK;
  }

  Status TransferOwnership(ServerContext* context,
                           const ::marlune::TransferOwnershipRequest* request,
                           ::marlune::Server* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ServerService/TransferOwnership", *request, reply, caller)) {
      return *end;
    }
    const Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0)) return *refused;
    auto* s = server(request->server_id());
    if (s == nullptr) return notFound("server");
    s->set_owner_id(request->new_owner_id());
    *reply = *s;
    // The target of the entry is the new owner, hence the type "user"; the server is named by the
    // first argument.
    store_.audit(s->id(), caller.user, ::marlune::SERVER_TRANSFER, request->new_owner_id(), "user");
    serverUpdated(audience, s->id());
    return Status::OK;
  }

  Status GetServerMembers(ServerContext* context, const ::marlune::GetServerMembersRequest* request,
                          ::marlune::ServerMemberList* reply) override {
    if (auto end = enter(context, "/marlune.ServerService/GetServerMembers", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // An unknown server gives an empty list with an OK status, not an error.
    for (const auto& m : store_.members[request->server_id()]) *reply->add_members() = m;
    return Status::OK;
  }

  Status ListPublicServers(ServerContext* context,
                           const ::marlune::ListPublicServersRequest* request,
                           ::marlune::PublicServerList* reply) override {
    if (auto end = enter(context, "/marlune.ServerService/ListPublicServers", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // Matches are gathered as pointers so that only the requested page is copied. They point into
    // the store and are good only while the lock is held.
    std::vector<const ::marlune::Server*> matching;
    for (const auto& s : store_.publicServers) {
      // A plain substring test that heeds upper and lower case. An empty query is found in every
      // name and so lists all public servers.
      if (s.name().find(request->query()) != std::string::npos) matching.push_back(&s);
    }
    // Negative values are raised to 0 before the cast; as an unsigned number, -1 would become a
    // huge offset or limit.
    const std::size_t from = static_cast<std::size_t>(std::max(0, request->offset()));
    const std::size_t limit = static_cast<std::size_t>(std::max(0, request->limit()));
    for (std::size_t i = from; i < matching.size() && i < from + limit; ++i) {
      *reply->add_servers() = *matching[i];
    }
    // The total counts the matches on all pages, not just those sent.
    reply->set_total_count(static_cast<int>(matching.size()));
    // With 25 matches, offset 10 and limit 10 send matches 10 to 19, and 20 < 25 says there is
    // more. Offset 20 sends 20 to 24, and 30 < 25 ends the paging.
    reply->set_has_more(from + limit < matching.size());
    return Status::OK;
  }

  Status StreamServerEvents(ServerContext* context,
                            const ::marlune::StreamServerEventsRequest* request,
                            grpc::ServerWriter<::marlune::ServerEvent>* writer) override {
    // The whole call is handed over, without `enter`. Events sent by `serverEvent` are published
    // under this same path.
    return serveScripted(*state_, context, "/marlune.ServerService/StreamServerEvents", *request,
                         writer);
  }

 private:
  // Makes an entry without roles; both users of it, CreateServer and JoinServer, add the default
  // role themselves. The user is copied in, so member lists can name them without another lookup.
  static ::marlune::ServerMember memberOf(const Caller& caller, const std::string& serverId) {
    ::marlune::ServerMember m;
    m.set_user_id(caller.user.id());
    m.set_server_id(serverId);
    *m.mutable_joined_at() = nowStamp();
    *m.mutable_user() = caller.user;
    return m;
  }
  // Takes the mutex itself, so it must not be called with it held. Only the entry in `servers`
  // goes: members, roles and bans stay under the server's id, and a public server put back by
  // JoinServer has them again.
  Status removeServer(const std::string& id) {
    std::lock_guard lock(store_.mutex);
    auto it = findIn(store_.servers, [&](const auto& s) { return s.id() == id; });
    if (it == store_.servers.end()) return notFound("server");
    store_.servers.erase(it);
    return Status::OK;
  }
};

// Serves the roles of a server and who holds them. A role is stored once, in its server's list,
// while members hold only role ids, so changing a role leaves the members alone but deleting it
// has to visit them. The five handlers that change something all require the bit 0x10. Changes to
// a role are published as an update of the server, changes to a holder as an update of the member.
class FakeRoleService final : public ::marlune::RoleService::Service, StoreUser {
 public:
  explicit FakeRoleService(std::shared_ptr<FakeApiState> state) : StoreUser(std::move(state)) {}

  Status ListRoles(ServerContext* context, const ::marlune::ListRolesRequest* request,
                   ::marlune::RoleList* reply) override {
    if (auto end = enter(context, "/marlune.RoleService/ListRoles", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // As with the members, an unknown server gives an empty list and OK.
    for (const auto& r : store_.roles[request->server_id()]) *reply->add_roles() = r;
    return Status::OK;
  }

  Status CreateRole(ServerContext* context, const ::marlune::CreateRoleRequest* request,
                    ::marlune::Role* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.RoleService/CreateRole", *request, reply, caller)) {
      return *end;
    }
    const Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x10)) return *refused;
    auto& roles = store_.roles[request->server_id()];
    ::marlune::Role r;
    r.set_id(store_.newId("role"));
    r.set_server_id(request->server_id());
    r.set_name(request->name());
    r.set_color(request->color());
    r.set_permissions(request->permissions());
    // New roles go to the end: with just the default role at position 0 the list has size 1, so
    // the new role gets position 1. The size is read before the role is added.
    r.set_position(static_cast<int>(roles.size()));
    roles.push_back(r);
    *reply = r;
    store_.audit(r.server_id(), caller.user, ::marlune::ROLE_CREATE, r.id(), "role");
    serverUpdated(audience, r.server_id());
    return Status::OK;
  }

  Status UpdateRole(ServerContext* context, const ::marlune::UpdateRoleRequest* request,
                    ::marlune::Role* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.RoleService/UpdateRole", *request, reply, caller)) {
      return *end;
    }
    // The role's server is looked up twice. This first time is only to learn whose members to
    // tell, and the mutex is free again before the audience is collected.
    const Audience audience = serverAudience(*state_, roleServerNow(request->role_id()));
    std::lock_guard lock(store_.mutex);
    // Looked up again because the role may have been deleted while the mutex was free. The check
    // and the change below rely on this result and not on the earlier one.
    const std::string roleServer = serverOfRole(request->role_id());
    if (roleServer.empty()) return notFound("role");
    if (auto refused = refuseUnless(caller, roleServer, 0x10)) return *refused;
    auto* r = role(request->role_id());
    if (r == nullptr) return notFound("role");
    // Absent fields keep their value, so a request can change the colour alone. A permissions
    // value of 0 that is present is written and clears the mask.
    if (request->has_name()) r->set_name(request->name());
    if (request->has_color()) r->set_color(request->color());
    if (request->has_permissions()) r->set_permissions(request->permissions());
    if (request->has_position()) r->set_position(request->position());
    *reply = *r;
    store_.audit(roleServer, caller.user, ::marlune::ROLE_UPDATE, r->id(), "role");
    serverUpdated(audience, roleServer);
    return Status::OK;
  }

  Status DeleteRole(ServerContext* context, const ::marlune::DeleteRoleRequest* request,
                    ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.RoleService/DeleteRole", *request, reply, caller)) {
      return *end;
    }
    // The same double lookup as in UpdateRole: once for the audience, once more under the lock for
    // the deletion itself.
    const Audience audience = serverAudience(*state_, roleServerNow(request->role_id()));
    std::lock_guard lock(store_.mutex);
    const std::string roleServer = serverOfRole(request->role_id());
    if (roleServer.empty()) return notFound("role");
    if (auto refused = refuseUnless(caller, roleServer, 0x10)) return *refused;
    auto& roles = store_.roles[roleServer];
    auto it = findIn(roles, [&](const auto& r) { return r.id() == request->role_id(); });
    if (it == roles.end()) return notFound("role");
    roles.erase(it);
    // No member keeps a role that is gone.
    for (auto& m : store_.members[roleServer]) {
      auto* ids = m.mutable_role_ids();
      // `remove` moves the ids to keep to the front and gives their new end, and `erase` cuts off
      // the rest. For a member without the role the range is empty and nothing changes.
      ids->erase(std::remove(ids->begin(), ids->end(), request->role_id()), ids->end());
    }
    store_.audit(roleServer, caller.user, ::marlune::ROLE_DELETE, request->role_id(), "role");
    // One update of the server covers the whole change; no separate event is sent for the members
    // who lost the role.
    serverUpdated(audience, roleServer);
    return Status::OK;
  }

  Status AssignRole(ServerContext* context, const ::marlune::AssignRoleRequest* request,
                    ::marlune::ServerMember* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.RoleService/AssignRole", *request, reply, caller)) {
      return *end;
    }
    const Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x10)) return *refused;
    auto* m = member(request->server_id(), request->user_id());
    if (m == nullptr) return notFound("member");
    const auto& ids = m->role_ids();
    // Keeps each role at most once per member. Assigning a role already held is not an error: the
    // reply, the audit entry and the event are still produced.
    if (std::find(ids.begin(), ids.end(), request->role_id()) == ids.end()) {
      m->add_role_ids(request->role_id());
    }
    *reply = *m;
    // The target is the user, so the role's id goes into the last argument; without it the entry
    // would not tell which role was given.
    store_.audit(request->server_id(), caller.user, ::marlune::ROLE_ASSIGN, request->user_id(),
                 "user", request->role_id());
    serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_MEMBER_UPDATED, request->server_id(),
                nullptr, m);
    return Status::OK;
  }

  Status RemoveRole(ServerContext* context, const ::marlune::RemoveRoleRequest* request,
                    ::marlune::ServerMember* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.RoleService/RemoveRole", *request, reply, caller)) {
      return *end;
    }
    const Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x10)) return *refused;
    auto* m = member(request->server_id(), request->user_id());
    if (m == nullptr) return notFound("member");
    auto* ids = m->mutable_role_ids();
    // A role the member does not hold leaves the list as it is, and the call still succeeds, with
    // an audit entry and an event.
    ids->erase(std::remove(ids->begin(), ids->end(), request->role_id()), ids->end());
    *reply = *m;
    store_.audit(request->server_id(), caller.user, ::marlune::ROLE_REVOKE, request->user_id(),
                 "user", request->role_id());
    serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_MEMBER_UPDATED, request->server_id(),
                nullptr, m);
    return Status::OK;
  }

 private:
  // The server of a role, looked up under the store's mutex.
  std::string roleServerNow(const std::string& roleId) {
    // Locks by itself, so call it only without the mutex. The lock ends with the return, so the
    // answer can be out of date at once; callers check again under their own lock.
    std::lock_guard lock(store_.mutex);
    return serverOfRole(roleId);
  }
  ::marlune::Role* role(const std::string& id) {
    // Searches all servers, since role ids are looked up without one. The pointer leads into the
    // store: hold the mutex, and do not use it after roles are added or erased.
    for (auto& [serverId, roles] : store_.roles) {
      auto it = findIn(roles, [&](const auto& r) { return r.id() == id; });
      if (it != roles.end()) return &*it;
    }
    return nullptr;
  }
};

// Serves each account's own arrangement of servers: folders, favourites and positions. It is
// private to the account, so there are no permission checks, audit entries or events here, and
// every handler works on the organization of `caller.account`. With an empty account that is the
// default user's.
class FakeServerOrganizationService final : public ::marlune::ServerOrganizationService::Service,
                                            StoreUser {
 public:
  explicit FakeServerOrganizationService(std::shared_ptr<FakeApiState> state)
      : StoreUser(std::move(state)) {}

  Status GetServerOrganization(ServerContext* context, const ::marlune::Empty* request,
                               ::marlune::ServerOrganization* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerOrganizationService/GetServerOrganization",
                         *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    *reply = store_.organizationOf(caller.account);
    return Status::OK;
  }

  Status CreateFolder(ServerContext* context, const ::marlune::CreateFolderRequest* request,
                      ::marlune::ServerFolder* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerOrganizationService/CreateFolder", *request,
                         reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // The folder is appended in place and filled through the pointer, so no further step is needed
    // to store it. The server ids are kept as sent.
    auto* f = store_.organizationOf(caller.account).add_folders();
    f->set_id(store_.newId("folder"));
    f->set_name(request->name());
    *f->mutable_server_ids() = request->server_ids();
    f->set_position(request->position());
    *reply = *f;
    return Status::OK;
  }

  Status UpdateFolder(ServerContext* context, const ::marlune::UpdateFolderRequest* request,
                      ::marlune::ServerFolder* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerOrganizationService/UpdateFolder", *request,
                         reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // Only the caller's own folders are searched, so the id of another account's folder is
    // reported as not found.
    auto* folders = store_.organizationOf(caller.account).mutable_folders();
    auto it = findIn(*folders, [&](const auto& f) { return f.id() == request->folder_id(); });
    if (it == folders->end()) return notFound("folder");
    // Replaces the folder's whole content, unlike UpdateRole: a request without a name or server
    // ids empties them. The client has to send all the values it wants to keep.
    it->set_name(request->name());
    *it->mutable_server_ids() = request->server_ids();
    it->set_position(request->position());
    *reply = *it;
    return Status::OK;
  }

  Status DeleteFolder(ServerContext* context, const ::marlune::DeleteFolderRequest* request,
                      ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerOrganizationService/DeleteFolder", *request,
                         reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    auto* folders = store_.organizationOf(caller.account).mutable_folders();
    auto it = findIn(*folders, [&](const auto& f) { return f.id() == request->folder_id(); });
    if (it == folders->end()) return notFound("folder");
    // Only the grouping is lost; the servers listed in the folder and their preferences stay.
    folders->erase(it);
    return Status::OK;
  }

  Status SetServerFavorite(ServerContext* context,
                           const ::marlune::SetServerFavoriteRequest* request,
                           ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerOrganizationService/SetServerFavorite", *request,
                         reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // A first favourite creates the entry, with the position left at its default. An existing
    // entry keeps its position.
    preference(caller.account, request->server_id())->set_is_favorite(request->is_favorite());
    return Status::OK;
  }

  Status SetServerPosition(ServerContext* context,
                           const ::marlune::SetServerPositionRequest* request,
                           ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.ServerOrganizationService/SetServerPosition", *request,
                         reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    preference(caller.account, request->server_id())->set_position(request->position());
    return Status::OK;
  }

 private:
  ::marlune::ServerPreference* preference(const std::string& account, const std::string& serverId) {
    // Finds the account's entry for the server or creates it, so the two setters never have to
    // handle a missing one. The pointer leads into the store and is for use under the same lock.
    auto* prefs = store_.organizationOf(account).mutable_preferences();
    auto it = findIn(*prefs, [&](const auto& p) { return p.server_id() == serverId; });
    if (it != prefs->end()) return &*it;
    auto* p = prefs->Add();
    // The id is set at once, so the next call finds this entry instead of adding a second one for
    // the server.
    p->set_server_id(serverId);
    return p;
  }
};

// Serves bans, kicks and mutes. Bans and mutes are lists per server with at most one entry per
// user, which is kept by erasing the old entry before adding a new one. The ban handlers require
// the bit 0x40, the mute handlers 0x400 and kicking 0x20. Bans and kicks share `memberGone` for
// the removal, while mutes leave the membership alone.
class FakeModerationService final : public ::marlune::ModerationService::Service, StoreUser {
 public:
  explicit FakeModerationService(std::shared_ptr<FakeApiState> state)
      : StoreUser(std::move(state)) {}

  Status GetBanList(ServerContext* context, const ::marlune::GetBanListRequest* request,
                    ::marlune::BanList* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ModerationService/GetBanList", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x40)) return *refused;
    for (const auto& b : store_.bans[request->server_id()]) *reply->add_bans() = b;
    return Status::OK;
  }

  Status BanMember(ServerContext* context, const ::marlune::BanMemberRequest* request,
                   ::marlune::Ban* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ModerationService/BanMember", *request, reply, caller)) {
      return *end;
    }
    // Read before the lock and stored in the ban, so the ban list can name the user even after
    // they are no longer a member.
    const ::marlune::User banned = userOf(request->user_id());
    const Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x40)) return *refused;
    auto& bans = store_.bans[request->server_id()];
    // A second ban replaces the first, with its own reason, time and author, so UnbanMember has
    // just one entry to erase.
    std::erase_if(bans, [&](const auto& b) { return b.user_id() == request->user_id(); });
    ::marlune::Ban ban;
    ban.set_user_id(request->user_id());
    ban.set_server_id(request->server_id());
    ban.set_banned_by(caller.user.id());
    ban.set_reason(request->reason());
    *ban.mutable_banned_at() = nowStamp();
    *ban.mutable_user() = banned;
    bans.push_back(ban);
    *reply = ban;
    store_.audit(request->server_id(), caller.user, ::marlune::MEMBER_BAN, request->user_id(),
                 "user", request->reason());
    // The user need not be a member: `memberGone` then does nothing, and the ban still stands and
    // stops a later join by invite.
    memberGone(audience, request->server_id(), request->user_id());
    return Status::OK;
  }

  Status UnbanMember(ServerContext* context, const ::marlune::UnbanMemberRequest* request,
                     ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ModerationService/UnbanMember", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x40)) return *refused;
    auto& bans = store_.bans[request->server_id()];
    auto it = findIn(bans, [&](const auto& b) { return b.user_id() == request->user_id(); });
    if (it == bans.end()) return notFound("ban");
    // Lifting the ban does not bring the membership back; the user has to join again.
    bans.erase(it);
    store_.audit(request->server_id(), caller.user, ::marlune::MEMBER_UNBAN, request->user_id(),
                 "user");
    return Status::OK;
  }

  Status KickMember(ServerContext* context, const ::marlune::KickMemberRequest* request,
                    ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ModerationService/KickMember", *request, reply, caller)) {
      return *end;
    }
    const Audience audience = serverAudience(*state_, request->server_id());
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x20)) return *refused;
    // Unlike a ban, a kick needs a member to remove. The test stands before the audit call, so a
    // failed kick leaves no entry in the log.
    if (member(request->server_id(), request->user_id()) == nullptr) return notFound("member");
    store_.audit(request->server_id(), caller.user, ::marlune::MEMBER_KICK, request->user_id(),
                 "user", request->reason());
    // Nothing is kept against the user, who can join again right away.
    memberGone(audience, request->server_id(), request->user_id());
    return Status::OK;
  }

  Status GetMuteList(ServerContext* context, const ::marlune::GetMuteListRequest* request,
                     ::marlune::MuteList* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ModerationService/GetMuteList", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x400)) return *refused;
    for (const auto& m : store_.mutes[request->server_id()]) *reply->add_mutes() = m;
    return Status::OK;
  }

  Status MuteMember(ServerContext* context, const ::marlune::MuteMemberRequest* request,
                    ::marlune::Mute* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ModerationService/MuteMember", *request, reply, caller)) {
      return *end;
    }
    const ::marlune::User muted = userOf(request->user_id());
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x400)) return *refused;
    auto& mutes = store_.mutes[request->server_id()];
    // As with bans, a new mute replaces the old one, so a new duration is counted from now and not
    // added to the rest of the old.
    std::erase_if(mutes, [&](const auto& m) { return m.user_id() == request->user_id(); });
    ::marlune::Mute mute;
    mute.set_user_id(request->user_id());
    mute.set_server_id(request->server_id());
    mute.set_muted_by(caller.user.id());
    *mute.mutable_user() = muted;
    mute.set_reason(request->reason());
    // Mutes hold their times as plain seconds, where bans hold a full timestamp.
    mute.set_muted_at(nowStamp().seconds());
    // A mute made at second 1000 for 60 seconds expires at 1060. Without a duration no expiry is
    // set, which the client can tell apart from a time.
    if (request->has_duration_seconds()) {
      mute.set_expires_at(mute.muted_at() + request->duration_seconds());
    }
    mutes.push_back(mute);
    *reply = mute;
    store_.audit(request->server_id(), caller.user, ::marlune::MEMBER_MUTE, request->user_id(),
                 "user", request->reason());
    return Status::OK;
  }

  Status UnmuteMember(ServerContext* context, const ::marlune::UnmuteMemberRequest* request,
                      ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.ModerationService/UnmuteMember", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), 0x400)) return *refused;
    auto& mutes = store_.mutes[request->server_id()];
    auto it = findIn(mutes, [&](const auto& m) { return m.user_id() == request->user_id(); });
    if (it == mutes.end()) return notFound("mute");
    // Erased by hand only: the expiry time is not looked at here or in GetMuteList, so a mute
    // stays listed until it is lifted.
    mutes.erase(it);
    store_.audit(request->server_id(), caller.user, ::marlune::MEMBER_UNMUTE, request->user_id(),
                 "user");
    return Status::OK;
  }

 private:
  // Takes the user out of the server: the member count goes down, and the
  // members (the user among them, `audience` taken before) see them leave.
  void memberGone(const Audience& audience, const std::string& serverId,
                  const std::string& userId) {
    // Call with the store's mutex held.
    auto& members = store_.members[serverId];
    auto it = findIn(members, [&](const auto& m) { return m.user_id() == userId; });
    // Leaves before the count is touched, so banning someone who is not a member does not lower
    // it.
    if (it == members.end()) return;
    // Copied before the erase, since the event names the member who has just been removed.
    const ::marlune::ServerMember gone = *it;
    members.erase(it);
    auto* s = server(serverId);
    // The count is set independently of the member list, so it is kept from falling below 0: with
    // 1 it goes to 0, and with 0 it stays.
    if (s != nullptr && s->member_count() > 0) s->set_member_count(s->member_count() - 1);
    serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_MEMBER_LEFT, serverId, s, &gone);
  }
};

// Serves invites and joining through them. The invites of all servers are in one list and are
// found by their code. Each holds a copy of its server from the time it was made. Limits and bans
// are tested at the moment of joining, not when an invite is read.
class FakeInviteService final : public ::marlune::InviteService::Service, StoreUser {
 public:
  explicit FakeInviteService(std::shared_ptr<FakeApiState> state) : StoreUser(std::move(state)) {}

  Status CreateInvite(ServerContext* context, const ::marlune::CreateInviteRequest* request,
                      ::marlune::Invite* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.InviteService/CreateInvite", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), kCreateInvite)) return *refused;
    auto* s = server(request->server_id());
    ::marlune::Invite invite;
    // The code comes from the store's own id counter, like the ids of servers and roles.
    invite.set_code(store_.newId("invite"));
    invite.set_server_id(request->server_id());
    invite.set_uses(0);
    // Left unset, the number of uses is unlimited, since JoinServerByInvite tests for presence
    // first. A present 0 is different: it allows no use at all.
    if (request->has_max_uses()) invite.set_max_uses(request->max_uses());
    *invite.mutable_created_at() = nowStamp();
    // Counted from the stored creation time, so both stamps fit together: created at 1000 with
    // 3600 seconds gives 4600. Without it the invite does not expire.
    if (request->has_expires_in_seconds()) {
      invite.mutable_expires_at()->set_seconds(invite.created_at().seconds() +
                                               request->expires_in_seconds());
    }
    *invite.mutable_server() = *s;
    // The server was copied in above, so a later change of its name does not show in the invite.
    store_.invites.push_back(invite);
    *reply = invite;
    store_.audit(request->server_id(), caller.user, ::marlune::INVITE_CREATE, invite.code(),
                 "invite");
    return Status::OK;
  }

  Status GetInvite(ServerContext* context, const ::marlune::GetInviteRequest* request,
                   ::marlune::Invite* reply) override {
    if (auto end = enter(context, "/marlune.InviteService/GetInvite", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // Expired and used up invites are returned too; only joining refuses them.
    auto* invite = find(request->code());
    if (invite == nullptr) return notFound("invite");
    *reply = *invite;
    return Status::OK;
  }

  Status ListInvites(ServerContext* context, const ::marlune::ListInvitesRequest* request,
                     ::marlune::InviteList* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.InviteService/ListInvites", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), kCreateInvite)) return *refused;
    for (const auto& i : store_.invites) {
      // There is one list for all servers, so the ones asked for are picked out here.
      if (i.server_id() == request->server_id()) *reply->add_invites() = i;
    }
    return Status::OK;
  }

  Status DeleteInvite(ServerContext* context, const ::marlune::DeleteInviteRequest* request,
                      ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enter(context, "/marlune.InviteService/DeleteInvite", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // The request names only the code, so the invite has to be found before the permission can be
    // checked against its server. An unknown code is therefore not found for everyone.
    auto it = findIn(store_.invites, [&](const auto& i) { return i.code() == request->code(); });
    if (it == store_.invites.end()) return notFound("invite");
    if (auto refused = refuseUnless(caller, it->server_id(), kCreateInvite)) return *refused;
    // Stands before the erase because it still reads the server id and the code through the
    // iterator.
    store_.audit(it->server_id(), caller.user, ::marlune::INVITE_DELETE, it->code(), "invite");
    store_.invites.erase(it);
    return Status::OK;
  }

  Status JoinServerByInvite(ServerContext* context,
                            const ::marlune::JoinServerByInviteRequest* request,
                            ::marlune::Server* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.InviteService/JoinServerByInvite", *request, reply, caller)) {
      return *end;
    }
    // Only the id is carried out of the first lock. A pointer to the invite could be invalid by
    // the time the audience has been collected.
    std::string inviteServer;
    {
      std::lock_guard lock(store_.mutex);
      if (auto* invite = find(request->invite_code())) inviteServer = invite->server_id();
    }
    Audience audience = serverAudience(*state_, inviteServer);
    std::lock_guard lock(store_.mutex);
    // Looked up afresh, since the invite may have been deleted while the mutex was free.
    auto* invite = find(request->invite_code());
    if (invite == nullptr) return notFound("invite");
    // The invite is good through the second of its expiry: with 1000 it works at 1000 and is
    // refused at 1001.
    if (invite->has_expires_at() && invite->expires_at().seconds() < nowStamp().seconds()) {
      return Status(grpc::StatusCode::FAILED_PRECONDITION, "invite expired");
    }
    // With a limit of 1, the first join finds 0 uses and raises them to 1; the second finds 1 >= 1
    // and is refused.
    if (invite->has_max_uses() && invite->uses() >= invite->max_uses()) {
      return Status(grpc::StatusCode::FAILED_PRECONDITION, "invite used up: max uses reached");
    }
    for (const auto& ban : store_.bans[invite->server_id()]) {
      // A caller without an id matches no ban, so an entry with an empty user id cannot shut them
      // out.
      if (!caller.user.id().empty() && ban.user_id() == caller.user.id()) {
        return Status(grpc::StatusCode::PERMISSION_DENIED, "you are banned from this server");
      }
    }
    // Counted after all refusals, so a failed attempt uses nothing up. A caller who is already a
    // member still counts as a use. The reply is the invite's copy of the server for now and is
    // replaced by the current one if a member is added.
    invite->set_uses(invite->uses() + 1);
    *reply = invite->server();
    // The user joins (once), holding the default role. A server without a
    // member list is everyone's already.
    auto* s = server(invite->server_id());
    // The order matters: `s` is tested before it is dereferenced. The default user, a server that
    // is gone, one without members and someone already in it all skip the block and get OK with
    // the copied server.
    if (!caller.account.empty() && s != nullptr && !store_.members[s->id()].empty() &&
        member(s->id(), caller.user.id()) == nullptr) {
      ::marlune::ServerMember joined;
      joined.set_user_id(caller.user.id());
      joined.set_server_id(s->id());
      *joined.mutable_joined_at() = nowStamp();
      *joined.mutable_user() = caller.user;
      if (const std::string everyone = store_.defaultRoleOf(s->id()); !everyone.empty()) {
        joined.add_role_ids(everyone);
      }
      // The event below uses the local copy, so it does not depend on where the list keeps the new
      // entry.
      store_.members[s->id()].push_back(joined);
      // Raised before the reply and the event are filled, so both show the new count.
      s->set_member_count(s->member_count() + 1);
      *reply = *s;
      // The audience was collected before the user joined, so they are added by hand to hear of it
      // too.
      audience.userIds.insert(caller.user.id());
      serverEvent(audience, ::marlune::SERVER_EVENT_TYPE_MEMBER_JOINED, s->id(), s, &joined);
    }
    return Status::OK;
  }

 private:
  ::marlune::Invite* find(const std::string& code) {
    // Null for an unknown code. The pointer leads to the stored invite, through which joining
    // counts the uses; hold the mutex while using it.
    auto it = findIn(store_.invites, [&](const auto& i) { return i.code() == code; });
    return it == store_.invites.end() ? nullptr : &*it;
  }
};

// Serves a server's audit log in pages. The entries are written by the other services' handlers
// through `store_.audit`; here they are only read, in the order in which the store keeps them.
class FakeAuditLogService final : public ::marlune::AuditLogService::Service, StoreUser {
 public:
  explicit FakeAuditLogService(std::shared_ptr<FakeApiState> state) : StoreUser(std::move(state)) {}

  Status GetAuditLog(ServerContext* context, const ::marlune::GetAuditLogRequest* request,
                     ::marlune::AuditLogResponse* reply) override {
    Caller caller;
    if (auto end =
            enter(context, "/marlune.AuditLogService/GetAuditLog", *request, reply, caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (auto refused = refuseUnless(caller, request->server_id(), kViewAuditLog)) return *refused;
    // A reference, so the log is not copied for one page. The lock is held until the page has been
    // filled.
    const auto& entries = store_.auditLog[request->server_id()];
    auto it = entries.begin();
    // The id is the last entry of the page before, and the step past it keeps it from being sent
    // twice. With entries a, b, c, an id of a and a limit of 1, the page is b. An empty id starts
    // at the beginning, and an unknown one gives an empty page.
    if (!request->before_id().empty()) {
      it = std::find_if(entries.begin(), entries.end(),
                        [&](const auto& e) { return e.id() == request->before_id(); });
      if (it != entries.end()) ++it;
    }
    // Stops at the limit or at the end of the log, whichever is first. A limit of 0 sends no
    // entries.
    for (; it != entries.end() && reply->entries_size() < request->limit(); ++it) {
      *reply->add_entries() = *it;
    }
    return Status::OK;
  }
};

// Takes in reports from any signed-in caller, without a permission check.
class FakeReportService final : public ::marlune::ReportService::Service, StoreUser {
 public:
  explicit FakeReportService(std::shared_ptr<FakeApiState> state) : StoreUser(std::move(state)) {}

  Status SubmitReport(ServerContext* context, const ::marlune::SubmitReportRequest* request,
                      ::marlune::SubmitReportResponse* reply) override {
    if (auto end = enter(context, "/marlune.ReportService/SubmitReport", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // Kept exactly as sent, in order of arrival. The id in the reply is made afterwards and is not
    // stored with the report.
    store_.reports.push_back(*request);
    reply->set_report_id(store_.newId("report"));
    return Status::OK;
  }
};

}  // namespace

// Adds the seven services above to the list, which owns them from then on. They share one state
// and so one store: a role made through one service counts for the checks of the others. A new
// service class has to be added here as well, since the classes are not visible outside this
// source.
void addFakeServerServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeServerService>(state));
  out.push_back(std::make_unique<FakeRoleService>(state));
  out.push_back(std::make_unique<FakeServerOrganizationService>(state));
  out.push_back(std::make_unique<FakeModerationService>(state));
  out.push_back(std::make_unique<FakeInviteService>(state));
  out.push_back(std::make_unique<FakeAuditLogService>(state));
  out.push_back(std::make_unique<FakeReportService>(state));
}

}  // namespace marlune::fake
