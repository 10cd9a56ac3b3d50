#pragma once

#include "core/services/api/ops/grpc_client_channels_types.h"
#include "features/channels/state/channels_views.h"
#include "shared/widgets/context_menu.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace marlune::channel_list {

// What a reorder drag sends: category entries for a moved header, channel
// entries for a moved channel, nothing when the row stays where it was.
struct ReorderPlan {
  QList<api::CategoryOrderRecord> categories;
  QList<api::ChannelOrderRecord> channels;
  bool isEmpty() const { return categories.isEmpty() && channels.isEmpty(); }
};

// A reorder drag ended. `rows` are the server tree's rows as shown; the row
// at `oldIndex` was dropped at `dropIndex`, counted in the list before the
// row was lifted (so a move down by one reports `oldIndex + 2`).
// A moved header renumbers every category 0..n-1 in header order. A moved
// channel joins the nearest header above its new place (none: uncategorised)
// and every shown channel is renumbered within its own category; when the
// target category is collapsed, its hidden channels (`categoryChannels`, in
// display order) follow the moved one. Without `canManage` nothing is sent.
ReorderPlan handleReorder(const QList<ChannelListRow>& rows, int oldIndex, int dropIndex,
                          bool canManage, const QSet<QString>& collapsedIds,
                          const QHash<QString, QStringList>& categoryChannels);

// Whether a channel row takes a channel held over it to group the two into a
// new category: another channel, of another category ("" for uncategorised:
// two uncategorised channels share theirs).
bool acceptsGrouping(const QString& targetChannelId, const QString& targetCategoryId,
                     const QString& draggedChannelId, const QString& draggedCategoryId);

// The two entries that put the target row's channel first and the dropped
// one second in a category created for them.
QList<api::ChannelOrderRecord> groupingEntries(const QString& categoryId,
                                               const QString& targetChannelId,
                                               const QString& droppedChannelId);

// A name typed into the category dialogs: trimmed; "" means nothing is done.
QString categoryNameOf(const QString& typed);
inline constexpr int kCategoryNameLimit = 64;

// What the list shows, in this order: the skeleton while loading, the error
// card, the reconnecting card for a list with nothing to show while a retry
// is due, the rows, else the empty state.
enum class ListBody { skeleton, errorCard, reconnecting, rows, empty };
ListBody listBodyFor(bool loading, bool hasError, int shownRows, bool reconnecting);

// The drop index of a pointer over row `rowIndex` at `yInRow` of its height:
// above its middle the row's own index, else the next one.
int dropSlot(int rowIndex, double yInRow, double rowHeight);

// A row's one badge: none on voice and stage rows and none in deep focus;
// mentions before unread messages.
enum class BadgeKind { none, mention, unread };
BadgeKind badgeKindFor(const QString& type, int mentions, int unread, bool deepFocus);
// The count as a badge shows it: "1".."99", "99+" above.
QString badgeText(int count);

// The leading icon by type; a direct message's subtitle by presence
// ("online", "away", "busy", anything else offline).
QString channelTypeIcon(const QString& type);
QString presenceText(const QString& status);
bool isVoiceType(const QString& type);

// The narrow chat page's title and actions.
QString mobileChatTitle(const QString& name, const QString& type);
bool mobileChatShowsMembers(const QString& type);
bool mobileChatShowsSearch(const QString& type);

// The notifications entry: the channel's own level as a word (wire numbers:
// inherit 0, none 1, mentions only 2, all 3) and the effective level's icon.
QString ownLevelWord(int level);
QString effectiveLevelIcon(int level);

// What the context menu of a row knows when it opens.
struct RowMenuFacts {
  bool isDm = false;
  bool hasOtherParty = false;
  bool isFriend = false;
  bool requestPending = false;
  bool hasServer = false;
  bool canManage = false;  // owner, Administrator or Manage Channels
  int ownLevel = 0;
  int effectiveLevel = 1;
};
// The entries in order; `action` names what a view runs: "profile", "call",
// "unfriend", "requestSent", "addFriend", "notifications", "hide", "delete",
// "block", "report", "settings", "auditLog", "deleteChannel".
QList<ContextMenuItem> rowMenuEntries(const RowMenuFacts& facts);

// The snack after the menu's "Call" on a conversation shown as `name`:
// "Calling <name>..." once a started call offered its voice credentials
// (whether or not the voice join worked), nothing when it offered none; a
// refused start shows the call state's `refusal`, else "Could not start call.".
QString menuCallText(bool started, bool voiceOffered, const QString& name, const QString& refusal);

}  // namespace marlune::channel_list
