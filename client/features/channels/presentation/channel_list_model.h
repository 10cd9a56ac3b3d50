#pragma once

#include "core/state/answer.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "features/channels/state/categories_state.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/channels_views.h"
#include "features/servers/state/notification_preferences.h"

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <map>

namespace marlune {

// The channel list's two lists: `rows`, the selected server's tree of
// `ChannelListRow`s (keys "cat-" and "ch-" + id), and `dms`, the visible
// direct messages newest first. Both are keyed models fed by diffs, so a
// badge, mute or occupant change updates its row only. The model also reads
// the user's mood (`deepFocus`), the voice session's connecting channel, the
// friends, and the server's members for voice occupants, and turns a
// finished drag into the categories state's reorder (`reorder`).
class ChannelListModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      marlune::ChannelsNotifier* channels READ channels WRITE setChannels NOTIFY channelsChanged)
  Q_PROPERTY(marlune::CategoriesNotifier* categories READ categories WRITE setCategories NOTIFY
                 categoriesChanged)
  Q_PROPERTY(marlune::NotificationPreferencesNotifier* levels READ levels WRITE setLevels NOTIFY
                 levelsChanged)
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
  Q_PROPERTY(
      QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
  Q_PROPERTY(bool canManage MEMBER canManage_ NOTIFY canManageChanged)
  Q_PROPERTY(bool deepFocus READ deepFocus NOTIFY lookChanged)
  Q_PROPERTY(QString connectingChannelId READ connectingChannelId NOTIFY lookChanged)
  Q_PROPERTY(bool hasCategories READ hasCategories NOTIFY lookChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* dms READ dms CONSTANT)

 public:
  explicit ChannelListModel(QObject* parent = nullptr);
  ~ChannelListModel() override;

  ChannelsNotifier* channels() const { return channels_; }
  void setChannels(ChannelsNotifier* channels);
  CategoriesNotifier* categories() const { return categories_; }
  void setCategories(CategoriesNotifier* categories);
  NotificationPreferencesNotifier* levels() const { return levels_; }
  void setLevels(NotificationPreferencesNotifier* levels);
  QString serverId() const { return serverId_; }
  void setServerId(const QString& serverId);
  QString currentUserId() const { return currentUserId_; }
  void setCurrentUserId(const QString& userId);
  bool deepFocus() const { return deepFocus_; }
  QString connectingChannelId() const { return connectingChannelId_; }
  bool hasCategories() const { return hasCategories_; }
  state::KeyedListModel* rows() { return &rows_; }
  state::KeyedListModel* dms() { return &dms_; }

  // A reorder drag of the row at `oldIndex` ended at `dropIndex` (counted
  // before the row was lifted): true when entries went to the categories
  // state; nothing without `canManage`.
  Q_INVOKABLE bool reorder(int oldIndex, int dropIndex);
  // The row menu's entries for a channel of either list, built from what is
  // known now: a list of maps with `label`, `icon`, `action`, `destructive`,
  // `enabled` and `divider`.
  Q_INVOKABLE QVariant menuEntries(const QString& channelId) const;
  // What the menu's actions need of a direct message's other party.
  Q_INVOKABLE QString otherPartyOf(const QString& channelId) const;
  Q_INVOKABLE QString avatarUrlOf(const QString& userId) const;
  // The menus' actions. Their failures are the states' own concern (the
  // friends state's error, the channels state's error card), except the
  // block, whose answer fails for the view to report.
  Q_INVOKABLE marlune::Answer* unfriend(const QString& userId);
  Q_INVOKABLE marlune::Answer* addFriend(const QString& userId);
  // Hides a direct message; the selected one is also deselected.
  Q_INVOKABLE void hide(const QString& channelId);
  Q_INVOKABLE marlune::Answer* leaveDm(const QString& channelId);
  Q_INVOKABLE marlune::Answer* deleteChannel(const QString& channelId);
  Q_INVOKABLE marlune::Answer* block(const QString& userId);
  // The menu's "Call" on the direct message `channelId`, shown as `name`:
  // starts the call and joins its voice, then answers the snack text to show
  // ("" for none, and always "" without a signed-in user).
  Q_INVOKABLE marlune::Answer* call(const QString& channelId, const QString& name);
  // A category's position in the categories state (0 when unknown).
  Q_INVOKABLE int categoryPosition(const QString& categoryId) const;
  // The tree row at `index`: its channel ("" for a header or no row) and the
  // category it stands under (a header's own).
  Q_INVOKABLE QString channelIdAt(int index) const;
  Q_INVOKABLE QString categoryIdAt(int index) const;
  // Whether the channel is still a row of the list shown now.
  Q_INVOKABLE bool isListed(const QString& channelId) const;
  // Joins a voice or stage channel: answers true when joined, false after a
  // refused media join (`voiceError` then has the reason), fails when the
  // server refused the join.
  Q_INVOKABLE marlune::Answer* joinVoice(const QString& channelId, const QString& name,
                                         bool isStage);
  // The voice session's error text, "" when none.
  Q_INVOKABLE QString voiceError() const;

 signals:
  void channelsChanged();
  void categoriesChanged();
  void levelsChanged();
  void serverIdChanged();
  void currentUserIdChanged();
  void canManageChanged();
  void lookChanged();

 private:
  void refresh();
  void follow(QObject* notifier);
  QObject* named(const QString& name, const QVariant& key = {});
  QObject* namedIfBuilt(const QString& name) const;

  QPointer<ChannelsNotifier> channels_;
  QPointer<CategoriesNotifier> categories_;
  QPointer<NotificationPreferencesNotifier> levels_;
  QString serverId_;
  QString currentUserId_;
  bool canManage_ = false;
  bool deepFocus_ = false;
  bool hasCategories_ = false;
  QString connectingChannelId_;
  QHash<QObject*, QMetaObject::Connection> followed_;
  state::Subscription hidden_;
  std::map<QString, state::Subscription> profileWatches_;
  state::KeyedListModelOf<ChannelListRow> rows_;
  state::KeyedListModelOf<DmRow> dms_;
};

}  // namespace marlune
