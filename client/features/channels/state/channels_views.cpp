#include "features/channels/state/channels_views.h"

#include "features/friends/state/hidden_dms.h"

#include <algorithm>
#include <memory>

namespace marlune {

QList<models::ChannelInfo> sortDmsByRecency(const QList<models::ChannelInfo>& channels,
                                            const QSet<QString>& hiddenIds,
                                            const QHash<QString, qint64>& lastMessageAt) {
  QList<models::ChannelInfo> visible;
  for (const auto& channel : channels) {
    if (channel.type == QStringLiteral("dm") && !hiddenIds.contains(channel.id)) {
      visible.append(channel);
    }
  }
  std::stable_sort(visible.begin(), visible.end(), [&](const auto& a, const auto& b) {
    return lastMessageAt.value(a.id, 0) > lastMessageAt.value(b.id, 0);
  });
  return visible;
}

qint64 serverMentionCount(const ChannelsState& state, const QString& serverId) {
  if (state.mentionCounts.isEmpty()) {
    return 0;
  }
  const auto* list = state.channelsByServer.find(serverId);
  if (list == nullptr) {
    return 0;
  }
  qint64 sum = 0;
  for (const auto& channel : *list) {
    sum += state.mentionCounts.value(channel.id, 0);
  }
  return sum;
}

namespace {

template <typename T>
std::unique_ptr<ChannelsSelector<T>> following(ChannelsNotifier& channels,
                                               std::function<T()> compute) {
  auto selector = std::make_unique<ChannelsSelector<T>>(std::move(compute));
  auto* raw = selector.get();
  raw->inputs.push_back(channels.listen([raw](const auto&, const auto&) { raw->refresh(); }));
  return selector;
}

}  // namespace

const state::Provider<ChannelsSelector<OptionalChannel>> selectedChannelProvider(
    QStringLiteral("selectedChannel"), [](state::Ref& ref) {
      auto& channels = ref.read(channelsStateProvider);
      return following<OptionalChannel>(
          channels, [&channels] { return OptionalChannel{channels.state().selectedChannel()}; });
    });

const state::Provider<ChannelsSelector<DmList>> dmChannelsProvider(
    QStringLiteral("dmChannels"), [](state::Ref& ref) {
      auto& channels = ref.read(channelsStateProvider);
      auto& hidden = ref.read(hiddenDmsProvider);
      auto selector = following<DmList>(channels, [&channels, &hidden] {
        const auto& s = channels.state();
        return DmList{sortDmsByRecency(s.dmChannels, hidden.state(), s.lastMessageAt)};
      });
      auto* raw = selector.get();
      raw->inputs.push_back(hidden.listen([raw](const auto&, const auto&) { raw->refresh(); }));
      return selector;
    });

const state::Family<ChannelsSelector<qint64>, QString> unreadCountProvider(
    QStringLiteral("unreadCount"), [](state::Ref& ref, const QString& channelId) {
      auto& channels = ref.read(channelsStateProvider);
      return following<qint64>(channels, [&channels, channelId] {
        return channels.state().unreadCounts.value(channelId, 0);
      });
    });

const state::Family<ChannelsSelector<qint64>, QString> mentionCountProvider(
    QStringLiteral("mentionCount"), [](state::Ref& ref, const QString& channelId) {
      auto& channels = ref.read(channelsStateProvider);
      return following<qint64>(channels, [&channels, channelId] {
        return channels.state().mentionCounts.value(channelId, 0);
      });
    });

const state::Family<ChannelsSelector<qint64>, QString> serverMentionCountProvider(
    QStringLiteral("serverMentionCount"), [](state::Ref& ref, const QString& serverId) {
      auto& channels = ref.read(channelsStateProvider);
      return following<qint64>(channels, [&channels, serverId] {
        return serverMentionCount(channels.state(), serverId);
      });
    });

}  // namespace marlune
