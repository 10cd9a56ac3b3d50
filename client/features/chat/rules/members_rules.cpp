/*
 * Builds the members panel's rows, badge and status in one pass without keeping state: a channel
 * with no server id lists its own member ids, any other waits on the server's loaded members.
 */
#include "features/chat/rules/members_rules.h"

namespace marlune {

MembersPanelView membersPanelView(const models::ChannelInfo& channel,
                                  const state::AsyncValue<QList<models::MemberInfo>>* members) {
  MembersPanelView view;
  // Set before any return, so the loading and failed views still carry a count; a loaded server
  // list replaces it further down.
  view.badge = static_cast<int>(channel.members.size());
  if (!channel.serverId) {
    for (const QString& id : channel.members) {
      view.rows << MemberRow{id, id, {}, {}, {}};
    }
    view.status = view.rows.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
    return view;
  }
  // A held value outranks an error, so a list that is present is shown even if an error stands
  // beside it.
  if (members == nullptr || (!members->hasValue() && !members->hasError())) {
    view.status = QStringLiteral("loading");
    return view;
  }
  if (!members->hasValue()) {
    view.status = QStringLiteral("failed");
    return view;
  }
  for (const auto& m : members->value()) {
    view.rows << MemberRow{m.userId, m.username, m.avatarUrl.value_or(QString()), m.description,
                           m.roleIds};
  }
  view.badge = static_cast<int>(view.rows.size());
  view.status = view.rows.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
  return view;
}

}  // namespace marlune
