// GrpcClient operations: Friends, presence and profiles.
#include "core/services/api/ops/ops_support.h"

#include "core/services/api/user_conversion.h"

#include "marlune/auth.grpc.pb.h"
#include "marlune/friends.grpc.pb.h"

namespace marlune::api {
namespace {

using AuthApi = AsyncApi<::marlune::AuthService>;
using FriendApi = AsyncApi<::marlune::FriendService>;
using PresenceApi = AsyncApi<::marlune::PresenceService>;

}  // namespace

// ----- FriendService -----

QCoro::Task<QList<models::FriendInfo>> GrpcClient::listFriends() {
  // This is a plain function and not a coroutine: it hands back the task that converted makes, and
  // the converter passed last turns the wire reply into the models list.
  return converted<::marlune::FriendService>(&FriendApi::ListFriends, ::marlune::Empty(),
                                             models::convertFriendList);
}

QCoro::Task<QList<models::FriendRequest>> GrpcClient::listFriendRequests() {
  ::marlune::ListFriendRequestsRequest request;
  // False asks for both directions; true would ask for the incoming requests alone.
  request.set_incoming_only(false);
  auto call =
      refreshingCall<::marlune::FriendService>(&FriendApi::ListFriendRequests, std::move(request));
  // The reply is kept in a local so that the loop below walks a list that stays alive until the
  // coroutine finishes.
  const ::marlune::FriendRequestList reply = co_await call;
  QList<models::FriendRequest> out;
  // Room is made once: 3 requests on the wire reserve 3 places. The reply's order and any
  // duplicates are kept, and an empty reply gives an empty list.
  out.reserve(reply.requests_size());
  for (const auto& r : reply.requests()) {
    out.append(models::convertFriendRequest(r));
  }
  co_return out;
}

QCoro::Task<models::FriendRequest> GrpcClient::sendFriendRequest(QString toUserId) {
  ::marlune::SendFriendRequestRequest request;
  request.set_to_user_id(toUserId.toStdString());
  return converted<::marlune::FriendService>(&FriendApi::SendFriendRequest, std::move(request),
                                             [](const ::marlune::SendFriendRequestResponse& reply) {
                                               // The new request arrives wrapped in a response
                                               // message, so it is unwrapped before conversion. If
                                               // that field is unset, protobuf reads it as a
                                               // default message, so the converter gets blank
                                               // values and not a null.
                                               return models::convertFriendRequest(reply.request());
                                             });
}

QCoro::Task<> GrpcClient::respondFriendRequest(QString requestId, bool accept) {
  ::marlune::RespondFriendRequestRequest request;
  request.set_request_id(requestId.toStdString());
  // Accepting and declining share this one call; the flag alone tells them apart.
  request.set_accept(accept);
  return acknowledged<::marlune::FriendService>(&FriendApi::RespondFriendRequest,
                                                std::move(request));
}

QCoro::Task<> GrpcClient::cancelFriendRequest(QString requestId) {
  ::marlune::CancelFriendRequestRequest request;
  request.set_request_id(requestId.toStdString());
  return acknowledged<::marlune::FriendService>(&FriendApi::CancelFriendRequest,
                                                std::move(request));
}

QCoro::Task<> GrpcClient::removeFriend(QString friendId) {
  ::marlune::RemoveFriendRequest request;
  request.set_friend_id(friendId.toStdString());
  return acknowledged<::marlune::FriendService>(&FriendApi::RemoveFriend, std::move(request));
}

QCoro::Task<> GrpcClient::blockUser(QString userId) {
  ::marlune::BlockUserRequest request;
  request.set_user_id(userId.toStdString());
  return acknowledged<::marlune::FriendService>(&FriendApi::BlockUser, std::move(request));
}

QCoro::Task<models::FriendInfo> GrpcClient::lookupUserByTag(QString username,
                                                            QString discriminator) {
  ::marlune::LookupUserByTagRequest request;
  request.set_username(username.toStdString());
  // The discriminator stays text all the way, so leading zeros survive: "0042" goes out as "0042",
  // where a number would become 42.
  request.set_discriminator(discriminator.toStdString());
  // The reply is a user and not a friend entry; the converter puts it into the same type
  // listFriends gives, whether or not a friendship exists.
  return converted<::marlune::FriendService>(&FriendApi::LookupUserByTag, std::move(request),
                                             models::convertUserToFriend);
}

QCoro::Task<> GrpcClient::setCloseFriend(QString friendId, bool isClose) {
  ::marlune::SetCloseFriendRequest request;
  request.set_friend_id(friendId.toStdString());
  // The same call sets and clears the mark, so undoing it means calling again with false.
  request.set_is_close(isClose);
  return acknowledged<::marlune::FriendService>(&FriendApi::SetCloseFriend, std::move(request));
}

std::unique_ptr<FriendEventStream> GrpcClient::streamFriendEvents(
    std::function<void(const models::FriendEventUpdate&)> onEvent,
    FriendEventStream::OnDone onDone) {
  // The request has no fields to fill, hence the braces. Each wire event passes through the
  // converter before onEvent sees it, and the caller owns the returned stream.
  return openStream<::marlune::FriendService>(&FriendApi::StreamFriendEvents, {},
                                              &models::convertFriendEvent, std::move(onEvent),
                                              std::move(onDone));
}

// ----- PresenceService -----

std::unique_ptr<PresenceStream> GrpcClient::subscribeToPresence(
    std::function<void(const models::PresenceUpdate&)> onUpdate, PresenceStream::OnDone onDone) {
  return openStream<::marlune::PresenceService>(&PresenceApi::SubscribeToPresence, {},
                                                &models::convertPresenceUpdate, std::move(onUpdate),
                                                std::move(onDone));
}

// Written as a coroutine so that the failure can be caught here. Returning the task straight from
// the try block would leave the block before the call had failed, and the exception would reach
// the caller.
QCoro::Task<bool> GrpcClient::sendHeartbeat() {
  try {
    auto call = refreshingCall<::marlune::PresenceService>(&PresenceApi::Heartbeat,
                                                           ::marlune::HeartbeatRequest());
    const ::marlune::HeartbeatResponse reply = co_await call;
    // False can therefore mean two things: the server answered without success, or the call
    // failed.
    co_return reply.success();
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> GrpcClient::setGameActivity(std::optional<::marlune::GameActivity> gameActivity) {
  ::marlune::SetGameActivityRequest request;
  // The mutable accessor creates the field as soon as it is called, so it must not run without an
  // activity: the request would then carry an empty activity instead of none.
  if (gameActivity) *request.mutable_game_activity() = *gameActivity;
  return acknowledged<::marlune::PresenceService>(&PresenceApi::SetGameActivity,
                                                  std::move(request));
}

// ----- AuthService -----

QCoro::Task<> GrpcClient::updateStatus(models::UserStatus status) {
  ::marlune::UpdateStatusRequest request;
  request.set_status(userStatusToProto(status));
  return acknowledged<::marlune::AuthService>(&AuthApi::UpdateStatus, std::move(request));
}

QCoro::Task<> GrpcClient::setMood(models::Mood mood, std::optional<QString> label) {
  ::marlune::SetMoodRequest request;
  request.set_mood(moodToProto(mood));
  // Mood and label travel together on each call, so changing only the mood while keeping a label
  // means passing that label again.
  request.set_mood_label(label.value_or(QString()).toStdString());
  return acknowledged<::marlune::AuthService>(&AuthApi::SetMood, std::move(request));
}

QCoro::Task<models::UserProfileData> GrpcClient::getUserProfile(QString userId) {
  ::marlune::GetUserProfileRequest request;
  request.set_user_id(userId.toStdString());
  return converted<::marlune::AuthService>(&AuthApi::GetUserProfile, std::move(request),
                                           models::profileFromProto);
}

}  // namespace marlune::api
