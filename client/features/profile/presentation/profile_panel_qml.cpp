/*
 * Keeps the values of one user's profile panel current for QML. The setters store an input and
 * then call either follow(), when the input decides which providers are watched, or refresh(),
 * when it only changes the result. Each provider callback discards the value it is given and
 * recomputes from the container, so one path builds the view whatever changed. The list of
 * invitable servers runs on a separate chain, from followServers() to refreshServers(), with its
 * own subscriptions.
 */
#include "features/profile/presentation/profile_panel_qml.h"

#include "core/providers/voice/voice_signaling.h"
#include "core/providers/voice/voice_state.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/friends/state/friends_providers.h"
#include "features/profile/state/member_roles.h"
#include "features/profile/state/user_profile.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/servers_state.h"
#include "features/voice/state/voice_providers.h"

namespace marlune {

// The container is looked up once, here, and held by a QPointer, so the methods test it for null
// before use. Nothing is watched until a user id arrives.
UserProfileModel::UserProfileModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

// The subscription vectors are declared last, so they are destroyed first, before the rows and
// values their callbacks write to.
UserProfileModel::~UserProfileModel() = default;

// The id is part of the provider keys, so a change rebuilds the watches. Handlers of inputsChanged
// run before that and still see the previous view.
void UserProfileModel::setUserId(const QString& userId) {
  if (userId != userId_) {
    userId_ = userId;
    emit inputsChanged();
    follow();
  }
}

// The name is only a fallback for the profile's own and selects no provider, so recomputing is
// enough.
void UserProfileModel::setUsername(const QString& username) {
  if (username != username_) {
    username_ = username;
    emit inputsChanged();
    refresh();
  }
}

void UserProfileModel::setAvatarUrl(const QString& avatarUrl) {
  if (avatarUrl != avatarUrl_) {
    avatarUrl_ = avatarUrl;
    emit inputsChanged();
    refresh();
  }
}

// The server id is half of the key for the member's roles, so the old watch has to be replaced.
void UserProfileModel::setServerId(const QString& serverId) {
  if (serverId != serverId_) {
    serverId_ = serverId;
    emit inputsChanged();
    follow();
  }
}

// These ids only filter roles already read, so the watches stay as they are.
void UserProfileModel::setMemberRoleIds(const QStringList& ids) {
  if (ids != memberRoleIds_) {
    memberRoleIds_ = ids;
    emit inputsChanged();
    refresh();
  }
}

void UserProfileModel::follow() {
  watches_.clear();
  if (!container_ || userId_.isEmpty()) {
    return;
  }
  // The generic parameters let one callback serve providers with different state types.
  const auto again = [this](const auto&, const auto&) { refresh(); };
  watches_.push_back(container_->listen(currentUserProvider, again));
  watches_.push_back(container_->listen(friendsStateProvider, again));
  watches_.push_back(container_->listen(channelsStateProvider, again));
  watches_.push_back(container_->listen(voice::voiceStateProvider, again));
  watches_.push_back(container_->listen(voice::voiceSignalingProvider, again));
  // Watching the profile keeps it; it goes 300 s after its fetch once nothing does.
  watches_.push_back(container_->listen(userProfileProvider(userId_), again));
  if (!serverId_.isEmpty()) {
    watches_.push_back(
        container_->listen(memberServerRolesProvider(ServerUserKey{serverId_, userId_}), again));
  }
  // A changed server list also changes which permissions need watching, hence followServers() and
  // not refresh().
  watches_.push_back(
      container_->listen(serversProvider, [this](const auto&, const auto&) { followServers(); }));
  // Both run once now, to show the current state without waiting for a change.
  followServers();
  refresh();
}

// Holds one permissions watch per server, rebuilt whole when the list changes. They are kept apart
// from watches_ because this can run inside a callback that watches_ owns, which clearing that
// vector would destroy.
void UserProfileModel::followServers() {
  serverWatches_.clear();
  if (!container_) {
    return;
  }
  for (const auto& s : container_->read(serversProvider).state().servers) {
    serverWatches_.push_back(container_->listen(
        myServerPermissionsProvider(s.id), [this](const auto&, const auto&) { refreshServers(); }));
  }
  refreshServers();
}

void UserProfileModel::refreshServers() {
  if (!container_) {
    return;
  }
  QPointer<state::ProviderContainer> container = container_;
  // The callback tests the container on each call; if it is gone, default permissions are
  // returned.
  const auto kept = marlune::invitableServers(
      container_->read(serversProvider).state().servers, [container](const QString& id) {
        return container ? container->read(myServerPermissionsProvider(id)).state()
                         : ServerPermissions{};
      });
  QList<ProfileChipRow> rows;
  for (const auto& s : kept) {
    rows.append({s.id, s.name, QString(), QString(), s.name});
  }
  // viewChanged is not emitted, since the property returns the same model object throughout.
  servers_.setRows(std::move(rows));
}

void UserProfileModel::refresh() {
  if (!container_ || userId_.isEmpty()) {
    return;
  }
  const FriendsState& friends = container_->read(friendsStateProvider).state();
  ProfileInputs in;
  in.userId = userId_;
  in.callerName = username_;
  in.callerAvatarUrl = avatarUrl_;
  in.me = container_->read(currentUserProvider).state();
  // Points into the provider's state, so `in` must not outlive this call.
  in.friends = &friends;
  in.dmChannels = container_->read(channelsStateProvider).state().dmChannels;
  const voice::VoiceState& voice = container_->read(voice::voiceStateProvider).state();
  in.voiceConnected = voice.isConnected;
  in.voiceChannelName = voice.currentChannelName;
  for (const auto& p : container_->read(voice::voiceSignalingProvider).state().participants) {
    in.voiceParticipantIds << p.userId;
  }
  const auto& profile = container_->read(userProfileProvider(userId_)).state();
  // Until a profile has loaded, the field stays empty and profileView() falls back to the caller's
  // name and avatar.
  if (profile.hasValue()) {
    in.profile = *profile.valueOrNull();
  }
  ProfileView next = profileView(in);

  QList<ProfileChipRow> badgeRows;
  for (const auto& b : next.badges) {
    // The label doubles as the row key, so two badges must not share one. The tooltip reads like
    // "Tester: Tests new Marlune versions".
    badgeRows.append(
        {b.label, b.label, b.icon, b.color, b.label + QStringLiteral(": ") + b.description});
  }
  badges_.setRows(std::move(badgeRows));

  QString rolesStatus = QStringLiteral("none");
  QList<ProfileChipRow> roleRows;
  if (!serverId_.isEmpty()) {
    const auto& roles =
        container_->read(memberServerRolesProvider(ServerUserKey{serverId_, userId_})).state();
    // A value is tested before an error, so roles that are present are shown even if an error is
    // reported too.
    if (roles.hasValue()) {
      const MemberServerRoles& fetched = *roles.valueOrNull();
      // Ids from the caller win over the fetched ones; an empty list means the caller gave none.
      const QStringList ids = memberRoleIds_.isEmpty() ? fetched.memberRoleIds : memberRoleIds_;
      for (const auto& r : shownMemberRoles(fetched.allRoles, ids)) {
        roleRows.append({r.id, r.name, QString(), roleColorText(r), r.name});
      }
      rolesStatus = QStringLiteral("list");
    } else if (roles.hasError()) {
      rolesStatus = QStringLiteral("failed");
    } else {
      rolesStatus = QStringLiteral("loading");
    }
  }
  roles_.setRows(std::move(roleRows));
  // The role rows are not part of ProfileView, so they are set before this return. Past it, one
  // signal notifies all the view's properties, which is why an unchanged result stays silent.
  if (next == view_ && rolesStatus == rolesStatus_) {
    return;
  }
  view_ = std::move(next);
  rolesStatus_ = rolesStatus;
  emit viewChanged();
}

}  // namespace marlune
