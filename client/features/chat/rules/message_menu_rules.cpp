/*
 * Works out a message's menu in steps that share no state. The user's id and role, the author, the
 * pin state and the channel type become flags, the flags become an ordered list of entry keys, and
 * each key is then turned into a label. Two further functions stand apart from that path: one
 * places the menu inside the window, the other words a failed pin or unpin.
 */
#include "features/chat/rules/message_menu_rules.h"

namespace marlune {

MessageMenuFlags messageMenuFlags(const std::optional<models::User>& user, const QString& authorId,
                                  bool pinned, const QString& channelType) {
  MessageMenuFlags f;
  f.own = user && user->id == authorId;
  const bool admin = user && user->role == models::UserRole::admin;
  const bool moderator = user && user->role == models::UserRole::moderator;
  f.mayEdit = f.own || admin || moderator;
  f.mayDelete = f.mayEdit;
  // Own messages are left out even for admins and moderators, who already get edit and delete
  // there.
  f.mayModerate = !f.own && (admin || moderator);
  f.pinned = pinned;
  f.notDirectMessage = channelType != QLatin1String("dm");
  return f;
}

QStringList messageMenuEntries(const MessageMenuFlags& flags) {
  QStringList out = {QStringLiteral("copy"), QStringLiteral("reply")};
  if (flags.notDirectMessage) {
    out << QStringLiteral("thread");
  }
  // With flags from messageMenuFlags the divider is never last: an own message adds edit and
  // delete below it, another's message adds report.
  out << QStringLiteral("react") << (flags.pinned ? QStringLiteral("unpin") : QStringLiteral("pin"))
      << QStringLiteral("divider");
  if (flags.mayEdit) {
    out << QStringLiteral("edit");
  }
  if (flags.mayDelete) {
    out << QStringLiteral("delete");
  }
  if (flags.mayModerate) {
    out << QStringLiteral("moderate");
  }
  if (!flags.own) {
    out << QStringLiteral("report");
  }
  return out;
}

QString messageMenuLabel(const QString& entry) {
  static const QHash<QString, QString> labels = {
      {QStringLiteral("copy"), QStringLiteral("Copy")},
      {QStringLiteral("reply"), QStringLiteral("Reply")},
      {QStringLiteral("thread"), QStringLiteral("Create Thread")},
      {QStringLiteral("react"), QStringLiteral("React")},
      {QStringLiteral("pin"), QStringLiteral("Pin message")},
      {QStringLiteral("unpin"), QStringLiteral("Unpin message")},
      {QStringLiteral("edit"), QStringLiteral("Edit")},
      {QStringLiteral("delete"), QStringLiteral("Delete")},
      {QStringLiteral("moderate"), QStringLiteral("Moderate")},
      {QStringLiteral("report"), QStringLiteral("Report")},
  };
  // A key without a label, "divider" among them, gives an empty string.
  return labels.value(entry);
}

QPointF messageMenuPosition(QPointF at, QSizeF window) {
  QPointF p = at;
  // In a window 1000 wide, a press at x 900 would reach 1120, so x becomes 772, which leaves 8
  // units free beside the menu.
  if (p.x() + 220 > window.width()) {
    p.setX(window.width() - 228);
  }
  if (p.y() + 280 > window.height()) {
    p.setY(window.height() - 288);
  }
  return p;
}

QString pinFailureText(std::optional<int> grpcCode, const QString& grpcMessage, bool pinning) {
  // An empty optional equals no number, so a failure without a code falls through to the general
  // text.
  if (grpcCode == 7) {
    return QStringLiteral("You don't have permission to pin messages here.");
  }
  if (grpcCode == 9) {
    return grpcMessage.isEmpty() ? QStringLiteral("Channel pin limit reached.") : grpcMessage;
  }
  return QStringLiteral("Failed to %1 message.")
      .arg(pinning ? QStringLiteral("pin") : QStringLiteral("unpin"));
}

}  // namespace marlune
