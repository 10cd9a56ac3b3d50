#pragma once

#include "core/models/user.h"

#include "marlune/account.pb.h"

namespace marlune::api {

// Wire to client; values the client does not know take the defaults
// (status offline, role user, mood none).
models::UserStatus userStatusFromProto(::marlune::UserStatus status);
models::UserRole userRoleFromProto(::marlune::UserRole role);
models::Mood moodFromProto(::marlune::Mood mood);

// Client to wire.
::marlune::UserStatus userStatusToProto(models::UserStatus status);
::marlune::UserRole userRoleToProto(models::UserRole role);
::marlune::Mood moodToProto(models::Mood mood);

// The wire user as the client's User. createdAt is not read.
models::User convertAuthUser(const ::marlune::User& wire);

}  // namespace marlune::api
