#pragma once

#include "core/models/user.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune {

struct ServerOrganizationState;

namespace rail {

// A payload any drop target may take: a non-empty server id.
bool isDropPayload(const QString& payload);
// A gap between the servers of one section takes only that section's ids.
bool gapAccepts(const QStringList& sectionServerIds, const QString& payload);
// A folder tile refuses its own members.
bool folderAccepts(const QStringList& memberServerIds, const QString& payload);
// A server refuses itself.
bool serverAccepts(const QString& serverId, const QString& payload);

// What dropping server `dragged` onto server `target` does.
struct ServerDrop {
  enum Kind {
    MoveIntoFolder,  // into the target's folder (`folderId`)
    LeaveFolder,     // the dragged server leaves its folder
    AskFolderName,   // a new folder of the target, then the dragged server
  };
  Kind kind = AskFolderName;
  QString folderId;
  bool operator==(const ServerDrop&) const = default;
};
ServerDrop dropOntoServer(const ServerOrganizationState& organization, const QString& dragged,
                          const QString& target);

// The name a folder prompt gives back: the trimmed text, none when blank.
std::optional<QString> folderNameFrom(const QString& text);

// The count a server entry passes on: none while deeply focused.
qint64 shownMentionCount(qint64 count, models::Mood mood);
// A mention badge's text: the count, "99+" from 100.
QString mentionBadgeText(qint64 count);

// The four cells of a folder's mini grid: its first four servers, "" for an
// empty cell.
QStringList miniGridCells(const QStringList& serverIds);

// One entry of the rail's menus.
struct RailMenuEntry {
  QString label;
  QString icon;
  QString action;
  bool destructive = false;
  bool operator==(const RailMenuEntry&) const = default;
};
// The server menu: the favourite toggle, then leaving its folder when in one.
QList<RailMenuEntry> serverMenuEntries(const ServerOrganizationState& organization,
                                       const QString& serverId);
// The folder menu: rename, delete.
QList<RailMenuEntry> folderMenuEntries();

// What the narrow rail shows below "Home".
enum class MobileRailContent { Spinner, List, Error };
MobileRailContent mobileRailContent(bool isLoading, bool hasError, bool serversEmpty);

// The narrow channel pane's encryption banner.
enum class CryptoBanner { None, Recovery, Failed, SettingUp };
CryptoBanner cryptoBannerFor(bool isReady, const std::optional<QString>& error,
                             bool requiresKeyRecovery);
QString cryptoBannerText(CryptoBanner banner, const QString& error);
bool cryptoBannerOffersUnlock(CryptoBanner banner);

// "1 member", else the number and " members".
QString memberCountText(int memberCount);

// The status presentation of the You tab.
QString statusLabel(models::UserStatus status);
QString statusColor(models::UserStatus status);  // "#RRGGBB"
// The mood presentation: its default label and icon ("" for none).
QString moodDefaultLabel(models::Mood mood);
QString moodIcon(models::Mood mood);
// The label shown for the user's current mood.
QString moodShownLabel(models::Mood mood, const QString& moodLabel);
// The names views hold ("online", "happy", …); unknown names read as
// offline and none.
models::UserStatus statusFromName(const QString& name);
models::Mood moodFromName(const QString& name);
// What the tag line copies: "name#tag"; "" without a tag.
QString tagCopyText(const QString& username, const QString& discriminator);

}  // namespace rail
}  // namespace marlune
