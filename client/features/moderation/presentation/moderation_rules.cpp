/*
 * Decides which moderation actions a user is offered and holds the fixed choices of the mute, role
 * and report dialogs. moderationMenuRows relies on moderationServerId for the actions that need a
 * server, and the menu model uses that same function to name the server in its requests. The
 * choice lists are built on first use and returned by reference.
 */
#include "features/moderation/presentation/moderation_rules.h"

namespace marlune {

QStringList moderationMenuRows(const std::optional<models::User>& me, const QString& authorId,
                               const std::optional<models::ChannelInfo>& channel) {
  if (!me || me->id == authorId) {
    return {};
  }
  if (me->role != models::UserRole::admin && me->role != models::UserRole::moderator) {
    return {};
  }
  QStringList rows;
  // Only these three need a server. In a direct message a moderator therefore gets no rows, and an
  // administrator gets just "role".
  if (moderationServerId(channel)) {
    rows << QStringLiteral("mute") << QStringLiteral("kick") << QStringLiteral("ban");
  }
  if (me->role == models::UserRole::admin) {
    rows << QStringLiteral("role");
  }
  return rows;
}

std::optional<QString> moderationServerId(const std::optional<models::ChannelInfo>& channel) {
  // The missing channel is tested first because the later tests read through it. A "dm" channel is
  // refused even if it carries a server id.
  if (!channel || channel->type == QLatin1String("dm") || !channel->serverId ||
      channel->serverId->isEmpty()) {
    return std::nullopt;
  }
  return channel->serverId;
}

const QList<MuteDurationOption>& muteDurationOptions() {
  // kDefaultMuteDuration is an index into this list, so a row put before "1 hour" would change the
  // preselected choice.
  static const QList<MuteDurationOption> options = {
      {QStringLiteral("5 minutes"), 300},  {QStringLiteral("1 hour"), 3600},
      {QStringLiteral("24 hours"), 86400}, {QStringLiteral("1 week"), 604800},
      {QStringLiteral("Permanent"), -1},
  };
  return options;
}

const QList<RoleChoice>& roleChoices() {
  // Keep the order: the QML list drops the `role` field, leaving the position to tell the choices
  // apart.
  static const QList<RoleChoice> choices = {
      {models::UserRole::user, QStringLiteral("USER"), QStringLiteral("Standard user permissions")},
      {models::UserRole::moderator, QStringLiteral("MODERATOR"),
       QStringLiteral("Can kick, ban, and mute users")},
      {models::UserRole::admin, QStringLiteral("ADMIN"), QStringLiteral("Full server control")},
  };
  return choices;
}

const QList<ReportReasonOption>& reportReasonOptions() {
  // Each row carries its own wire value, so rows can be reordered without changing what is sent;
  // the values must stay within the range that ReportSender::submit accepts.
  static const QList<ReportReasonOption> options = {
      {QStringLiteral("Spam"), QStringLiteral("Unsolicited or repetitive content"), 1},
      {QStringLiteral("Harassment"), QStringLiteral("Targeting or bullying a user"), 2},
      {QStringLiteral("Hate Speech"), QStringLiteral("Discrimination or hate-based content"), 3},
      {QStringLiteral("NSFW"), QStringLiteral("Inappropriate or explicit content"), 4},
      {QStringLiteral("Impersonation"), QStringLiteral("Pretending to be someone else"), 5},
      {QStringLiteral("Underage"), QStringLiteral("User appears to be under 13"), 6},
      {QStringLiteral("Threats"), QStringLiteral("Threatening violence or harm"), 7},
      {QStringLiteral("Other"), QStringLiteral("Something else not listed above"), 8},
  };
  return options;
}

}  // namespace marlune
