#include "features/channels/state/channels_views.h"

#include "features/settings/state/hidden_dms.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace marlune {

QList<models::ChannelInfo> sortDmsByRecency(const QList<models::ChannelInfo>& channels,
                                            const QSet<QString>& hiddenIds,
                                            const QHash<QString, qint64>& lastMessageAt) {
  // Each time is looked up once; the sort moves indices, not channels.
  std::vector<std::pair<qint64, qsizetype>> order;
  order.reserve(static_cast<std::size_t>(channels.size()));
  const QString dm = QStringLiteral("dm");
  for (qsizetype i = 0; i < channels.size(); ++i) {
    const auto& channel = channels[i];
    if (channel.type == dm && !hiddenIds.contains(channel.id)) {
      order.emplace_back(lastMessageAt.value(channel.id, 0), i);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  QList<models::ChannelInfo> visible;
  visible.reserve(static_cast<qsizetype>(order.size()));
  for (const auto& [time, index] : order) {
    visible.append(channels[index]);
  }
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
