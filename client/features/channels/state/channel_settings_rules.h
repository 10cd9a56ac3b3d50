#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/channels/permission_override_models.h"
#include "core/models/servers/server_models.h"
#include "core/permissions/permissions.h"
#include "core/services/api/ops/grpc_client_channels_types.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace marlune::channel_settings {

// One entry of a choice list: the value sent and the label shown.
struct SlowModeChoice {
  int seconds;
  QString label;
};
struct VoiceQualityChoice {
  int value;
  QString label;
  QString desc;
  bool isDefault;
};
struct VideoQualityChoice {
  QString value;
  QString label;
};
const QList<SlowModeChoice>& slowModeChoices();
const QList<VoiceQualityChoice>& voiceQualityChoices();
const QList<VideoQualityChoice>& videoQualityChoices();

// "voice" and "stage" channels have the voice section.
bool isVoiceType(const QString& type);
// Editing the Overview: the owner, Administrator or Manage Channels.
bool mayEdit(const ServerPermissions& permissions);
// The Permissions tab: the owner, Administrator or Manage Roles.
bool mayEditPermissions(const ServerPermissions& permissions);

// The slow-mode drop-down's index: the edited value's choice, "Off" for a
// value that is no choice.
int slowModeIndex(int seconds);
// The video drop-down's index: the edited text's choice unless it is empty
// or "auto" (or no choice), then "Auto".
int videoQualityIndex(const QString& text);
// "No Limit" at 0, else the number.
QString userLimitText(int limit);
// The slider shows the stored limit within its range.
int userLimitSliderValue(int limit);
// The voice quality radio's title: the label, " (Default)" after the default.
QString voiceQualityTitle(const VoiceQualityChoice& choice);

// The page's edited copies of a channel's values.
struct Edits {
  QString nameText;  // the field's text as typed
  int slowModeSeconds = 0;
  int voiceQuality = 0;
  QString videoQuality;
  int userLimit = 0;
  bool nsfw = false;
  bool voiceQualityTouched = false;

  static Edits from(const models::ChannelInfo& channel);
};

// True when the voice quality was picked or a value differs from the
// channel's; the name counts only when its sanitized form differs and the
// field is not visually empty. No channel: false.
bool hasChanges(const std::optional<models::ChannelInfo>& channel, const Edits& edits);
// The values that differ from the channel's, nothing else.
api::ChannelUpdate changedValues(const models::ChannelInfo& channel, const Edits& edits);

// Permission overrides.
enum class PermState { inherit, allow, deny };
// A target's cells: only allow and deny; a missing bit inherits.
using TargetCells = QMap<qint64, PermState>;
// Target id (role or user) to its cells; present only with a cell set.
using Overrides = QMap<QString, TargetCells>;

// The stored overrides as cells: a bit in the allow mask reads allow (also
// when it is in the deny mask too), else one in the deny mask deny; only
// overridable bits; targets without a cell are left out.
Overrides overridesFrom(const QList<models::ChannelPermissionOverrideInfo>& stored);
PermState cellState(const Overrides& overrides, const QString& targetId, qint64 bit);
PermState nextState(PermState state);
// Advances one cell; a target whose last cell inherits again is removed.
void cycle(Overrides& overrides, const QString& targetId, qint64 bit);
// The masks a save sends for a target (0, 0 without cells).
struct Masks {
  qint64 allow = 0;
  qint64 deny = 0;
  // Both empty: the save is a delete.
  bool empty() const { return allow == 0 && deny == 0; }
};
Masks masksOf(const Overrides& overrides, const QString& targetId);
// Roles by position, highest first; members by username in code order.
QList<models::ServerRoleInfo> sortRoles(QList<models::ServerRoleInfo> roles);
QList<models::MemberInfo> sortMembers(QList<models::MemberInfo> members);

}  // namespace marlune::channel_settings
