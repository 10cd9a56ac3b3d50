// Fake services: voice signaling and direct calls.
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_entry.h"
#include "fake_voice_store.h"

#include "marlune/calls.grpc.pb.h"
#include "marlune/voice.grpc.pb.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace marlune::fake {
namespace {

using grpc::ServerContext;
using grpc::Status;

// Answers the voice signaling and direct-call RPCs out of one shared FakeVoiceStore, where replies
// can be set beforehand and what clients sent can be read back. Unary methods pass enterSignedIn
// first, then work on the store under its mutex. What a client reports or does is published to the
// open streams, which serveScripted runs. The media hooks are copied out under the mutex and
// called once it is released. A call stays in activeCalls until finish moves it to the history,
// and the call helpers that touch the store run with the mutex already held, so they must not lock
// it again.
class FakeVoiceSignalingService final : public ::marlune::VoiceSignalingService::Service {
 public:
  explicit FakeVoiceSignalingService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakeVoiceStore>()) {}

  // Records the update twice: ownStates keeps the last one per channel whoever sent it, while
  // members keeps one per user and channel. Without a known caller only ownStates changes, nothing
  // is published, and the reply still reports success.
  Status UpdateVoiceState(ServerContext* context, const ::marlune::VoiceStateUpdate* request,
                          ::marlune::VoiceStateResponse* reply) override {
    if (auto end = enterSignedIn(
            *state_, context, "/marlune.VoiceSignalingService/UpdateVoiceState", *request, reply)) {
      return *end;
    }
    const auto caller = callerOf(*state_, context);
    ::marlune::VoiceSignalingEvent event;
    {
      std::lock_guard lock(store_.mutex);
      store_.ownStates[request->channel_id()] = *request;
      if (caller) {
        auto* e = event.mutable_voice_state();
        e->set_user_id(caller->user.id());
        e->set_username(caller->user.username());
        e->set_channel_id(request->channel_id());
        e->set_is_muted(request->is_muted());
        e->set_is_deafened(request->is_deafened());
        e->set_is_video_enabled(request->is_video_enabled());
        e->set_is_screen_sharing(request->is_screen_sharing());
        e->set_per_sender_capable(request->per_sender_capable());
        if (request->has_game_activity()) {
          *e->mutable_game_activity() = request->game_activity();
        }
        // Stores the same event that is published below, so a stream opened later starts with what
        // the open ones were told. A second update from the same user replaces the first.
        store_.members[request->channel_id()][caller->user.id()] = *e;
      }
    }
    if (caller) {
      // Published after the mutex is released; the method name must match the one
      // StreamVoiceEvents passes to serveScripted.
      state_->publish("/marlune.VoiceSignalingService/StreamVoiceEvents",
                      streamsWith("channel_id", request->channel_id()), event);
    }
    reply->set_success(true);
    return Status::OK;
  }

  Status StreamVoiceEvents(ServerContext* context,
                           const ::marlune::StreamVoiceStatesRequest* request,
                           grpc::ServerWriter<::marlune::VoiceSignalingEvent>* writer) override {
    // A new stream first hears who is in the channel.
    if (state_->callerAccount(context)) {
      // The events are copied under the mutex and written after it is released, since Write can
      // block on a slow client and would hold up every other user of the store.
      std::vector<::marlune::VoiceSignalingEvent> present;
      {
        std::lock_guard lock(store_.mutex);
        for (const auto& [user, e] : store_.members[request->channel_id()]) {
          *present.emplace_back().mutable_voice_state() = e;
        }
      }
      for (const auto& e : present) {
        writer->Write(e);
      }
    }
    // Serves the stream from here on; a caller without an account comes straight here and gets no
    // list of who is present.
    return serveScripted(*state_, context, "/marlune.VoiceSignalingService/StreamVoiceEvents",
                         *request, writer);
  }

  Status StreamVoiceKicks(ServerContext* context, const ::marlune::StreamVoiceKicksRequest* request,
                          grpc::ServerWriter<::marlune::VoiceKickedEvent>* writer) override {
    return serveScripted(*state_, context, "/marlune.VoiceSignalingService/StreamVoiceKicks",
                         *request, writer);
  }

  // A reading set for the channel wins over the voice server's. With neither, the reply is an
  // empty reading rather than an error.
  Status GetConnectionQuality(ServerContext* context,
                              const ::marlune::GetConnectionQualityRequest* request,
                              ::marlune::GetConnectionQualityResponse* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.VoiceSignalingService/GetConnectionQuality",
                          *request, reply)) {
      return *end;
    }
    // Holds a copy of the hook, so that it can be called after the mutex is released, as the store
    // requires.
    std::function<::marlune::GetConnectionQualityResponse(const std::string&)> read;
    {
      std::lock_guard lock(store_.mutex);
      auto set = store_.quality.find(request->channel_id());
      if (set != store_.quality.end() || !store_.mediaQuality) {
        *reply = store_.quality[request->channel_id()];
        return Status::OK;
      }
      read = store_.mediaQuality;
    }
    *reply = read(request->channel_id());
    return Status::OK;
  }

  // Two sources, in order: a reply scripted for the server is returned whole, otherwise the list
  // is built from the channel store, the members map and, if there is one, the voice server's
  // readings.
  Status ListServerVoiceStates(ServerContext* context,
                               const ::marlune::ListServerVoiceStatesRequest* request,
                               ::marlune::ListServerVoiceStatesResponse* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.VoiceSignalingService/ListServerVoiceStates",
                          *request, reply)) {
      return *end;
    }
    // Channel ids are collected first and used after the channel store has been left, so the voice
    // store's mutex is not taken inside its callback.
    std::vector<std::string> channels;
    {
      std::lock_guard lock(store_.mutex);
      auto scripted = store_.serverVoice.find(request->server_id());
      if (scripted != store_.serverVoice.end()) {
        *reply = scripted->second;
        return Status::OK;
      }
    }
    // Else who is in each of the server's voice channels: those whose voice
    // state the channel has and, with a voice server behind, who are
    // connected to it now.
    state_->extension<FakeChannelStore>().with([&](FakeChannelStore::Data& d) {
      for (const auto& c : d.channels) {
        if (c.server_id() == request->server_id() && (c.type() == ::marlune::CHANNEL_TYPE_VOICE ||
                                                      c.type() == ::marlune::CHANNEL_TYPE_STAGE)) {
          channels.push_back(c.id());
        }
      }
    });
    decltype(store_.mediaQuality) connected;
    {
      std::lock_guard lock(store_.mutex);
      connected = store_.mediaQuality;
    }
    // Each channel is handled in two steps: the voice server is asked with the mutex free, then
    // the members are read with it held. The lock ends with each round, so the next call to the
    // hook is again made without it.
    for (const auto& channel : channels) {
      std::set<std::string> present;
      if (connected) {
        const ::marlune::GetConnectionQualityResponse now = connected(channel);
        for (const auto& q : now.stats()) present.insert(q.user_id());
      }
      std::lock_guard lock(store_.mutex);
      auto it = store_.members.find(channel);
      // A channel for which no voice state was recorded is left out, even if the voice server
      // reports users in it, because the participants' details come from members.
      if (it == store_.members.end()) continue;
      ::marlune::ServerVoiceChannelState* entry = nullptr;
      for (const auto& [user, e] : it->second) {
        // Nothing in this class removes a user from members, so the voice server's reading is what
        // drops those who have left. With u1 and u2 in members and only u2 in the reading, u2
        // alone is listed; without a voice server both are.
        if (connected && present.count(user) == 0) continue;
        // The channel's entry is created at its first listed participant, so a channel with nobody
        // present does not appear in the reply.
        if (entry == nullptr) {
          entry = reply->add_channels();
          entry->set_channel_id(channel);
        }
        *entry->add_participants() = e;
      }
    }
    return Status::OK;
  }

  // Keeps the latest sender list per channel, replacing the one before it whoever sent that, and
  // passes it on to the voice server for the calling user. An empty list is stored and passed on
  // like any other.
  Status UpdateStreamSubscriptions(ServerContext* context,
                                   const ::marlune::UpdateStreamSubscriptionsRequest* request,
                                   ::marlune::Empty* reply) override {
    if (auto end = enterSignedIn(*state_, context,
                                 "/marlune.VoiceSignalingService/UpdateStreamSubscriptions",
                                 *request, reply)) {
      return *end;
    }
    const auto caller = callerOf(*state_, context);
    const std::vector<std::string> senders(request->allowed_sender_user_ids().begin(),
                                           request->allowed_sender_user_ids().end());
    decltype(store_.mediaSubscribe) subscribe;
    {
      std::lock_guard lock(store_.mutex);
      store_.subscriptions[request->channel_id()] = senders;
      subscribe = store_.mediaSubscribe;
    }
    // Called with the mutex released; without a known caller the list is stored but not passed on.
    if (subscribe && caller) subscribe(request->channel_id(), caller->user.id(), senders);
    return Status::OK;
  }

  Status RequestKeyframe(ServerContext* context, const ::marlune::RequestKeyframeRequest* request,
                         ::marlune::RequestKeyframeResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.VoiceSignalingService/RequestKeyframe",
                                 *request, reply)) {
      return *end;
    }
    const auto caller = callerOf(*state_, context);
    decltype(store_.mediaKeyframe) relay;
    {
      std::lock_guard lock(store_.mutex);
      // Logged before the relay is tried, so requests that are not delivered are kept too.
      store_.keyframeRequests.push_back(*request);
      relay = store_.mediaKeyframe;
    }
    // Without a voice server each request counts as delivered. With one, the relay's answer
    // decides, and a request without a known caller is reported as not delivered.
    reply->set_delivered(!relay || (caller && relay(request->channel_id(), caller->user.id(),
                                                    request->target_user_id())));
    return Status::OK;
  }

 private:
  // Declared before store_, because members are initialised in declaration order and the
  // constructor reaches the store through state_, after the parameter has been moved from.
  std::shared_ptr<FakeApiState> state_;
  FakeVoiceStore& store_;
};

// Direct calls between two users: the caller is the session's user, the
// callee the other member of the direct-message channel. Ringing reaches the
// callee's incoming-call streams, answers and ends reach both parties', a
// callee already in a call answers busy, and the active call and the history
// are each user's own.
class FakeCallService final : public ::marlune::CallService::Service {
 public:
  explicit FakeCallService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakeVoiceStore>()) {}

  // Refuses a caller who is already in a call, ringing or accepted. Otherwise the call either
  // rings and becomes active, or goes straight to the history as busy.
  Status InitiateCall(ServerContext* context, const ::marlune::InitiateCallRequest* request,
                      ::marlune::InitiateCallResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.CallService/InitiateCall", *request,
                                 reply, &caller)) {
      return *end;
    }
    const std::string self = caller.user.id();
    // The callee is looked up before the mutex is taken, so the channel store is not entered while
    // it is held. The id is empty when the channel is unknown or has no other member.
    const std::string callee = otherMember(request->channel_id(), self);
    const ::marlune::User calleeUser = accountUser(*state_, accountOfUser(*state_, callee));
    std::lock_guard lock(store_.mutex);
    if (store_.activeCallOf(self) != nullptr) {
      return Status(grpc::StatusCode::FAILED_PRECONDITION, "a call is in progress");
    }
    ::marlune::Call call;
    // Ids are used up by busy calls too: a first call that rings is call-1, and a busy one after
    // it is call-2.
    call.set_id("call-" + std::to_string(store_.nextId++));
    call.set_channel_id(request->channel_id());
    call.set_caller_id(self);
    call.set_caller_name(caller.user.username());
    call.set_callee_id(callee);
    call.set_callee_name(calleeUser.username());
    call.mutable_started_at()->set_seconds(now());
    // Done before the busy check, so a busy reply carries endpoints and a token as well.
    offerVoice(*reply, call, self);
    // The empty check matters because a call without a callee is stored with an empty callee id,
    // and activeCallOf would match it for an empty user.
    if (!callee.empty() && store_.activeCallOf(callee) != nullptr) {
      call.set_state(::marlune::CALL_STATE_BUSY);
      *reply->mutable_call() = call;
      // The state has to be set before this, as record copies it as the final state. The callee is
      // not told, and the call never enters activeCalls.
      record(call);
      return Status::OK;
    }
    call.set_state(::marlune::CALL_STATE_RINGING);
    store_.activeCalls.push_back(call);
    *reply->mutable_call() = call;
    // Only the callee is told of the ringing; the caller has the call in the reply.
    if (!callee.empty()) tell(call, {callee});
    return Status::OK;
  }

  Status AnswerCall(ServerContext* context, const ::marlune::AnswerCallRequest* request,
                    ::marlune::AnswerCallResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.CallService/AnswerCall", *request,
                                 reply, &caller)) {
      return *end;
    }
    const std::string self = caller.user.id();
    std::lock_guard lock(store_.mutex);
    ::marlune::Call* call = store_.activeCallOf(self);
    // The id must be that of the user's own active call, so an id of someone else's call gives the
    // same error as an unknown one.
    if (call == nullptr || call->id() != request->call_id()) {
      return Status(grpc::StatusCode::NOT_FOUND, "call not found");
    }
    if (call->state() != ::marlune::CALL_STATE_RINGING) {
      return Status(grpc::StatusCode::FAILED_PRECONDITION, "call is not ringing");
    }
    if (request->accept()) {
      // Changes the call in place through the pointer into activeCalls, so it stays active for
      // both parties and GetActiveCall shows it as accepted.
      call->set_state(::marlune::CALL_STATE_ACCEPTED);
      call->mutable_answered_at()->set_seconds(now());
      offerVoice(*reply, *call, self);
      *reply->mutable_call() = *call;
      tell(*call, {call->caller_id(), call->callee_id()});
    } else {
      // The state is set and the reply filled before finish, which erases the call from
      // activeCalls; the pointer must not be used after that.
      call->set_state(::marlune::CALL_STATE_DECLINED);
      *reply->mutable_call() = *call;
      finish(request->call_id());
    }
    return Status::OK;
  }

  // Hanging up an accepted call ends it; cancelling a ringing one leaves it missed.
  Status EndCall(ServerContext* context, const ::marlune::EndCallRequest* request,
                 ::marlune::Empty* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.CallService/EndCall", *request, reply,
                                 &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    ::marlune::Call* call = store_.activeCallOf(caller.user.id());
    if (call == nullptr || call->id() != request->call_id()) {
      return Status(grpc::StatusCode::NOT_FOUND, "call not found");
    }
    // The old state picks the new one before it is overwritten, and finish then carries the new
    // one into the history and the event.
    call->set_state(call->state() == ::marlune::CALL_STATE_ACCEPTED ? ::marlune::CALL_STATE_ENDED
                                                                    : ::marlune::CALL_STATE_MISSED);
    finish(request->call_id());
    return Status::OK;
  }

  Status GetActiveCall(ServerContext* context, const ::marlune::GetActiveCallRequest* request,
                       ::marlune::GetActiveCallResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.CallService/GetActiveCall", *request,
                                 reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    // A ringing call counts as active too. With no call the reply is left without one and the
    // status is still OK.
    if (const auto* call = store_.activeCallOf(caller.user.id())) *reply->mutable_call() = *call;
    return Status::OK;
  }

  Status StreamIncomingCalls(ServerContext* context,
                             const ::marlune::StreamIncomingCallsRequest* request,
                             grpc::ServerWriter<::marlune::CallEvent>* writer) override {
    // The events published by tell arrive here, so both must use the same method name.
    return serveScripted(*state_, context, "/marlune.CallService/StreamIncomingCalls", *request,
                         writer);
  }

  // The caller's records, pages of `limit`; the token is the index of the page's first record.
  Status ListCallHistory(ServerContext* context, const ::marlune::ListCallHistoryRequest* request,
                         ::marlune::ListCallHistoryResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.CallService/ListCallHistory", *request,
                                 reply, &caller)) {
      return *end;
    }
    const std::string self = caller.user.id();
    std::lock_guard lock(store_.mutex);
    // Points into the history instead of copying it, which holds only while the mutex is locked.
    std::vector<const ::marlune::CallRecord*> mine;
    for (const auto& r : store_.history) {
      if ((r.caller_id() == self || r.callee_id() == self) &&
          (request->channel_id().empty() || r.channel_id() == request->channel_id())) {
        mine.push_back(&r);
      }
    }
    std::size_t from = 0;
    if (!request->page_token().empty()) {
      // std::stoul throws for text that is no number and for one out of range; both exceptions
      // derive from std::exception.
      try {
        from = static_cast<std::size_t>(std::stoul(request->page_token()));
      } catch (const std::exception&) {
        return Status(grpc::StatusCode::INVALID_ARGUMENT, "bad page token");
      }
    }
    const std::size_t limit = request->limit();
    // With five matching records and a limit of 2, the pages start at 0, 2 and 4; the first two
    // return the tokens 2 and 4, and the last returns none. A token past the end gives an empty
    // page without a token.
    std::size_t i = from;
    for (; i < mine.size() && i < from + limit; ++i) *reply->add_records() = *mine[i];
    if (i < mine.size()) reply->set_next_page_token(std::to_string(i));
    return Status::OK;
  }

 private:
  // Whole seconds since the Unix epoch, the unit of the seconds field of a protobuf Timestamp.
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The member of the direct-message channel who is not `self`; "" when none.
  std::string otherMember(const std::string& channelId, const std::string& self) {
    return state_->extension<FakeChannelStore>().with([&](FakeChannelStore::Data& d) {
      if (const auto* c = d.findChannel(channelId)) {
        for (const auto& m : c->members()) {
          if (m != self) return m;
        }
      }
      return std::string();
    });
  }
  // The voice servers and a token for `user`. Call with the mutex held.
  template <typename Reply>
  void offerVoice(Reply& reply, const ::marlune::Call& call, const std::string& user) {
    for (const auto& e : store_.callEndpoints) *reply.add_voice_endpoints() = e;
    // The token is minted for the first endpoint, so an endpoint must exist before front() is
    // called; otherwise the fixed voiceToken is given.
    if (store_.mintCallToken && !store_.callEndpoints.empty()) {
      reply.set_voice_token(
          store_.mintCallToken(store_.callEndpoints.front().id(), call.channel_id(), user));
    } else {
      reply.set_voice_token(store_.voiceToken);
    }
  }
  // Sends the call's event to the incoming-call streams of `users`.
  void tell(const ::marlune::Call& call, const std::vector<std::string>& users) {
    ::marlune::CallEvent event;
    *event.mutable_call() = call;
    for (const auto& user : users) {
      // The callee id is empty when the channel had no other member, and then there is no stream
      // to address.
      if (user.empty()) continue;
      state_->publish("/marlune.CallService/StreamIncomingCalls",
                      streamsOf(accountOfUser(*state_, user)), event);
    }
  }
  // A history record of `call` as it ends now. Call with the mutex held.
  void record(const ::marlune::Call& call) {
    ::marlune::CallRecord record;
    record.set_id(call.id());
    record.set_channel_id(call.channel_id());
    record.set_caller_id(call.caller_id());
    record.set_caller_name(call.caller_name());
    record.set_callee_id(call.callee_id());
    record.set_callee_name(call.callee_name());
    record.add_participant_ids(call.caller_id());
    record.add_participant_names(call.caller_name());
    record.add_participant_ids(call.callee_id());
    record.add_participant_names(call.callee_name());
    record.set_final_state(call.state());
    *record.mutable_started_at() = call.started_at();
    if (call.has_answered_at()) *record.mutable_answered_at() = call.answered_at();
    record.mutable_ended_at()->set_seconds(now());
    // Counted from the answer, not from the start of ringing: answered at second 1000 and ended at
    // 1065 gives 65. A call that was never answered gets 0.
    record.set_duration_secs(call.has_answered_at() ? now() - call.answered_at().seconds() : 0);
    // Inserting at the front keeps the history newest first, the order in which ListCallHistory
    // pages through it.
    store_.history.insert(store_.history.begin(), record);
  }
  // Tells both parties how the active call `id` ended and moves it into the
  // history. Call with the mutex held.
  void finish(const std::string& id) {
    auto it = std::find_if(store_.activeCalls.begin(), store_.activeCalls.end(),
                           [&](const auto& c) { return c.id() == id; });
    if (it == store_.activeCalls.end()) return;
    // A copy, because the erase below invalidates the iterator while record and tell still need
    // the call.
    const ::marlune::Call call = *it;
    store_.activeCalls.erase(it);
    record(call);
    tell(call, {call.caller_id(), call.callee_id()});
  }

  std::shared_ptr<FakeApiState> state_;
  FakeVoiceStore& store_;
};

}  // namespace

// Both services are given the same state and so share one FakeVoiceStore.
void addFakeVoiceServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeVoiceSignalingService>(state));
  out.push_back(std::make_unique<FakeCallService>(state));
}

}  // namespace marlune::fake
