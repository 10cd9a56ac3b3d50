#pragma once

#include "core/models/moderation/moderation_models.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace marlune::invite_rules {

// The create step's choices, in order: the label and the value sent (none:
// the request leaves the field out).
struct MaxUsesChoice {
  QString label;
  std::optional<int> maxUses;
};
struct ExpiryChoice {
  QString label;
  std::optional<qint64> seconds;
};
const QList<MaxUsesChoice>& maxUsesChoices();
const QList<ExpiryChoice>& expiryChoices();

// `maxUses` set and reached.
bool usedUp(const models::InviteInfo& invite);
// Expired or used up.
bool inactive(const models::InviteInfo& invite, const QDateTime& now);

// "3 uses" without a limit, "3 / 10 uses" with one.
QString usesLabel(const models::InviteInfo& invite);
// "Never expires", "Expired", "<d>d remaining", "<m>m remaining" under an
// hour, else "<h>h remaining"; whole units toward zero.
QString expiryLabel(const models::InviteInfo& invite, const QDateTime& now);
enum class Tint { primary, error, orange };
// Error when expired or under an hour left, orange under a day, else primary.
Tint expiryTint(const models::InviteInfo& invite, const QDateTime& now);
// The uses chip: error when used up, else primary.
Tint usesTint(const models::InviteInfo& invite);
// "primary", "error", "orange".
QString tintName(Tint tint);

// The result step's line: "Unlimited uses" or "<n> uses max", then " • ",
// then "Never expires" or "Expires in <n> days|hours|minutes".
QString inviteDetails(const models::InviteInfo& invite, const QDateTime& now);

// "https://<web site host>/invite/<code>", the form the link parser reads.
QString inviteLink(const QString& code, const QString& webHost);

// The code a typed text asks for: the code of an invite link, else the
// trimmed text as typed.
QString codeFromText(const QString& text, const QString& webHost);

}  // namespace marlune::invite_rules
