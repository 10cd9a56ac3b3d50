/*
 * Decision rules for the server rail, its menus and drag targets, the encryption banner and the
 * user's status and mood display. Every function computes its result from its arguments alone and
 * changes nothing: a drop, for instance, is returned as a ServerDrop for the caller to carry out.
 * Menu entries likewise carry an action name, not a callback.
 */
#include "features/channels/state/server_rail_rules.h"

#include "features/servers/state/server_organization_state.h"

namespace marlune::rail {

bool isDropPayload(const QString& payload) {
  return !payload.isEmpty();
}

bool gapAccepts(const QStringList& sectionServerIds, const QString& payload) {
  return isDropPayload(payload) && sectionServerIds.contains(payload);
}

bool folderAccepts(const QStringList& memberServerIds, const QString& payload) {
  // Without the payload test an empty id would be accepted, since it is normally not among the
  // members.
  return isDropPayload(payload) && !memberServerIds.contains(payload);
}

bool serverAccepts(const QString& serverId, const QString& payload) {
  return isDropPayload(payload) && payload != serverId;
}

ServerDrop dropOntoServer(const ServerOrganizationState& organization, const QString& dragged,
                          const QString& target) {
  // The target's folder is checked first, so the dragged server's own folder matters only when the
  // target is in none. Dragged in A onto a target in B gives MoveIntoFolder with B's id; dragged
  // in A onto a loose target gives LeaveFolder; two loose servers give AskFolderName.
  if (const auto targetFolder = organization.folderOf(target)) {
    return {ServerDrop::MoveIntoFolder, targetFolder->id};
  }
  if (organization.folderOf(dragged)) {
    return {ServerDrop::LeaveFolder, QString()};
  }
  return {ServerDrop::AskFolderName, QString()};
}

std::optional<QString> folderNameFrom(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    return std::nullopt;
  }
  return trimmed;
}

qint64 shownMentionCount(qint64 count, models::Mood mood) {
  return mood == models::Mood::deeplyFocused ? 0 : count;
}

QString mentionBadgeText(qint64 count) {
  return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QStringList miniGridCells(const QStringList& serverIds) {
  // mid() copes with fewer than four ids, and the loop pads the rest: six ids keep the first four,
  // one id gives that id and three empty strings.
  QStringList cells = serverIds.mid(0, 4);
  while (cells.size() < 4) {
    cells.append(QString());
  }
  return cells;
}

QList<RailMenuEntry> serverMenuEntries(const ServerOrganizationState& organization,
                                       const QString& serverId) {
  QList<RailMenuEntry> entries;
  if (organization.isFavorite(serverId)) {
    entries.append({QStringLiteral("Remove from favorites"), QStringLiteral("star"),
                    QStringLiteral("unfavorite")});
  } else {
    entries.append({QStringLiteral("Add to favorites"), QStringLiteral("star-outline"),
                    QStringLiteral("favorite")});
  }
  // Only a server inside a folder gets this second entry; for a folder named Games it reads:
  // Remove from "Games".
  if (const auto folder = organization.folderOf(serverId)) {
    entries.append({QStringLiteral("Remove from \"%1\"").arg(folder->name),
                    QStringLiteral("folder-off"), QStringLiteral("leaveFolder")});
  }
  return entries;
}

QList<RailMenuEntry> folderMenuEntries() {
  // The fourth value sets `destructive`; the rename entry leaves it at its default, false.
  return {
      {QStringLiteral("Rename folder"), QStringLiteral("edit"), QStringLiteral("rename")},
      {QStringLiteral("Delete folder"), QStringLiteral("delete"), QStringLiteral("delete"), true}};
}

MobileRailContent mobileRailContent(bool isLoading, bool hasError, bool serversEmpty) {
  // Loading wins even when servers are already known. An error shows only with no servers to list,
  // so a failed refresh keeps the list, and an empty result without an error is still a List.
  if (isLoading) {
    return MobileRailContent::Spinner;
  }
  if (hasError && serversEmpty) {
    return MobileRailContent::Error;
  }
  return MobileRailContent::List;
}

CryptoBanner cryptoBannerFor(bool isReady, const std::optional<QString>& error,
                             bool requiresKeyRecovery) {
  // Needing key recovery comes before everything else, including a reported error.
  if (requiresKeyRecovery) {
    return CryptoBanner::Recovery;
  }
  if (isReady && !error) {
    return CryptoBanner::None;
  }
  if (!isReady && error) {
    return CryptoBanner::Failed;
  }
  // Left for two cases: not ready with no error yet, and ready while an error is set.
  return CryptoBanner::SettingUp;
}

QString cryptoBannerText(CryptoBanner banner, const QString& error) {
  switch (banner) {
    case CryptoBanner::Recovery:
      return QStringLiteral("Encrypted backup found. Enter your passphrase to unlock your DMs.");
    case CryptoBanner::Failed:
      // `error` is used for this banner only; the others ignore it.
      return QStringLiteral("Encryption failed to start: ") + error;
    case CryptoBanner::SettingUp:
      return QStringLiteral("Setting up encryption…");
    // None falls through to the empty string. With no default label, compilers can warn when a new
    // enumerator is not handled.
    case CryptoBanner::None:
      break;
  }
  return QString();
}

bool cryptoBannerOffersUnlock(CryptoBanner banner) {
  return banner == CryptoBanner::Recovery || banner == CryptoBanner::Failed;
}

QString memberCountText(int memberCount) {
  return memberCount == 1 ? QStringLiteral("1 member")
                          : QString::number(memberCount) + QStringLiteral(" members");
}

QString statusLabel(models::UserStatus status) {
  switch (status) {
    case models::UserStatus::online:
      return QStringLiteral("Online");
    case models::UserStatus::away:
      return QStringLiteral("Away");
    case models::UserStatus::busy:
      return QStringLiteral("Busy");
    case models::UserStatus::offline:
      break;
  }
  // Offline is worded "Invisible", and a value outside the enum would read the same.
  return QStringLiteral("Invisible");
}

QString statusColor(models::UserStatus status) {
  switch (status) {
    case models::UserStatus::online:
      return QStringLiteral("#4CAF50");
    case models::UserStatus::away:
      return QStringLiteral("#F59E0B");
    case models::UserStatus::busy:
      return QStringLiteral("#EF4444");
    case models::UserStatus::offline:
      break;
  }
  // Grey stands for offline and for any value not listed above.
  return QStringLiteral("#9E9E9E");
}

QString moodDefaultLabel(models::Mood mood) {
  switch (mood) {
    case models::Mood::happy:
      return QStringLiteral("Happy");
    case models::Mood::focused:
      return QStringLiteral("Focused");
    case models::Mood::deeplyFocused:
      return QStringLiteral("Deeply Focused");
    case models::Mood::none:
      break;
  }
  return QString();
}

QString moodIcon(models::Mood mood) {
  switch (mood) {
    case models::Mood::happy:
      return QStringLiteral("mood-happy");
    case models::Mood::focused:
      return QStringLiteral("mood-focused");
    case models::Mood::deeplyFocused:
      return QStringLiteral("do-not-disturb");
    case models::Mood::none:
      break;
  }
  return QString();
}

QString moodShownLabel(models::Mood mood, const QString& moodLabel) {
  // Without a mood a custom label is dropped too. Otherwise the custom label wins, and an empty
  // one falls back to the default: happy with "" shows "Happy".
  if (mood == models::Mood::none) {
    return QString();
  }
  return moodLabel.isEmpty() ? moodDefaultLabel(mood) : moodLabel;
}

models::UserStatus statusFromName(const QString& name) {
  // The match is exact and case-sensitive: "Online" reads as offline. The name "offline" has no
  // test of its own and arrives at the same fallback.
  if (name == QLatin1String("online")) return models::UserStatus::online;
  if (name == QLatin1String("away")) return models::UserStatus::away;
  if (name == QLatin1String("busy")) return models::UserStatus::busy;
  return models::UserStatus::offline;
}

models::Mood moodFromName(const QString& name) {
  if (name == QLatin1String("happy")) return models::Mood::happy;
  if (name == QLatin1String("focused")) return models::Mood::focused;
  // The name is camel case, unlike the shown label "Deeply Focused", which would read as none.
  if (name == QLatin1String("deeplyFocused")) return models::Mood::deeplyFocused;
  return models::Mood::none;
}

QString tagCopyText(const QString& username, const QString& discriminator) {
  // "sam" with "1234" gives "sam#1234".
  return discriminator.isEmpty() ? QString() : username + QLatin1Char('#') + discriminator;
}

}  // namespace marlune::rail
