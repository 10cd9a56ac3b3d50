#pragma once

#include "core/models/user.h"
#include "features/friends/state/friends_state.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace marlune {

// The first three tabs of the friends panel.
enum class FriendsTab { online, all, pending };

// What a tab shows, checked in this order: "loading", "error",
// "reconnecting" (nothing to list while a retry is pending), "empty", "list".
QString friendsTabContent(const FriendsState& state, FriendsTab tab);

// The Pending tab's pill: the number of open requests and who is waiting
// ("incoming", "outgoing", "both"; "" when there is none).
struct PendingBadge {
  int count = 0;
  QString tone;
  bool operator==(const PendingBadge&) const = default;
};
PendingBadge pendingBadge(int incoming, int outgoing);

// One row of a friends panel list: a section header, the gap between two
// sections, a friend or a friend request. The key is unique within a list.
struct FriendsPanelRow {
  Q_GADGET
  Q_PROPERTY(QString key MEMBER rowKey CONSTANT)
  Q_PROPERTY(QString kind MEMBER kind CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(int count MEMBER count CONSTANT)
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(QString username MEMBER username CONSTANT)
  Q_PROPERTY(QString avatarUrl MEMBER avatarUrl CONSTANT)
  Q_PROPERTY(QString status MEMBER status CONSTANT)
  Q_PROPERTY(QString statusText MEMBER statusText CONSTANT)
  Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
  Q_PROPERTY(bool isClose MEMBER isClose CONSTANT)
  Q_PROPERTY(QString mood MEMBER mood CONSTANT)
  Q_PROPERTY(QString moodText MEMBER moodText CONSTANT)
  Q_PROPERTY(QString requestId MEMBER requestId CONSTANT)
 public:
  QString rowKey;
  QString kind;   // "header", "gap", "friend", "incoming", "outgoing"
  QString label;  // headers: "Close Friends", "Friends", "Incoming — 2", …
  int count = 0;  // friend headers
  QString userId;
  QString username;
  QString avatarUrl;
  QString status;      // "online", "away", "busy", "offline"
  QString statusText;  // "Online", "Away", "Do Not Disturb", "Offline"
  QString subtitle;    // the description, else the status text; request rows their direction
  bool isClose = false;
  QString mood;      // "none", "happy", "focused", "deeplyFocused"
  QString moodText;  // the mood label, else the mood's default label
  QString requestId;

  QString key() const { return rowKey; }
  bool operator==(const FriendsPanelRow&) const = default;
};

// The friend groups of the Online tab (`onlineOnly`) or the All tab: close
// friends under "Close Friends", a gap when both groups have rows, the
// others under "Friends".
QList<FriendsPanelRow> friendGroupRows(const FriendsState& state, bool onlineOnly);
// The Pending tab: the incoming requests under "Incoming — n", then the
// outgoing ones under "Outgoing — n", each in the state's order.
QList<FriendsPanelRow> requestRows(const FriendsState& state);

// "Online", "Away", "Do Not Disturb", "Offline".
QString friendStatusText(models::UserStatus status);

// The example tag of the hints and the form error.
inline constexpr char kExampleFriendTag[] = "username#1234";

// A full tag: the username and its four-digit discriminator, after white
// space around it is removed; none for anything else.
std::optional<std::pair<QString, QString>> parseFriendTag(const QString& text);
// "Enter the full tag, e.g. username#1234" for a text that is not a full tag, else "".
QString friendTagFormError(const QString& text);

}  // namespace marlune
