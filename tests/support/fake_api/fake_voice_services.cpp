// Fake services: voice signaling and direct calls.
#include "fake_api_server.h"
#include "fake_entry.h"
#include "fake_voice_store.h"

#include "marlune/calls.grpc.pb.h"
#include "marlune/voice.grpc.pb.h"

#include <chrono>
#include <vector>

namespace marlune::fake {
namespace {

using grpc::ServerContext;
using grpc::Status;

class FakeVoiceSignalingService final : public ::marlune::VoiceSignalingService::Service {
 public:
  explicit FakeVoiceSignalingService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakeVoiceStore>()) {}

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
        store_.members[request->channel_id()][caller->user.id()] = *e;
      }
    }
    if (caller) {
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
    return serveScripted(*state_, context, "/marlune.VoiceSignalingService/StreamVoiceEvents",
                         *request, writer);
  }

  Status StreamVoiceKicks(ServerContext* context, const ::marlune::StreamVoiceKicksRequest* request,
                          grpc::ServerWriter<::marlune::VoiceKickedEvent>* writer) override {
    return serveScripted(*state_, context, "/marlune.VoiceSignalingService/StreamVoiceKicks",
                         *request, writer);
  }

  Status GetConnectionQuality(ServerContext* context,
                              const ::marlune::GetConnectionQualityRequest* request,
                              ::marlune::GetConnectionQualityResponse* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.VoiceSignalingService/GetConnectionQuality",
                          *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    *reply = store_.quality[request->channel_id()];
    return Status::OK;
  }

  Status ListServerVoiceStates(ServerContext* context,
                               const ::marlune::ListServerVoiceStatesRequest* request,
                               ::marlune::ListServerVoiceStatesResponse* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.VoiceSignalingService/ListServerVoiceStates",
                          *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    *reply = store_.serverVoice[request->server_id()];
    return Status::OK;
  }

  Status UpdateStreamSubscriptions(ServerContext* context,
                                   const ::marlune::UpdateStreamSubscriptionsRequest* request,
                                   ::marlune::Empty* reply) override {
    if (auto end = enterSignedIn(*state_, context,
                                 "/marlune.VoiceSignalingService/UpdateStreamSubscriptions",
                                 *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    store_.subscriptions[request->channel_id()] = {request->allowed_sender_user_ids().begin(),
                                                   request->allowed_sender_user_ids().end()};
    return Status::OK;
  }

  Status RequestKeyframe(ServerContext* context, const ::marlune::RequestKeyframeRequest* request,
                         ::marlune::RequestKeyframeResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.VoiceSignalingService/RequestKeyframe",
                                 *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    store_.keyframeRequests.push_back(*request);
    reply->set_delivered(true);
    return Status::OK;
  }

 private:
  std::shared_ptr<FakeApiState> state_;
  FakeVoiceStore& store_;
};

class FakeCallService final : public ::marlune::CallService::Service {
 public:
  explicit FakeCallService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), store_(state_->extension<FakeVoiceStore>()) {}

  Status InitiateCall(ServerContext* context, const ::marlune::InitiateCallRequest* request,
                      ::marlune::InitiateCallResponse* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.CallService/InitiateCall", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (store_.activeCall) {
      return Status(grpc::StatusCode::FAILED_PRECONDITION, "a call is in progress");
    }
    ::marlune::Call call;
    call.set_id("call-" + std::to_string(store_.nextId++));
    call.set_channel_id(request->channel_id());
    call.set_state(::marlune::CALL_STATE_RINGING);
    call.mutable_started_at()->set_seconds(now());
    store_.activeCall = call;
    *reply->mutable_call() = call;
    for (const auto& e : store_.callEndpoints) *reply->add_voice_endpoints() = e;
    reply->set_voice_token(store_.voiceToken);
    return Status::OK;
  }

  Status AnswerCall(ServerContext* context, const ::marlune::AnswerCallRequest* request,
                    ::marlune::AnswerCallResponse* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.CallService/AnswerCall", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (!store_.activeCall || store_.activeCall->id() != request->call_id()) {
      return Status(grpc::StatusCode::NOT_FOUND, "call not found");
    }
    if (request->accept()) {
      store_.activeCall->set_state(::marlune::CALL_STATE_ACCEPTED);
      for (const auto& e : store_.callEndpoints) *reply->add_voice_endpoints() = e;
      reply->set_voice_token(store_.voiceToken);
      *reply->mutable_call() = *store_.activeCall;
    } else {
      store_.activeCall->set_state(::marlune::CALL_STATE_DECLINED);
      *reply->mutable_call() = *store_.activeCall;
      finish();
    }
    return Status::OK;
  }

  Status EndCall(ServerContext* context, const ::marlune::EndCallRequest* request,
                 ::marlune::Empty* reply) override {
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.CallService/EndCall", *request, reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (!store_.activeCall || store_.activeCall->id() != request->call_id()) {
      return Status(grpc::StatusCode::NOT_FOUND, "call not found");
    }
    store_.activeCall->set_state(::marlune::CALL_STATE_ENDED);
    finish();
    return Status::OK;
  }

  Status GetActiveCall(ServerContext* context, const ::marlune::GetActiveCallRequest* request,
                       ::marlune::GetActiveCallResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.CallService/GetActiveCall", *request,
                                 reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    if (store_.activeCall) *reply->mutable_call() = *store_.activeCall;
    return Status::OK;
  }

  Status StreamIncomingCalls(ServerContext* context,
                             const ::marlune::StreamIncomingCallsRequest* request,
                             grpc::ServerWriter<::marlune::CallEvent>* writer) override {
    return serveScripted(*state_, context, "/marlune.CallService/StreamIncomingCalls", *request,
                         writer);
  }

  // Pages of `limit` records; the token is the index of the page's first record.
  Status ListCallHistory(ServerContext* context, const ::marlune::ListCallHistoryRequest* request,
                         ::marlune::ListCallHistoryResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.CallService/ListCallHistory", *request,
                                 reply)) {
      return *end;
    }
    std::lock_guard lock(store_.mutex);
    std::size_t from = 0;
    if (!request->page_token().empty()) {
      from = static_cast<std::size_t>(std::stoul(request->page_token()));
    }
    const std::size_t limit = request->limit();
    std::size_t i = from;
    for (; i < store_.history.size() && i < from + limit; ++i) {
      if (request->channel_id().empty() ||
          store_.history[i].channel_id() == request->channel_id()) {
        *reply->add_records() = store_.history[i];
      }
    }
    if (i < store_.history.size()) reply->set_next_page_token(std::to_string(i));
    return Status::OK;
  }

 private:
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Moves the active call into the history. Call with the mutex held.
  void finish() {
    const ::marlune::Call& call = *store_.activeCall;
    ::marlune::CallRecord record;
    record.set_id(call.id());
    record.set_channel_id(call.channel_id());
    record.set_caller_id(call.caller_id());
    record.set_caller_name(call.caller_name());
    record.set_callee_id(call.callee_id());
    record.set_callee_name(call.callee_name());
    record.set_final_state(call.state());
    *record.mutable_started_at() = call.started_at();
    record.mutable_ended_at()->set_seconds(now());
    record.set_duration_secs(now() - call.started_at().seconds());
    store_.history.insert(store_.history.begin(), record);
    store_.activeCall.reset();
  }

  std::shared_ptr<FakeApiState> state_;
  FakeVoiceStore& store_;
};

}  // namespace

void addFakeVoiceServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeVoiceSignalingService>(state));
  out.push_back(std::make_unique<FakeCallService>(state));
}

}  // namespace marlune::fake
