#pragma once

#include "core/models/user.h"

#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune {

// What a message's menu and hover toolbar offer, worked out when they open.
struct MessageMenuFlags {
  bool own = false;
  bool mayEdit = false;
  bool mayDelete = false;
  bool mayModerate = false;
  bool pinned = false;
  bool notDirectMessage = true;
  bool operator==(const MessageMenuFlags&) const = default;
};

// From the signed-in user (none: nothing is own and no role applies), the
// message's author, its pin state and the channel's type ("" when the
// channel is unknown).
MessageMenuFlags messageMenuFlags(const std::optional<models::User>& user, const QString& authorId,
                                  bool pinned, const QString& channelType);

// The menu's entries top to bottom: "copy", "reply", "thread", "react",
// "pin" (or "unpin"), "divider", "edit", "delete", "moderate", "report".
QStringList messageMenuEntries(const MessageMenuFlags& flags);
// Its label.
QString messageMenuLabel(const QString& entry);

// The menu's top-left corner for a press at `at` in a window of `window`:
// at most 220 wide and taken as 280 high, pulled in 228 / 288 from an edge
// it would cross.
QPointF messageMenuPosition(QPointF at, QSizeF window);

// The snack text of a failed pin or unpin: permission denied (7), a failed
// precondition (9) with the server's message or "Channel pin limit
// reached.", else "Failed to pin message." / "Failed to unpin message.".
QString pinFailureText(std::optional<int> grpcCode, const QString& grpcMessage, bool pinning);

}  // namespace marlune
