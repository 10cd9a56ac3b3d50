// Fake services: channels, categories, emoji, permission overrides and notification levels.
#include "fake_api_server.h"
#include "fake_audience.h"
#include "fake_channel_store.h"
#include "fake_chat_store.h"
#include "fake_file_store.h"
#include "fake_server_store.h"
#include "fake_service_support.h"
#include "fake_voice_store.h"

#include "marlune/channels.grpc.pb.h"
#include "marlune/emoji.grpc.pb.h"

#include <algorithm>
#include <optional>

namespace marlune::fake {
namespace {

using support::me;
using support::notFound;
using support::nowMillis;
using support::nowTimestamp;

// The common start of every fake service of this group.
class ChannelGroupService {
 protected:
  // The prefix is the path gRPC gives the service's methods, so `service` must be spelled as in
  // the proto: "EmojiService" makes "/marlune.EmojiService/".
  ChannelGroupService(std::shared_ptr<FakeApiState> state, const char* service)
      : state_(std::move(state)), prefix_(std::string("/marlune.") + service + "/") {}

  // Full path of one call: "ListEmojis" in the emoji service gives
  // "/marlune.EmojiService/ListEmojis". Publishing to a stream and serving it must use the same
  // path, or the events find no listener.
  std::string method(const char* name) const { return prefix_ + name; }
  // Each unary method calls this first and returns the status at once if there is one; an empty
  // result means the method goes on to do its own work. The reply is passed along too, so the
  // shared start can reach it before the method fills it.
  std::optional<grpc::Status> enter(grpc::ServerContext* context, const char* name,
                                    const google::protobuf::Message& request,
                                    google::protobuf::Message* reply) {
    return enterSignedIn(*state_, context, method(name), request, reply);
  }
  // Asked of the state at each use, so no service keeps a store of its own: a category made
  // through one service and the channels placed in it by another meet in the same data.
  FakeChannelStore& store() { return state_->extension<FakeChannelStore>(); }
  // None when the caller may act with `bit` in server `serverId`
  // (FakeServerStore::mayAct), else status 7. A channel of no server and a
  // server the server store does not hold (a test of this group alone) put
  // nothing to the test. Call without the stores' mutexes held.
  std::optional<grpc::Status> refuseUnless(grpc::ServerContext* context,
                                           const std::string& serverId, std::uint64_t bit) {
    if (serverId.empty()) return std::nullopt;
    // The caller is resolved before the server store is locked, which keeps the lookup out of the
    // locked part.
    const std::string self = me(*state_, context).id();
    auto& servers = state_->extension<FakeServerStore>();
    // One lock covers both questions below, so the server can't disappear between the test that it
    // is held and the test of the caller's rights.
    std::lock_guard lock(servers.mutex);
    if (!servers.hasServer(serverId) || servers.mayAct(serverId, self, bit)) return std::nullopt;
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "Missing permission");
  }
  // The server of channel `channelId`; "" for a direct message or an unknown channel.
  std::string serverOfChannel(const std::string& channelId) {
    // Runs its own store call, so use it before or after another `with` block and not inside one.
    // The id is returned as a string of its own because `c` points into the store and is good only
    // within the lambda.
    return store().with([&](FakeChannelStore::Data& d) {
      const auto* c = d.findChannel(channelId);
      return c == nullptr ? std::string() : c->server_id();
    });
  }
  // A channel event to the members of the server (or direct message) `audience` names.
  void channelEvent(const Audience& audience, ::marlune::ChannelEventType type,
                    const ::marlune::Channel& channel) {
    ::marlune::ChannelEvent event;
    // The whole channel travels in the event next to its id. For a deletion the caller must
    // therefore hand in a copy taken before the entry was erased.
    event.set_event_type(type);
    event.set_channel_id(channel.id());
    *event.mutable_channel() = channel;
    // The audience comes in ready-made, unlike in categoryEvent, so this can be called from inside
    // a store call: whoever calls it works out the audience first.
    state_->publish("/marlune.ChannelService/StreamChannelEvents", audience.streams(), event);
  }
  // A category event, on the same stream, to the members of its server.
  void categoryEvent(::marlune::ChannelEventType type, const ::marlune::Category& category) {
    ::marlune::ChannelEvent event;
    // No channel id or channel is set here; a listener tells a category event by its type and by
    // the category it carries.
    event.set_event_type(type);
    *event.mutable_category() = category;
    // The path is written out because FakeCategoryService is the one calling: its own method()
    // would give "/marlune.CategoryService/StreamChannelEvents", which is not the stream the
    // listeners opened. The audience is looked up here, so call this after the store call has
    // ended.
    state_->publish("/marlune.ChannelService/StreamChannelEvents",
                    serverAudience(*state_, category.server_id()).streams(), event);
  }

  // The caller did `action` to a `targetType` object of server `serverId`.
  void audit(grpc::ServerContext* context, const std::string& serverId,
             ::marlune::AuditLogAction action, const std::string& targetId,
             const std::string& targetType) {
    // The methods call this last, after their store call and only when the change was made, so a
    // refused or failed request leaves no entry.
    auditIn(*state_, serverId, me(*state_, context), action, targetId, targetType);
  }

  // Shared with the other services of the group; holding it here keeps the state alive as long as
  // any of them exists.
  std::shared_ptr<FakeApiState> state_;

 private:
  // Starts and ends with a slash, so method() only has to append the bare method name.
  std::string prefix_;
};

// Serves channels, direct messages, voice admission and forums. The shared base is inherited
// privately, so its helpers stay out of the service's public face. Most changes follow one order:
// enter, work out caller and audience, change the store and fill the reply in one store call, then
// write the audit entry.
class FakeChannelService final : public ::marlune::ChannelService::Service, ChannelGroupService {
 public:
  explicit FakeChannelService(std::shared_ptr<FakeApiState> state)
      : ChannelGroupService(std::move(state), "ChannelService") {}

  // With a server id: that server's channels; without: the direct-message channels.
  grpc::Status ListChannels(grpc::ServerContext* context,
                            const ::marlune::ListChannelsRequest* request,
                            ::marlune::ChannelList* reply) override {
    if (auto end = enter(context, "ListChannels", *request, reply)) return *end;
    const auto caller = callerOf(*state_, context);
    // A call with no known caller, or with one whose account is empty, sees every direct message;
    // any other caller sees just those they are a member of.
    const bool everyDm = !caller || caller->account.empty();
    store().with([&](FakeChannelStore::Data& d) {
      for (const auto& c : d.channels) {
        const auto& m = c.members();
        // The presence of the server id decides, not its value. With it, channels are matched by
        // server whatever their type; without it, only direct messages count. `caller` is
        // dereferenced only when `everyDm` is false, which already means that it is there.
        const bool listed =
            request->has_server_id()
                ? c.server_id() == request->server_id()
                : c.type() == ::marlune::CHANNEL_TYPE_DM &&
                      (everyDm || std::find(m.begin(), m.end(), caller->user.id()) != m.end());
        if (listed) *reply->add_channels() = c;
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status CreateChannel(grpc::ServerContext* context,
                             const ::marlune::CreateChannelRequest* request,
                             ::marlune::Channel* reply) override {
    if (auto end = enter(context, "CreateChannel", *request, reply)) return *end;
    const std::string creator = me(*state_, context).id();
    // Worked out before the store is entered, because the event is published from inside the store
    // call below.
    const Audience audience = serverAudience(*state_, request->server_id());
    store().with([&](FakeChannelStore::Data& d) {
      // Counts the channels of the whole server, across all its categories, before the new one is
      // added. The count becomes the position: with three channels at 0, 1 and 2 the new one gets
      // 3 and comes last.
      const auto siblings = std::count_if(d.channels.begin(), d.channels.end(), [&](const auto& c) {
        return c.server_id() == request->server_id();
      });
      ::marlune::Channel c;
      c.set_id(d.nextId("channel-"));
      c.set_name(request->name());
      c.set_created_by(creator);
      *c.mutable_created_at() = nowTimestamp();
      c.set_type(request->type());
      // The creator is the first and, at this point, the only member.
      c.add_members(creator);
      c.set_server_id(request->server_id());
      // Left unset when the request names none, which is how a channel outside every category is
      // stored.
      if (request->has_category_id()) c.set_category_id(request->category_id());
      c.set_position(static_cast<std::int32_t>(siblings));
      d.channels.push_back(c);
      *reply = c;
      // Store, reply and event carry the same channel, id and position included, so a listener
      // needs no further call to show it.
      channelEvent(audience, ::marlune::CHANNEL_EVENT_TYPE_CREATED, c);
    });
    // The server id and the new channel id are read from the reply, which the store call has just
    // filled.
    audit(context, reply->server_id(), ::marlune::CHANNEL_CREATE, reply->id(), "channel");
    return grpc::Status::OK;
  }

  // The existing direct-message channel with the user, or a new one.
  grpc::Status CreateDMChannel(grpc::ServerContext* context,
                               const ::marlune::CreateDMChannelRequest* request,
                               ::marlune::Channel* reply) override {
    if (auto end = enter(context, "CreateDMChannel", *request, reply)) return *end;
    const std::string self = me(*state_, context).id();
    // Search and creation share one store call, so the search result still holds when the new
    // channel is added.
    store().with([&](FakeChannelStore::Data& d) {
      for (const auto& c : d.channels) {
        const auto& m = c.members();
        // Both users must be among the members, in either order, so the channel is the same from
        // both sides: if A opened it with B, a later call by B naming A returns that one.
        if (c.type() == ::marlune::CHANNEL_TYPE_DM &&
            std::find(m.begin(), m.end(), request->user_id()) != m.end() &&
            std::find(m.begin(), m.end(), self) != m.end()) {
          *reply = c;
          // Leaves only the lambda; the method still goes on to return OK, with the existing
          // channel in the reply.
          return;
        }
      }
      ::marlune::Channel c;
      c.set_id(d.nextId("dm-"));
      // The name is the other user's id as seen by the one who opened the channel. It is not
      // changed when the other side asks for the same channel. No server id is set, so
      // serverOfChannel gives "" for it and refuseUnless lets calls on it through.
      c.set_name(request->user_id());
      c.set_created_by(self);
      *c.mutable_created_at() = nowTimestamp();
      c.set_type(::marlune::CHANNEL_TYPE_DM);
      c.add_members(self);
      c.add_members(request->user_id());
      d.channels.push_back(c);
      *reply = c;
    });
    return grpc::Status::OK;
  }

  grpc::Status UpdateChannel(grpc::ServerContext* context,
                             const ::marlune::UpdateChannelRequest* request,
                             ::marlune::Channel* reply) override {
    if (auto end = enter(context, "UpdateChannel", *request, reply)) return *end;
    // An unknown channel has no server, so this check lets it pass and the lookup below answers
    // "not found" instead of a missing permission.
    if (auto refused = refuseUnless(context, serverOfChannel(request->channel_id()),
                                    FakeServerStore::kManageChannels)) {
      return *refused;
    }
    // Taken before the store call, since the event is published from inside it.
    const Audience audience = channelAudience(*state_, request->channel_id());
    grpc::Status status = store().with([&](FakeChannelStore::Data& d) {
      auto* c = d.findChannel(request->channel_id());
      if (c == nullptr) return notFound("channel");
      // Only fields present in the request are written. Presence counts, not value: a slow mode
      // sent as 0 is stored as 0, while one left out keeps what the channel had.
      if (request->has_name()) c->set_name(request->name());
      if (request->has_slow_mode_seconds()) c->set_slow_mode_seconds(request->slow_mode_seconds());
      if (request->has_voice_quality()) c->set_voice_quality(request->voice_quality());
      if (request->has_video_quality()) c->set_video_quality(request->video_quality());
      if (request->has_user_limit()) c->set_user_limit(request->user_limit());
      if (request->has_nsfw()) c->set_nsfw(request->nsfw());
      *reply = *c;
      channelEvent(audience, ::marlune::CHANNEL_EVENT_TYPE_UPDATED, *c);
      return grpc::Status::OK;
    });
    // The reply is filled only on success, so its ids may be used for the audit entry only here.
    if (status.ok()) {
      audit(context, reply->server_id(), ::marlune::CHANNEL_UPDATE, reply->id(), "channel");
    }
    return status;
  }

  grpc::Status DeleteChannel(grpc::ServerContext* context,
                             const ::marlune::DeleteChannelRequest* request,
                             ::marlune::Empty* reply) override {
    if (auto end = enter(context, "DeleteChannel", *request, reply)) return *end;
    // The audience is found through the channel, so it has to be worked out while the channel is
    // still in the store. After the erase there would be nothing left to tell who should hear of
    // the deletion.
    const Audience audience = channelAudience(*state_, request->channel_id());
    // Carried out of the lambda for the audit entry, as the empty reply has no room for it.
    std::string serverId;
    grpc::Status status = store().with([&](FakeChannelStore::Data& d) {
      const auto* found = d.findChannel(request->channel_id());
      if (found == nullptr) return notFound("channel");
      // A copy, not a reference: the erase below shifts or destroys the element `found` points to,
      // and the event still needs the full channel.
      const ::marlune::Channel gone = *found;
      serverId = gone.server_id();
      std::erase_if(d.channels, [&](const auto& c) { return c.id() == request->channel_id(); });
      channelEvent(audience, ::marlune::CHANNEL_EVENT_TYPE_DELETED, gone);
      return grpc::Status::OK;
    });
    if (status.ok()) {
      audit(context, serverId, ::marlune::CHANNEL_DELETE, request->channel_id(), "channel");
    }
    return status;
  }

  grpc::Status LeaveChannel(grpc::ServerContext* context,
                            const ::marlune::LeaveChannelRequest* request,
                            ::marlune::Empty* reply) override {
    if (auto end = enter(context, "LeaveChannel", *request, reply)) return *end;
    const std::string self = me(*state_, context).id();
    // A caller who is not a member gets OK as well: nothing is removed and the list stays as it
    // was. Only an unknown channel is an error. The channel itself remains, even when its last
    // member leaves.
    return store().with([&](FakeChannelStore::Data& d) {
      auto* c = d.findChannel(request->channel_id());
      if (c == nullptr) return notFound("channel");
      auto* members = c->mutable_members();
      // remove() moves the other members to the front and returns the new end; erase() then cuts
      // off the rest. Without the second step the list would keep its old length with leftovers at
      // the end.
      members->erase(std::remove(members->begin(), members->end(), self), members->end());
      return grpc::Status::OK;
    });
  }

  // Admission: the channel and its qualities, and the voice servers of the voice store
  // (the voice-server double's) with a token minted for the caller.
  grpc::Status JoinChannel(grpc::ServerContext* context,
                           const ::marlune::JoinChannelRequest* request,
                           ::marlune::JoinChannelResponse* reply) override {
    if (auto end = enter(context, "JoinChannel", *request, reply)) return *end;
    const std::string self = me(*state_, context).id();
    // The channel store is done with before the voice store is locked, so the two are not held
    // together. Joining does not add the caller to the channel's members.
    grpc::Status status = store().with([&](FakeChannelStore::Data& d) {
      const auto* c = d.findChannel(request->channel_id());
      if (c == nullptr) return notFound("channel");
      *reply->mutable_channel() = *c;
      reply->set_voice_quality(c->voice_quality());
      reply->set_video_quality(c->video_quality());
      return grpc::Status::OK;
    });
    // An unknown channel ends here, before any voice server is listed or token minted.
    if (!status.ok()) return status;
    auto& voice = state_->extension<FakeVoiceStore>();
    // Held until the return, so the list copied into the reply and the first server used for the
    // token come from the same state of the voice store.
    std::lock_guard lock(voice.mutex);
    for (const auto& server : voice.voiceServers) *reply->add_voice_endpoints() = server;
    // Without voice servers, or with no minting function set by the test, the join still succeeds
    // and the reply just carries no token. The emptiness test must come first, since front() needs
    // an element.
    if (!voice.voiceServers.empty() && voice.mintToken) {
      // The token is minted for the first listed server only, and is bound to the requested
      // channel and the caller's id.
      reply->set_voice_token(
          voice.mintToken(voice.voiceServers.front().id(), request->channel_id(), self));
    }
    return grpc::Status::OK;
  }

  grpc::Status StreamChannelEvents(grpc::ServerContext* context,
                                   const ::marlune::StreamChannelEventsRequest* request,
                                   grpc::ServerWriter<::marlune::ChannelEvent>* writer) override {
    // This path is the one channelEvent and categoryEvent publish to, so channel and category
    // changes both arrive on this stream.
    return serveScripted(*state_, context, method("StreamChannelEvents"), *request, writer);
  }

  // Posts of the channel carrying every filter tag, by creation or by last activity (newest
  // first), at most `limit`, before `before_activity_at` milliseconds when that is set.
  grpc::Status ListForumPosts(grpc::ServerContext* context,
                              const ::marlune::ListForumPostsRequest* request,
                              ::marlune::ForumPostList* reply) override {
    if (auto end = enter(context, "ListForumPosts", *request, reply)) return *end;
    store().with([&](FakeChannelStore::Data& d) {
      // Picks the time used for both the order and the `before_activity_at` bound. When sorting by
      // creation, that bound is therefore compared with the creation time, despite its name.
      const bool byCreation = request->sort() == ::marlune::FORUM_SORT_CREATION;
      const auto millis = [byCreation](const ::marlune::ForumPost& p) {
        const auto& t = byCreation ? p.created_at() : p.last_activity_at();
        // Makes one whole number of milliseconds, dropping the finer part: 12 s and 345,678,901 ns
        // give 12000 + 345 = 12345.
        return t.seconds() * 1000 + t.nanos() / 1'000'000;
      };
      // Matches are copied out so that sorting them leaves the store's own order alone.
      std::vector<::marlune::ForumPost> posts;
      for (const auto& p : d.forumPosts) {
        if (p.channel_id() != request->channel_id()) continue;
        // The bound is exclusive: with 5000, a post at 4999 stays and one at 5000 is left out, so
        // a client can pass the time of the last post it has to get older ones. Zero means no
        // bound.
        if (request->before_activity_at() > 0 && millis(p) >= request->before_activity_at()) {
          continue;
        }
        // An empty filter lets every post through, as all_of is true over nothing. With filter
        // tags a and b, a post tagged a, b and c passes and one tagged only a does not.
        const bool tagged = std::all_of(
            request->filter_tag_ids().begin(), request->filter_tag_ids().end(),
            [&](const std::string& tag) {
              return std::find(p.tag_ids().begin(), p.tag_ids().end(), tag) != p.tag_ids().end();
            });
        if (tagged) posts.push_back(p);
      }
      // Newest first; posts with equal times keep the order they were created in, which makes
      // results repeatable within the same millisecond.
      std::stable_sort(posts.begin(), posts.end(),
                       [&](const auto& a, const auto& b) { return millis(a) > millis(b); });
      for (const auto& p : posts) {
        // Applied after the sort, so the limit drops the oldest matches and not arbitrary ones.
        // Tested before each post is added: with limit 2 the third round stops the loop. Zero
        // means no limit.
        if (request->limit() > 0 &&
            static_cast<std::uint32_t>(reply->posts_size()) >= request->limit()) {
          break;
        }
        *reply->add_posts() = p;
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status CreateForumPost(grpc::ServerContext* context,
                               const ::marlune::CreateForumPostRequest* request,
                               ::marlune::ForumPost* reply) override {
    if (auto end = enter(context, "CreateForumPost", *request, reply)) return *end;
    const ::marlune::User author = me(*state_, context);
    const Audience audience = channelAudience(*state_, request->channel_id());
    // Read once and used for the message, the creation time and the last activity, so a new post
    // shows the same moment in all three.
    const ::marlune::Timestamp now = nowTimestamp();
    // The body is the first message of the post's thread, whose id is the
    // root message's: the thread view reads it with the replies.
    const std::string rootId = state_->extension<FakeChatStore>().with([&](FakeChatStore::Data& d) {
      ::marlune::ChatMessage body;
      body.set_id(d.nextId("msg-"));
      body.set_channel_id(request->channel_id());
      body.set_author_id(author.id());
      body.set_author_name(author.username());
      body.set_author_role(author.role());
      body.set_content(request->content());
      // Chat messages keep time as whole milliseconds while posts keep the full timestamp, hence
      // the conversion, done the same way as in ListForumPosts.
      body.set_timestamp(now.seconds() * 1000 + now.nanos() / 1'000'000);
      body.set_message_type(::marlune::MESSAGE_TYPE_NORMAL);
      // Must follow set_id: the body is its own thread root, so thread id and message id are
      // equal.
      body.set_thread_id(body.id());
      d.messages.push_back(body);
      return body.id();
    });
    store().with([&](FakeChannelStore::Data& d) {
      ::marlune::ForumPost p;
      p.set_id(d.nextId("post-"));
      p.set_channel_id(request->channel_id());
      p.set_author_id(author.id());
      p.set_author_name(author.username());
      p.set_title(request->title());
      *p.mutable_tag_ids() = request->tag_ids();
      p.set_root_message_id(rootId);
      *p.mutable_created_at() = now;
      *p.mutable_last_activity_at() = now;
      // The body counts as the root and not as a reply, so a fresh post starts at zero although
      // its thread already holds one message.
      p.set_reply_count(0);
      d.forumPosts.push_back(p);
      *reply = p;
      publishForumPost(audience, ::marlune::FORUM_POST_EVENT_TYPE_CREATED, p);
    });
    return grpc::Status::OK;
  }

  grpc::Status ListForumTags(grpc::ServerContext* context,
                             const ::marlune::ListForumTagsRequest* request,
                             ::marlune::ForumTagList* reply) override {
    if (auto end = enter(context, "ListForumTags", *request, reply)) return *end;
    store().with([&](FakeChannelStore::Data& d) {
      // Returned in the order they were created. A channel without tags, or an unknown one, gives
      // an empty list and not an error.
      for (const auto& t : d.forumTags) {
        if (t.channel_id() == request->channel_id()) *reply->add_tags() = t;
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status CreateForumTag(grpc::ServerContext* context,
                              const ::marlune::CreateForumTagRequest* request,
                              ::marlune::ForumTag* reply) override {
    if (auto end = enter(context, "CreateForumTag", *request, reply)) return *end;
    // Tags are told apart by id; the name is not compared with existing ones, so creating the same
    // name twice gives two tags.
    store().with([&](FakeChannelStore::Data& d) {
      ::marlune::ForumTag t;
      t.set_id(d.nextId("tag-"));
      t.set_channel_id(request->channel_id());
      t.set_name(request->name());
      d.forumTags.push_back(t);
      *reply = t;
    });
    return grpc::Status::OK;
  }

  grpc::Status StreamForumPosts(grpc::ServerContext* context,
                                const ::marlune::StreamForumPostsRequest* request,
                                grpc::ServerWriter<::marlune::ForumPostEvent>* writer) override {
    // Posts arrive here through publishForumPost, which CreateForumPost calls.
    return serveScripted(*state_, context, method("StreamForumPosts"), *request, writer);
  }

 private:
  // Hands over to the shared helper with this service's state, so forum events are built in one
  // place.
  void publishForumPost(const Audience& audience, ::marlune::ForumPostEventType type,
                        const ::marlune::ForumPost& post) {
    publishForumPostEvent(*state_, audience, type, post);
  }
};

// Serves categories and the order of channels and categories. Category changes publish their event
// after the store call and not within it, since categoryEvent looks up the audience itself.
class FakeCategoryService final : public ::marlune::CategoryService::Service, ChannelGroupService {
 public:
  explicit FakeCategoryService(std::shared_ptr<FakeApiState> state)
      : ChannelGroupService(std::move(state), "CategoryService") {}

  // The server's categories by position.
  grpc::Status ListCategories(grpc::ServerContext* context,
                              const ::marlune::ListCategoriesRequest* request,
                              ::marlune::CategoryList* reply) override {
    if (auto end = enter(context, "ListCategories", *request, reply)) return *end;
    store().with([&](FakeChannelStore::Data& d) {
      // Works on copies: the store keeps creation order, and only the reply is sorted. Categories
      // that share a position stay in creation order.
      std::vector<::marlune::Category> list;
      for (const auto& c : d.categories) {
        if (c.server_id() == request->server_id()) list.push_back(c);
      }
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.position() < b.position(); });
      for (const auto& c : list) *reply->add_categories() = c;
    });
    return grpc::Status::OK;
  }

  grpc::Status CreateCategory(grpc::ServerContext* context,
                              const ::marlune::CreateCategoryRequest* request,
                              ::marlune::Category* reply) override {
    if (auto end = enter(context, "CreateCategory", *request, reply)) return *end;
    store().with([&](FakeChannelStore::Data& d) {
      // The number of categories the server already has becomes the new one's position, so the
      // first gets 0 and, with two present, the next gets 2.
      const auto siblings =
          std::count_if(d.categories.begin(), d.categories.end(),
                        [&](const auto& c) { return c.server_id() == request->server_id(); });
      ::marlune::Category c;
      c.set_id(d.nextId("category-"));
      c.set_server_id(request->server_id());
      c.set_name(request->name());
      c.set_position(static_cast<std::int32_t>(siblings));
      d.categories.push_back(c);
      *reply = c;
    });
    // The reply holds the finished category, so event and audit entry can be made from it once the
    // store call is over.
    categoryEvent(::marlune::CHANNEL_EVENT_TYPE_CATEGORY_CREATED, *reply);
    audit(context, reply->server_id(), ::marlune::CATEGORY_CREATE, reply->id(), "category");
    return grpc::Status::OK;
  }

  grpc::Status UpdateCategory(grpc::ServerContext* context,
                              const ::marlune::UpdateCategoryRequest* request,
                              ::marlune::Category* reply) override {
    if (auto end = enter(context, "UpdateCategory", *request, reply)) return *end;
    const grpc::Status status = store().with([&](FakeChannelStore::Data& d) {
      auto* c = d.findCategory(request->category_id());
      if (c == nullptr) return notFound("category");
      // Unlike in UpdateChannel, both fields are written on each call without a presence test. A
      // caller who only renames must send the current position again, or it is overwritten with
      // whatever the request holds.
      c->set_name(request->name());
      c->set_position(request->position());
      *reply = *c;
      return grpc::Status::OK;
    });
    if (status.ok()) {
      categoryEvent(::marlune::CHANNEL_EVENT_TYPE_CATEGORY_UPDATED, *reply);
      audit(context, reply->server_id(), ::marlune::CATEGORY_UPDATE, reply->id(), "category");
    }
    return status;
  }

  // Its channels move outside every category.
  grpc::Status DeleteCategory(grpc::ServerContext* context,
                              const ::marlune::DeleteCategoryRequest* request,
                              ::marlune::Empty* reply) override {
    if (auto end = enter(context, "DeleteCategory", *request, reply)) return *end;
    ::marlune::Category gone;
    const grpc::Status status = store().with([&](FakeChannelStore::Data& d) {
      const auto* found = d.findCategory(request->category_id());
      if (found == nullptr) return notFound("category");
      // Copied before the erase, because the event and the audit entry below still need the
      // category's name and server.
      gone = *found;
      std::erase_if(d.categories, [&](const auto& c) { return c.id() == request->category_id(); });
      // Done in the same store call as the erase, so no reader sees a channel that points to a
      // category already gone. The channels keep their positions, and no channel event is
      // published for them; the category event is the only notice.
      for (auto& c : d.channels) {
        if (c.category_id() == request->category_id()) c.clear_category_id();
      }
      return grpc::Status::OK;
    });
    if (status.ok()) {
      categoryEvent(::marlune::CHANNEL_EVENT_TYPE_CATEGORY_DELETED, gone);
      audit(context, gone.server_id(), ::marlune::CATEGORY_DELETE, request->category_id(),
            "category");
    }
    return status;
  }

  grpc::Status ReorderChannels(grpc::ServerContext* context,
                               const ::marlune::ReorderChannelsRequest* request,
                               ::marlune::Empty* reply) override {
    if (auto end = enter(context, "ReorderChannels", *request, reply)) return *end;
    // Two passes make the change all or nothing: if the first entry is valid and the second names
    // an unknown channel, "not found" is returned before the first has moved. A channel of another
    // server counts as not found too.
    return store().with([&](FakeChannelStore::Data& d) {
      for (const auto& e : request->entries()) {
        auto* c = d.findChannel(e.channel_id());
        if (c == nullptr || c->server_id() != request->server_id()) return notFound("channel");
      }
      for (const auto& e : request->entries()) {
        // Can't be null here: the first pass found each id, and nothing has been removed since
        // within this store call. If a channel is listed twice, its last entry wins.
        auto* c = d.findChannel(e.channel_id());
        c->set_position(e.position());
        // An entry without a category moves its channel out of the one it was in, so a client that
        // only changes positions must repeat the category of each channel. Channels not listed
        // keep both position and category.
        if (e.has_category_id()) {
          c->set_category_id(e.category_id());
        } else {
          c->clear_category_id();
        }
      }
      return grpc::Status::OK;
    });
  }

  grpc::Status ReorderCategories(grpc::ServerContext* context,
                                 const ::marlune::ReorderCategoriesRequest* request,
                                 ::marlune::Empty* reply) override {
    if (auto end = enter(context, "ReorderCategories", *request, reply)) return *end;
    return store().with([&](FakeChannelStore::Data& d) {
      // Checks each entry before any is applied, as in ReorderChannels, so a bad id leaves all the
      // positions as they were.
      for (const auto& e : request->entries()) {
        auto* c = d.findCategory(e.category_id());
        if (c == nullptr || c->server_id() != request->server_id()) return notFound("category");
      }
      for (const auto& e : request->entries()) {
        // Dereferenced without a test because the pass above has already found each of these ids
        // in the same store call. Positions are stored as sent, with no renumbering.
        d.findCategory(e.category_id())->set_position(e.position());
      }
      return grpc::Status::OK;
    });
  }
};

// Serves the custom emoji of servers. The image goes to the file store and only its URL is kept
// with the emoji; uploads and deletes are announced on the service's own stream.
class FakeEmojiService final : public ::marlune::EmojiService::Service, ChannelGroupService {
 public:
  explicit FakeEmojiService(std::shared_ptr<FakeApiState> state)
      : ChannelGroupService(std::move(state), "EmojiService") {}

  grpc::Status ListEmojis(grpc::ServerContext* context, const ::marlune::ListEmojisRequest* request,
                          ::marlune::EmojiList* reply) override {
    if (auto end = enter(context, "ListEmojis", *request, reply)) return *end;
    store().with([&](FakeChannelStore::Data& d) {
      for (const auto& e : d.emojis) {
        if (e.server_id() == request->server_id()) *reply->add_emojis() = e;
      }
    });
    return grpc::Status::OK;
  }

  // The known emoji among the ids, in the order asked.
  grpc::Status GetEmojis(grpc::ServerContext* context, const ::marlune::GetEmojisRequest* request,
                         ::marlune::EmojiList* reply) override {
    if (auto end = enter(context, "GetEmojis", *request, reply)) return *end;
    store().with([&](FakeChannelStore::Data& d) {
      // The outer loop runs over the requested ids, which is what gives the reply their order.
      // Unknown ids are skipped, so the reply can be shorter than the request, and an id asked for
      // twice is returned twice.
      for (const auto& id : request->emoji_ids()) {
        for (const auto& e : d.emojis) {
          if (e.id() == id) *reply->add_emojis() = e;
        }
      }
    });
    return grpc::Status::OK;
  }

  grpc::Status UploadEmoji(grpc::ServerContext* context,
                           const ::marlune::UploadEmojiRequest* request,
                           ::marlune::CustomEmoji* reply) override {
    if (auto end = enter(context, "UploadEmoji", *request, reply)) return *end;
    // Comes before the check of name and image, so a caller without the right gets the permission
    // error even when the request is incomplete as well.
    if (auto refused =
            refuseUnless(context, request->server_id(), FakeServerStore::kManageEmojis)) {
      return *refused;
    }
    if (request->name().empty() || request->image_data().empty()) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "an emoji needs a name and an image");
    }
    const std::string uploader = me(*state_, context).id();
    // The id is drawn in a store call of its own because the file is saved under it before the
    // emoji exists. This keeps the file store's work outside the channel store's call.
    const std::string id =
        store().with([&](FakeChannelStore::Data& d) { return d.nextId("emoji-"); });
    std::string url;
    // A failure to save becomes an INTERNAL status with the exception's text. Nothing has been
    // added to the emoji list by then, so no entry is left without an image.
    try {
      url = state_->extension<FakeFileStore>().put(id, request->content_type(),
                                                   request->image_data());
    } catch (const std::exception& e) {
      return grpc::Status(grpc::StatusCode::INTERNAL, e.what());
    }
    store().with([&](FakeChannelStore::Data& d) {
      ::marlune::CustomEmoji e;
      e.set_id(id);
      e.set_server_id(request->server_id());
      e.set_name(request->name());
      e.set_image_url(url);
      e.set_uploaded_by(uploader);
      // Decided by the exact content type the client sent, not by the image data: "image/gif" is
      // animated, "image/png" is not.
      e.set_is_animated(request->content_type() == "image/gif");
      e.set_created_at(nowMillis());
      d.emojis.push_back(e);
      *reply = e;
    });
    // Sent only after the emoji is in the store, so a listener that reacts by listing the emoji
    // will find it.
    pushEmojiEvent(*reply, false);
    audit(context, reply->server_id(), ::marlune::EMOJI_UPLOAD, reply->id(), "emoji");
    return grpc::Status::OK;
  }

  grpc::Status DeleteEmoji(grpc::ServerContext* context,
                           const ::marlune::DeleteEmojiRequest* request,
                           ::marlune::Empty* reply) override {
    if (auto end = enter(context, "DeleteEmoji", *request, reply)) return *end;
    if (auto refused =
            refuseUnless(context, request->server_id(), FakeServerStore::kManageEmojis)) {
      return *refused;
    }
    // Says whether anything matched and keeps the emoji past the erase for the event and the audit
    // entry.
    std::optional<::marlune::CustomEmoji> gone;
    store().with([&](FakeChannelStore::Data& d) {
      for (const auto& e : d.emojis) {
        // The server must match along with the id: the permission was tested for the server in the
        // request, so an emoji of another server must not be reachable through it.
        if (e.id() == request->emoji_id() && e.server_id() == request->server_id()) gone = e;
      }
      std::erase_if(d.emojis, [&](const auto& e) {
        return e.id() == request->emoji_id() && e.server_id() == request->server_id();
      });
    });
    // A second delete of the same emoji ends here, with no event and no audit entry.
    if (!gone) return notFound("emoji");
    pushEmojiEvent(*gone, true);
    audit(context, gone->server_id(), ::marlune::EMOJI_DELETE, gone->id(), "emoji");
    return grpc::Status::OK;
  }

  // An upload or a delete reaches every emoji stream open for its server.
  void pushEmojiEvent(const ::marlune::CustomEmoji& emoji, bool deleted) {
    ::marlune::EmojiEvent event;
    event.set_server_id(emoji.server_id());
    *event.mutable_emoji() = emoji;
    // Uploads and deletes use the same event; this flag is the only thing that tells them apart,
    // and a delete still carries the full emoji.
    event.set_deleted(deleted);
    // A copy for the matching function to own, so it does not depend on how long `emoji` lives.
    const std::string serverId = emoji.server_id();
    // Streams are picked by the server id in the request that opened them, not by membership as
    // channel events are. A stream opened for another server gets nothing.
    state_->publish(method("StreamEmojiEvents"),
                    requestMatching<::marlune::StreamEmojiEventsRequest>(
                        [serverId](const auto& r) { return r.server_id() == serverId; }),
                    event);
  }

  grpc::Status StreamEmojiEvents(grpc::ServerContext* context,
                                 const ::marlune::StreamEmojiEventsRequest* request,
                                 grpc::ServerWriter<::marlune::EmojiEvent>* writer) override {
    return serveScripted(*state_, context, method("StreamEmojiEvents"), *request, writer);
  }
};

// Serves the permission overrides of channels. Reading needs only a signed-in caller, while
// setting and deleting also need the right to manage roles in the channel's server.
class FakeChannelPermissionService final : public ::marlune::ChannelPermissionService::Service,
                                           ChannelGroupService {
 public:
  explicit FakeChannelPermissionService(std::shared_ptr<FakeApiState> state)
      : ChannelGroupService(std::move(state), "ChannelPermissionService") {}

  grpc::Status GetChannelPermissions(grpc::ServerContext* context,
                                     const ::marlune::GetChannelPermissionsRequest* request,
                                     ::marlune::ChannelPermissionList* reply) override {
    if (auto end = enter(context, "GetChannelPermissions", *request, reply)) return *end;
    store().with([&](FakeChannelStore::Data& d) {
      // A channel without overrides gives an empty list, and so does an unknown channel: the id is
      // only compared, not looked up.
      for (const auto& o : d.overrides) {
        if (o.channel_id() == request->channel_id()) *reply->add_overrides() = o;
      }
    });
    return grpc::Status::OK;
  }

  // One override per channel and target: a second set replaces the first.
  grpc::Status SetChannelPermission(grpc::ServerContext* context,
                                    const ::marlune::SetChannelPermissionRequest* request,
                                    ::marlune::ChannelPermissionOverride* reply) override {
    if (auto end = enter(context, "SetChannelPermission", *request, reply)) return *end;
    if (auto refused = refuseUnless(context, serverOfChannel(request->channel_id()),
                                    FakeServerStore::kManageRoles)) {
      return *refused;
    }
    store().with([&](FakeChannelStore::Data& d) {
      ::marlune::ChannelPermissionOverride* o = nullptr;
      // Channel, target type and target id together form the key, so the same target id under
      // another type is a separate override.
      for (auto& existing : d.overrides) {
        if (existing.channel_id() == request->channel_id() &&
            existing.target_type() == request->target_type() &&
            existing.target_id() == request->target_id()) {
          // Points into the store's list, so nothing may be added to the list between here and the
          // last use of `o`. The only addition below happens when no match was found, and it sets
          // `o` anew.
          o = &existing;
        }
      }
      if (o == nullptr) {
        o = &d.overrides.emplace_back();
        o->set_id(d.nextId("override-"));
        o->set_channel_id(request->channel_id());
        o->set_target_type(request->target_type());
        o->set_target_id(request->target_id());
      }
      // The bits are replaced, not merged: setting allow to 4 and then to 8 leaves 8. The override
      // keeps its id when it is replaced.
      o->set_allow_bits(request->allow_bits());
      o->set_deny_bits(request->deny_bits());
      *reply = *o;
    });
    // Outside the store call above because serverOfChannel makes one of its own. A replacement is
    // audited just like a first set, under the same id.
    audit(context, serverOfChannel(request->channel_id()), ::marlune::PERMISSION_OVERRIDE_SET,
          reply->id(), "permission_override");
    return grpc::Status::OK;
  }

  grpc::Status DeleteChannelPermission(grpc::ServerContext* context,
                                       const ::marlune::DeleteChannelPermissionRequest* request,
                                       ::marlune::Empty* reply) override {
    if (auto end = enter(context, "DeleteChannelPermission", *request, reply)) return *end;
    if (auto refused = refuseUnless(context, serverOfChannel(request->channel_id()),
                                    FakeServerStore::kManageRoles)) {
      return *refused;
    }
    // A target without an override already is as the delete leaves it: OK.
    std::optional<std::string> removed;
    store().with([&](FakeChannelStore::Data& d) {
      std::erase_if(d.overrides, [&](const auto& o) {
        const bool match = o.channel_id() == request->channel_id() &&
                           o.target_type() == request->target_type() &&
                           o.target_id() == request->target_id();
        // The id is taken while the entry still exists; the erase follows once the test has
        // returned true.
        if (match) removed = o.id();
        return match;
      });
    });
    // Deleting nothing is a success but not a change, so it is not audited.
    if (removed) {
      audit(context, serverOfChannel(request->channel_id()), ::marlune::PERMISSION_OVERRIDE_DELETE,
            *removed, "permission_override");
    }
    return grpc::Status::OK;
  }
};

// Keeps notification levels per account. Each call works on the entry of the session's own
// account, so one user's settings do not show up in another's, and a request has no way to name a
// different account.
class FakeNotificationPreferenceService final
    : public ::marlune::NotificationPreferenceService::Service,
      ChannelGroupService {
 public:
  explicit FakeNotificationPreferenceService(std::shared_ptr<FakeApiState> state)
      : ChannelGroupService(std::move(state), "NotificationPreferenceService") {}

  grpc::Status GetNotificationPreferences(grpc::ServerContext* context,
                                          const ::marlune::Empty* request,
                                          ::marlune::NotificationPreferences* reply) override {
    if (auto end = enter(context, "GetNotificationPreferences", *request, reply)) return *end;
    const std::string account = accountOf(context);
    // Copies the account's whole set, server and channel levels together, into the reply.
    store().with([&](FakeChannelStore::Data& d) { *reply = d.notificationLevelsOf(account); });
    return grpc::Status::OK;
  }

  grpc::Status SetServerNotificationLevel(
      grpc::ServerContext* context, const ::marlune::SetServerNotificationLevelRequest* request,
      ::marlune::Empty* reply) override {
    if (auto end = enter(context, "SetServerNotificationLevel", *request, reply)) return *end;
    const std::string account = accountOf(context);
    store().with([&](FakeChannelStore::Data& d) {
      auto& levels = d.notificationLevelsOf(account);
      // Updates the server's entry if there is one and otherwise adds it below, so setting a level
      // twice leaves one entry with the last value.
      for (auto& level : *levels.mutable_server_levels()) {
        if (level.server_id() == request->server_id()) {
          level.set_level(request->level());
          // Leaves only the lambda, skipping the addition below; the method still returns OK.
          return;
        }
      }
      auto* level = levels.add_server_levels();
      level->set_server_id(request->server_id());
      level->set_level(request->level());
    });
    return grpc::Status::OK;
  }

  grpc::Status SetChannelNotificationLevel(
      grpc::ServerContext* context, const ::marlune::SetChannelNotificationLevelRequest* request,
      ::marlune::Empty* reply) override {
    if (auto end = enter(context, "SetChannelNotificationLevel", *request, reply)) return *end;
    const std::string account = accountOf(context);
    store().with([&](FakeChannelStore::Data& d) {
      auto& levels = d.notificationLevelsOf(account);
      // Same update-or-add as for servers, on the separate channel list: a channel's level is
      // stored beside its server's level and does not change it.
      for (auto& level : *levels.mutable_channel_levels()) {
        if (level.channel_id() == request->channel_id()) {
          level.set_level(request->level());
          return;
        }
      }
      auto* level = levels.add_channel_levels();
      level->set_channel_id(request->channel_id());
      level->set_level(request->level());
    });
    return grpc::Status::OK;
  }

 private:
  // The account of the call's session ("" for the default user's).
  std::string accountOf(grpc::ServerContext* context) const {
    // Calls without an account share the single "" entry, so the default user's levels are kept
    // between calls like anyone else's.
    return state_->callerAccount(context).value_or(std::string());
  }
};

}  // namespace

// The services share one state, which is what lets a change made through one be seen by the
// others. `out` takes ownership; as gRPC does not own the services registered with it, they must
// be kept alive for as long as the server runs.
void addFakeChannelServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeChannelService>(state));
  out.push_back(std::make_unique<FakeCategoryService>(state));
  out.push_back(std::make_unique<FakeEmojiService>(state));
  out.push_back(std::make_unique<FakeChannelPermissionService>(state));
  out.push_back(std::make_unique<FakeNotificationPreferenceService>(state));
}

}  // namespace marlune::fake
