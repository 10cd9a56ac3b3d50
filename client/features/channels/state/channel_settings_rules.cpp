/*
 * Backs the channel settings with fixed choice lists, edit rights, change detection and a table of
 * permission overrides. Edits::from copies a channel into editable values, and changedValues
 * compares the two so that an update carries only what differs. Overrides run from overridesFrom
 * through cellState and cycle to masksOf, which turns one target's cells back into bit masks. The
 * table is sparse: these functions store only allow and deny, and a missing cell means inherit.
 */
#include "features/channels/state/channel_settings_rules.h"

#include "core/utils/safe_url.h"

#include <algorithm>

namespace marlune::channel_settings {

// Built on the first call and kept, so the returned reference stays valid. slowModeIndex returns
// positions in this list and falls back to 0, so "Off" has to stay first.
const QList<SlowModeChoice>& slowModeChoices() {
  static const QList<SlowModeChoice> choices = {
      {0, QStringLiteral("Off")},   {5, QStringLiteral("5s")},   {10, QStringLiteral("10s")},
      {15, QStringLiteral("15s")},  {30, QStringLiteral("30s")}, {60, QStringLiteral("1m")},
      {120, QStringLiteral("2m")},  {300, QStringLiteral("5m")}, {600, QStringLiteral("10m")},
      {900, QStringLiteral("15m")},
  };
  return choices;
}

// The default flag only adds a suffix in voiceQualityTitle; it selects nothing by itself.
const QList<VoiceQualityChoice>& voiceQualityChoices() {
  static const QList<VoiceQualityChoice> choices = {
      {0, QStringLiteral("Normal"), QStringLiteral("96 kbps - Best Balance"), true},
      {1, QStringLiteral("Low Latency"), QStringLiteral("48 kbps - Gaming & Esports"), false},
      {2, QStringLiteral("High Quality"), QStringLiteral("128 kbps - Content Creators"), false},
      {3, QStringLiteral("Maximum"), QStringLiteral("256 kbps - Music & Audiophile"), false},
  };
  return choices;
}

const QList<VideoQualityChoice>& videoQualityChoices() {
  static const QList<VideoQualityChoice> choices = {
      {QStringLiteral("auto"), QStringLiteral("Auto")},
      {QStringLiteral("720p"), QStringLiteral("720p")},
  };
  return choices;
}

bool isVoiceType(const QString& type) {
  return type == QLatin1String("voice") || type == QLatin1String("stage");
}

bool mayEdit(const ServerPermissions& p) {
  return p.isOwner || p.has(Permission::administrator) || p.has(Permission::manageChannels);
}

// Differs from mayEdit in the last right: managing channels alone does not allow editing
// permissions, and managing roles alone does not allow the other edits.
bool mayEditPermissions(const ServerPermissions& p) {
  return p.isOwner || p.has(Permission::administrator) || p.has(Permission::manageRoles);
}

// 30 seconds gives index 4; a value not in the list, such as 7, gives 0.
int slowModeIndex(int seconds) {
  const auto& choices = slowModeChoices();
  for (int i = 0; i < choices.size(); ++i) {
    if (choices[i].seconds == seconds) return i;
  }
  return 0;
}

// Empty text and "auto" skip the search because both mean the first choice, which is also the
// answer for unknown text.
int videoQualityIndex(const QString& text) {
  const auto& choices = videoQualityChoices();
  if (!text.isEmpty() && text != QLatin1String("auto")) {
    for (int i = 0; i < choices.size(); ++i) {
      if (choices[i].value == text) return i;
    }
  }
  return 0;
}

QString userLimitText(int limit) {
  return limit == 0 ? QStringLiteral("No Limit") : QString::number(limit);
}

// Clamps for the slider only: a limit of 150 sits at 99, while userLimitText still reads "150".
int userLimitSliderValue(int limit) {
  return std::clamp(limit, 0, 99);
}

QString voiceQualityTitle(const VoiceQualityChoice& choice) {
  return choice.isDefault ? choice.label + QStringLiteral(" (Default)") : choice.label;
}

// Taking every value from the channel makes untouched edits compare equal in changedValues.
Edits Edits::from(const models::ChannelInfo& channel) {
  Edits e;
  e.nameText = channel.name;
  e.slowModeSeconds = channel.slowModeSeconds;
  e.voiceQuality = channel.voiceQuality;
  e.videoQuality = channel.videoQuality;
  e.userLimit = channel.userLimit;
  e.nsfw = channel.nsfw;
  return e;
}

namespace {

// Blank text counts as no change, so clearing the field never sends an empty name. The comparison
// uses the sanitized name, so typing that sanitizes back to the stored name is no change either.
std::optional<QString> changedName(const models::ChannelInfo& channel, const QString& text) {
  if (isVisuallyEmpty(text)) return std::nullopt;
  const QString name = sanitizeName(text);
  if (name == channel.name) return std::nullopt;
  return name;
}

}  // namespace

bool hasChanges(const std::optional<models::ChannelInfo>& channel, const Edits& edits) {
  if (!channel) return false;
  // Touching the voice quality counts as a change even when the value matches the stored one;
  // changedValues does not look at this flag.
  if (edits.voiceQualityTouched) return true;
  const api::ChannelUpdate u = changedValues(*channel, edits);
  // Tests whether each value is set, not what it is, so slow mode going to 0 or nsfw to false
  // still counts.
  return u.name || u.nsfw || u.slowModeSeconds || u.userLimit || u.videoQuality || u.voiceQuality;
}

api::ChannelUpdate changedValues(const models::ChannelInfo& channel, const Edits& edits) {
  api::ChannelUpdate u;
  u.name = changedName(channel, edits.nameText);
  if (edits.slowModeSeconds != channel.slowModeSeconds) u.slowModeSeconds = edits.slowModeSeconds;
  if (edits.voiceQuality != channel.voiceQuality) u.voiceQuality = edits.voiceQuality;
  if (edits.videoQuality != channel.videoQuality) u.videoQuality = edits.videoQuality;
  if (edits.userLimit != channel.userLimit) u.userLimit = edits.userLimit;
  if (edits.nsfw != channel.nsfw) u.nsfw = edits.nsfw;
  return u;
}

Overrides overridesFrom(const QList<models::ChannelPermissionOverrideInfo>& stored) {
  Overrides out;
  for (const auto& o : stored) {
    TargetCells cells;
    // Only overridable permissions get a cell; other stored bits are not carried into the table. A
    // bit set in both masks reads as allow.
    for (const Permission& p : Permission::channelOverridableList()) {
      if ((o.allowBits & p.bit) != 0) {
        cells.insert(p.bit, PermState::allow);
      } else if ((o.denyBits & p.bit) != 0) {
        cells.insert(p.bit, PermState::deny);
      }
    }
    // A target without cells gets no entry, the same rule cycle keeps.
    if (!cells.isEmpty()) out.insert(o.targetId, cells);
  }
  return out;
}

PermState cellState(const Overrides& overrides, const QString& targetId, qint64 bit) {
  const auto target = overrides.constFind(targetId);
  if (target == overrides.constEnd()) return PermState::inherit;
  return target->value(bit, PermState::inherit);
}

// Clicking through goes inherit, allow, deny and back to inherit.
PermState nextState(PermState state) {
  switch (state) {
    case PermState::inherit:
      return PermState::allow;
    case PermState::allow:
      return PermState::deny;
    case PermState::deny:
      break;
  }
  return PermState::inherit;
}

void cycle(Overrides& overrides, const QString& targetId, qint64 bit) {
  const PermState next = nextState(cellState(overrides, targetId, bit));
  if (next != PermState::inherit) {
    // The index operator creates the target's cells when this is its first override.
    overrides[targetId].insert(bit, next);
    return;
  }
  // Back at inherit, the cell is removed rather than stored, and a target losing its last cell
  // goes too. Three cycles on an unset bit therefore leave the table as it was.
  auto target = overrides.find(targetId);
  if (target == overrides.end()) return;
  target->remove(bit);
  if (target->isEmpty()) overrides.erase(target);
}

// The cell keys are the permission bits themselves: bit 4 allowed and bit 8 denied give allow 4
// and deny 8. Each cell holds one state, so no bit lands in both masks.
Masks masksOf(const Overrides& overrides, const QString& targetId) {
  Masks m;
  const auto target = overrides.constFind(targetId);
  if (target == overrides.constEnd()) return m;
  for (auto it = target->constBegin(); it != target->constEnd(); ++it) {
    if (it.value() == PermState::allow) m.allow |= it.key();
    if (it.value() == PermState::deny) m.deny |= it.key();
  }
  return m;
}

// Highest position first; roles with equal positions keep their given order. The list is taken by
// value, so the caller's copy is not reordered.
QList<models::ServerRoleInfo> sortRoles(QList<models::ServerRoleInfo> roles) {
  std::stable_sort(roles.begin(), roles.end(),
                   [](const auto& a, const auto& b) { return a.position > b.position; });
  return roles;
}

// Case-sensitive order puts capitals first, so "Zed" comes before "adam".
QList<models::MemberInfo> sortMembers(QList<models::MemberInfo> members) {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return QString::compare(a.username, b.username, Qt::CaseSensitive) < 0;
  });
  return members;
}

}  // namespace marlune::channel_settings
