#include "features/channels/state/channels_state.h"

#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/models/friends/friend_models.h"
#include "core/services/api/completion.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "core/state/sending.h"
#include "core/utils/log.h"

#include "marlune/channels.pb.h"

#include "marlune/voice.pb.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace marlune {
namespace {

const QString kChannelsStateTag = QStringLiteral("ChannelsProvider");
const QString kDm = QStringLiteral("dm");
constexpr int kPrefetchGroup = 3;

void logChannels(const QString& message, int level = LogLevels::kDefault) {
  log(message, kChannelsStateTag, {.level = level});
}

QString memberText(const QStringList& members) {
  return QLatin1Char('[') + members.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool isRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const api::GrpcError& e) {
    return e.code() == 16 || e.code() == 7;
  } catch (...) {
    return false;
  }
}

bool timesEqual(const QHash<QString, qint64>& a, const QHash<QString, qint64>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
    auto other = b.constFind(it.key());
    if (other == b.constEnd() || *other != it.value()) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ----- the value -----

const QList<models::ChannelInfo>* ServerChannelMap::find(const QString& serverId) const {
  auto it = lists_.constFind(serverId);
  return it == lists_.constEnd() ? nullptr : &*it;
}

void ServerChannelMap::set(const QString& serverId, QList<models::ChannelInfo> channels) {
  if (!lists_.contains(serverId)) {
    order_.append(serverId);
  }
  lists_.insert(serverId, std::move(channels));
}

ChannelsState ChannelsState::copyWith(Changes changes) const {
  ChannelsState next;
  next.channelsByServer =
      changes.channelsByServer ? std::move(*changes.channelsByServer) : channelsByServer;
  next.dmChannels = changes.dmChannels ? std::move(*changes.dmChannels) : dmChannels;
  if (changes.clearSelectedChannel) {
    next.selectedChannelId.reset();
  } else {
    next.selectedChannelId =
        changes.selectedChannelId ? changes.selectedChannelId : selectedChannelId;
  }
  next.isLoading = changes.isLoading.value_or(isLoading);
  next.error = std::move(changes.error);
  next.isReconnecting = changes.isReconnecting.value_or(isReconnecting);
  next.unreadCounts = changes.unreadCounts ? std::move(*changes.unreadCounts) : unreadCounts;
  next.mentionCounts = changes.mentionCounts ? std::move(*changes.mentionCounts) : mentionCounts;
  next.lastMessageAt = changes.lastMessageAt ? std::move(*changes.lastMessageAt) : lastMessageAt;
  return next;
}

std::optional<models::ChannelInfo> ChannelsState::channelById(const QString& channelId) const {
  for (const auto& channel : dmChannels) {
    if (channel.id == channelId) {
      return channel;
    }
  }
  for (const QString& serverId : channelsByServer.serverIds()) {
    for (const auto& channel : *channelsByServer.find(serverId)) {
      if (channel.id == channelId) {
        return channel;
      }
    }
  }
  return std::nullopt;
}

QList<models::ChannelInfo> ChannelsState::channelsFor(const QString& serverId) const {
  if (serverId.isEmpty()) {
    return {};
  }
  const auto* list = channelsByServer.find(serverId);
  return list != nullptr ? *list : QList<models::ChannelInfo>{};
}

std::optional<models::ChannelInfo> ChannelsState::selectedChannel() const {
  return selectedChannelId ? channelById(*selectedChannelId) : std::nullopt;
}

QString ChannelsState::shownChannelId() const {
  const auto channel = selectedChannel();
  return channel ? channel->id : QString();
}

QString ChannelsState::selectedChannelType() const {
  const auto channel = selectedChannel();
  return channel ? channel->type : QString();
}

QString ChannelsState::selectedChannelName() const {
  const auto channel = selectedChannel();
  return channel ? channel->name : QString();
}

bool channelListsEqual(const QList<models::ChannelInfo>& a, const QList<models::ChannelInfo>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].type != b[i].type ||
        a[i].members != b[i].members) {
      return false;
    }
  }
  return true;
}

QList<models::ChannelInfo> mergeServerChannelMembers(const QList<models::ChannelInfo>& listed,
                                                     const QList<models::ChannelInfo>& current) {
  if (current.isEmpty()) {
    return listed;
  }
  QHash<QString, const models::ChannelInfo*> byId;
  for (const auto& channel : current) {
    byId.insert(channel.id, &channel);
  }
  QList<models::ChannelInfo> merged = listed;
  for (auto& channel : merged) {
    if (!channel.members.isEmpty()) {
      continue;
    }
    if (auto it = byId.constFind(channel.id); it != byId.constEnd() && !(*it)->members.isEmpty()) {
      channel.members = (*it)->members;
    }
  }
  return merged;
}

// ----- the notifier -----

Answer* ChannelsQmlOperations::selectChannel(const QString& channelId) {
  auto* self = static_cast<ChannelsNotifier*>(this);
  return Answer::now(this, [self, channelId] { self->selectChannel(channelId); });
}

Answer* ChannelsQmlOperations::createChannel(const QString& name, const QString& type,
                                             const QString& serverId) {
  auto* self = static_cast<ChannelsNotifier*>(this);
  return Answer::run(
      this, [self, name, type, serverId] { return self->createChannel(name, type, serverId); });
}

Answer* ChannelsQmlOperations::retryLoad(const QString& serverId) {
  auto* self = static_cast<ChannelsNotifier*>(this);
  return Answer::run(this, [self, serverId] {
    return self->loadChannels(serverId.isEmpty() ? std::nullopt : std::optional<QString>(serverId));
  });
}

ChannelsNotifier::ChannelsNotifier(Services services, QObject* parent)
    : ChannelsQmlOperations(ChannelsState{}, parent),
      services_(std::move(services)),
      loadReconnect_(*services_.scheduler, std::mt19937(services_.reconnectSeed)),
      eventReconnect_(*services_.scheduler, std::mt19937(services_.reconnectSeed + 1)),
      allReconnect_(*services_.scheduler, std::mt19937(services_.reconnectSeed + 2)),
      mentionReconnect_(*services_.scheduler, std::mt19937(services_.reconnectSeed + 3)) {
  rebuild();
}

ChannelsNotifier::~ChannelsNotifier() {
  dispose();
  tasks_.close();
}

bool ChannelsNotifier::signedIn() const {
  return services_.signedIn && services_.signedIn();
}

std::optional<QString> ChannelsNotifier::selectedServer() const {
  return services_.selectedServerId ? services_.selectedServerId() : std::nullopt;
}

void ChannelsNotifier::dispose() {
  if (registered_ && services_.recovery != nullptr) {
    services_.recovery->unregisterResyncable(this);
  }
  registered_ = false;
  if (deferredLoad_ != 0) {
    services_.scheduler->cancel(deferredLoad_);
    deferredLoad_ = 0;
  }
  loadReconnect_.cancel();
  eventStream_.reset();
  eventReconnect_.cancel();
  presence_.reset();
  allMessages_.reset();
  allReconnect_.cancel();
  mentions_.reset();
  mentionReconnect_.cancel();
}

void ChannelsNotifier::rebuild() {
  dispose();
  if (services_.recovery != nullptr) {
    services_.recovery->registerResyncable(this);
    registered_ = true;
  }
  const bool in = signedIn();
  if (auto user = services_.currentUser ? services_.currentUser() : std::nullopt) {
    currentUserId_ = user->id;
    currentUsername_ = user->username;
  }
  // Every build starts without server lists, so every server is prefetched
  // again; a prefetch of the build before ends without touching this one.
  ++build_;
  prefetched_.clear();
  ChannelsState initial;
  if (in && services_.cache != nullptr) {
    CachedDmChannels cached = services_.cache->cachedDmChannels();
    if (!cached.channels.isEmpty()) {
      initial.dmChannels = std::move(cached.channels);
      initial.lastMessageAt = std::move(cached.lastMessageAtMs);
    }
  }
  setState(std::move(initial));
  if (in) {
    openStreams();
    deferredLoad_ = services_.scheduler->schedule(0, [this] {
      deferredLoad_ = 0;
      spawn(loadAfterBuild());
    });
  }
}

QCoro::Task<> ChannelsNotifier::loadAfterBuild() {
  auto prefetch = prefetchServers(services_.serverIds ? services_.serverIds() : QStringList{});
  spawn(std::move(prefetch));
  auto load = loadChannels(selectedServer());
  co_await tasks_.guard(load);
}

void ChannelsNotifier::setCurrentUser(const QString& userId, const QString& username) {
  currentUserId_ = userId;
  currentUsername_ = username;
}

void ChannelsNotifier::userChanged(const std::optional<models::User>& user) {
  if (user) {
    setCurrentUser(user->id, user->username);
  }
}

void ChannelsNotifier::selectedServerChanged(const std::optional<QString>& serverId) {
  // The open channel is one of the server shown: a channel of another server
  // (or a direct message under a server, a server's channel under Home) is let
  // go, so that the load opens the new server's first text channel. A channel
  // this state does not know yet stays: whoever selected it knows its server.
  const std::optional<QString>& selected = state().selectedChannelId;
  if (selected && !selected->isEmpty()) {
    if (const auto channel = state().channelById(*selected)) {
      const auto listed = [&] {
        const QList<models::ChannelInfo> list = state().channelsFor(*serverId);
        return std::any_of(list.begin(), list.end(),
                           [&](const models::ChannelInfo& c) { return c.id == *selected; });
      };
      const bool belongs = serverId && !serverId->isEmpty()
                               ? channel->type != kDm && (channel->serverId == serverId || listed())
                               : channel->type == kDm;
      if (!belongs) {
        setState(state().copyWith({.clearSelectedChannel = true}));
      }
    }
  }
  spawn(loadChannels(serverId));
}

void ChannelsNotifier::serverIdsChanged(const QStringList& serverIds) {
  if (!signedIn()) {
    return;
  }
  restartAllMessagesStream();
  spawn(prefetchServers(serverIds));
}

// ----- loading -----

QCoro::Task<> ChannelsNotifier::loadChannels(std::optional<QString> serverId) {
  const bool serverLoad = serverId && !serverId->isEmpty();
  if (serverLoad) {
    const auto* known = state().channelsByServer.find(*serverId);
    if ((known == nullptr || known->isEmpty()) && services_.cache != nullptr) {
      QList<models::ChannelInfo> cached = services_.cache->cachedServerChannels(*serverId);
      if (!cached.isEmpty()) {
        publishServerList(*serverId, std::move(cached));
      }
    }
    const auto* now = state().channelsByServer.find(*serverId);
    setState(state().copyWith({.isLoading = now == nullptr || now->isEmpty()}));
  } else {
    setState(state().copyWith({.isLoading = state().dmChannels.isEmpty()}));
  }

  QList<models::ChannelInfo> returned;
  try {
    auto call = services_.client->listChannels(serverLoad ? serverId : std::nullopt);
    returned = co_await tasks_.guard(call);
    for (auto& channel : returned) {
      channel = resolveDmChannelName(channel);
    }
    if (serverLoad) {
      QList<models::ChannelInfo> kept;
      for (const auto& channel : returned) {
        if (channel.type != kDm) {
          kept.append(channel);
        }
      }
      const auto merged = mergeServerChannelMembers(kept, state().channelsFor(*serverId));
      auto map = state().channelsByServer;
      map.set(*serverId, merged);
      setState(state().copyWith(
          {.channelsByServer = std::move(map), .isLoading = false, .isReconnecting = false}));
      writeServerCache(*serverId, kept);
    } else {
      QList<models::ChannelInfo> fresh;
      QSet<QString> freshIds;
      for (const auto& channel : returned) {
        if (channel.type == kDm) {
          fresh.append(channel);
          freshIds.insert(channel.id);
        }
      }
      for (const QString& id : freshIds) {
        locallyAddedDms_.remove(id);
      }
      QHash<QString, const models::ChannelInfo*> freshById;
      for (const auto& channel : fresh) {
        freshById.insert(channel.id, &channel);
      }
      QList<models::ChannelInfo> merged;
      QSet<QString> placed;
      for (const auto& current : state().dmChannels) {
        if (auto it = freshById.constFind(current.id); it != freshById.constEnd()) {
          merged.append(**it);
          placed.insert(current.id);
        } else if (locallyAddedDms_.contains(current.id)) {
          merged.append(current);
        }
      }
      for (const auto& channel : fresh) {
        if (!placed.contains(channel.id)) {
          merged.append(channel);
        }
      }
      QHash<QString, qint64> times = state().lastMessageAt;
      for (const auto& channel : fresh) {
        if (channel.lastMessageAt && *channel.lastMessageAt > times.value(channel.id, 0)) {
          times.insert(channel.id, *channel.lastMessageAt);
        }
      }
      const ChannelsState& now = state();
      const bool unchanged = !now.isLoading && !now.isReconnecting &&
                             channelListsEqual(merged, now.dmChannels) &&
                             timesEqual(times, now.lastMessageAt);
      if (!unchanged) {
        setState(now.copyWith({.dmChannels = merged,
                               .isLoading = false,
                               .isReconnecting = false,
                               .lastMessageAt = times}));
      }
      if (services_.cache != nullptr) {
        services_.cache->replaceCachedDmChannels(merged, times);
      }
    }
    loadReconnect_.markConnected();
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const auto error = std::current_exception();
    if (isRefusal(error)) {
      setState(state().copyWith(
          {.isLoading = false, .error = errorText(error), .isReconnecting = false}));
    } else {
      logChannels(QStringLiteral("loadChannels failed: ") + errorText(error));
      setState(state().copyWith({.isLoading = false, .isReconnecting = true}));
      loadReconnect_.scheduleReconnect([this, serverId] { spawn(loadChannels(serverId)); });
    }
    co_return;
  }

  // Post-load steps: none of them changes `error`, and a failure is only logged.
  try {
    if (!state().selectedChannelId && serverId) {
      for (const auto& channel : returned) {
        if (channel.type == QStringLiteral("text")) {
          setState(state().copyWith({.selectedChannelId = channel.id}));
          break;
        }
      }
    }
    if (!state().dmChannels.isEmpty() && services_.dmsLoaded) {
      services_.dmsLoaded(state().dmChannels);
    }
    if (serverId) {
      if (services_.serverLoaded) {
        services_.serverLoaded(*serverId);
      }
      spawn(hydrateVoiceOccupancy(*serverId));
    }
  } catch (...) {
    log(QStringLiteral("Channel post-load hydration failed (non-fatal): ") +
            errorText(std::current_exception()),
        kChannelsStateTag, {.level = LogLevels::kWarning});
  }
}

void ChannelsNotifier::publishServerList(const QString& serverId,
                                         QList<models::ChannelInfo> channels) {
  auto map = state().channelsByServer;
  map.set(serverId, std::move(channels));
  setState(state().copyWith({.channelsByServer = std::move(map)}));
}

void ChannelsNotifier::writeServerCache(const QString& serverId,
                                        const QList<models::ChannelInfo>& channels) {
  if (services_.cache != nullptr) {
    services_.cache->replaceCachedServerChannels(serverId, channels);
  }
}

void ChannelsNotifier::writeDmCache() {
  if (services_.cache != nullptr) {
    services_.cache->replaceCachedDmChannels(state().dmChannels, state().lastMessageAt);
  }
}

QCoro::Task<> ChannelsNotifier::hydrateVoiceOccupancy(QString serverId) {
  try {
    auto call = services_.client->listServerVoiceStates(serverId);
    const api::ServerVoiceStates voice = co_await tasks_.guard(call);
    const auto* list = state().channelsByServer.find(serverId);
    if (list == nullptr || list->isEmpty()) {
      co_return;
    }
    QList<models::ChannelInfo> next = *list;
    for (auto& channel : next) {
      if (channel.type != QStringLiteral("voice")) {
        continue;
      }
      QStringList members;
      for (const auto& participant : voice.participants(channel.id)) {
        members.append(QString::fromStdString(participant.user_id()));
      }
      channel.members = members;
    }
    publishServerList(serverId, std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logChannels(QStringLiteral("listServerVoiceStates failed for ") + serverId +
                QStringLiteral(": ") + errorText(std::current_exception()));
  }
}

void ChannelsNotifier::applyOptimisticChannelReorder(
    const QString& serverId, const QList<api::ChannelOrderRecord>& entries) {
  const auto* list = state().channelsByServer.find(serverId);
  if (list == nullptr || list->isEmpty()) {
    return;
  }
  QHash<QString, const api::ChannelOrderRecord*> byId;
  for (const auto& entry : entries) {
    byId.insert(entry.channelId, &entry);
  }
  QList<models::ChannelInfo> next = *list;
  for (auto& channel : next) {
    if (auto it = byId.constFind(channel.id); it != byId.constEnd()) {
      channel.categoryId = (*it)->categoryId;
      channel.position = (*it)->position;
    }
  }
  publishServerList(serverId, std::move(next));
}

// ----- prefetch -----

QCoro::Task<> ChannelsNotifier::prefetchServers(QStringList serverIds) {
  const std::optional<QString> selected = selectedServer();
  QStringList candidates;
  for (const QString& id : serverIds) {
    if (!id.isEmpty() && id != selected && !prefetched_.contains(id) && !candidates.contains(id)) {
      candidates.append(id);
    }
  }
  const std::uint64_t build = build_;
  for (qsizetype start = 0; start < candidates.size() && build == build_; start += kPrefetchGroup) {
    std::vector<QCoro::Task<>> group;
    for (qsizetype i = start; i < std::min(start + kPrefetchGroup, candidates.size()); ++i) {
      group.push_back(prefetchServerChannels(candidates[i]));
    }
    for (auto& task : group) {
      co_await tasks_.guard(task);
    }
  }
}

QCoro::Task<> ChannelsNotifier::prefetchServerChannels(QString serverId) {
  const std::uint64_t build = build_;
  try {
    if (selectedServer() == serverId) {
      co_return;
    }
    const auto* known = state().channelsByServer.find(serverId);
    if (known != nullptr && !known->isEmpty()) {
      auto hydrate = hydrateVoiceOccupancy(serverId);
      co_await tasks_.guard(hydrate);
      if (build == build_) {
        prefetched_.insert(serverId);
      }
      co_return;
    }
    auto call = services_.client->listChannels(serverId);
    QList<models::ChannelInfo> returned = co_await tasks_.guard(call);
    if (build != build_ || selectedServer() == serverId) {
      co_return;  // another build, or its own load takes over
    }
    QList<models::ChannelInfo> kept;
    for (const auto& channel : returned) {
      auto named = resolveDmChannelName(channel);
      if (named.type != kDm) {
        kept.append(std::move(named));
      }
    }
    publishServerList(serverId, mergeServerChannelMembers(kept, state().channelsFor(serverId)));
    writeServerCache(serverId, kept);
    auto hydrate = hydrateVoiceOccupancy(serverId);
    co_await tasks_.guard(hydrate);
    if (build == build_) {
      prefetched_.insert(serverId);
    }
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logChannels(QStringLiteral("Prefetch for ") + serverId +
                QStringLiteral(" failed (non-fatal): ") + errorText(std::current_exception()));
  }
}

// ----- direct-message names -----

models::ChannelInfo ChannelsNotifier::resolveDmChannelName(const models::ChannelInfo& channel) {
  if (channel.type != kDm) {
    return channel;
  }
  if (resolvedDms_.contains(channel.id)) {
    // Named before: a fresh listing carries the server's name again, and the
    // friend's name stays (without a second log line).
    const QString name = friends_.value(otherDmMember(channel));
    return name.isEmpty() || name == channel.name ? channel : channel.copyWith({.name = name});
  }
  if (currentUserId_.isEmpty() || channel.members.size() < 2) {
    logChannels(QStringLiteral("Cannot resolve DM name: userId=") + currentUserId_ +
                QStringLiteral(", members=") + memberText(channel.members));
    return channel;
  }
  const QString other = otherDmMember(channel);
  const QString name = friends_.value(other);
  if (name.isEmpty()) {
    logChannels(QStringLiteral("Could not resolve DM name for channel ") + channel.id +
                QStringLiteral(", other member ") + other + QStringLiteral(" not in friends"));
    return channel;
  }
  resolvedDms_.insert(channel.id);
  if (name == channel.name) {
    return channel;
  }
  logChannels(QStringLiteral("Resolved DM name: ") + channel.name + QStringLiteral(" -> ") + name);
  return channel.copyWith({.name = name});
}

QString ChannelsNotifier::otherDmMember(const models::ChannelInfo& channel) const {
  for (const QString& member : channel.members) {
    if (member != currentUserId_) {
      return member;
    }
  }
  return channel.members.isEmpty() ? QString() : channel.members.first();
}

void ChannelsNotifier::resolveAllDmNames() {
  resolvedDms_.clear();
  bool changed = false;
  QList<models::ChannelInfo> named;
  named.reserve(state().dmChannels.size());
  for (const auto& channel : state().dmChannels) {
    named.append(resolveDmChannelName(channel));
    changed |= named.last().name != channel.name;
  }
  if (changed) {
    setState(state().copyWith({.dmChannels = std::move(named)}));
    writeDmCache();
  }
}

void ChannelsNotifier::updateFriendsMap(const QHash<QString, QString>& friends) {
  friends_ = friends;
  resolveAllDmNames();
}

// ----- streams -----

void ChannelsNotifier::openStreams() {
  startEventStream();
  subscribePresence();
  startAllMessagesStream();
  startMentionStream();
}

void ChannelsNotifier::startEventStream() {
  eventStream_.reset();
  eventReconnect_.cancelPending();
  logChannels(QStringLiteral("Starting channel events stream"));
  eventStream_ = services_.client->streamChannelEvents(
      [this](const models::ChannelEvent& event) { handleChannelEvent(event); },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          logChannels(QStringLiteral("Channel events stream error: ") + errorText(*error),
                      LogLevels::kError);
        } else {
          logChannels(QStringLiteral("Channel events stream closed, reconnecting..."));
        }
        eventReconnect_.scheduleReconnect([this] { startEventStream(); });
      });
}

void ChannelsNotifier::handleChannelEvent(const models::ChannelEvent& event) {
  using models::ChannelEventType;
  switch (event.type) {
    case ChannelEventType::created: {
      if (!event.channel) {
        return;
      }
      const auto& channel = *event.channel;
      logChannels(QStringLiteral("Received channel created event: channel=") + channel.id +
                  QStringLiteral(", name=") + channel.name + QStringLiteral(", type=") +
                  channel.type + QStringLiteral(", serverId=") +
                  channel.serverId.value_or(QStringLiteral("null")));
      if (!addNewChannel(channel)) {
        logChannels(QStringLiteral("Channel already exists in state, skipping duplicate: ") +
                    channel.id);
        return;
      }
      logChannels(QStringLiteral("Added channel: ") + channel.name + QStringLiteral(" (") +
                  channel.type + QStringLiteral(")"));
      restartAllMessagesStream();  // so that the new stream covers the channel
      return;
    }
    case ChannelEventType::deleted:
      removeChannel(event.channelId);
      return;
    case ChannelEventType::renamed:
    case ChannelEventType::channelMoved:
    case ChannelEventType::updated:
      if (event.channel) {
        replaceChannel(*event.channel);  // as sent, without direct-message naming
      }
      return;
    case ChannelEventType::categoryCreated:
    case ChannelEventType::categoryUpdated:
    case ChannelEventType::categoryDeleted:
      if (services_.categoryEvent) {
        services_.categoryEvent(event);
      }
      return;
  }
}

bool ChannelsNotifier::addNewChannel(const models::ChannelInfo& channel) {
  if (state().channelById(channel.id)) {
    return false;
  }
  const models::ChannelInfo named = resolveDmChannelName(channel);
  insertChannel(named);
  if (named.type == kDm) {
    locallyAddedDms_.insert(named.id);
    if (services_.cache != nullptr) {
      const auto time = state().lastMessageAt.constFind(named.id);
      services_.cache->upsertCachedDmChannel(named, time != state().lastMessageAt.constEnd()
                                                        ? std::optional<qint64>(*time)
                                                        : std::nullopt);
    }
  }
  return true;
}

void ChannelsNotifier::subscribePresence() {
  presence_.reset();
  if (services_.subscribePresence) {
    presence_ = services_.subscribePresence(
        [this](const models::PresenceUpdate& update) { handlePresence(update); });
  }
}

void ChannelsNotifier::handlePresence(const models::PresenceUpdate& update) {
  using models::PresenceUpdateType;
  switch (update.type) {
    case PresenceUpdateType::joined:
      updateChannelMember(update.userId, update.channelId, true);
      return;
    case PresenceUpdateType::left: {
      updateChannelMember(update.userId, update.channelId, false);
      const auto voice = services_.voiceChannelId ? services_.voiceChannelId() : std::nullopt;
      if (update.channelId && !update.channelId->isEmpty() && voice == update.channelId &&
          services_.removeVoiceParticipant) {
        services_.removeVoiceParticipant(update.userId);
      }
      return;
    }
    case PresenceUpdateType::updated:
      if (update.channelId && !update.channelId->isEmpty()) {
        removeUserFromAllChannels(update.userId);
        updateChannelMember(update.userId, update.channelId, true);
      }
      return;
    case PresenceUpdateType::identityUpdated:
      return;
  }
}

void ChannelsNotifier::updateChannelMember(const QString& userId,
                                           const std::optional<QString>& channelId, bool add) {
  if (!channelId || channelId->isEmpty()) {
    logChannels(QStringLiteral("Skipping member update: userId=") + userId +
                QStringLiteral(", channelId=") + channelId.value_or(QStringLiteral("null")));
    return;
  }
  const auto found = state().channelById(*channelId);
  if (!found) {
    logChannels(QStringLiteral("Channel ") + *channelId + QStringLiteral(" not found in state"));
    return;
  }
  logChannels(QStringLiteral("Before update: channel ") + found->name + QStringLiteral(" has ") +
              QString::number(found->members.size()) + QStringLiteral(" members: ") +
              memberText(found->members));
  const auto change = [&](models::ChannelInfo& channel) {
    QStringList members = channel.members;
    if (add) {
      if (!members.contains(userId)) {
        members.append(userId);
      }
    } else {
      members.removeOne(userId);
    }
    channel.members = members;
    logChannels(QStringLiteral("After update: channel ") + channel.name +
                QStringLiteral(" now has ") + QString::number(members.size()) +
                QStringLiteral(" members: ") + memberText(members));
  };
  QList<models::ChannelInfo> dms = state().dmChannels;
  for (auto& channel : dms) {
    if (channel.id == *channelId) {
      change(channel);
      setState(state().copyWith({.dmChannels = std::move(dms)}));
      return;
    }
  }
  for (const QString& serverId : state().channelsByServer.serverIds()) {
    QList<models::ChannelInfo> list = *state().channelsByServer.find(serverId);
    for (auto& channel : list) {
      if (channel.id == *channelId) {
        change(channel);
        publishServerList(serverId, std::move(list));
        return;
      }
    }
  }
}

void ChannelsNotifier::removeUserFromAllChannels(const QString& userId) {
  // A direct message's members are its participants, not voice occupants:
  // a move between voice channels leaves conversations alone.
  ServerChannelMap map = state().channelsByServer;
  bool changed = false;
  for (const QString& serverId : state().channelsByServer.serverIds()) {
    const auto& list = *state().channelsByServer.find(serverId);
    bool listChanged = false;
    QList<models::ChannelInfo> next = list;
    for (auto& channel : next) {
      if (channel.members.contains(userId)) {
        QStringList members = channel.members;
        members.removeOne(userId);
        channel.members = members;
        listChanged = true;
      }
    }
    if (listChanged) {
      map.set(serverId, std::move(next));
      changed = true;
    }
  }
  if (changed) {
    setState(state().copyWith({.channelsByServer = std::move(map)}));
  }
}

// ----- selection and edits -----

void ChannelsNotifier::unhide(const QString& channelId) {
  if (services_.unhideDm) {
    services_.unhideDm(channelId);
  }
}

void ChannelsNotifier::selectChannel(const QString& channelId) {
  if (state().selectedChannelId != channelId) {
    setState(state().copyWith({.selectedChannelId = channelId}));
  }
  clearUnread(channelId);
  clearMention(channelId);
  const auto channel = state().channelById(channelId);
  if (!channel || channel->type != kDm) {
    return;
  }
  unhide(channelId);
  if (services_.fetchChannelKeys) {
    spawn([](ChannelsNotifier* self, QString id, QStringList members) -> QCoro::Task<> {
      try {
        auto fetch = self->services_.fetchChannelKeys(id, members);
        co_await self->tasks_.guard(fetch);
      } catch (const TaskCancelled&) {
        throw;
      } catch (...) {
        logChannels(QStringLiteral("E2E key fetch failed for ") + id + QStringLiteral(": ") +
                    errorText(std::current_exception()));
      }
    }(this, channelId, channel->members));
  }
}

void ChannelsNotifier::deselectChannel() {
  setState(state().copyWith({.clearSelectedChannel = true}));
}

void ChannelsNotifier::clearUnread(const QString& channelId) {
  if (!state().unreadCounts.contains(channelId)) {
    return;
  }
  auto counts = state().unreadCounts;
  counts.remove(channelId);
  setState(state().copyWith({.unreadCounts = std::move(counts)}));
}

void ChannelsNotifier::clearMention(const QString& channelId) {
  if (!state().mentionCounts.contains(channelId)) {
    return;
  }
  auto counts = state().mentionCounts;
  counts.remove(channelId);
  setState(state().copyWith({.mentionCounts = std::move(counts)}));
}

void ChannelsNotifier::failWith(const std::exception_ptr& error) {
  const QString text = errorText(error);
  logChannels(QStringLiteral("Channel action failed: ") + text);
  setState(state().copyWith({.error = text}));
}

QCoro::Task<> ChannelsNotifier::addChannel(models::ChannelInfo channel) {
  // Checked before any wait: two calls in one turn add it once.
  if (!addNewChannel(channel)) {
    co_return;
  }
  restartAllMessagesStream();
}

QCoro::Task<> ChannelsNotifier::createChannel(QString name, QString type, QString serverId) {
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->createChannel(name, type, serverId);
        const models::ChannelInfo created = co_await tasks_.guard(call);
        // The channel itself arrives on the channel-event stream.
        setState(state().copyWith({.selectedChannelId = created.id}));
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  co_await tasks_.guard(sending);
}

QCoro::Task<> ChannelsNotifier::updateChannel(QString channelId, api::ChannelUpdate changes) {
  std::exception_ptr failure;
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->updateChannel(channelId, std::move(changes));
        co_await tasks_.guard(call);
      },
      [&, this](const std::exception_ptr& error) {
        failWith(error);
        failure = error;
      });
  co_await tasks_.guard(sending);
  // The settings page reports the failure itself.
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ChannelsNotifier::deleteChannel(QString channelId) {
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->deleteChannel(channelId);
        co_await tasks_.guard(call);
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  co_await tasks_.guard(sending);
}

QCoro::Task<> ChannelsNotifier::leaveDmChannel(QString channelId) {
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->leaveChannel(channelId);
        co_await tasks_.guard(call);
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  if (co_await tasks_.guard(sending)) {
    removeChannel(channelId);
    unhide(channelId);
  }
}

// ----- list operations -----

void ChannelsNotifier::insertChannel(const models::ChannelInfo& channel) {
  if (channel.type == kDm) {
    auto dms = state().dmChannels;
    dms.append(channel);
    setState(state().copyWith({.dmChannels = std::move(dms)}));
    return;
  }
  if (channel.serverId && !channel.serverId->isEmpty()) {
    auto list = state().channelsFor(*channel.serverId);
    list.append(channel);
    publishServerList(*channel.serverId, std::move(list));
    return;
  }
  logChannels(QStringLiteral("Dropping non-DM channel without serverId: id=") + channel.id +
                  QStringLiteral(", type=") + channel.type,
              LogLevels::kError);
}

void ChannelsNotifier::replaceChannel(const models::ChannelInfo& channel) {
  auto dms = state().dmChannels;
  for (auto& known : dms) {
    if (known.id == channel.id) {
      known = channel;
      setState(state().copyWith({.dmChannels = std::move(dms)}));
      return;
    }
  }
  for (const QString& serverId : state().channelsByServer.serverIds()) {
    QList<models::ChannelInfo> list = *state().channelsByServer.find(serverId);
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (list[i].id != channel.id) {
        continue;
      }
      if (!channel.serverId || *channel.serverId == serverId) {
        list[i] = channel;
        publishServerList(serverId, std::move(list));
        return;
      }
      // Moved to another server: to the end of that server's list.
      list.removeAt(i);
      ServerChannelMap map = state().channelsByServer;
      map.set(serverId, std::move(list));
      auto target = map.find(*channel.serverId) != nullptr ? *map.find(*channel.serverId)
                                                           : QList<models::ChannelInfo>{};
      target.append(channel);
      map.set(*channel.serverId, std::move(target));
      setState(state().copyWith({.channelsByServer = std::move(map)}));
      return;
    }
  }
}

void ChannelsNotifier::removeChannel(const QString& channelId) {
  if (services_.cache != nullptr) {
    services_.cache->deleteCachedDmChannel(channelId);
  }
  locallyAddedDms_.remove(channelId);
  ChannelsState::Changes changes;
  bool found = false;
  auto dms = state().dmChannels;
  if (dms.removeIf([&](const models::ChannelInfo& c) { return c.id == channelId; }) > 0) {
    changes.dmChannels = std::move(dms);
    found = true;
  } else {
    for (const QString& serverId : state().channelsByServer.serverIds()) {
      auto list = *state().channelsByServer.find(serverId);
      if (list.removeIf([&](const models::ChannelInfo& c) { return c.id == channelId; }) > 0) {
        ServerChannelMap map = state().channelsByServer;
        map.set(serverId, std::move(list));
        changes.channelsByServer = std::move(map);
        found = true;
        break;
      }
    }
  }
  if (!found) {
    return;
  }
  changes.clearSelectedChannel = state().selectedChannelId == channelId;
  auto unread = state().unreadCounts;
  unread.remove(channelId);
  auto mentions = state().mentionCounts;
  mentions.remove(channelId);
  auto times = state().lastMessageAt;
  times.remove(channelId);
  changes.unreadCounts = std::move(unread);
  changes.mentionCounts = std::move(mentions);
  changes.lastMessageAt = std::move(times);
  setState(state().copyWith(std::move(changes)));
}

// ----- resync -----

QCoro::Task<> ChannelsNotifier::resync() {
  // Signed out there is nothing to load and no stream could be authorised.
  if (!signedIn()) {
    co_return;
  }
  try {
    auto load = loadChannels(selectedServer());
    co_await tasks_.guard(load);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logChannels(QStringLiteral("resync loadChannels failed: ") +
                errorText(std::current_exception()));
  }
  if (signedIn()) {
    allMessages_.reset();
    openStreams();
  }
}

}  // namespace marlune
