#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/servers/server_models.h"
#include "core/state/async_value.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace marlune {

// One member row; the user id is the key.
struct MemberRow {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(QString username MEMBER username CONSTANT)
  Q_PROPERTY(QString avatarUrl MEMBER avatarUrl CONSTANT)
  Q_PROPERTY(QString description MEMBER description CONSTANT)
  Q_PROPERTY(QStringList roleIds MEMBER roleIds CONSTANT)
 public:
  QString userId;
  QString username;
  QString avatarUrl;
  QString description;
  QStringList roleIds;
  QString key() const { return userId; }
  bool operator==(const MemberRow&) const = default;
};

// What the members panel shows for a channel.
struct MembersPanelView {
  QString status;  // "loading", "failed", "empty" or "list"
  QList<MemberRow> rows;
  int badge = 0;
  bool operator==(const MembersPanelView&) const = default;
};
// A direct message lists its member ids (each id also the name); a server
// channel the server's members in the server's order. The badge counts the
// loaded server list, else the channel's member ids.
MembersPanelView membersPanelView(const models::ChannelInfo& channel,
                                  const state::AsyncValue<QList<models::MemberInfo>>* members);

}  // namespace marlune
