/*
 * Holds the wording, colours and choices for invites, computed from an invite and a time the
 * caller passes in. Labels and tints share the same second-based thresholds, so text and colour
 * change together at the hour and day marks. The choice lists pair each label with its value, and
 * the link functions convert between a code and its web address. Use one timestamp for all calls
 * about an invite to keep their results consistent.
 */
#include "features/invite/state/invite_rules.h"

#include "core/services/desktop/deep_link_service.h"

namespace marlune::invite_rules {
namespace {

constexpr qint64 kMinute = 60;
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 86400;

// Whole seconds from `now` to the expiry (negative once past).
qint64 secondsLeft(const QDateTime& expiresAt, const QDateTime& now) {
  // secsTo counts from its object to its argument: at 12:00 with an expiry at 13:30 this gives
  // 5400.
  return now.secsTo(expiresAt);
}

}  // namespace

// Built once and returned by reference. The create dialog's choice arrives as an index into this
// list, so reordering entries changes what an index means, though label and value stay paired.
const QList<MaxUsesChoice>& maxUsesChoices() {
  static const QList<MaxUsesChoice> choices = {
      {QStringLiteral("Unlimited"), std::nullopt},
      {QStringLiteral("1 use"), 1},
      {QStringLiteral("5 uses"), 5},
      {QStringLiteral("10 uses"), 10},
      {QStringLiteral("25 uses"), 25},
      {QStringLiteral("50 uses"), 50},
      {QStringLiteral("100 uses"), 100},
  };
  return choices;
}

const QList<ExpiryChoice>& expiryChoices() {
  static const QList<ExpiryChoice> choices = {
      {QStringLiteral("Never"), std::nullopt}, {QStringLiteral("30 minutes"), 1800},
      {QStringLiteral("1 hour"), 3600},        {QStringLiteral("6 hours"), 21600},
      {QStringLiteral("12 hours"), 43200},     {QStringLiteral("1 day"), 86400},
      {QStringLiteral("7 days"), 604800},
  };
  return choices;
}

bool usedUp(const models::InviteInfo& invite) {
  // Without a limit an invite is never used up. The comparison is inclusive: 10 uses of 10 counts,
  // 9 does not.
  return invite.maxUses && invite.uses >= *invite.maxUses;
}

bool inactive(const models::InviteInfo& invite, const QDateTime& now) {
  return invite.isExpired(now) || usedUp(invite);
}

QString usesLabel(const models::InviteInfo& invite) {
  if (!invite.maxUses) return QString::number(invite.uses) + QStringLiteral(" uses");
  return QString::number(invite.uses) + QStringLiteral(" / ") + QString::number(*invite.maxUses) +
         QStringLiteral(" uses");
}

QString expiryLabel(const models::InviteInfo& invite, const QDateTime& now) {
  if (!invite.expiresAt) return QStringLiteral("Never expires");
  // Tested before the division, so an expired invite gets a word and not a zero or negative count.
  if (invite.isExpired(now)) return QStringLiteral("Expired");
  const qint64 left = secondsLeft(*invite.expiresAt, now);
  // Integer division drops the remainder: 90000 seconds read "1d remaining", 7200 read "2h
  // remaining" and 3599 read "59m remaining".
  if (left >= kDay) return QString::number(left / kDay) + QStringLiteral("d remaining");
  if (left < kHour) return QString::number(left / kMinute) + QStringLiteral("m remaining");
  return QString::number(left / kHour) + QStringLiteral("h remaining");
}

Tint expiryTint(const models::InviteInfo& invite, const QDateTime& now) {
  if (invite.isExpired(now)) return Tint::error;
  if (!invite.expiresAt) return Tint::primary;
  const qint64 left = secondsLeft(*invite.expiresAt, now);
  // The bounds are exclusive: 3599 seconds give error, 3600 and 86399 give orange, and 86400 gives
  // primary.
  if (left < kHour) return Tint::error;
  if (left < kDay) return Tint::orange;
  return Tint::primary;
}

Tint usesTint(const models::InviteInfo& invite) {
  return usedUp(invite) ? Tint::error : Tint::primary;
}

QString tintName(Tint tint) {
  switch (tint) {
    case Tint::error:
      return QStringLiteral("error");
    case Tint::orange:
      return QStringLiteral("orange");
    case Tint::primary:
      // Leaves the switch for the shared return, which also covers a value outside the enum. With
      // no default case, compilers can warn when a new Tint is not handled.
      break;
  }
  return QStringLiteral("primary");
}

// A limit of 10 with 604800 seconds left gives "10 uses max", the bullet and "Expires in 7 days";
// one second later the division yields 6 days.
QString inviteDetails(const models::InviteInfo& invite, const QDateTime& now) {
  const QString uses = invite.maxUses
                           ? QString::number(*invite.maxUses) + QStringLiteral(" uses max")
                           : QStringLiteral("Unlimited uses");
  QString expiry = QStringLiteral("Never expires");
  if (invite.expiresAt) {
    const qint64 left = secondsLeft(*invite.expiresAt, now);
    if (left >= kDay) {
      expiry =
          QStringLiteral("Expires in ") + QString::number(left / kDay) + QStringLiteral(" days");
    } else if (left >= kHour) {
      expiry =
          QStringLiteral("Expires in ") + QString::number(left / kHour) + QStringLiteral(" hours");
    } else {
      expiry = QStringLiteral("Expires in ") + QString::number(left / kMinute) +
               QStringLiteral(" minutes");
    }
  }
  return uses + QStringLiteral(" \u2022 ") + expiry;
}

QString inviteLink(const QString& code, const QString& webHost) {
  return QStringLiteral("https://") + webHost + QStringLiteral("/invite/") + code;
}

QString codeFromText(const QString& text, const QString& webHost) {
  const QString trimmed = text.trimmed();
  // Trimming comes first, so spaces around a pasted link or code do not matter. When no code can
  // be extracted the trimmed text itself is taken as the code, which lets a bare code through.
  return DeepLinkService::extractInviteCode(trimmed, webHost).value_or(trimmed);
}

}  // namespace marlune::invite_rules
