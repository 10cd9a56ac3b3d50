#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"
#include "features/channels/state/channel_settings_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <vector>

namespace marlune {

class Answer;

// The channel settings page's Overview: the channel as the channels state
// knows it, the user's rights in its server, and the edited copies, taken
// once when the channel is first found.
//   ChannelSettingsModel { channelId: "c1"; serverId: "s1" }
class ChannelSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY inputsChanged)
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY inputsChanged)
  Q_PROPERTY(bool found READ found NOTIFY changed)
  Q_PROPERTY(QString channelName READ channelName NOTIFY changed)
  Q_PROPERTY(bool isVoice READ isVoice NOTIFY changed)
  Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
  Q_PROPERTY(bool canEditPermissions READ canEditPermissions NOTIFY changed)
  Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY changed)
  Q_PROPERTY(int slowModeIndex READ slowModeIndex NOTIFY changed)
  Q_PROPERTY(int voiceQuality READ voiceQuality NOTIFY changed)
  Q_PROPERTY(int videoQualityIndex READ videoQualityIndex NOTIFY changed)
  Q_PROPERTY(int userLimit READ userLimit NOTIFY changed)
  Q_PROPERTY(int userLimitSliderValue READ userLimitSliderValue NOTIFY changed)
  Q_PROPERTY(QString userLimitText READ userLimitText NOTIFY changed)
  Q_PROPERTY(bool nsfw READ nsfw WRITE setNsfw NOTIFY changed)
  Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(QStringList slowModeLabels READ slowModeLabels CONSTANT)
  Q_PROPERTY(QStringList videoQualityLabels READ videoQualityLabels CONSTANT)
  Q_PROPERTY(QVariantList voiceQualityChoices READ voiceQualityChoices CONSTANT)

 public:
  explicit ChannelSettingsModel(QObject* parent = nullptr);
  ~ChannelSettingsModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& id);
  QString serverId() const { return serverId_; }
  void setServerId(const QString& id);
  bool found() const { return channel_.has_value(); }
  QString channelName() const { return channel_ ? channel_->name : QString(); }
  bool isVoice() const { return channel_ && channel_settings::isVoiceType(channel_->type); }
  bool canEdit() const { return channel_settings::mayEdit(permissions_); }
  bool canEditPermissions() const { return channel_settings::mayEditPermissions(permissions_); }
  QString nameText() const { return edits_.nameText; }
  void setNameText(const QString& text);
  int slowModeIndex() const { return channel_settings::slowModeIndex(edits_.slowModeSeconds); }
  int voiceQuality() const { return edits_.voiceQuality; }
  int videoQualityIndex() const { return channel_settings::videoQualityIndex(edits_.videoQuality); }
  int userLimit() const { return edits_.userLimit; }
  int userLimitSliderValue() const {
    return channel_settings::userLimitSliderValue(edits_.userLimit);
  }
  QString userLimitText() const { return channel_settings::userLimitText(edits_.userLimit); }
  bool nsfw() const { return edits_.nsfw; }
  void setNsfw(bool nsfw);
  bool hasChanges() const { return channel_settings::hasChanges(channel_, edits_); }
  bool saving() const { return saving_; }
  static QStringList slowModeLabels();
  static QStringList videoQualityLabels();
  // [{value, title, desc}] in order.
  static QVariantList voiceQualityChoices();
  const channel_settings::Edits& edits() const { return edits_; }

  Q_INVOKABLE void pickSlowMode(int index);
  // Also marks the voice quality as touched, the same value included.
  Q_INVOKABLE void pickVoiceQuality(int value);
  Q_INVOKABLE void pickVideoQuality(int index);
  // The whole number nearest to the slider's value.
  Q_INVOKABLE void slideUserLimit(double value);
  // Sends the changed values; answers when the server did (nothing without
  // the channel). The voice-quality mark clears on success.
  Q_INVOKABLE marlune::Answer* save();

 signals:
  void inputsChanged();
  void changed();

 private:
  void rewatch();
  void refresh();
  QCoro::Task<> send(std::optional<api::ChannelUpdate> update);

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  QString serverId_;
  std::optional<models::ChannelInfo> channel_;
  ServerPermissions permissions_;
  channel_settings::Edits edits_;
  bool initialised_ = false;
  bool saving_ = false;
  std::vector<state::Subscription> watches_;
  TaskScope tasks_;  // last: ends first
};

// One role or member of the override editor's left panel.
struct OverrideTargetRow {
  Q_GADGET
  Q_PROPERTY(QString targetId MEMBER targetId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QColor color MEMBER color CONSTANT)
  Q_PROPERTY(bool hasColor MEMBER hasColor CONSTANT)
  Q_PROPERTY(bool edited MEMBER edited CONSTANT)
  Q_PROPERTY(bool selected MEMBER selected CONSTANT)
 public:
  QString targetId;
  QString name;
  QColor color;
  bool hasColor = false;
  bool edited = false;  // has an entry in the overrides
  bool selected = false;
  QString key() const { return targetId; }
  bool operator==(const OverrideTargetRow&) const = default;
};

// One permission row of the matrix for the selected target.
struct OverrideCellRow {
  Q_GADGET
  Q_PROPERTY(qint64 bit MEMBER bit CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(QString description MEMBER description CONSTANT)
  // "inherit", "allow" or "deny".
  Q_PROPERTY(QString cell MEMBER cell CONSTANT)
 public:
  qint64 bit = 0;
  QString label;
  QString description;
  QString cell;
  qint64 key() const { return bit; }
  bool operator==(const OverrideCellRow&) const = default;
};

// The permission overrides of one channel: the server's roles and members,
// the stored overrides as cells with every unsaved change, the selection and
// one target's save.
//   ChannelPermissionsModel { channelId: "c1"; serverId: "s1" }
class ChannelPermissionsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY inputsChanged)
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY inputsChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  // 0 roles, 1 members.
  Q_PROPERTY(int tab READ tab NOTIFY changed)
  Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
  Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed)
  Q_PROPERTY(bool membersEmpty READ membersEmpty NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* roles READ roles CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* members READ members CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* cells READ cells CONSTANT)

 public:
  explicit ChannelPermissionsModel(QObject* parent = nullptr);
  ~ChannelPermissionsModel() override;

  QString channelId() const { return channelId_; }
  void setChannelId(const QString& id);
  QString serverId() const { return serverId_; }
  void setServerId(const QString& id);
  bool loading() const { return loading_; }
  QString error() const { return error_.value_or(QString()); }
  bool hasError() const { return error_.has_value(); }
  int tab() const { return tab_; }
  QString selectedId() const { return selectedId_.value_or(QString()); }
  bool hasSelection() const { return selectedId_.has_value(); }
  QString selectedName() const;
  bool membersEmpty() const { return members_.isEmpty(); }
  state::KeyedListModel* roles() { return &roleRows_; }
  state::KeyedListModel* members() { return &memberRows_; }
  state::KeyedListModel* cells() { return &cellRows_; }
  const channel_settings::Overrides& overrides() const { return overrides_; }

  // Loads roles, overrides and members at once; the first failure fails it.
  Q_INVOKABLE void load();
  Q_INVOKABLE void selectTab(int tab);
  Q_INVOKABLE void selectRole(const QString& roleId);
  Q_INVOKABLE void selectMember(const QString& userId);
  Q_INVOKABLE void cycleCell(qint64 bit);
  // Writes the selected target's masks, or deletes its override when both
  // are empty; answers when the server did.
  Q_INVOKABLE marlune::Answer* save();

 signals:
  void inputsChanged();
  void changed();

 private:
  QCoro::Task<> loadData();
  QCoro::Task<> write(QString targetId, models::PermissionTargetType type,
                      channel_settings::Masks masks);
  void publish();

  QPointer<state::ProviderContainer> container_;
  QString channelId_;
  QString serverId_;
  bool loading_ = true;
  bool started_ = false;
  std::optional<QString> error_;
  int tab_ = 0;
  std::optional<QString> selectedId_;
  models::PermissionTargetType selectedType_ = models::PermissionTargetType::role;
  QList<models::ServerRoleInfo> roles_;
  QList<models::MemberInfo> members_;
  channel_settings::Overrides overrides_;
  state::KeyedListModelOf<OverrideTargetRow> roleRows_;
  state::KeyedListModelOf<OverrideTargetRow> memberRows_;
  state::KeyedListModelOf<OverrideCellRow> cellRows_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
