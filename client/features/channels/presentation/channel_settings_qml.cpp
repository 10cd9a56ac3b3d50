/*
 * Backs the channel settings page with two models: one edits a channel's own values, the other its
 * permission overrides. The first copies the channel into edits_, follows the state through
 * subscriptions and sends the changed values on save. The second loads roles, members and
 * overrides, changes cells locally and writes one target at a time. Both await their calls through
 * tasks_ and tell QML of new values with changed(); the second rebuilds its row models before that
 * signal.
 */
#include "features/channels/presentation/channel_settings_qml.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/channels/state/channels_state.h"
#include "features/servers/state/server_permissions.h"

#include <QVariantMap>

#include <cmath>
#include <stdexcept>

namespace marlune {

namespace cs = channel_settings;

ChannelSettingsModel::ChannelSettingsModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

ChannelSettingsModel::~ChannelSettingsModel() = default;

void ChannelSettingsModel::setChannelId(const QString& id) {
  if (id == channelId_) return;
  channelId_ = id;
  emit inputsChanged();
  rewatch();
}

void ChannelSettingsModel::setServerId(const QString& id) {
  if (id == serverId_) return;
  serverId_ = id;
  emit inputsChanged();
  rewatch();
}

// Dropping the old subscriptions first keeps the model from refreshing for a server it no longer
// shows. The permissions are watched only once a server id is set, and the closing refresh() reads
// the values for the new ids right away.
void ChannelSettingsModel::rewatch() {
  watches_.clear();
  if (container_) {
    auto again = [this](const auto&, const auto&) { refresh(); };
    watches_.push_back(container_->listen(channelsStateProvider, again));
    if (!serverId_.isEmpty()) {
      watches_.push_back(container_->listen(myServerPermissionsProvider(serverId_), again));
    }
  }
  refresh();
}

// Both values are cleared before reading, so a channel that has gone from the state, or an empty
// server id, leaves nothing of the previous one.
void ChannelSettingsModel::refresh() {
  channel_.reset();
  permissions_ = {};
  if (container_) {
    channel_ = container_->read(channelsStateProvider).state().channelById(channelId_);
    if (!serverId_.isEmpty()) {
      permissions_ = container_->read(myServerPermissionsProvider(serverId_)).state();
    }
  }
  // Copied once only, so a later state change does not overwrite unsaved input: with "news" typed,
  // nameText stays "news" even if the channel is renamed elsewhere.
  if (channel_ && !initialised_) {
    edits_ = cs::Edits::from(*channel_);
    initialised_ = true;
  }
  emit changed();
}

void ChannelSettingsModel::setNameText(const QString& text) {
  if (text == edits_.nameText) return;
  edits_.nameText = text;
  emit changed();
}

void ChannelSettingsModel::setNsfw(bool nsfw) {
  if (nsfw == edits_.nsfw) return;
  edits_.nsfw = nsfw;
  emit changed();
}

QStringList ChannelSettingsModel::slowModeLabels() {
  QStringList out;
  for (const auto& c : cs::slowModeChoices()) out << c.label;
  return out;
}

QStringList ChannelSettingsModel::videoQualityLabels() {
  QStringList out;
  for (const auto& c : cs::videoQualityChoices()) out << c.label;
  return out;
}

QVariantList ChannelSettingsModel::voiceQualityChoices() {
  QVariantList out;
  for (const auto& c : cs::voiceQualityChoices()) {
    out << QVariantMap{{QStringLiteral("value"), c.value},
                       {QStringLiteral("title"), cs::voiceQualityTitle(c)},
                       {QStringLiteral("desc"), c.desc}};
  }
  return out;
}

void ChannelSettingsModel::pickSlowMode(int index) {
  const auto& choices = cs::slowModeChoices();
  if (index < 0 || index >= choices.size()) return;
  edits_.slowModeSeconds = choices[index].seconds;
  emit changed();
}

void ChannelSettingsModel::pickVoiceQuality(int value) {
  edits_.voiceQuality = value;
  edits_.voiceQualityTouched = true;
  emit changed();
}

void ChannelSettingsModel::pickVideoQuality(int index) {
  const auto& choices = cs::videoQualityChoices();
  if (index < 0 || index >= choices.size()) return;
  edits_.videoQuality =
      choices[index].value.isEmpty() ? QStringLiteral("auto") : choices[index].value;
  emit changed();
}

void ChannelSettingsModel::slideUserLimit(double value) {
  // 9.6 and 10.2 both round to 10, so dragging between them signals once; 2.5 rounds away from
  // zero to 3.
  const int limit = static_cast<int>(std::lround(value));
  if (limit == edits_.userLimit) return;
  edits_.userLimit = limit;
  emit changed();
}

// The update is taken by value so that it lives in the coroutine across the await. Without one,
// the task ends at once and saving_ never turns true. save() makes an update only when container_
// is set, so it is not tested here.
QCoro::Task<> ChannelSettingsModel::send(std::optional<api::ChannelUpdate> update) {
  if (!update) co_return;
  saving_ = true;
  emit changed();
  auto call = container_->read(channelsStateProvider).updateChannel(channelId_, *update);
  try {
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    saving_ = false;
    emit changed();
    throw;
  }
  saving_ = false;
  // Reached only on success, so a failed save keeps the mark for the next try.
  edits_.voiceQualityTouched = false;
  emit changed();
}

Answer* ChannelSettingsModel::save() {
  std::optional<api::ChannelUpdate> update;
  // The difference is worked out now and captured by value, so edits made while the call runs are
  // not part of it.
  if (container_ && channel_) update = cs::changedValues(*channel_, edits_);
  return Answer::run(this, [this, update] { return send(update); });
}

ChannelPermissionsModel::ChannelPermissionsModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

ChannelPermissionsModel::~ChannelPermissionsModel() = default;

void ChannelPermissionsModel::setChannelId(const QString& id) {
  if (id == channelId_) return;
  channelId_ = id;
  emit inputsChanged();
}

void ChannelPermissionsModel::setServerId(const QString& id) {
  if (id == serverId_) return;
  serverId_ = id;
  emit inputsChanged();
}

// The tab picks the list to search, so an id from the other list, or one that is no longer loaded,
// gives "Unknown"; no selection gives an empty string.
QString ChannelPermissionsModel::selectedName() const {
  if (!selectedId_) return {};
  if (tab_ == 0) {
    for (const auto& r : roles_) {
      if (r.id == *selectedId_) return r.name;
    }
  } else {
    for (const auto& m : members_) {
      if (m.userId == *selectedId_) return m.username;
    }
  }
  return QStringLiteral("Unknown");
}

void ChannelPermissionsModel::load() {
  loading_ = true;
  error_.reset();
  publish();
  spawn(loadData());
}

// Each call is awaited in its own try block, so one failure does not skip waiting for the others.
// The first failure in await order is kept: if overrides and members both fail, the overrides'
// error is shown. Results stay in locals until all three succeed, so a failed load leaves the
// earlier lists as they were.
QCoro::Task<> ChannelPermissionsModel::loadData() {
  if (!container_) co_return;
  api::GrpcClient& client = container_->read(grpcClientProvider);
  // All three are asked before any answer is awaited.
  auto rolesCall = client.listRoles(serverId_);
  auto overridesCall = client.getChannelPermissions(channelId_);
  auto membersCall = client.getServerMembers(serverId_);
  std::exception_ptr failure;
  QList<models::ServerRoleInfo> roles;
  QList<models::ChannelPermissionOverrideInfo> stored;
  QList<models::MemberInfo> members;
  try {
    roles = co_await tasks_.guard(rolesCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    stored = co_await tasks_.guard(overridesCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    members = co_await tasks_.guard(membersCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  loading_ = false;
  if (failure) {
    log(QStringLiteral("Failed to load permissions: ") + errorText(failure),
        QStringLiteral("ChannelPermissions"));
    error_ = errorText(failure);
    publish();
    co_return;
  }
  roles_ = cs::sortRoles(std::move(roles));
  members_ = cs::sortMembers(std::move(members));
  // Replaces the cells wholesale, so a reload drops changes that were not saved.
  overrides_ = cs::overridesFrom(stored);
  // A selection made earlier survives a reload; otherwise the first role in sorted order is
  // chosen, and with no roles nothing is selected.
  if (!selectedId_ && !roles_.isEmpty()) {
    selectedId_ = roles_.first().id;
    selectedType_ = models::PermissionTargetType::role;
  }
  publish();
}

void ChannelPermissionsModel::selectTab(int tab) {
  // Anything but 1 means roles, so 5 becomes 0. The id and type below are set together, since
  // save() sends both.
  tab_ = tab == 1 ? 1 : 0;
  if (tab_ == 0) {
    selectedId_ = roles_.isEmpty() ? std::nullopt : std::optional<QString>(roles_.first().id);
    selectedType_ = models::PermissionTargetType::role;
  } else {
    selectedId_ =
        members_.isEmpty() ? std::nullopt : std::optional<QString>(members_.first().userId);
    selectedType_ = models::PermissionTargetType::user;
  }
  publish();
}

void ChannelPermissionsModel::selectRole(const QString& roleId) {
  selectedId_ = roleId;
  selectedType_ = models::PermissionTargetType::role;
  publish();
}

void ChannelPermissionsModel::selectMember(const QString& userId) {
  selectedId_ = userId;
  selectedType_ = models::PermissionTargetType::user;
  publish();
}

void ChannelPermissionsModel::cycleCell(qint64 bit) {
  if (!selectedId_) return;
  // Changes the local cells only; nothing reaches the server until save().
  cs::cycle(overrides_, *selectedId_, bit);
  publish();
}

QCoro::Task<> ChannelPermissionsModel::write(QString targetId, models::PermissionTargetType type,
                                             cs::Masks masks) {
  api::GrpcClient& client = container_->read(grpcClientProvider);
  if (masks.empty()) {
    auto call = client.deleteChannelPermission(channelId_, targetId, type);
    co_await tasks_.guard(call);
  } else {
    auto call = client.setChannelPermission(channelId_, targetId, type, masks.allow, masks.deny);
    co_await tasks_.guard(call);
  }
}

Answer* ChannelPermissionsModel::save() {
  return Answer::run(this, [this] {
    if (!container_ || !selectedId_) throw std::runtime_error("Nothing is selected");
    // Only the selected target is sent; unsaved cells of other targets stay in overrides_.
    return write(*selectedId_, selectedType_, cs::masksOf(overrides_, *selectedId_));
  });
}

// Rebuilds all three row lists from the current fields. A method that changes the lists, overrides
// or selection must end here, or the views keep the old rows.
void ChannelPermissionsModel::publish() {
  const auto selected = selectedId();
  QList<OverrideTargetRow> roleRows;
  for (const auto& r : roles_) {
    OverrideTargetRow row;
    row.targetId = r.id;
    row.name = r.name;
    row.hasColor = r.color.has_value();
    // The top byte is alpha: 0xFFFF0000 is opaque red.
    row.color = r.color ? QColor::fromRgba(*r.color) : QColor();
    row.edited = overrides_.contains(r.id);
    // selectedId() is an empty string without a selection, so selectedId_ is tested too; otherwise
    // a blank id would match.
    row.selected = tab_ == 0 && selectedId_ && r.id == selected;
    roleRows << row;
  }
  roleRows_.setRows(std::move(roleRows));
  QList<OverrideTargetRow> memberRows;
  for (const auto& m : members_) {
    OverrideTargetRow row;
    row.targetId = m.userId;
    row.name = m.username;
    row.edited = overrides_.contains(m.userId);
    row.selected = tab_ == 1 && selectedId_ && m.userId == selected;
    memberRows << row;
  }
  memberRows_.setRows(std::move(memberRows));
  QList<OverrideCellRow> cellRows;
  if (selectedId_) {
    for (const Permission& p : Permission::channelOverridableList()) {
      OverrideCellRow row;
      row.bit = p.bit;
      row.label = QString::fromUtf8(p.name);
      row.description = QString::fromUtf8(p.description);
      switch (cs::cellState(overrides_, *selectedId_, p.bit)) {
        case cs::PermState::inherit:
          row.cell = QStringLiteral("inherit");
          break;
        case cs::PermState::allow:
          row.cell = QStringLiteral("allow");
          break;
        case cs::PermState::deny:
          row.cell = QStringLiteral("deny");
          break;
      }
      cellRows << row;
    }
  }
  cellRows_.setRows(std::move(cellRows));
  emit changed();
}

}  // namespace marlune
