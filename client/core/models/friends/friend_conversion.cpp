/*
 * Builds the client's friend, presence and profile values from the wire messages. The friend list
 * and friend events share convertUserToFriend, and the presence changes other than identity
 * updates share fromPresence, after which the caller adds or overrides what its case needs.
 * Closeness is set only by convertFriendList, from the ids sent beside the friends. User records
 * and presence messages take their status through different mappings, so a change to one does not
 * reach the other.
 */
#include "core/models/friends/friend_conversion.h"

#include "core/models/wire_values.h"

#include "core/services/api/user_conversion.h"

#include <QSet>

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

std::optional<QString> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return text(s);
}

// Leaves the mood at its default. Only updates and identity updates fill it, so Mood::none in a
// joined or left change says nothing about the user's mood.
PresenceUpdate fromPresence(PresenceUpdateType type, const ::marlune::UserPresence& p) {
  PresenceUpdate u;
  u.type = type;
  u.userId = text(p.user_id());
  u.username = text(p.username());
  u.status = presenceStatusFromProto(p.status());
  // Tests presence, not content: a channel id sent as an empty string gives a present, empty
  // value, distinct from one not sent.
  if (p.has_channel_id()) u.channelId = text(p.channel_id());
  return u;
}

}  // namespace

UserStatus presenceStatusFromProto(::marlune::PresenceStatus status) {
  switch (status) {
    case ::marlune::PRESENCE_STATUS_ONLINE:
      return UserStatus::online;
    case ::marlune::PRESENCE_STATUS_AWAY:
      return UserStatus::away;
    case ::marlune::PRESENCE_STATUS_BUSY:
      return UserStatus::busy;
    default:
      return UserStatus::offline;
  }
}

FriendEventUpdateType friendEventTypeFromProto(::marlune::FriendEventType type) {
  switch (type) {
    case ::marlune::FRIEND_EVENT_TYPE_REQUEST_ACCEPTED:
      return FriendEventUpdateType::requestAccepted;
    case ::marlune::FRIEND_EVENT_TYPE_REQUEST_REJECTED:
      return FriendEventUpdateType::requestRejected;
    case ::marlune::FRIEND_EVENT_TYPE_REQUEST_SENT:
      return FriendEventUpdateType::requestSent;
    case ::marlune::FRIEND_EVENT_TYPE_REQUEST_CANCELLED:
      return FriendEventUpdateType::requestCancelled;
    case ::marlune::FRIEND_EVENT_TYPE_FRIEND_REMOVED:
      return FriendEventUpdateType::friendRemoved;
    case ::marlune::FRIEND_EVENT_TYPE_CLOSE_ADDED:
      return FriendEventUpdateType::closeAdded;
    case ::marlune::FRIEND_EVENT_TYPE_CLOSE_REMOVED:
      return FriendEventUpdateType::closeRemoved;
    // A received request has no case of its own, so this type alone does not prove that the event
    // carries a request.
    default:
      return FriendEventUpdateType::requestReceived;
  }
}

// Protobuf stores repeated enums as int, hence the element type. Repeated badges are kept: tester,
// an unknown number, team, tester gives tester, team, tester.
QList<UserBadge> userBadgesFromProto(const google::protobuf::RepeatedField<int>& badges) {
  QList<UserBadge> out;
  for (int badge : badges) {
    switch (badge) {
      case ::marlune::USER_BADGE_MARLUNE_TEAM:
        out.append(UserBadge::marluneTeam);
        break;
      case ::marlune::USER_BADGE_MARLUNE_TESTER:
        out.append(UserBadge::marluneTester);
        break;
      case ::marlune::USER_BADGE_EARLY_SUPPORTER:
        out.append(UserBadge::earlySupporter);
        break;
      default:
        break;
    }
  }
  return out;
}

FriendInfo convertUserToFriend(const ::marlune::User& wire) {
  FriendInfo f;
  f.id = text(wire.id());
  f.username = text(wire.username());
  f.email = text(wire.email());
  f.avatarUrl = nonEmpty(wire.avatar_url());
  f.status = api::userStatusFromProto(wire.status());
  f.role = api::userRoleFromProto(wire.role());
  f.discriminator = text(wire.discriminator());
  f.description = text(wire.description());
  f.isCloseFriend = false;
  f.mood = api::moodFromProto(wire.mood());
  f.moodLabel = text(wire.mood_label());
  return f;
}

QList<FriendInfo> convertFriendList(const ::marlune::FriendList& wire) {
  // Gathered first, so each friend costs one hash lookup instead of a scan of the ids. Repeated
  // ids collapse, and an id that matches no friend has no effect.
  QSet<QString> close;
  for (const auto& id : wire.close_friend_ids()) close.insert(text(id));
  QList<FriendInfo> out;
  out.reserve(wire.friends_size());
  for (const auto& user : wire.friends()) {
    FriendInfo f = convertUserToFriend(user);
    // Must follow the conversion, which fills in the mood that is erased here. With friends A and
    // B and the close id B, A keeps its mood while B is marked close with Mood::none and an empty
    // label.
    if (close.contains(f.id)) {
      f.isCloseFriend = true;
      f.mood = Mood::none;
      f.moodLabel.clear();
    }
    out.append(std::move(f));
  }
  return out;
}

FriendRequest convertFriendRequest(const ::marlune::FriendRequest& wire) {
  return {text(wire.id()), text(wire.from_user_id()), text(wire.from_username()),
          text(wire.to_user_id()), text(wire.to_username())};
}

FriendEventUpdate convertFriendEvent(const ::marlune::FriendEvent& wire) {
  FriendEventUpdate e;
  e.type = friendEventTypeFromProto(wire.event_type());
  if (wire.has_request()) e.request = convertFriendRequest(wire.request());
  // The trailing underscore is protobuf's, since `friend` is a C++ keyword. The result has
  // isCloseFriend false even for closeAdded; there the event type carries the change.
  if (wire.has_friend_()) e.friendInfo = convertUserToFriend(wire.friend_());
  e.dmChannelId = text(wire.dm_channel_id());
  return e;
}

PresenceUpdate convertPresenceUpdate(const ::marlune::PresenceUpdate& wire) {
  PresenceUpdate u;
  switch (wire.change_case()) {
    case ::marlune::PresenceUpdate::kUserJoined:
      u = fromPresence(PresenceUpdateType::joined, wire.user_joined());
      break;
    case ::marlune::PresenceUpdate::kUserLeft:
      u = fromPresence(PresenceUpdateType::left, wire.user_left());
      // Overrides the status sent: a user who left is offline even if the message still says
      // online.
      u.status = UserStatus::offline;
      break;
    case ::marlune::PresenceUpdate::kUserUpdated:
      u = fromPresence(PresenceUpdateType::updated, wire.user_updated());
      u.mood = api::moodFromProto(wire.user_updated().mood());
      u.moodLabel = text(wire.user_updated().mood_label());
      break;
    // The braces limit the scope of `id`; without them the jump to the next case label would cross
    // its initialisation and not compile.
    case ::marlune::PresenceUpdate::kUserIdentityUpdated: {
      const auto& id = wire.user_identity_updated();
      u.type = PresenceUpdateType::identityUpdated;
      u.userId = text(id.user_id());
      u.username = text(id.username());
      // Assigned without nonEmpty, so an empty address stays distinct from the absent value that
      // the other kinds of update carry.
      u.avatarUrl = text(id.avatar_url());
      u.description = text(id.description());
      u.status = presenceStatusFromProto(id.status());
      u.role = api::userRoleFromProto(id.role());
      u.mood = api::moodFromProto(id.mood());
      u.moodLabel = text(id.mood_label());
      break;
    }
    // With no change set, the result keeps type updated and an empty userId.
    case ::marlune::PresenceUpdate::CHANGE_NOT_SET:
      break;
  }
  // Set after the switch because fromPresence replaces the whole of `u`; a flag set earlier would
  // be lost.
  u.isSnapshot = wire.is_snapshot();
  return u;
}

UserProfileData profileFromProto(const ::marlune::UserProfile& wire) {
  return {text(wire.username()), text(wire.discriminator()), nonEmpty(wire.avatar_url()),
          userBadgesFromProto(wire.badges()), text(wire.description())};
}

}  // namespace marlune::models
