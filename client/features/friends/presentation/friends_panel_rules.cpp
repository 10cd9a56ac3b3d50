/*
 * Turns the friends state into what the panel's tabs show: first the kind of content, then the
 * rows, the pending badge and the check of a typed tag. The row builders at the top fill one row
 * each, and friendGroupRows() and requestRows() put them in order under their headers. Every
 * function works from its arguments alone, so the same state gives the same rows. Row keys must
 * stay unique within a list, which is why both list functions remember the keys they have used.
 */
#include "features/friends/presentation/friends_panel_rules.h"

#include "features/auth/state/auth_state.h"
#include "features/home/user_menu_rules.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace marlune {
namespace {

const QString kHeader = QStringLiteral("header");

// The count is optional because the request headers carry their number in the label instead.
FriendsPanelRow header(QString key, QString label, int count = 0) {
  FriendsPanelRow row;
  row.rowKey = std::move(key);
  row.kind = kHeader;
  row.label = std::move(label);
  row.count = count;
  return row;
}

FriendsPanelRow friendRow(const models::FriendInfo& f) {
  FriendsPanelRow row;
  row.rowKey = f.id;
  row.kind = QStringLiteral("friend");
  row.userId = f.id;
  row.username = f.username;
  row.avatarUrl = f.avatarUrl.value_or(QString());
  row.status = models::userStatusName(f.status);
  row.statusText = friendStatusText(f.status);
  // Without a description the status text appears here too, so the second line is not blank.
  row.subtitle = f.description.isEmpty() ? row.statusText : f.description;
  row.isClose = f.isCloseFriend;
  row.mood = moodName(f.mood);
  row.moodText = f.moodLabel.isEmpty() ? home::defaultMoodLabel(row.mood) : f.moodLabel;
  return row;
}

FriendsPanelRow requestRow(const models::FriendRequest& r, bool incoming) {
  FriendsPanelRow row;
  // Incoming and outgoing requests share one list, so the prefix keeps equal ids apart: id 7 gives
  // "in:7" and "out:7".
  row.rowKey = (incoming ? QStringLiteral("in:") : QStringLiteral("out:")) + r.id;
  row.kind = incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing");
  row.requestId = r.id;
  // The row names the other person: the sender of an incoming request, the receiver of an outgoing
  // one.
  row.userId = incoming ? r.fromUserId : r.toUserId;
  row.username = incoming ? r.fromUsername : r.toUsername;
  row.subtitle = incoming ? QStringLiteral("Incoming Friend Request")
                          : QStringLiteral("Outgoing — Awaiting Response");
  return row;
}

}  // namespace

QString friendsTabContent(const FriendsState& state, FriendsTab tab) {
  // Loading and error win even when friends are already held, so these checks come before any look
  // at the lists.
  if (state.isLoading) {
    return QStringLiteral("loading");
  }
  if (state.error) {
    return QStringLiteral("error");
  }
  // Each tab judges by its own lists: with friends who are all offline, Online has nothing to show
  // while All has rows.
  bool nothing = false;
  switch (tab) {
    case FriendsTab::online:
      nothing = state.listStructure().onlineIsEmpty();
      break;
    case FriendsTab::all:
      nothing = state.friends.isEmpty();
      break;
    case FriendsTab::pending:
      nothing = state.pendingRequests.isEmpty() && state.outgoingRequests.isEmpty();
      break;
  }
  if (nothing) {
    // A reconnect matters only for an empty tab; rows already held stay on show during the retry.
    return state.isReconnecting ? QStringLiteral("reconnecting") : QStringLiteral("empty");
  }
  return QStringLiteral("list");
}

PendingBadge pendingBadge(int incoming, int outgoing) {
  PendingBadge badge;
  // Two incoming and one outgoing give 3 with the tone "both"; with neither, the count is 0 and
  // the tone stays empty.
  badge.count = incoming + outgoing;
  if (incoming > 0 && outgoing > 0) {
    badge.tone = QStringLiteral("both");
  } else if (incoming > 0) {
    badge.tone = QStringLiteral("incoming");
  } else if (outgoing > 0) {
    badge.tone = QStringLiteral("outgoing");
  }
  return badge;
}

// The structure decides grouping and order by id, and the friends list supplies the data. An id
// without a matching friend gets no row.
QList<FriendsPanelRow> friendGroupRows(const FriendsState& state, bool onlineOnly) {
  const FriendsListStructure s = state.listStructure();
  // These refer into the local structure, which therefore has to live until the rows are built.
  const QStringList& close = onlineOnly ? s.onlineCloseIds : s.closeIds;
  const QStringList& other = onlineOnly ? s.onlineOtherIds : s.otherIds;
  // The first friend of each id, as tileDataFor finds it.
  QHash<QString, const models::FriendInfo*> byId;
  byId.reserve(state.friends.size());
  // The map points into state.friends instead of copying, so it is valid only while that list is
  // unchanged.
  for (const auto& f : state.friends) {
    if (!byId.contains(f.id)) byId.insert(f.id, &f);
  }
  QList<FriendsPanelRow> rows;
  // The 3 extra places are for two headers and the gap.
  rows.reserve(close.size() + other.size() + 3);
  // Shared by both groups, so an id found in each of them appears only under the close friends,
  // which are added first.
  QSet<QString> seen;
  const auto append = [&](const QStringList& ids) {
    for (const QString& id : ids) {
      // A repeated id has one row: a keyed list needs unique keys.
      if (const auto* f = byId.value(id); f != nullptr && !seen.contains(id)) {
        seen.insert(id);
        rows.append(friendRow(*f));
      }
    }
  };
  if (!close.isEmpty()) {
    rows.append(header(QStringLiteral("header:close"), QStringLiteral("Close Friends"),
                       static_cast<int>(close.size())));
    append(close);
  }
  // Returning here leaves out the second header and the gap, so a list of close friends alone does
  // not end in empty space.
  if (other.isEmpty()) {
    return rows;
  }
  if (!close.isEmpty()) {
    FriendsPanelRow gap;
    gap.rowKey = QStringLiteral("gap");
    gap.kind = QStringLiteral("gap");
    rows.append(gap);
  }
  rows.append(header(QStringLiteral("header:other"), QStringLiteral("Friends"),
                     static_cast<int>(other.size())));
  append(other);
  return rows;
}

QList<FriendsPanelRow> requestRows(const FriendsState& state) {
  QList<FriendsPanelRow> rows;
  QSet<QString> seen;
  const auto append = [&](const QList<models::FriendRequest>& list, bool incoming) {
    for (const auto& r : list) {
      // The row is built before the check because its prefixed key is what is compared; of
      // repeated requests in one direction the first stays.
      FriendsPanelRow row = requestRow(r, incoming);
      if (!seen.contains(row.rowKey)) {
        seen.insert(row.rowKey);
        rows.append(std::move(row));
      }
    }
  };
  if (!state.pendingRequests.isEmpty()) {
    rows.append(
        header(QStringLiteral("header:incoming"),
               QStringLiteral("Incoming — ") + QString::number(state.pendingRequests.size())));
    append(state.pendingRequests, true);
  }
  if (!state.outgoingRequests.isEmpty()) {
    rows.append(
        header(QStringLiteral("header:outgoing"),
               QStringLiteral("Outgoing — ") + QString::number(state.outgoingRequests.size())));
    append(state.outgoingRequests, false);
  }
  return rows;
}

QString friendStatusText(models::UserStatus status) {
  switch (status) {
    case models::UserStatus::online:
      return QStringLiteral("Online");
    case models::UserStatus::away:
      return QStringLiteral("Away");
    case models::UserStatus::busy:
      return QStringLiteral("Do Not Disturb");
    // Offline leaves the switch and shares the final return, which also covers a value outside the
    // listed ones.
    case models::UserStatus::offline:
      break;
  }
  return QStringLiteral("Offline");
}

std::optional<std::pair<QString, QString>> parseFriendTag(const QString& text) {
  // ^[A-Za-z0-9_.\-]{2,32}#[0-9]{4}$, anchored at the very end (no newline before it).
  static const QRegularExpression tag(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.\\-]{2,32}#[0-9]{4}")));
  // Trimming comes first, since the pattern must match the whole text and a pasted space would
  // fail it.
  const QString trimmed = text.trimmed();
  if (!tag.match(trimmed).hasMatch()) {
    return std::nullopt;
  }
  // The name part cannot contain '#', so the first one is the separator: " ab#1234 " gives "ab"
  // and "1234", while "a#1234" is refused above for its one-letter name.
  const qsizetype hash = trimmed.indexOf(QLatin1Char('#'));
  return std::make_pair(trimmed.left(hash), trimmed.mid(hash + 1));
}

// Empty text is not a full tag either, so an untouched field gets the hint as well; callers can
// take an empty result as valid.
QString friendTagFormError(const QString& text) {
  return parseFriendTag(text)
             ? QString()
             : QStringLiteral("Enter the full tag, e.g. ") + QString::fromLatin1(kExampleFriendTag);
}

}  // namespace marlune
