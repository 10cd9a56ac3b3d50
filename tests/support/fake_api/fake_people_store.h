#pragma once

#include "marlune/account.pb.h"
#include "marlune/friends.pb.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marlune::fake {

// What the fake friend and presence services keep between calls
// (FakeApiState::extension<FakePeopleStore>()). Lock `mutex` while using it.
// Friend lists are per account (the caller's user id); the unkeyed fields are
// the lists of the default user's session (account "").
struct FakePeopleStore {
  // One account's lists, as references into the store.
  struct Lists {
    std::vector<::marlune::User>& friends;
    std::set<std::string>& closeFriendIds;
    std::set<std::string>& blocked;
    std::optional<::marlune::GameActivity>& gameActivity;
  };

  std::mutex mutex;
  std::vector<::marlune::User> directory;  // every user a tag lookup can find
  std::vector<::marlune::User> friends;
  std::set<std::string> closeFriendIds;
  std::vector<::marlune::FriendRequest> requests;  // between any two users
  std::set<std::string> blocked;
  std::optional<::marlune::GameActivity> gameActivity;
  // Presence of every user the server knows, by user id.
  std::map<std::string, ::marlune::UserPresence> presence;
  int heartbeats = 0;
  int nextId = 1;

  // The lists of `account`; "" is the default user's. Call with `mutex` held.
  Lists of(const std::string& account) {
    if (account.empty()) {
      return Lists{friends, closeFriendIds, blocked, gameActivity};
    }
    auto& own = accounts_[account];
    return Lists{own.friends, own.closeFriendIds, own.blocked, own.gameActivity};
  }

  // Every account's own lists by account (not the default user's), for a
  // state kept between runs. Call with `mutex` held.
  struct Own {
    std::vector<::marlune::User> friends;
    std::set<std::string> closeFriendIds;
    std::set<std::string> blocked;
    std::optional<::marlune::GameActivity> gameActivity;
  };
  std::map<std::string, Own>& accounts() { return accounts_; }

 private:
  std::map<std::string, Own> accounts_;
};

}  // namespace marlune::fake
