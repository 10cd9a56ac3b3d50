#pragma once

#include "core/models/friends/friend_models.h"

#include "marlune/account.pb.h"
#include "marlune/friends.pb.h"

namespace marlune::models {

// online, away and busy map to themselves; every other value is offline.
UserStatus presenceStatusFromProto(::marlune::PresenceStatus status);
// Unknown values, the block events included, give requestReceived.
FriendEventUpdateType friendEventTypeFromProto(::marlune::FriendEventType type);
// The known badges in the order sent; others are dropped.
QList<UserBadge> userBadgesFromProto(const google::protobuf::RepeatedField<int>& badges);

FriendInfo convertUserToFriend(const ::marlune::User& wire);
// The friends in order, those listed as close marked so (with no mood).
QList<FriendInfo> convertFriendList(const ::marlune::FriendList& wire);
FriendRequest convertFriendRequest(const ::marlune::FriendRequest& wire);
FriendEventUpdate convertFriendEvent(const ::marlune::FriendEvent& wire);
PresenceUpdate convertPresenceUpdate(const ::marlune::PresenceUpdate& wire);
UserProfileData profileFromProto(const ::marlune::UserProfile& wire);

}  // namespace marlune::models
