#pragma once

// The scene of the server tools' views: the people views' scene (the real
// states over the process-wide fake server, signed in as "me"), with servers,
// roles, members and channels seeded in the fake and in the client's states.

#include "../people_ui/people_fixture.h"

#include "features/servers/state/server_permissions.h"
#include "features/servers/state/servers_state.h"

#include "marlune/channels.pb.h"
#include "marlune/servers.pb.h"

#include <functional>
#include <string>

namespace marlune::server_tools_testing {

using namespace people_testing;

class ServerToolsTest : public PeopleViewTest {
 protected:
  void TearDown() override {
    auto& store = server().extension<fake::FakeServerStore>();
    {
      std::lock_guard lock(store.mutex);
      store.servers.clear();
      store.roles.clear();
      store.members.clear();
      store.invites.clear();
      store.auditLog.clear();
      store.publicServers.clear();
    }
    server().extension<fake::FakeChannelStore>().with([](auto& d) {
      d.overrides.clear();
      d.emojis.clear();
    });
    PeopleViewTest::TearDown();
  }

  // Server `id` owned by `ownerId`, listing "me" with `myRoles` among the
  // roles `roles` (a default role counts for everyone); the client's servers
  // state loads it.
  void seedServer(const std::string& id, const std::string& ownerId,
                  const std::vector<::marlune::Role>& roles = {},
                  const std::vector<std::string>& myRoles = {},
                  const std::vector<std::pair<std::string, std::string>>& others = {}) {
    auto& store = server().extension<fake::FakeServerStore>();
    {
      std::lock_guard lock(store.mutex);
      std::erase_if(store.servers, [&](const auto& s) { return s.id() == id; });
      auto& s = store.servers.emplace_back();
      s.set_id(id);
      s.set_name("Night Owls");
      s.set_owner_id(ownerId);
      store.roles[id] = roles;
      auto& members = store.members[id];
      members.clear();
      auto& self = members.emplace_back();
      self.set_user_id("me");
      self.mutable_user()->set_id("me");
      self.mutable_user()->set_username("alice");
      for (const auto& r : myRoles) self.add_role_ids(r);
      for (const auto& [userId, name] : others) {
        auto& m = members.emplace_back();
        m.set_user_id(userId);
        m.mutable_user()->set_id(userId);
        m.mutable_user()->set_username(name);
      }
    }
    testing::await(container->read(serversProvider).loadServers());
  }
  static ::marlune::Role wireRole(const std::string& id, const std::string& name, int position,
                                  std::uint64_t permissions = 0, bool isDefault = false,
                                  std::uint32_t color = 0) {
    ::marlune::Role r;
    r.set_id(id);
    r.set_name(name);
    r.set_position(position);
    r.set_permissions(permissions);
    r.set_is_default(isDefault);
    r.set_color(color);
    return r;
  }
  // Waits until the user's rights in `serverId` are as given.
  void awaitRights(const QString& serverId, qint64 bits, bool owner) {
    ASSERT_TRUE(spinUntil([&] {
      const auto& p = container->read(myServerPermissionsProvider(serverId)).state();
      return p.bits == bits && p.isOwner == owner;
    }));
  }
  static ::marlune::ChannelType wireType(const QString& type) {
    if (type == QLatin1String("voice")) return ::marlune::CHANNEL_TYPE_VOICE;
    if (type == QLatin1String("stage")) return ::marlune::CHANNEL_TYPE_STAGE;
    if (type == QLatin1String("forum")) return ::marlune::CHANNEL_TYPE_FORUM;
    return ::marlune::CHANNEL_TYPE_TEXT;
  }
  // Waits until the channels state holds the fake's channel `id` as it is
  // now (the channel event of an update has arrived).
  void awaitChannelSynced(const QString& id) {
    ::marlune::Channel w;
    server().extension<fake::FakeChannelStore>().with([&](auto& d) {
      if (const auto* c = d.findChannel(id.toStdString())) w = *c;
    });
    ASSERT_TRUE(spinUntil([&] {
      const auto c = channels().state().channelById(id);
      return c && c->name.toStdString() == w.name() &&
             c->slowModeSeconds == static_cast<int>(w.slow_mode_seconds()) &&
             c->voiceQuality == static_cast<int>(w.voice_quality()) &&
             c->videoQuality.toStdString() == w.video_quality() &&
             c->userLimit == static_cast<int>(w.user_limit()) && c->nsfw == w.nsfw();
    }));
  }
  // A channel of `serverId` in the fake and in the channels state.
  void seedChannel(const models::ChannelInfo& c) {
    server().extension<fake::FakeChannelStore>().with([&](auto& d) {
      std::erase_if(d.channels, [&](const auto& x) { return x.id() == c.id.toStdString(); });
      auto& w = d.channels.emplace_back();
      w.set_id(c.id.toStdString());
      w.set_name(c.name.toStdString());
      w.set_server_id(c.serverId.value_or(QString()).toStdString());
      w.set_type(wireType(c.type));
      w.set_slow_mode_seconds(c.slowModeSeconds);
      w.set_voice_quality(static_cast<::marlune::VoiceQuality>(c.voiceQuality));
      w.set_video_quality(c.videoQuality.toStdString());
      w.set_user_limit(c.userLimit);
      w.set_nsfw(c.nsfw);
    });
    // Added when new, replaced when a test seeded it before.
    channels().handleChannelEvent({models::ChannelEventType::created, c, c.id, std::nullopt});
    channels().handleChannelEvent({models::ChannelEventType::updated, c, c.id, std::nullopt});
  }
};

}  // namespace marlune::server_tools_testing
