#pragma once

#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace marlune::fake {

// What the fake server, role, organisation, moderation, invite, audit-log and
// report services keep between calls (FakeApiState::extension<FakeServerStore>()).
// Tests fill it before a call and read it afterwards; lock `mutex` while doing so.
struct FakeServerStore {
  std::mutex mutex;
  std::vector<::marlune::Server> servers;                               // the user's servers
  std::vector<::marlune::Server> publicServers;                         // the directory
  std::map<std::string, std::vector<::marlune::ServerMember>> members;  // by server id
  std::map<std::string, std::vector<::marlune::Role>> roles;            // by server id
  ::marlune::ServerOrganization organization;  // the default user's folders and favourites
  std::map<std::string, ::marlune::ServerOrganization> organizations;  // other accounts'

  std::map<std::string, std::vector<::marlune::Ban>> bans;    // by server id
  std::map<std::string, std::vector<::marlune::Mute>> mutes;  // by server id
  std::vector<::marlune::Invite> invites;
  std::map<std::string, std::vector<::marlune::AuditLogEntry>> auditLog;  // newest first
  std::vector<::marlune::SubmitReportRequest> reports;
  int nextId = 1;

  // The folders and favourites of `account` ("": the default user's).
  ::marlune::ServerOrganization& organizationOf(const std::string& account) {
    return account.empty() ? organization : organizations[account];
  }
  // True when `userId` may see the server: any server without a member list.
  bool isMember(const std::string& serverId, const std::string& userId) {
    auto it = members.find(serverId);
    if (it == members.end() || it->second.empty()) return true;
    for (const auto& m : it->second) {
      if (m.user_id() == userId) return true;
    }
    return false;
  }

  // Permission bits the fake's calls test.
  static constexpr std::uint64_t kManageChannels = 0x8;
  static constexpr std::uint64_t kManageRoles = 0x10;
  static constexpr std::uint64_t kAdministrator = 0x80;
  static constexpr std::uint64_t kManageEmojis = 0x100;

  // True when `userId` owns the server or, for a `bit` other than 0, holds
  // Administrator or that bit through the default roles and the roles of its
  // member entry. False for a server that is not there. Call with `mutex` held.
  bool mayAct(const std::string& serverId, const std::string& userId, std::uint64_t bit) {
    const ::marlune::Server* s = nullptr;
    for (const auto& candidate : servers) {
      if (candidate.id() == serverId) s = &candidate;
    }
    if (s == nullptr) return false;
    if (!userId.empty() && s->owner_id() == userId) return true;
    if (bit == 0) return false;
    std::vector<std::string> held;
    for (const auto& m : members[serverId]) {
      if (m.user_id() == userId) held.assign(m.role_ids().begin(), m.role_ids().end());
    }
    std::uint64_t bits = 0;
    for (const auto& r : roles[serverId]) {
      if (r.is_default() || std::find(held.begin(), held.end(), r.id()) != held.end()) {
        bits |= r.permissions();
      }
    }
    return (bits & (kAdministrator | bit)) != 0;
  }
  bool hasServer(const std::string& serverId) const {
    return std::any_of(servers.begin(), servers.end(),
                       [&](const auto& s) { return s.id() == serverId; });
  }

  // Replaces the directory with `count` public servers: ids "pub-1", "pub-2", …
  // named "<prefix> 1", "<prefix> 2", … in that order. Call with `mutex` held.
  void seedPublicDirectory(int count, const std::string& prefix = "Server") {
    publicServers.clear();
    for (int n = 1; n <= count; ++n) {
      auto& s = publicServers.emplace_back();
      s.set_id("pub-" + std::to_string(n));
      s.set_name(prefix + " " + std::to_string(n));
      s.set_is_public(true);
      s.set_member_count(n);
    }
  }

  // Replaces the server's log with `count` entries, newest first: ids
  // "audit-1", "audit-2", … by `actor`, actions cycling through `actions`,
  // each a minute older than the one before it from `newestAt` (seconds).
  // Call with `mutex` held.
  void seedAuditLog(const std::string& serverId, int count, std::int64_t newestAt,
                    const std::vector<int>& actions = {1}, const std::string& actor = "alice") {
    auto& log = auditLog[serverId];
    log.clear();
    for (int n = 1; n <= count; ++n) {
      auto& e = log.emplace_back();
      e.set_id("audit-" + std::to_string(n));
      e.set_server_id(serverId);
      e.set_actor_id("u-" + actor);
      e.set_actor_name(actor);
      e.set_action(static_cast<::marlune::AuditLogAction>(actions[(n - 1) % actions.size()]));
      e.set_created_at(newestAt - 60 * (n - 1));
    }
  }

  // Adds an entry to the server's log (newest first): `actor` did `action` to
  // the `targetType` object `targetId`. Call with `mutex` held.
  void audit(const std::string& serverId, const ::marlune::User& actor,
             ::marlune::AuditLogAction action, const std::string& targetId,
             const std::string& targetType, const std::string& reason = {}) {
    ::marlune::AuditLogEntry e;
    e.set_id(newId("audit"));
    e.set_server_id(serverId);
    e.set_actor_id(actor.id());
    e.set_actor_name(actor.username());
    e.set_action(action);
    e.set_target_id(targetId);
    e.set_target_type(targetType);
    e.set_reason(reason);
    e.set_created_at(std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
    auto& log = auditLog[serverId];
    log.insert(log.begin(), std::move(e));
  }

  // The server's default role ("" when it has none). Call with `mutex` held.
  std::string defaultRoleOf(const std::string& serverId) {
    for (const auto& r : roles[serverId]) {
      if (r.is_default()) return r.id();
    }
    return {};
  }

  // "<prefix>-<n>", a fresh id each time. Call with `mutex` held.
  std::string newId(const std::string& prefix) { return prefix + "-" + std::to_string(nextId++); }
};

}  // namespace marlune::fake
