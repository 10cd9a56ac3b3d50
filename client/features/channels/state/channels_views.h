#pragma once

#include "core/models/channels/channel_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/channels/state/channels_state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>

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

// One row of a server's channel list: a category header or a channel under
// it. The key tells the two apart ("cat-" or "ch-" + id). The list's model
// fills `muted` and `occupants` (a voice or stage channel's members as
// `userId`, `name` and `avatarUrl`).
struct ChannelListRow {
  Q_GADGET
  Q_PROPERTY(QString rowKey MEMBER rowKey CONSTANT)
  Q_PROPERTY(bool isCategory MEMBER isCategory CONSTANT)
  Q_PROPERTY(QString channelId MEMBER channelId CONSTANT)
  Q_PROPERTY(QString categoryId MEMBER categoryId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString type MEMBER type CONSTANT)
  Q_PROPERTY(bool collapsed MEMBER collapsed CONSTANT)
  Q_PROPERTY(int unread MEMBER unread CONSTANT)
  Q_PROPERTY(int mentions MEMBER mentions CONSTANT)
  Q_PROPERTY(int memberCount MEMBER memberCount CONSTANT)
  Q_PROPERTY(bool nsfw MEMBER nsfw CONSTANT)
  Q_PROPERTY(bool muted MEMBER muted CONSTANT)
  Q_PROPERTY(QVariantList occupants MEMBER occupants CONSTANT)
 public:
  QString rowKey;
  bool isCategory = false;
  QString channelId;   // "" for a header
  QString categoryId;  // the header's own id, or the channel's category ("" for none)
  QString name;
  QString type;  // a channel's type word; "" for a header
  bool collapsed = false;
  int unread = 0;
  int mentions = 0;
  int memberCount = 0;  // a voice channel's occupants
  bool nsfw = false;
  bool muted = false;
  QVariantList occupants;

  QString key() const { return rowKey; }
  bool operator==(const ChannelListRow&) const = default;
};

// The channel list of one server as a flat tree: first the uncategorised
// channels, then each category by position with its channels under it (none
// while folded); a channel of a category not listed is not shown. Channels
// go by position, then by the order listed; categories of equal position
// keep the order received.
QList<ChannelListRow> channelListRows(const QList<models::ChannelInfo>& channels,
                                      const QList<models::CategoryInfo>& categories,
                                      const QSet<QString>& collapsedIds,
                                      const QHash<QString, qint64>& unreadCounts,
                                      const QHash<QString, qint64>& mentionCounts);

// One direct message of the list under Home.
struct DmRow {
  Q_GADGET
  Q_PROPERTY(QString channelId MEMBER channelId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(int memberCount MEMBER memberCount CONSTANT)
  Q_PROPERTY(int unread MEMBER unread CONSTANT)
  Q_PROPERTY(int mentions MEMBER mentions CONSTANT)
  Q_PROPERTY(QString type MEMBER type CONSTANT)
  Q_PROPERTY(bool nsfw MEMBER nsfw CONSTANT)
  Q_PROPERTY(bool muted MEMBER muted CONSTANT)
  Q_PROPERTY(QString otherUserId MEMBER otherUserId CONSTANT)
  Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
  Q_PROPERTY(QString avatarUrl MEMBER avatarUrl CONSTANT)
  Q_PROPERTY(QString status MEMBER status CONSTANT)
 public:
  QString channelId;
  QString name;
  int memberCount = 0;
  int unread = 0;
  int mentions = 0;
  QString type = QStringLiteral("dm");
  bool nsfw = false;
  // Filled by the list's model: the other party, the description or the
  // presence text, the avatar and the presence ("" when not known).
  bool muted = false;
  QString otherUserId;
  QString subtitle;
  QString avatarUrl;
  QString status;

  QString key() const { return channelId; }
  bool operator==(const DmRow&) const = default;
};

// The visible direct messages, newest first, as rows.
QList<DmRow> dmRows(const ChannelsState& state, const QSet<QString>& hiddenIds);

extern const state::Provider<ChannelsSelector<OptionalChannel>> selectedChannelProvider;
extern const state::Provider<ChannelsSelector<DmList>> dmChannelsProvider;
extern const state::Family<ChannelsSelector<qint64>, QString> unreadCountProvider;
extern const state::Family<ChannelsSelector<qint64>, QString> mentionCountProvider;
extern const state::Family<ChannelsSelector<qint64>, QString> serverMentionCountProvider;

}  // namespace marlune
