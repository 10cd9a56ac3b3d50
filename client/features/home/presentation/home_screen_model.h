#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include "features/servers/state/server_permissions.h"

namespace marlune {

// The desktop home screen's decisions as the screen reads them: the view
// binds what it watches to the inputs and shows `contentPane` and
// `railBody`. It also keeps the channel column's width ("sidebar_width":
// read once, clamped, written when a drag ends) and starts the home
// screen's loads one turn after it is created.
class HomeScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool callViewExpanded MEMBER callViewExpanded_ NOTIFY inputsChanged)
  Q_PROPERTY(bool voiceConnected MEMBER voiceConnected_ NOTIFY inputsChanged)
  Q_PROPERTY(bool serverSelected MEMBER serverSelected_ NOTIFY inputsChanged)
  Q_PROPERTY(bool selectedServerListed MEMBER selectedServerListed_ NOTIFY inputsChanged)
  Q_PROPERTY(QString selectedServerName MEMBER selectedServerName_ NOTIFY inputsChanged)
  Q_PROPERTY(QString selectedChannelId MEMBER selectedChannelId_ NOTIFY inputsChanged)
  Q_PROPERTY(QString selectedChannelType MEMBER selectedChannelType_ NOTIFY inputsChanged)
  Q_PROPERTY(int serverCount MEMBER serverCount_ NOTIFY inputsChanged)
  Q_PROPERTY(bool serversLoading MEMBER serversLoading_ NOTIFY inputsChanged)
  Q_PROPERTY(bool serversError MEMBER serversError_ NOTIFY inputsChanged)
  Q_PROPERTY(bool firstRunHeroDismissed MEMBER firstRunHeroDismissed_ NOTIFY inputsChanged)
  Q_PROPERTY(Pane contentPane READ contentPane NOTIFY inputsChanged)
  Q_PROPERTY(Rail railBody READ railBody NOTIFY inputsChanged)
  Q_PROPERTY(QString columnTitle READ columnTitle NOTIFY inputsChanged)
  Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY sidebarWidthChanged)
  Q_PROPERTY(double sidebarMinWidth READ sidebarMinWidth CONSTANT)
  Q_PROPERTY(double sidebarMaxWidth READ sidebarMaxWidth CONSTANT)

 public:
  // In the order of home::ContentPane and home::RailBody.
  enum Pane { CallView, Forum, Chat, NoChannel, Friends, FirstRunHero };
  Q_ENUM(Pane)
  enum Rail { RailSkeleton, RailServers, RailRetry };
  Q_ENUM(Rail)

  explicit HomeScreenModel(QObject* parent = nullptr);

  Pane contentPane() const;
  Rail railBody() const;
  QString columnTitle() const;
  double sidebarWidth() const { return sidebarWidth_; }
  static double sidebarMinWidth();
  static double sidebarMaxWidth();

  // One step of a drag on the column's handle: the width moves by `dx`,
  // clamped.
  Q_INVOKABLE void dragSidebar(double dx);
  // The drag ended: the width is stored.
  Q_INVOKABLE void endSidebarDrag();

 signals:
  void inputsChanged();
  void sidebarWidthChanged();

 private:
  void loadSidebarWidth();

  bool callViewExpanded_ = false;
  bool voiceConnected_ = false;
  bool serverSelected_ = false;
  bool selectedServerListed_ = false;
  QString selectedServerName_;
  QString selectedChannelId_;
  QString selectedChannelType_;
  int serverCount_ = 0;
  bool serversLoading_ = false;
  bool serversError_ = false;
  bool firstRunHeroDismissed_ = false;
  double sidebarWidth_;
};

// The create dialogs' rules for views: `HomeForms.channelNameHint(type)`.
class HomeForms : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  Q_INVOKABLE static QString channelNameHint(const QString& type);
  Q_INVOKABLE static QString channelTypeIcon(const QString& type);
  // The header's "Create" button, for a server found in the list and the
  // user's permissions there (none: no rights).
  Q_INVOKABLE static bool canCreateInServer(bool serverFound,
                                            marlune::MyServerPermissionsNotifier* permissions);
  // The server options menu as it opens: entries of `label`, `icon`,
  // `action` and `destructive`.
  Q_INVOKABLE static QVariantList serverOptions(bool serverFound,
                                                marlune::MyServerPermissionsNotifier* permissions,
                                                int notificationLevel);
  Q_INVOKABLE static QString notificationLevelLabel(int level);
  Q_INVOKABLE static bool friendsLinkActive(const QString& selectedChannelId);
};

}  // namespace marlune
