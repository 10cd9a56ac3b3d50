#include "features/channels/state/channels_views.h"

#include "features/settings/state/hidden_dms.h"

#include <algorithm>
#include <limits>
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

int countOf(const QHash<QString, qint64>& counts, const QString& id) {
  return static_cast<int>(std::min<qint64>(counts.value(id, 0), std::numeric_limits<int>::max()));
}

ChannelListRow channelRow(const models::ChannelInfo& channel, const QString& categoryId,
                          const QHash<QString, qint64>& unread,
                          const QHash<QString, qint64>& mentions) {
  ChannelListRow row;
  row.rowKey = QStringLiteral("ch-") + channel.id;
  row.channelId = channel.id;
  row.categoryId = categoryId;
  row.name = channel.name;
  row.type = channel.type;
  row.unread = countOf(unread, channel.id);
  row.mentions = countOf(mentions, channel.id);
  const bool voice =
      channel.type == QLatin1String("voice") || channel.type == QLatin1String("stage");
  row.memberCount = voice ? static_cast<int>(channel.members.size()) : 0;
  row.nsfw = channel.nsfw;
  return row;
}

}  // namespace

QList<ChannelListRow> channelListRows(const QList<models::ChannelInfo>& channels,
                                      const QList<models::CategoryInfo>& categories,
                                      const QSet<QString>& collapsedIds,
                                      const QHash<QString, qint64>& unreadCounts,
                                      const QHash<QString, qint64>& mentionCounts) {
  // Indices sorted by (position, index): the sort is stable without comparing names.
  std::vector<qsizetype> order(static_cast<std::size_t>(channels.size()));
  for (qsizetype i = 0; i < channels.size(); ++i) {
    order[static_cast<std::size_t>(i)] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    return channels[a].position < channels[b].position;
  });
  std::vector<qsizetype> headers(static_cast<std::size_t>(categories.size()));
  QSet<QString> known;
  for (qsizetype i = 0; i < categories.size(); ++i) {
    headers[static_cast<std::size_t>(i)] = i;
    known.insert(categories[i].id);
  }
  std::stable_sort(headers.begin(), headers.end(), [&](qsizetype a, qsizetype b) {
    return categories[a].position < categories[b].position;
  });

  QHash<QString, QList<qsizetype>> byCategory;
  QList<ChannelListRow> rows;
  rows.reserve(channels.size() + categories.size());
  for (const qsizetype i : order) {
    const auto& channel = channels[i];
    const QString category = channel.categoryId.value_or(QString());
    if (category.isEmpty()) {
      rows.append(channelRow(channel, QString(), unreadCounts, mentionCounts));
    } else if (known.contains(category)) {
      byCategory[category].append(i);
    }
  }
  QSet<QString> shown;
  for (const qsizetype h : headers) {
    const auto& category = categories[h];
    if (shown.contains(category.id)) {
      continue;  // a header is listed once
    }
    shown.insert(category.id);
    ChannelListRow header;
    header.rowKey = QStringLiteral("cat-") + category.id;
    header.isCategory = true;
    header.categoryId = category.id;
    header.name = category.name;
    header.collapsed = collapsedIds.contains(category.id);
    rows.append(header);
    if (header.collapsed) {
      continue;
    }
    for (const qsizetype i : byCategory.value(category.id)) {
      rows.append(channelRow(channels[i], category.id, unreadCounts, mentionCounts));
    }
  }
  return rows;
}

QList<DmRow> dmRows(const ChannelsState& state, const QSet<QString>& hiddenIds) {
  QList<DmRow> rows;
  for (const auto& dm : sortDmsByRecency(state.dmChannels, hiddenIds, state.lastMessageAt)) {
    rows.append({.channelId = dm.id,
                 .name = dm.name,
                 .memberCount = static_cast<int>(dm.members.size()),
                 .unread = countOf(state.unreadCounts, dm.id),
                 .mentions = countOf(state.mentionCounts, dm.id),
                 .nsfw = dm.nsfw});
  }
  return rows;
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
