#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace marlune {

// The narrow-layout shell's own state and decisions as its view reads them:
// the current tab, the call page's open flag, the back handling and the
// Alerts badge. It starts the shell's loads one turn after it is created.
class MobileShellModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Tab tab READ tab WRITE setTab NOTIFY tabChanged)
  Q_PROPERTY(bool serverSelected MEMBER serverSelected_ NOTIFY inputsChanged)
  Q_PROPERTY(int incomingFriendRequests MEMBER incomingFriendRequests_ NOTIFY inputsChanged)
  Q_PROPERTY(QString username MEMBER username_ NOTIFY inputsChanged)
  Q_PROPERTY(QString alertsBadge READ alertsBadge NOTIFY inputsChanged)
  Q_PROPERTY(QString avatarName READ avatarName NOTIFY inputsChanged)
  Q_PROPERTY(bool callPageOpen READ callPageOpen NOTIFY callPageOpenChanged)

 public:
  // In the order of home::MobileTab, home::BackAction and home::CallPageAction.
  enum Tab { Home, Alerts, You };
  Q_ENUM(Tab)
  enum Back { ShowHomeTab, SelectNoServer, PassOn };
  Q_ENUM(Back)
  enum CallPage { CallPageNone, CallPagePush, CallPageClose };
  Q_ENUM(CallPage)

  explicit MobileShellModel(QObject* parent = nullptr);

  Tab tab() const { return tab_; }
  void setTab(Tab tab);
  QString alertsBadge() const;
  QString avatarName() const;
  bool callPageOpen() const { return callPageOpen_; }

  // A back request with no page over the shell: switches to Home itself and
  // tells the view what else to do.
  Q_INVOKABLE marlune::MobileShellModel::Back backRequested();
  // The narrow rail picked Home or a server: the Home tab is shown.
  Q_INVOKABLE void railPicked();
  // The call view's expanded flag changed: what to do with the call page
  // (marked open when it is to be pushed).
  Q_INVOKABLE marlune::MobileShellModel::CallPage callExpandedChanged(bool expanded);
  // The call page closed, by any means.
  Q_INVOKABLE void callPageClosed();

 signals:
  void tabChanged();
  void inputsChanged();
  void callPageOpenChanged();

 private:
  Tab tab_ = Home;
  bool serverSelected_ = false;
  int incomingFriendRequests_ = 0;
  QString username_;
  bool callPageOpen_ = false;
};

}  // namespace marlune
