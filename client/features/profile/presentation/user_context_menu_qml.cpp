/*
 * Keeps a user's context menu rows in step with the app state, and runs the profile actions QML
 * starts. A changed user or server id leads to follow(), which renews the watches on the
 * container; each watch calls refresh(), which gathers the state into UserMenuInputs, lets
 * userMenuView() decide, and publishes the rows and mood fields. Actions take another path: each
 * looks up the container when it runs and hands its work to Answer::run. Invite and call bundle
 * their needs through servicesOf() and turn the outcome into a map for QML.
 */
#include "features/profile/presentation/user_context_menu_qml.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/services/endpoints.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_notifier.h"
#include "features/calls/state/call_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/crypto/state/crypto_state.h"
#include "features/friends/state/friends_providers.h"
#include "features/profile/presentation/profile_rules.h"
#include "features/profile/state/profile_actions.h"
#include "features/servers/state/server_permissions.h"
#include "features/voice/state/voice_join.h"

#include <QVariantMap>

#include <stdexcept>

namespace marlune {
namespace {

// Used inside the lambdas given to Answer::run, so a missing container ends the action with an
// exception before a service is read.
state::ProviderContainer& containerOrThrow(state::ProviderContainer* container) {
  if (container == nullptr) {
    throw std::runtime_error("Not signed in");
  }
  return *container;
}

// skipped breaks out to the last return, which also answers for a value outside the enum. With no
// default label, a compiler can warn about a new Kind without a case.
QString callKindName(ProfileCallOutcome::Kind kind) {
  switch (kind) {
    case ProfileCallOutcome::Kind::skipped:
      break;
    case ProfileCallOutcome::Kind::channelFailed:
      return QStringLiteral("channelFailed");
    case ProfileCallOutcome::Kind::refused:
      return QStringLiteral("refused");
    case ProfileCallOutcome::Kind::startedNoVoice:
      return QStringLiteral("startedNoVoice");
    case ProfileCallOutcome::Kind::calling:
      return QStringLiteral("calling");
  }
  return QStringLiteral("skipped");
}

}  // namespace

// ----- the user context menu -----

UserContextMenuModel::UserContextMenuModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

UserContextMenuModel::~UserContextMenuModel() = default;

// An equal id leaves the watches alone. inputsChanged goes out before follow(), so a handler that
// reads entries or moodText right then still sees the previous view.
void UserContextMenuModel::setUserId(const QString& userId) {
  if (userId != userId_) {
    userId_ = userId;
    emit inputsChanged();
    follow();
  }
}

void UserContextMenuModel::setServerId(const QString& serverId) {
  if (serverId != serverId_) {
    serverId_ = serverId;
    emit inputsChanged();
    follow();
  }
}

void UserContextMenuModel::follow() {
  // Old watches go first because the permissions watch is tied to the previous server id. watches_
  // is also the last member declared, so on destruction it goes before the fields that refresh()
  // writes through the captured this.
  watches_.clear();
  if (!container_ || userId_.isEmpty()) {
    return;
  }
  // The old and new values are ignored: the view depends on several states at once, so refresh()
  // reads them all again whichever one changed.
  const auto again = [this](const auto&, const auto&) { refresh(); };
  watches_.push_back(container_->listen(currentUserProvider, again));
  watches_.push_back(container_->listen(friendsStateProvider, again));
  watches_.push_back(container_->listen(channelsStateProvider, again));
  if (!serverId_.isEmpty()) {
    watches_.push_back(container_->listen(myServerPermissionsProvider(serverId_), again));
  }
  refresh();
}

void UserContextMenuModel::refresh() {
  if (!container_ || userId_.isEmpty()) {
    return;
  }
  const FriendsState& friends = container_->read(friendsStateProvider).state();
  const auto& channels = container_->read(channelsStateProvider).state();
  UserMenuInputs in;
  in.userId = userId_;
  in.me = container_->read(currentUserProvider).state();
  // A borrowed pointer, meant for this synchronous pass; it is not kept after userMenuView()
  // returns its view.
  in.friends = &friends;
  in.dmChannels = channels.dmChannels;
  in.selectedChannelId = channels.selectedChannelId;
  in.inServer = !serverId_.isEmpty();
  if (in.inServer) {
    in.permissions = container_->read(myServerPermissionsProvider(serverId_)).state();
  }
  const UserMenuView view = userMenuView(in);
  QList<UserMenuRow> rows;
  int dividers = 0;
  for (const auto& e : view.entries) {
    // Dividers share one action, so a running number keeps their keys distinct: two of them become
    // divider-1 and divider-2. The count restarts at each refresh, so the nth divider keeps its
    // key.
    const QString id = e.action == QLatin1String("divider")
                           ? QStringLiteral("divider-") + QString::number(++dividers)
                           : e.action;
    rows.append({id, e.action, e.label});
  }
  entries_.setRows(std::move(rows));
  // The rows are already handed over, and entries is a constant property, so viewChanged stands
  // for just these four fields. A refresh that alters rows alone stops here.
  if (view.mood.icon == moodIcon_ && view.mood.text == moodText_ &&
      view.closeFriend == closeFriend_ && view.dmChannelId == dmChannelId_) {
    return;
  }
  moodIcon_ = view.mood.icon;
  moodText_ = view.mood.text;
  closeFriend_ = view.closeFriend;
  dmChannelId_ = view.dmChannelId;
  emit viewChanged();
}

// ----- the profile actions -----

namespace {

// client and scope are borrowed, so both must outlive the work that uses the bundle. myUserId is a
// snapshot: unset when nobody is signed in, and blind to a later change.
ProfileActionServices servicesOf(state::ProviderContainer& container, const TaskScope& scope) {
  ProfileActionServices s;
  s.client = &container.read(grpcClientProvider);
  s.scope = &scope;
  if (const auto& user = container.read(currentUserProvider).state()) {
    s.myUserId = user->id;
  }
  // The callbacks can run after an await, when the container may be gone, so they hold a QPointer.
  // channelById and encrypt then give nullopt, while the two that return a task throw.
  QPointer<state::ProviderContainer> guard(&container);
  s.channelById = [guard](const QString& id) -> std::optional<models::ChannelInfo> {
    return guard ? guard->read(channelsStateProvider).state().channelById(id) : std::nullopt;
  };
  // Not a coroutine, as it has no co_await: it passes on the notifier's task, and its exception
  // leaves the call itself rather than a later await.
  s.addChannel = [guard](models::ChannelInfo channel) -> QCoro::Task<> {
    if (!guard) {
      throw std::runtime_error("Not signed in");
    }
    return guard->read(channelsStateProvider).addChannel(std::move(channel));
  };
  s.encrypt = [guard](const QString& channelId,
                      const QString& text) -> std::optional<EncryptedPayload> {
    return guard ? guard->read(cryptoStateProvider).encryptMessage(channelId, text) : std::nullopt;
  };
  s.fetchOrCreateChannelKeys = [guard](QString channelId,
                                       std::vector<QString> members) -> QCoro::Task<> {
    if (!guard) {
      throw std::runtime_error("Not signed in");
    }
    return guard->read(cryptoStateProvider)
        .fetchOrCreateChannelKeys(std::move(channelId), std::move(members));
  };
  s.webUrl = Endpoints::current().webUrl;
  return s;
}

}  // namespace

ProfileActionsQml::ProfileActionsQml(QObject* parent) : QObject(parent) {}

ProfileActionsQml::~ProfileActionsQml() = default;

Answer* ProfileActionsQml::inviteToServer(const QString& serverId, const QString& serverName,
                                          const QString& userId, const QString& username,
                                          const QString& dmChannelId) {
  return Answer::run(
      this,
      [this, serverId, serverName, userId, username, dmChannelId] {
        // Looked up per action, whereas UserContextMenuModel keeps the container it was built
        // with.
        auto& container = containerOrThrow(state::ProvidersQml::container());
        return sendInviteToServer(servicesOf(container, tasks_), serverId, serverName, userId,
                                  username, dmChannelId);
      },
      [](const ProfileInviteOutcome& o) {
        return QVariant(QVariantMap{{QStringLiteral("sent"), o.sent},
                                    {QStringLiteral("text"), o.text},
                                    {QStringLiteral("durationMs"), o.durationMs}});
      });
}

Answer* ProfileActionsQml::call(const QString& userId, const QString& username,
                                const QString& dmChannelId) {
  return Answer::run(
      this,
      [this, userId, username, dmChannelId] {
        auto& container = containerOrThrow(state::ProvidersQml::container());
        ProfileActionServices s = servicesOf(container, tasks_);
        // The call notifier is keyed by user id, so without a signed-in user there is none to
        // read, and callUser() answers null with skipped. This must come before s is moved below.
        calls::CallNotifier* calls =
            s.myUserId ? &container.read(calls::callStateProviderFamily(*s.myUserId)) : nullptr;
        QPointer<state::ProviderContainer> guard(&container);
        auto select = [guard](const QString& channelId) {
          if (guard) {
            guard->read(channelsStateProvider).selectChannel(channelId);
          }
        };
        return callUser(std::move(s), voice::VoiceJoinServices::fromContainer(container), calls,
                        std::move(select), userId, username, dmChannelId);
      },
      [](const ProfileCallOutcome& o) {
        return QVariant(QVariantMap{{QStringLiteral("kind"), callKindName(o.kind)},
                                    {QStringLiteral("text"), o.text}});
      });
}

Answer* ProfileActionsQml::moderate(const QString& serverId, const QString& userId,
                                    const QString& action) {
  // The checks run in order: container, server id, action. The match is case-sensitive, so "Kick"
  // throws as unknown and no request is made.
  return Answer::run(this, [serverId, userId, action]() -> QCoro::Task<> {
    api::GrpcClient& client =
        containerOrThrow(state::ProvidersQml::container()).read(grpcClientProvider);
    if (serverId.isEmpty()) {
      throw std::runtime_error("No server");
    }
    if (action == QLatin1String("kick")) {
      return client.kickMember(serverId, userId, QStringLiteral("Kicked via context menu"));
    }
    if (action == QLatin1String("mute")) {
      return client.muteMember(serverId, userId, QStringLiteral("Muted via context menu"));
    }
    if (action == QLatin1String("ban")) {
      return client.banMember(serverId, userId, QStringLiteral("Banned via context menu"));
    }
    throw std::runtime_error("Unknown action");
  });
}

QPointF ProfileActionsQml::menuPlacement(QPointF at, QSizeF menu, QSizeF overlay) {
  return userMenuPlacement(at, menu, overlay);
}

QPointF ProfileActionsQml::moreMenuPlacement(QRectF button, QSizeF overlay) {
  return profileMoreMenuPlacement(button, overlay);
}

}  // namespace marlune
