/*
 * Builds the server tree and the direct message list from the states of several notifiers, and
 * runs the actions of the row menus. The setters and `named` connect each notifier to `refresh`,
 * which recomputes both lists from the current states and hands them to the keyed models. The
 * actions change those states or call services instead of editing rows, so a new look comes from a
 * later `refresh`. Methods that start asynchronous work mostly return an `Answer`, which the view
 * waits on.
 */
#include "channel_list_model.h"

#include "core/async/task.h"
#include "core/models/user.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/services/api/grpc_client.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_join.h"
#include "features/calls/state/call_providers.h"
#include "features/channels/state/channel_list_rules.h"
#include "features/friends/state/friends_providers.h"
#include "features/friends/state/friends_state.h"
#include "features/profile/state/user_profile.h"
#include "features/servers/state/notification_preferences.h"
#include "features/servers/state/server_permissions.h"
#include "features/settings/state/hidden_dms.h"
#include "features/voice/state/voice_join.h"
#include "features/voice/state/voice_providers.h"

#include <algorithm>
#include <stdexcept>

namespace marlune {
namespace {

// These must match the names the providers are registered under. A name the registry doesn't find
// gives a null notifier, and `refresh` then leaves that part of the rows at its defaults without
// an error.
const QString kFriendsName = QStringLiteral("friendsState");
const QString kMoodName = QStringLiteral("currentUserMood");
const QString kMembersName = QStringLiteral("serverMembers");

// The first member that is not the user (with no user: the first member).
QString otherPartyIn(const QStringList& members, const QString& userId) {
  // With members a and b and user a, the answer is b; with an empty user id it is a.
  for (const QString& member : members) {
    if (member != userId) {
      return member;
    }
  }
  // Nobody but the user is in the list, or it is empty. Callers read the empty id as "no other
  // party".
  return QString();
}

}  // namespace

// The two models are members as well as QObject children. Members are destroyed before the QObject
// base deletes its children, and they leave the child list as they go, so they aren't deleted
// twice.
ChannelListModel::ChannelListModel(QObject* parent) : QObject(parent) {
  rows_.setParent(this);
  dms_.setParent(this);
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    // Hiding or showing a direct message changes no followed notifier, so it needs its own
    // subscription to reach `refresh`.
    hidden_ = container->listen(hiddenDmsProvider,
                                [this](const QSet<QString>&, const QSet<QString>&) { refresh(); });
  }
}

// The callbacks and connections lead to `refresh`, which uses the members. QObject would cut the
// connections only in its own destructor, after the members are gone, so they are cut here first.
ChannelListModel::~ChannelListModel() {
  hidden_.reset();
  profileWatches_.clear();
  for (const auto& connection : std::as_const(followed_)) {
    disconnect(connection);
  }
}

// The rows are rebuilt before the signal goes out, so a handler of `channelsChanged` already sees
// the new notifier's rows. The other setters keep the same order.
void ChannelListModel::setChannels(ChannelsNotifier* channels) {
  if (channels_ == channels) {
    return;
  }
  channels_ = channels;
  follow(channels);
  refresh();
  emit channelsChanged();
}

void ChannelListModel::setCategories(CategoriesNotifier* categories) {
  if (categories_ == categories) {
    return;
  }
  categories_ = categories;
  follow(categories);
  refresh();
  emit categoriesChanged();
}

void ChannelListModel::setLevels(NotificationPreferencesNotifier* levels) {
  if (levels_ == levels) {
    return;
  }
  levels_ = levels;
  follow(levels);
  refresh();
  emit levelsChanged();
}

void ChannelListModel::setServerId(const QString& serverId) {
  if (serverId_ == serverId) {
    return;
  }
  serverId_ = serverId;
  refresh();
  emit serverIdChanged();
}

void ChannelListModel::setCurrentUserId(const QString& userId) {
  if (currentUserId_ == userId) {
    return;
  }
  // The id decides which member of a direct message is the other party, so names, avatars and
  // subtitles there all depend on it.
  currentUserId_ = userId;
  refresh();
  emit currentUserIdChanged();
}

// Connects a notifier's changes to `refresh` once. `refresh` itself comes here on each run through
// `named`; without the `followed_` check every run would add a connection and one change would set
// off ever more rebuilds. Null and objects that aren't notifiers are ignored.
void ChannelListModel::follow(QObject* notifier) {
  auto* base = qobject_cast<state::NotifierBase*>(notifier);
  if (base == nullptr || followed_.contains(notifier)) {
    return;
  }
  followed_.insert(notifier,
                   connect(base, &state::NotifierBase::changed, this, &ChannelListModel::refresh));
  // The key is a bare address. If it stayed after the object's death, a new notifier at the same
  // address would pass for one already followed and never be connected.
  connect(base, &QObject::destroyed, this, [this, notifier] { followed_.remove(notifier); });
}

// Looks a notifier up by its registered name, with `key` choosing the instance where the provider
// needs one, and follows it, so whatever `refresh` reads this way also triggers the next
// `refresh`.
QObject* ChannelListModel::named(const QString& name, const QVariant& key) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  const auto* reader = state::QmlProviderRegistry::find(name);
  if (container == nullptr || reader == nullptr) {
    return nullptr;
  }
  QObject* object = (*reader)(*container, key);
  follow(object);
  return object;
}

// Answers for the voice state alone; any other name gives null. `exists` is asked before `read`,
// so that drawing the list doesn't itself bring a voice state into being.
QObject* ChannelListModel::namedIfBuilt(const QString& name) const {
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (container == nullptr || name != voice::voiceStateProvider.name() ||
      !container->exists(voice::voiceStateProvider)) {
    return nullptr;
  }
  return &container->read(voice::voiceStateProvider);
}

// Recomputes everything in one pass: mood and voice session, then the server tree, then the direct
// messages, and last the values behind `lookChanged`. Without a channels notifier, or after it was
// destroyed, both lists are emptied and the other values stay as they were.
void ChannelListModel::refresh() {
  if (!channels_) {
    rows_.setRows({});
    dms_.setRows({});
    return;
  }
  const ChannelsState& s = channels_->state();
  const NotificationPreferencesState* levels = levels_ ? &levels_->state() : nullptr;
  // A row counts as muted when its effective level equals 1. Without a levels notifier nothing is
  // muted.
  const auto mutedIn = [levels](const QString& channelId, const std::optional<QString>& serverId,
                                bool isDm) {
    return levels != nullptr &&
           levels->effective(channelId, serverId, isDm) == static_cast<NotificationLevel>(1);
  };

  // The user's mood and the voice session's connecting channel.
  bool deepFocus = false;
  if (auto* mood = qobject_cast<CurrentUserMoodNotifier*>(named(kMoodName))) {
    deepFocus = mood->state() == models::Mood::deeplyFocused;
  }
  QString connecting;
  if (auto* voice =
          qobject_cast<voice::VoiceNotifier*>(namedIfBuilt(voice::voiceStateProvider.name()))) {
    // `namedIfBuilt` is const and doesn't connect, so the voice state is followed here. One built
    // later is picked up at the next `refresh`.
    follow(voice);
    if (voice->state().isConnecting) {
      connecting = voice->state().currentChannelId.value_or(QString());
    }
  }

  bool hasCategories = false;
  // No server is selected: the tree is empty and `hasCategories` stays false, but the direct
  // messages below are still built.
  if (serverId_.isEmpty()) {
    rows_.setRows({});
  } else {
    QList<models::CategoryInfo> categories;
    QSet<QString> collapsed;
    // The categories notifier may hold another server's data than the one selected. Its categories
    // and folded ids are used only when the servers match; otherwise the channels are listed
    // without categories.
    if (categories_ && categories_->serverId() == serverId_) {
      categories = categories_->state().categories;
      collapsed = categories_->state().collapsedIds;
    }
    hasCategories = !categories.isEmpty();
    QList<models::ChannelInfo> retained;
    bool occupied = false;
    for (const auto& channel : s.channelsFor(serverId_)) {
      // Only text, forum and voice kinds get a row. `occupied` becomes true with the first voice
      // channel that has someone in it; members of a text channel don't count.
      if (channel.type == QLatin1String("text") || channel.type == QLatin1String("forum") ||
          channel_list::isVoiceType(channel.type)) {
        retained.append(channel);
        occupied =
            occupied || (channel_list::isVoiceType(channel.type) && !channel.members.isEmpty());
      }
    }
    // Occupant names from the server's members, once loaded.
    QHash<QString, models::MemberInfo> members;
    // The server's members are asked for only when there is an occupant to name. `named` also
    // follows the list, so its later arrival rebuilds the rows.
    if (occupied) {
      if (auto* list = dynamic_cast<ServerMembersNotifier*>(named(kMembersName, serverId_))) {
        if (const auto& value = list->state().valueOrNull()) {
          for (const auto& member : *value) {
            // If a user id occurs twice, the first entry wins.
            if (!members.contains(member.userId)) {
              members.insert(member.userId, member);
            }
          }
        }
      }
    }
    // The map points into `retained`, so that list must not be changed until the loop over the
    // rows is done.
    QHash<QString, const models::ChannelInfo*> byId;
    for (const auto& channel : retained) {
      byId.insert(channel.id, &channel);
    }
    auto rows = channelListRows(retained, categories, collapsed, s.unreadCounts, s.mentionCounts);
    for (auto& row : rows) {
      if (row.isCategory) {
        continue;
      }
      // Null if the row's channel isn't in the map, hence the check before its type is read.
      const models::ChannelInfo* channel = byId.value(row.channelId);
      row.muted = mutedIn(row.channelId, serverId_, false);
      if (channel != nullptr && channel_list::isVoiceType(channel->type)) {
        for (const QString& userId : channel->members) {
          // Occupants keep the order of the channel's members. One that isn't in the loaded
          // members, or any while they are still loading, is shown as "Unknown" with no avatar.
          const auto it = members.constFind(userId);
          const bool known = it != members.constEnd();
          row.occupants.append(QVariantMap{
              {QStringLiteral("userId"), userId},
              {QStringLiteral("name"), known ? it->username : QStringLiteral("Unknown")},
              {QStringLiteral("avatarUrl"), known ? it->avatarUrl.value_or(QString()) : QString()},
          });
        }
      }
    }
    rows_.setRows(std::move(rows));
  }

  QSet<QString> hidden;
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    hidden = container->read(hiddenDmsProvider).state();
  }
  auto dms = dmRows(s, hidden);
  // The friends state is looked up only when there is a row that could use it.
  if (!dms.isEmpty()) {
    const FriendsState* friends = nullptr;
    if (auto* notifier = qobject_cast<FriendsNotifier*>(named(kFriendsName))) {
      friends = &notifier->state();
    }
    for (auto& row : dms) {
      row.muted = mutedIn(row.channelId, std::nullopt, true);
      const auto channel = s.channelById(row.channelId);
      row.otherUserId = channel ? otherPartyIn(channel->members, currentUserId_) : QString();
      // The text for an empty status is the starting value. It stays when there is no other party,
      // or when a profile has no description or hasn't loaded.
      row.subtitle = channel_list::presenceText(QString());
      if (row.otherUserId.isEmpty()) {
        continue;
      }
      const models::FriendInfo* known = nullptr;
      if (friends != nullptr) {
        for (const auto& f : friends->friends) {
          if (f.id == row.otherUserId) {
            known = &f;
            break;
          }
        }
      }
      // A friend's row takes avatar, status and subtitle from the friends state, preferring the
      // friend's own description to the presence text. The profile is then not needed.
      if (known != nullptr) {
        row.avatarUrl = known->avatarUrl.value_or(QString());
        row.status = models::userStatusName(known->status);
        row.subtitle = !known->description.isEmpty() ? known->description
                                                     : channel_list::presenceText(row.status);
        continue;
      }
      // Not a friend: the profile, watched while the row is listed.
      state::ProviderContainer* container = state::ProvidersQml::container();
      if (container == nullptr) {
        continue;
      }
      // `refresh` passes here for the same user many times, so a second subscription is made only
      // if none is held yet.
      if (profileWatches_.find(row.otherUserId) == profileWatches_.end()) {
        profileWatches_.emplace(row.otherUserId,
                                container->listen(userProfileProvider(row.otherUserId),
                                                  [this](const auto&, const auto&) {
                                                    // The rebuild is queued, because a profile may
                                                    // change while `refresh` is still running and a
                                                    // direct call would enter it again halfway. Passing
                                                    // `this` as the context drops the queued call if the
                                                    // model is destroyed first.
                                                    QMetaObject::invokeMethod(
                                                        this, [this] { refresh(); },
                                                        Qt::QueuedConnection);
                                                  }));
      }
      // Only a loaded profile has a value. It supplies avatar and description but no status, so
      // `status` keeps what `dmRows` gave it.
      if (const auto& value =
              container->read(userProfileProvider(row.otherUserId)).state().valueOrNull()) {
        row.avatarUrl = value->avatarUrl.value_or(QString());
        if (!value->description.isEmpty()) {
          row.subtitle = value->description;
        }
      }
    }
  }
  dms_.setRows(std::move(dms));

  // The three values share one signal, sent only when at least one differs. It comes after both
  // lists are set, so a handler sees rows and values from the same pass.
  if (deepFocus != deepFocus_ || connecting != connectingChannelId_ ||
      hasCategories != hasCategories_) {
    deepFocus_ = deepFocus;
    connectingChannelId_ = connecting;
    hasCategories_ = hasCategories;
    emit lookChanged();
  }
}

// Turns the drag into a plan and passes that to the categories state. The work is spawned and not
// awaited, so true means the request was started, not that it succeeded. The rows are not moved
// here.
bool ChannelListModel::reorder(int oldIndex, int dropIndex) {
  if (!canManage_ || !categories_ || !channels_ || serverId_.isEmpty()) {
    return false;
  }
  // The indices refer to the rows as shown, so the plan is made from those and not from a fresh
  // list.
  const QList<ChannelListRow>& rows = rows_.rows();
  QSet<QString> collapsed;
  if (categories_->serverId() == serverId_) {
    collapsed = categories_->state().collapsedIds;
  }
  // Each category's channels in display order, folded ones included.
  QHash<QString, QStringList> byCategory;
  // An empty set of folded ids opens every category for this list. The counts are left empty
  // because only ids and order are read from it.
  const auto all = channelListRows(channels_->state().channelsFor(serverId_),
                                   categories_->state().categories, {}, {}, {});
  for (const auto& row : all) {
    // Headers and channels outside any category are left out, since the map is keyed by category.
    if (!row.isCategory && !row.categoryId.isEmpty()) {
      byCategory[row.categoryId].append(row.channelId);
    }
  }
  const auto plan =
      channel_list::handleReorder(rows, oldIndex, dropIndex, true, collapsed, byCategory);
  if (plan.isEmpty()) {
    return false;
  }
  // One drag leads to one request: if the plan has categories, they are sent and its channels are
  // not looked at.
  if (!plan.categories.isEmpty()) {
    spawn(categories_->reorderCategories(serverId_, plan.categories));
  } else {
    spawn(categories_->reorderChannels(serverId_, plan.channels));
  }
  return true;
}

// Only the type "dm" has an other party here. An unknown channel or another type answers "", even
// if it has members.
QString ChannelListModel::otherPartyOf(const QString& channelId) const {
  if (!channels_) {
    return QString();
  }
  const auto channel = channels_->state().channelById(channelId);
  if (!channel || channel->type != QLatin1String("dm")) {
    return QString();
  }
  return otherPartyIn(channel->members, currentUserId_);
}

// Searches only the direct messages listed now. A row without an avatar is passed over, so a user
// with no listed picture gets "".
QString ChannelListModel::avatarUrlOf(const QString& userId) const {
  for (const DmRow& row : dms_.rows()) {
    if (row.otherUserId == userId && !row.avatarUrl.isEmpty()) {
      return row.avatarUrl;
    }
  }
  return QString();
}

QString ChannelListModel::channelIdAt(int index) const {
  const QList<ChannelListRow>& rows = rows_.rows();
  // An index of -1, or one equal to the row count, answers "" instead of reading outside the list.
  return index >= 0 && index < rows.size() ? rows[index].channelId : QString();
}

QString ChannelListModel::categoryIdAt(int index) const {
  const QList<ChannelListRow>& rows = rows_.rows();
  return index >= 0 && index < rows.size() ? rows[index].categoryId : QString();
}

bool ChannelListModel::isListed(const QString& channelId) const {
  // Header rows have an empty channel id, so an empty argument would otherwise match one of them.
  if (channelId.isEmpty()) {
    return false;
  }
  const QList<ChannelListRow>& rows = rows_.rows();
  if (std::any_of(rows.begin(), rows.end(),
                  [&](const ChannelListRow& r) { return r.channelId == channelId; })) {
    return true;
  }
  const QList<DmRow>& dms = dms_.rows();
  // The direct messages count only while no server is selected. With one selected, the tree alone
  // decides.
  return serverId_.isEmpty() && std::any_of(dms.begin(), dms.end(), [&](const DmRow& r) {
           return r.channelId == channelId;
         });
}

// The missing container is checked inside the task, so that it reaches the view as a failed answer
// like a refused join does.
Answer* ChannelListModel::joinVoice(const QString& channelId, const QString& name, bool isStage) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  return Answer::run(
      this,
      [container, channelId, name, isStage] {
        if (container == nullptr) {
          throw std::runtime_error("No providers");
        }
        return voice::joinServerVoiceChannel(voice::VoiceJoinServices::fromContainer(*container),
                                             channelId, name, isStage);
      },
      [](bool joined) { return QVariant(joined); });
}

namespace {

// Finds the friends notifier for the actions without following it, unlike `named`. It is null when
// there is no container or no such registered name.
FriendsNotifier* friendsNamed() {
  state::ProviderContainer* container = state::ProvidersQml::container();
  const auto* reader = state::QmlProviderRegistry::find(kFriendsName);
  return container != nullptr && reader != nullptr
             ? qobject_cast<FriendsNotifier*>((*reader)(*container, QVariant()))
             : nullptr;
}

}  // namespace

Answer* ChannelListModel::unfriend(const QString& userId) {
  // The QPointer becomes null if the notifier is destroyed before the task starts, and the task
  // then fails instead of using a dead object. The other actions on notifiers hold theirs in the
  // same way.
  QPointer<FriendsNotifier> friends = friendsNamed();
  return Answer::run(this, [friends, userId]() -> QCoro::Task<> {
    if (!friends) {
      throw std::runtime_error("No friends state");
    }
    return friends->removeFriend(userId);
  });
}

Answer* ChannelListModel::addFriend(const QString& userId) {
  QPointer<FriendsNotifier> friends = friendsNamed();
  return Answer::run(this, [friends, userId]() -> QCoro::Task<> {
    if (!friends) {
      throw std::runtime_error("No friends state");
    }
    return friends->sendFriendRequest(userId);
  });
}

// A failure to hide is logged and not passed on, and the deselection below takes place either way.
void ChannelListModel::hide(const QString& channelId) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (container == nullptr || channelId.isEmpty()) {
    return;
  }
  try {
    container->read(hiddenDmsProvider).hideDm(channelId);
  } catch (const std::exception& e) {
    log(QStringLiteral("hideDm failed"), QStringLiteral("ChannelList"),
        {.error = QString::fromUtf8(e.what()), .level = LogLevels::kWarning});
  }
  // Only the selected channel is deselected, so hiding some other direct message leaves the open
  // one alone.
  if (channels_ && channels_->state().selectedChannelIdText() == channelId) {
    channels_->deselectChannel();
  }
}

Answer* ChannelListModel::leaveDm(const QString& channelId) {
  QPointer<ChannelsNotifier> channels = channels_;
  return Answer::run(this, [channels, channelId]() -> QCoro::Task<> {
    if (!channels) {
      throw std::runtime_error("No channels state");
    }
    return channels->leaveDmChannel(channelId);
  });
}

Answer* ChannelListModel::deleteChannel(const QString& channelId) {
  QPointer<ChannelsNotifier> channels = channels_;
  return Answer::run(this, [channels, channelId]() -> QCoro::Task<> {
    if (!channels) {
      throw std::runtime_error("No channels state");
    }
    return channels->deleteChannel(channelId);
  });
}

// Goes straight to the gRPC client and past the friends state, so the answer is where a failure
// shows up.
Answer* ChannelListModel::block(const QString& userId) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  return Answer::run(this, [container, userId]() -> QCoro::Task<> {
    if (container == nullptr) {
      throw std::runtime_error("No providers");
    }
    return container->read(grpcClientProvider).blockUser(userId);
  });
}

// Reads the signed-in user first, because the call state is kept per user id. The outcome of the
// call is turned into the text for the view only at the end.
Answer* ChannelListModel::call(const QString& channelId, const QString& name) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  std::optional<models::User> user;
  if (container != nullptr) {
    user = container->read(authStateProvider).state().user;
  }
  // A user can only have come from a container, so past this check `container` is not null either.
  if (!user) {
    return Answer::now(this, [] { return QString(); });
  }
  calls::CallNotifier* calls = &container->read(calls::callStateProviderFamily(user->id));
  const auto channel = channels_ ? channels_->state().channelById(channelId) : std::nullopt;
  // An unknown channel gives an empty member list, and the call is still attempted.
  const QStringList members = channel ? channel->members : QStringList();
  return Answer::run(
      this,
      [container, calls, channelId, name, members] {
        return calls::startDmVoiceCall(voice::VoiceJoinServices::fromContainer(*container), calls,
                                       channelId, name, members);
      },
      [name](const calls::DmCallOutcome& outcome) {
        return QVariant(
            channel_list::menuCallText(outcome.started, outcome.voiceOffered, name, outcome.error));
      });
}

// A category at position 0 and an unknown one give the same answer.
int ChannelListModel::categoryPosition(const QString& categoryId) const {
  if (!categories_) {
    return 0;
  }
  for (const auto& category : categories_->state().categories) {
    if (category.id == categoryId) {
      return category.position;
    }
  }
  return 0;
}

QString ChannelListModel::voiceError() const {
  state::ProviderContainer* container = state::ProvidersQml::container();
  // Asking for the error must not create a voice state, so one that doesn't exist yet counts as
  // having no error.
  if (container == nullptr || !container->exists(voice::voiceStateProvider)) {
    return QString();
  }
  return container->read(voice::voiceStateProvider).state().error.value_or(QString());
}

// Collects facts from the states and leaves the choice of entries to `rowMenuEntries`. It follows
// nothing, so a menu already open keeps the entries it was built with. An unknown channel gives an
// empty list.
QVariant ChannelListModel::menuEntries(const QString& channelId) const {
  QVariantList out;
  if (!channels_) {
    return out;
  }
  const auto channel = channels_->state().channelById(channelId);
  if (!channel) {
    return out;
  }
  channel_list::RowMenuFacts facts;
  facts.isDm = channel->type == QLatin1String("dm");
  facts.hasServer = channel->serverId.has_value();
  const QString other = otherPartyOf(channelId);
  facts.hasOtherParty = facts.isDm && !other.isEmpty();
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (facts.hasOtherParty && container != nullptr) {
    if (const auto* reader = state::QmlProviderRegistry::find(kFriendsName)) {
      if (auto* friends = qobject_cast<FriendsNotifier*>((*reader)(*container, QVariant()))) {
        for (const auto& f : friends->state().friends) {
          facts.isFriend = facts.isFriend || f.id == other;
        }
        for (const auto& r : friends->state().outgoingRequests) {
          // Only requests the user has sent count as pending; one received from the other party
          // doesn't.
          facts.requestPending = facts.requestPending || r.toUserId == other;
        }
      }
    }
  }
  if (facts.hasServer && container != nullptr) {
    if (const auto* reader = state::QmlProviderRegistry::find(myServerPermissionsProvider.name())) {
      // Dereferencing `serverId` is valid because `hasServer` was checked above. If no permissions
      // notifier is found, `canManage` keeps its default.
      if (auto* perms = qobject_cast<MyServerPermissionsNotifier*>(
              (*reader)(*container, QVariant(*channel->serverId)))) {
        const ServerPermissions& p = perms->state();
        facts.canManage =
            p.isOwner || p.has(Permission::administrator) || p.has(Permission::manageChannels);
      }
    }
  }
  if (levels_) {
    // `ownLevel` is looked up by the channel alone, while `effectiveLevel` also takes in the
    // server and the kind of channel. The latter is the same lookup that mutes the rows, so menu
    // and list agree.
    facts.ownLevel = levels_->state().channelLevel(channelId);
    facts.effectiveLevel =
        static_cast<int>(levels_->state().effective(channelId, channel->serverId, facts.isDm));
  }
  for (const auto& entry : channel_list::rowMenuEntries(facts)) {
    out.append(entry.toVariant());
  }
  return out;
}

}  // namespace marlune
