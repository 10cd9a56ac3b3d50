// GrpcClient operations: Friends, presence and profiles.
#include "core/services/api/grpc_client.h"

#include "core/services/api/user_conversion.h"

namespace marlune::api {
namespace {

using AuthApi = AsyncApi<::marlune::AuthService>;
using FriendApi = AsyncApi<::marlune::FriendService>;
using PresenceApi = AsyncApi<::marlune::PresenceService>;

}  // namespace

// ----- FriendService -----

QCoro::Task<QList<models::FriendInfo>> GrpcClient::listFriends() {
  auto call =
      refreshingCall(services_.friendServiceClient, &FriendApi::ListFriends, ::marlune::Empty());
  const ::marlune::FriendList reply = co_await call;
  co_return models::convertFriendList(reply);
}

QCoro::Task<QList<models::FriendRequest>> GrpcClient::listFriendRequests() {
  ::marlune::ListFriendRequestsRequest request;
  request.set_incoming_only(false);
  auto call = refreshingCall(services_.friendServiceClient, &FriendApi::ListFriendRequests,
                             std::move(request));
  const ::marlune::FriendRequestList reply = co_await call;
  QList<models::FriendRequest> out;
  out.reserve(reply.requests_size());
  for (const auto& r : reply.requests()) {
    out.append(models::convertFriendRequest(r));
  }
  co_return out;
}

QCoro::Task<models::FriendRequest> GrpcClient::sendFriendRequest(QString toUserId) {
  ::marlune::SendFriendRequestRequest request;
  request.set_to_user_id(toUserId.toStdString());
  auto call = refreshingCall(services_.friendServiceClient, &FriendApi::SendFriendRequest,
                             std::move(request));
  const ::marlune::SendFriendRequestResponse reply = co_await call;
  co_return models::convertFriendRequest(reply.request());
}

QCoro::Task<> GrpcClient::respondFriendRequest(QString requestId, bool accept) {
  ::marlune::RespondFriendRequestRequest request;
  request.set_request_id(requestId.toStdString());
  request.set_accept(accept);
  auto call = refreshingCall(services_.friendServiceClient, &FriendApi::RespondFriendRequest,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::cancelFriendRequest(QString requestId) {
  ::marlune::CancelFriendRequestRequest request;
  request.set_request_id(requestId.toStdString());
  auto call = refreshingCall(services_.friendServiceClient, &FriendApi::CancelFriendRequest,
                             std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::removeFriend(QString friendId) {
  ::marlune::RemoveFriendRequest request;
  request.set_friend_id(friendId.toStdString());
  auto call =
      refreshingCall(services_.friendServiceClient, &FriendApi::RemoveFriend, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::blockUser(QString userId) {
  ::marlune::BlockUserRequest request;
  request.set_user_id(userId.toStdString());
  auto call =
      refreshingCall(services_.friendServiceClient, &FriendApi::BlockUser, std::move(request));
  co_await call;
}

QCoro::Task<models::FriendInfo> GrpcClient::lookupUserByTag(QString username,
                                                            QString discriminator) {
  ::marlune::LookupUserByTagRequest request;
  request.set_username(username.toStdString());
  request.set_discriminator(discriminator.toStdString());
  auto call = refreshingCall(services_.friendServiceClient, &FriendApi::LookupUserByTag,
                             std::move(request));
  const ::marlune::User reply = co_await call;
  co_return models::convertUserToFriend(reply);
}

QCoro::Task<> GrpcClient::setCloseFriend(QString friendId, bool isClose) {
  ::marlune::SetCloseFriendRequest request;
  request.set_friend_id(friendId.toStdString());
  request.set_is_close(isClose);
  auto call =
      refreshingCall(services_.friendServiceClient, &FriendApi::SetCloseFriend, std::move(request));
  co_await call;
}

std::unique_ptr<FriendEventStream> GrpcClient::streamFriendEvents(
    std::function<void(const models::FriendEventUpdate&)> onEvent,
    FriendEventStream::OnDone onDone) {
  return openStream(services_.friendServiceClient, &FriendApi::StreamFriendEvents, {},
                    &models::convertFriendEvent, std::move(onEvent), std::move(onDone));
}

// ----- PresenceService -----

std::unique_ptr<PresenceStream> GrpcClient::subscribeToPresence(
    std::function<void(const models::PresenceUpdate&)> onUpdate, PresenceStream::OnDone onDone) {
  return openStream(services_.presenceServiceClient, &PresenceApi::SubscribeToPresence, {},
                    &models::convertPresenceUpdate, std::move(onUpdate), std::move(onDone));
}

QCoro::Task<bool> GrpcClient::sendHeartbeat() {
  try {
    auto call = refreshingCall(services_.presenceServiceClient, &PresenceApi::Heartbeat,
                               ::marlune::HeartbeatRequest());
    const ::marlune::HeartbeatResponse reply = co_await call;
    co_return reply.success();
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> GrpcClient::setGameActivity(std::optional<::marlune::GameActivity> gameActivity) {
  ::marlune::SetGameActivityRequest request;
  if (gameActivity) *request.mutable_game_activity() = *gameActivity;
  auto call = refreshingCall(services_.presenceServiceClient, &PresenceApi::SetGameActivity,
                             std::move(request));
  co_await call;
}

// ----- AuthService -----

QCoro::Task<> GrpcClient::updateStatus(models::UserStatus status) {
  ::marlune::UpdateStatusRequest request;
  request.set_status(userStatusToProto(status));
  auto call =
      refreshingCall(services_.authServiceClient, &AuthApi::UpdateStatus, std::move(request));
  co_await call;
}

QCoro::Task<> GrpcClient::setMood(models::Mood mood, std::optional<QString> label) {
  ::marlune::SetMoodRequest request;
  request.set_mood(moodToProto(mood));
  request.set_mood_label(label.value_or(QString()).toStdString());
  auto call = refreshingCall(services_.authServiceClient, &AuthApi::SetMood, std::move(request));
  co_await call;
}

QCoro::Task<models::UserProfileData> GrpcClient::getUserProfile(QString userId) {
  ::marlune::GetUserProfileRequest request;
  request.set_user_id(userId.toStdString());
  auto call =
      refreshingCall(services_.authServiceClient, &AuthApi::GetUserProfile, std::move(request));
  const ::marlune::UserProfile reply = co_await call;
  co_return models::profileFromProto(reply);
}

}  // namespace marlune::api
