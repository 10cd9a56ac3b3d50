#pragma once

// What the fake channel, category, emoji, permission and notification services keep
// between calls. Tests reach it through `server.state().extension<FakeChannelStore>()`.

#include "marlune/channels.pb.h"
#include "marlune/emoji.pb.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace marlune::fake {

class FakeChannelStore {
 public:
  struct Data {
    std::vector<::marlune::Channel> channels;  // server and direct-message channels
    std::vector<::marlune::Category> categories;
    std::vector<::marlune::CustomEmoji> emojis;
    std::vector<::marlune::ForumPost> forumPosts;
    std::vector<::marlune::ForumTag> forumTags;
    std::vector<::marlune::ChannelPermissionOverride> overrides;
    // The default user's notification levels, and other accounts' by user id.
    ::marlune::NotificationPreferences notificationLevels;
    std::map<std::string, ::marlune::NotificationPreferences> accountNotificationLevels;
    std::uint64_t lastId = 0;

    // The notification levels of `account` ("": the default user's).
    ::marlune::NotificationPreferences& notificationLevelsOf(const std::string& account) {
      return account.empty() ? notificationLevels : accountNotificationLevels[account];
    }

    std::string nextId(const std::string& prefix) { return prefix + std::to_string(++lastId); }
    ::marlune::Channel* findChannel(const std::string& id) {
      for (auto& c : channels) {
        if (c.id() == id) {
          return &c;
        }
      }
      return nullptr;
    }
    ::marlune::Category* findCategory(const std::string& id) {
      for (auto& c : categories) {
        if (c.id() == id) {
          return &c;
        }
      }
      return nullptr;
    }
  };

  // Runs `f` on the data under the store's lock; safe from any thread.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(data_);
  }

 private:
  std::mutex mutex_;
  Data data_;
};

}  // namespace marlune::fake
