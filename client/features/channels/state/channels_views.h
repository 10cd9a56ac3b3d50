#pragma once

#include "core/models/channels/channel_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/channels/state/channels_state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace marlune {

// The visible direct messages, newest first (absent times count as 0); equal
// times keep their order in the list.
QList<models::ChannelInfo> sortDmsByRecency(const QList<models::ChannelInfo>& channels,
                                            const QSet<QString>& hiddenIds,
                                            const QHash<QString, qint64>& lastMessageAt);
// The sum of the mention counts of the server's channels; direct messages never count.
qint64 serverMentionCount(const ChannelsState& state, const QString& serverId);

// One value derived from the channels state (and other inputs): recomputed on
// every change of them, published only when it differs.
template <typename T>
class ChannelsSelector : public state::Notifier<T> {
 public:
  explicit ChannelsSelector(std::function<T()> compute)
      : state::Notifier<T>(compute()), compute_(std::move(compute)) {}
  void refresh() {
    T next = compute_();
    if (!(next == this->state())) {
      this->setState(std::move(next));
    }
  }
  std::vector<state::Subscription> inputs;

 private:
  std::function<T()> compute_;
};

// Same id, name, type and members, place by place (the channel list's test).
struct DmList {
  QList<models::ChannelInfo> channels;
  bool operator==(const DmList& other) const { return channelListsEqual(channels, other.channels); }
};
struct OptionalChannel {
  std::optional<models::ChannelInfo> channel;
  bool operator==(const OptionalChannel& other) const {
    if (channel.has_value() != other.channel.has_value()) return false;
    return !channel || channelListsEqual({*channel}, {*other.channel});
  }
};

extern const state::Provider<ChannelsSelector<OptionalChannel>> selectedChannelProvider;
extern const state::Provider<ChannelsSelector<DmList>> dmChannelsProvider;
extern const state::Family<ChannelsSelector<qint64>, QString> unreadCountProvider;
extern const state::Family<ChannelsSelector<qint64>, QString> mentionCountProvider;
extern const state::Family<ChannelsSelector<qint64>, QString> serverMentionCountProvider;

}  // namespace marlune
