/*
 * Works out what the channel list shows and what its drags and menus lead to, from the values
 * passed in alone; no state is kept between calls. A drag runs through two steps: dropSlot turns a
 * pointer position into a drop index, and handleReorder turns that index into the order entries to
 * send. The smaller functions map types, counts, levels and presence to texts and icons. Some feed
 * others here: isVoiceType silences badges in badgeKindFor, and the two level functions build the
 * notifications entry in rowMenuEntries.
 */
#include "features/channels/state/channel_list_rules.h"

#include <algorithm>

namespace marlune::channel_list {

ReorderPlan handleReorder(const QList<ChannelListRow>& rows, int oldIndex, int dropIndex,
                          bool canManage, const QSet<QString>& collapsedIds,
                          const QHash<QString, QStringList>& categoryChannels) {
  ReorderPlan plan;
  const int count = static_cast<int>(rows.size());
  if (!canManage || oldIndex < 0 || oldIndex >= count) {
    return plan;
  }
  // A drop index equal to the count means below the last row. Lifting the row moves every later
  // slot up by one, hence the decrement: with the row at 1, a drop at 3 lands at 2, while drops at
  // 1 and 2 both leave it where it was.
  int newIndex = std::clamp(dropIndex, 0, count);
  if (newIndex > oldIndex) {
    --newIndex;
  }
  if (newIndex == oldIndex) {
    return plan;
  }
  // The row is taken out before it is put back, because newIndex counts in the list without it.
  // After the clamp and decrement it is at most count - 1, which appends.
  QList<ChannelListRow> order = rows;
  const ChannelListRow moved = order.takeAt(oldIndex);
  order.insert(newIndex, moved);

  // Only the order of the headers among themselves counts here; channel rows are skipped, so a
  // header dropped between two channels of another category still gets a plain header number.
  if (moved.isCategory) {
    int position = 0;
    for (const auto& row : order) {
      if (row.isCategory) {
        plan.categories.append({.categoryId = row.categoryId, .position = position++});
      }
    }
    return plan;
  }

  QString target;  // "" for uncategorised
  // Starts just above the new place, so a channel dropped at index 0 finds no header and stays
  // uncategorised.
  for (int i = newIndex - 1; i >= 0; --i) {
    if (order[i].isCategory) {
      target = order[i].categoryId;
      break;
    }
  }
  // One counter per category, each starting at 0 on first use. Example: in A, a1, a2, B, b1 the
  // row a1 (1) is dropped at 5, giving A, a2, B, b1, a1; the entries are a2 in A at 0, b1 in B at
  // 0 and a1 in B at 1.
  QHash<QString, int> next;
  QSet<QString> inTarget;
  for (const auto& row : order) {
    if (row.isCategory) {
      continue;
    }
    // The moved row still carries its old category, so the target replaces it here; every other
    // row keeps its own.
    const QString category = row.channelId == moved.channelId ? target : row.categoryId;
    const int position = next[category]++;
    // An empty category becomes nullopt, so an uncategorised channel is sent without a category
    // id.
    plan.channels.append(
        {.categoryId = category.isEmpty() ? std::nullopt : std::optional<QString>(category),
         .channelId = row.channelId,
         .position = position});
    if (category == target) {
      inTarget.insert(row.channelId);
    }
  }
  // Hidden channels have no row, so the loop above gave them no number; left out, their old
  // positions could clash with the moved channel's. With x and y hidden, the moved channel gets 0,
  // x gets 1 and y gets 2. inTarget keeps a channel already numbered from being sent twice.
  if (!target.isEmpty() && collapsedIds.contains(target)) {
    for (const QString& channelId : categoryChannels.value(target)) {
      if (!inTarget.contains(channelId)) {
        inTarget.insert(channelId);
        plan.channels.append(
            {.categoryId = target, .channelId = channelId, .position = next[target]++});
      }
    }
  }
  return plan;
}

// Channel ids must not be empty, but category ids may be, as they are only compared with each
// other.
bool acceptsGrouping(const QString& targetChannelId, const QString& targetCategoryId,
                     const QString& draggedChannelId, const QString& draggedCategoryId) {
  return !draggedChannelId.isEmpty() && !targetChannelId.isEmpty() &&
         targetChannelId != draggedChannelId && targetCategoryId != draggedCategoryId;
}

QList<api::ChannelOrderRecord> groupingEntries(const QString& categoryId,
                                               const QString& targetChannelId,
                                               const QString& droppedChannelId) {
  return {{.categoryId = categoryId, .channelId = targetChannelId, .position = 0},
          {.categoryId = categoryId, .channelId = droppedChannelId, .position = 1}};
}

QString categoryNameOf(const QString& typed) {
  return typed.trimmed();
}

// An error hides rows that are already there, while a pending retry does not: rows are tested
// before reconnecting.
ListBody listBodyFor(bool loading, bool hasError, int shownRows, bool reconnecting) {
  if (loading) return ListBody::skeleton;
  if (hasError) return ListBody::errorCard;
  if (shownRows > 0) return ListBody::rows;
  return reconnecting ? ListBody::reconnecting : ListBody::empty;
}

// The result counts in the list before the row is lifted, as handleReorder expects. At a height of
// 40, y 19 gives the row's own index and y 20, the exact middle, the next one.
int dropSlot(int rowIndex, double yInRow, double rowHeight) {
  return yInRow * 2 < rowHeight ? rowIndex : rowIndex + 1;
}

bool isVoiceType(const QString& type) {
  return type == QLatin1String("voice") || type == QLatin1String("stage");
}

BadgeKind badgeKindFor(const QString& type, int mentions, int unread, bool deepFocus) {
  if (deepFocus || isVoiceType(type)) {
    return BadgeKind::none;
  }
  if (mentions > 0) {
    return BadgeKind::mention;
  }
  return unread > 0 ? BadgeKind::unread : BadgeKind::none;
}

// Zero and negative counts give a null string rather than "0".
QString badgeText(int count) {
  if (count <= 0) {
    return QString();
  }
  return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

// Any type not matched here, an empty one included, gets the hash icon.
QString channelTypeIcon(const QString& type) {
  if (type == QLatin1String("stage")) return QStringLiteral("megaphone");
  if (type == QLatin1String("voice")) return QStringLiteral("audio-volume-high-symbolic");
  if (type == QLatin1String("forum")) return QStringLiteral("forum");
  return QStringLiteral("hash");
}

// The match is exact and case-sensitive, so "Online" with a capital reads as offline.
QString presenceText(const QString& status) {
  if (status == QLatin1String("online")) return QStringLiteral("Online");
  if (status == QLatin1String("away")) return QStringLiteral("Away");
  if (status == QLatin1String("busy")) return QStringLiteral("Do not disturb");
  return QStringLiteral("Offline");
}

// The fallback name is chosen before the prefix, so a nameless text channel reads "# Channel".
QString mobileChatTitle(const QString& name, const QString& type) {
  const QString shown = name.isEmpty() ? QStringLiteral("Channel") : name;
  if (type == QLatin1String("dm") || type == QLatin1String("forum")) {
    return shown;
  }
  return QStringLiteral("# ") + shown;
}

bool mobileChatShowsMembers(const QString& type) {
  return type != QLatin1String("dm");
}

bool mobileChatShowsSearch(const QString& type) {
  return type != QLatin1String("forum");
}

QString ownLevelWord(int level) {
  switch (level) {
    case 3:
      return QStringLiteral("All");
    case 2:
      return QStringLiteral("@mentions");
    case 1:
      return QStringLiteral("None");
    default:
      return QStringLiteral("Default");
  }
}

// Level 1, inherit and unknown numbers share the muted bell.
QString effectiveLevelIcon(int level) {
  switch (level) {
    case 3:
      return QStringLiteral("bell-active");
    case 2:
      return QStringLiteral("at-sign");
    default:
      return QStringLiteral("bell-off");
  }
}

QList<ContextMenuItem> rowMenuEntries(const RowMenuFacts& f) {
  QList<ContextMenuItem> entries;
  // A direct message without another party skips the person entries and both dividers, leaving
  // Hide and Delete.
  const bool person = f.isDm && f.hasOtherParty;
  if (person) {
    entries.append({.icon = QStringLiteral("person"),
                    .label = QStringLiteral("Open Profile"),
                    .action = QStringLiteral("profile")});
    entries.append({.icon = QStringLiteral("call"),
                    .label = QStringLiteral("Call"),
                    .action = QStringLiteral("call")});
    // Friendship is tested before a pending request, so exactly one of the three entries appears.
    if (f.isFriend) {
      entries.append({.icon = QStringLiteral("list-remove-symbolic"),
                      .label = QStringLiteral("Unfriend"),
                      .action = QStringLiteral("unfriend")});
    } else if (f.requestPending) {
      entries.append({.icon = QStringLiteral("mail-send-symbolic"),
                      .label = QStringLiteral("Friend request sent"),
                      .action = QStringLiteral("requestSent"),
                      .enabled = false});
    } else {
      entries.append({.icon = QStringLiteral("person-add"),
                      .label = QStringLiteral("Add Friend"),
                      .action = QStringLiteral("addFriend")});
    }
    entries.append(contextMenuDivider());
  }
  // Icon and word come from different levels: own level 0 with effective level 3 shows the active
  // bell beside "Notifications: Default".
  if (!f.isDm) {
    entries.append({.icon = effectiveLevelIcon(f.effectiveLevel),
                    .label = QStringLiteral("Notifications: ") + ownLevelWord(f.ownLevel),
                    .action = QStringLiteral("notifications")});
  }
  if (f.isDm) {
    entries.append({.icon = QStringLiteral("view-conceal-symbolic"),
                    .label = QStringLiteral("Hide"),
                    .action = QStringLiteral("hide")});
    entries.append({.icon = QStringLiteral("user-trash-symbolic"),
                    .label = QStringLiteral("Delete"),
                    .action = QStringLiteral("delete"),
                    .destructive = true});
  }
  // The divider always has entries above it, since a person is also a direct message and so got
  // Hide and Delete.
  if (person) {
    entries.append(contextMenuDivider());
    entries.append({.icon = QStringLiteral("action-unavailable-symbolic"),
                    .label = QStringLiteral("Block"),
                    .action = QStringLiteral("block"),
                    .destructive = true});
    entries.append({.icon = QStringLiteral("emblem-important-symbolic"),
                    .label = QStringLiteral("Report"),
                    .action = QStringLiteral("report")});
  }
  if (!f.isDm && f.hasServer && f.canManage) {
    entries.append({.icon = QStringLiteral("settings"),
                    .label = QStringLiteral("Channel Settings"),
                    .action = QStringLiteral("settings")});
    entries.append({.icon = QStringLiteral("document-open-recent-symbolic"),
                    .label = QStringLiteral("Audit Log"),
                    .action = QStringLiteral("auditLog")});
    entries.append({.icon = QStringLiteral("user-trash-symbolic"),
                    .label = QStringLiteral("Delete Channel"),
                    .action = QStringLiteral("deleteChannel"),
                    .destructive = true});
  }
  return entries;
}

QString menuCallText(bool started, bool voiceOffered, const QString& name, const QString& refusal) {
  if (started) {
    return voiceOffered ? QStringLiteral("Calling ") + name + QStringLiteral("...") : QString();
  }
  return refusal.isEmpty() ? QStringLiteral("Could not start call.") : refusal;
}

}  // namespace marlune::channel_list
