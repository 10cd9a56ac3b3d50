#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/user.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

namespace marlune {

// The moderation menu's rows for the signed-in user acting on a message's
// author: "mute", "kick", "ban" for administrators and moderators (only
// where the channel belongs to a server), then "role" for administrators.
// Nothing for anyone else, for one's own message or without a user.
QStringList moderationMenuRows(const std::optional<models::User>& me, const QString& authorId,
                               const std::optional<models::ChannelInfo>& channel);

// The server whose member the kick, ban and mute name: the channel's own
// server; none for a direct message or an unknown channel.
std::optional<QString> moderationServerId(const std::optional<models::ChannelInfo>& channel);

// The mute dialog's choices in order: {label, seconds} (seconds -1: permanent,
// sent without a duration). The dialog starts on "1 hour".
struct MuteDurationOption {
  QString label;
  qint64 seconds = -1;
};
const QList<MuteDurationOption>& muteDurationOptions();
inline constexpr int kDefaultMuteDuration = 1;

// The role dialog's choices in order (user, moderator, admin), starting on user.
struct RoleChoice {
  models::UserRole role;
  QString title;
  QString explanation;
};
const QList<RoleChoice>& roleChoices();

// The report reasons in the order shown: {label, explanation, wire value 1..8}.
struct ReportReasonOption {
  QString label;
  QString explanation;
  int wireValue = 0;
};
const QList<ReportReasonOption>& reportReasonOptions();

// The report dialog's details: at most 1000 characters, sent trimmed.
inline constexpr int kReportDetailsMax = 1000;

}  // namespace marlune
