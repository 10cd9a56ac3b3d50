#pragma once

#include "marlune/account.pb.h"
#include "marlune/friends.pb.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marlune::fake {

// What the fake friend and presence services keep between calls
// (FakeApiState::extension<FakePeopleStore>()). Lock `mutex` while using it.
struct FakePeopleStore {
  std::mutex mutex;
  std::vector<::marlune::User> directory;  // every user a tag lookup can find
  std::vector<::marlune::User> friends;
  std::set<std::string> closeFriendIds;
  std::vector<::marlune::FriendRequest> requests;
  std::set<std::string> blocked;
  std::optional<::marlune::GameActivity> gameActivity;
  int heartbeats = 0;
  int nextId = 1;
};

}  // namespace marlune::fake
