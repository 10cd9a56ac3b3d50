#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune::models {

// A channel as the client keeps it. `type` is "text", "voice", "stage", "forum" or "dm".
struct ChannelInfo {
  QString id;
  QString name;
  QString type;
  QStringList members;              // member user ids
  std::optional<QString> serverId;  // absent for direct-message channels
  std::optional<QString> categoryId;
  int position = 0;
  int slowModeSeconds = 0;
  int voiceQuality = 0;  // 0 normal, 1 low latency, 2 high, 3 maximum
  QString videoQuality;
  int userLimit = 0;  // 0: no limit
  bool nsfw = false;
  std::optional<qint64> lastMessageAt;  // milliseconds since the epoch

  // Changes for copyWith. name, members and position replace the field when set.
  // categoryId replaces the field whenever it is set, also with an absent value (which
  // clears the category): pass `ChannelInfo::noCategory` to clear.
  struct Changes {
    std::optional<QString> name;
    std::optional<QStringList> members;
    std::optional<int> position;
    std::optional<std::optional<QString>> categoryId;
  };
  static inline const std::optional<QString> noCategory{};

  ChannelInfo copyWith(const Changes& changes = {}) const;
};

struct CategoryInfo {
  QString id;
  QString serverId;
  QString name;
  int position = 0;
};

// Consumers switch on this order.
enum class ChannelEventType {
  created,
  deleted,
  renamed,
  categoryCreated,
  categoryUpdated,
  categoryDeleted,
  channelMoved,
  updated,
};

struct ChannelEvent {
  ChannelEventType type = ChannelEventType::created;
  std::optional<ChannelInfo> channel;
  QString channelId;  // identifies the channel of a deleted event
  std::optional<CategoryInfo> category;
};

}  // namespace marlune::models
