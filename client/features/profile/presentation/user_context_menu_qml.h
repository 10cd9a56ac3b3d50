#pragma once

#include "core/async/task_scope.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace marlune {

class Answer;

// One row of the user context menu; keyed by its action ("divider-<n>" for dividers).
struct UserMenuRow {
  Q_GADGET
  Q_PROPERTY(QString key MEMBER id CONSTANT)
  Q_PROPERTY(QString action MEMBER action CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
 public:
  QString id;
  QString action;
  QString label;
  QString key() const { return id; }
  bool operator==(const UserMenuRow&) const = default;
};

// The user context menu's rows for one user, kept current while it lives:
//   UserContextMenuModel { userId: "u1"; serverId: "s1" }   entries, moodText
// It watches the signed-in user, the friends and channels states and, with a
// server, the signed-in user's permissions there.
class UserContextMenuModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputsChanged)
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY inputsChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* entries READ entries CONSTANT)
  Q_PROPERTY(QString moodIcon READ moodIcon NOTIFY viewChanged)
  Q_PROPERTY(QString moodText READ moodText NOTIFY viewChanged)
  Q_PROPERTY(bool closeFriend READ closeFriend NOTIFY viewChanged)
  Q_PROPERTY(QString dmChannelId READ dmChannelId NOTIFY viewChanged)

 public:
  explicit UserContextMenuModel(QObject* parent = nullptr);
  ~UserContextMenuModel() override;

  QString userId() const { return userId_; }
  void setUserId(const QString& userId);
  QString serverId() const { return serverId_; }
  void setServerId(const QString& serverId);
  state::KeyedListModel* entries() { return &entries_; }
  QString moodIcon() const { return moodIcon_; }
  QString moodText() const { return moodText_; }
  bool closeFriend() const { return closeFriend_; }
  QString dmChannelId() const { return dmChannelId_; }

 signals:
  void inputsChanged();
  void viewChanged();

 private:
  void follow();
  void refresh();

  QPointer<state::ProviderContainer> container_;
  QString userId_;
  QString serverId_;
  state::KeyedListModelOf<UserMenuRow> entries_;
  QString moodIcon_;
  QString moodText_;
  bool closeFriend_ = false;
  QString dmChannelId_;
  std::vector<state::Subscription> watches_;
};

// The profile actions that outlive the panel or menu that started them:
//   ProfileActions.inviteToServer(serverId, serverName, userId, username, dmChannelId)
//       .then(({sent, text, durationMs}) => …)
//   ProfileActions.call(userId, username, dmChannelId).then(({kind, text}) => …)
// kind: "skipped", "channelFailed", "refused", "startedNoVoice" or "calling".
class ProfileActionsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ProfileActions)
  QML_SINGLETON
 public:
  explicit ProfileActionsQml(QObject* parent = nullptr);
  ~ProfileActionsQml() override;

  Q_INVOKABLE marlune::Answer* inviteToServer(const QString& serverId, const QString& serverName,
                                              const QString& userId, const QString& username,
                                              const QString& dmChannelId);
  Q_INVOKABLE marlune::Answer* call(const QString& userId, const QString& username,
                                    const QString& dmChannelId);
  // "kick", "mute" or "ban" on the user in the server with the menu's own
  // reason; mute without a duration.
  Q_INVOKABLE marlune::Answer* moderate(const QString& serverId, const QString& userId,
                                        const QString& action);

  // The user context menu's corner (see userMenuPlacement).
  Q_INVOKABLE static QPointF menuPlacement(QPointF at, QSizeF menu, QSizeF overlay);
  // The "More options" menu's corner for the button's rectangle in the overlay.
  Q_INVOKABLE static QPointF moreMenuPlacement(QRectF button, QSizeF overlay);

 private:
  TaskScope tasks_;
};

}  // namespace marlune
