#pragma once

// Who may see a server or a channel, for the caller-resolved answers and the
// fan-out of events. A server without a member list and a channel of no known
// server (or of one without members) are open to everyone, as the fake was
// before it knew accounts; the default user's session sees every server.

#include "fake_api_state.h"
#include "fake_channel_store.h"
#include "fake_entry.h"
#include "fake_server_store.h"

#include <cstdint>
#include <set>
#include <string>

namespace marlune::fake {

// The users an event goes to, resolved before any stream lock is taken.
struct Audience {
  bool everyone = false;
  std::set<std::string> userIds;
  std::string defaultUserId;  // the user of the default sessions (account "")

  bool includes(const std::string& userId) const { return everyone || userIds.count(userId) > 0; }
  // The open streams of the audience, optionally narrowed by `also`.
  StreamMatch streams(StreamMatch also = {}) const {
    return [self = *this, also = std::move(also)](const StreamCaller& open) {
      const std::string& id = open.account.empty() ? self.defaultUserId : open.account;
      return (open.account.empty() || self.includes(id)) && (!also || also(open));
    };
  }
};

// The members of a server. Locks the server store: call without its mutex held.
inline Audience serverAudience(FakeApiState& state, const std::string& serverId) {
  Audience out;
  out.defaultUserId = accountUser(state, {}).id();
  auto& servers = state.extension<FakeServerStore>();
  std::lock_guard lock(servers.mutex);
  auto it = servers.members.find(serverId);
  if (it == servers.members.end() || it->second.empty()) {
    out.everyone = true;
    return out;
  }
  for (const auto& m : it->second) out.userIds.insert(m.user_id());
  return out;
}

// The members of a channel: its server's, or for a channel of no server (a
// direct message) its own member list. Locks the channel and server stores: call without their
// mutexes held.
inline Audience channelAudience(FakeApiState& state, const std::string& channelId) {
  std::set<std::string> members;
  std::string serverId;
  const bool known = state.extension<FakeChannelStore>().with([&](FakeChannelStore::Data& d) {
    const ::marlune::Channel* c = d.findChannel(channelId);
    if (c == nullptr) return false;
    members.insert(c->members().begin(), c->members().end());
    serverId = c->server_id();
    return true;
  });
  if (known && serverId.empty() && !members.empty()) {
    Audience out;
    out.defaultUserId = accountUser(state, {}).id();
    out.userIds = std::move(members);
    return out;
  }
  if (known && !serverId.empty()) {
    return serverAudience(state, serverId);
  }
  Audience out;
  out.defaultUserId = accountUser(state, {}).id();
  out.everyone = true;
  return out;
}

// The server of a channel; "" for a direct message or an unknown channel.
// Locks the channel store: call without its mutex held.
inline std::string serverOfChannel(FakeApiState& state, const std::string& channelId) {
  return state.extension<FakeChannelStore>().with([&](FakeChannelStore::Data& d) {
    const ::marlune::Channel* c = d.findChannel(channelId);
    return c == nullptr ? std::string() : c->server_id();
  });
}

// An entry in the audit log of a server the server store holds (none for a
// direct message or a server of no record). Locks the server store: call
// without its mutex held.
inline void auditIn(FakeApiState& state, const std::string& serverId, const ::marlune::User& actor,
                    ::marlune::AuditLogAction action, const std::string& targetId,
                    const std::string& targetType, const std::string& reason = {}) {
  if (serverId.empty()) return;
  auto& servers = state.extension<FakeServerStore>();
  std::lock_guard lock(servers.mutex);
  if (servers.hasServer(serverId)) {
    servers.audit(serverId, actor, action, targetId, targetType, reason);
  }
}

// A forum post event to the audience's post streams of the post's channel.
inline void publishForumPostEvent(FakeApiState& state, const Audience& audience,
                                  ::marlune::ForumPostEventType type,
                                  const ::marlune::ForumPost& post) {
  ::marlune::ForumPostEvent event;
  event.set_event_type(type);
  *event.mutable_post() = post;
  state.publish("/marlune.ChannelService/StreamForumPosts",
                audience.streams([channelId = post.channel_id()](const StreamCaller& open) {
                  return requestField(open.request, "channel_id") == channelId;
                }),
                event);
}

// A reply in the thread `threadId`: when that is a forum post's thread, the
// post counts it, takes its time as the last activity and its channel's
// members see the activity; false for any other thread. Locks the channel
// store: call without its mutex held.
inline bool noteForumReply(FakeApiState& state, const Audience& audience,
                           const std::string& threadId, std::int64_t atMillis) {
  return state.extension<FakeChannelStore>().with([&](FakeChannelStore::Data& d) {
    for (auto& p : d.forumPosts) {
      if (p.root_message_id() != threadId) continue;
      p.set_reply_count(p.reply_count() + 1);
      p.mutable_last_activity_at()->set_seconds(atMillis / 1000);
      p.mutable_last_activity_at()->set_nanos(static_cast<std::int32_t>(atMillis % 1000) *
                                              1'000'000);
      publishForumPostEvent(state, audience, ::marlune::FORUM_POST_EVENT_TYPE_ACTIVITY, p);
      return true;
    }
    return false;
  });
}

// True when the caller may see the channel (the default user's session always).
inline bool canSeeChannel(FakeApiState& state, const Caller& caller, const std::string& channelId) {
  return caller.account.empty() || channelAudience(state, channelId).includes(caller.user.id());
}

}  // namespace marlune::fake
