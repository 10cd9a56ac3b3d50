/*
 * Holds the narrow shell's current tab and whether its call page is open, and asks the shell rules
 * how to answer back requests and call view changes. The model makes its own state changes and
 * returns the action, leaving pushing and closing pages to the view. A push marks the call page
 * open, and only callPageClosed clears that mark, so the view must report every close.
 */
#include "mobile_shell_model.h"

#include "core/state/qml_providers.h"
#include "features/home/home_startup.h"
#include "features/home/shell_rules.h"

#include <QMetaObject>

namespace marlune {
namespace {

// Enum values are cast by number in both directions, so each pair must keep the same order.
static_assert(static_cast<int>(home::MobileTab::you) == MobileShellModel::You);
static_assert(static_cast<int>(home::BackAction::passOn) == MobileShellModel::PassOn);
static_assert(static_cast<int>(home::CallPageAction::close) == MobileShellModel::CallPageClose);

}  // namespace

MobileShellModel::MobileShellModel(QObject* parent) : QObject(parent) {
  // Queued on this object: nothing runs once the shell is gone. The loads are
  // the desktop screen's, so the presence subscription that brings the user's
  // own mood changes runs in this layout too.
  QMetaObject::invokeMethod(
      this,
      [] {
        if (state::ProviderContainer* container = state::ProvidersQml::container()) {
          home::runStartupLoads(*container);
        }
      },
      Qt::QueuedConnection);
}

void MobileShellModel::setTab(Tab tab) {
  // Picking the current tab again sends no signal, so callers need not check first.
  if (tab != tab_) {
    tab_ = tab;
    emit tabChanged();
  }
}

QString MobileShellModel::alertsBadge() const {
  return home::alertsBadgeText(incomingFriendRequests_);
}

QString MobileShellModel::avatarName() const {
  return home::navAvatarName(username_);
}

MobileShellModel::Back MobileShellModel::backRequested() {
  const home::BackAction action =
      home::backActionFor(static_cast<home::MobileTab>(tab_), serverSelected_);
  if (action == home::BackAction::showHomeTab) {
    setTab(Home);
  }
  // ShowHomeTab is returned after the switch has been made, so the view has no tab left to change
  // for it.
  return static_cast<Back>(action);
}

void MobileShellModel::railPicked() {
  setTab(Home);
}

MobileShellModel::CallPage MobileShellModel::callExpandedChanged(bool expanded) {
  const home::CallPageAction action = home::callPageActionFor(expanded, callPageOpen_);
  // The flag is set before the view pushes the page, so a repeated call already sees it as open. A
  // close action leaves the flag set until callPageClosed runs.
  if (action == home::CallPageAction::push) {
    callPageOpen_ = true;
    emit callPageOpenChanged();
  }
  return static_cast<CallPage>(action);
}

void MobileShellModel::callPageClosed() {
  if (callPageOpen_) {
    callPageOpen_ = false;
    emit callPageOpenChanged();
  }
}

}  // namespace marlune
