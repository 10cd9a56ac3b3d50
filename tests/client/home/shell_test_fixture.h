#pragma once

#include "core/async/task.h"
#include "core/providers/desktop/pending_invite.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "features/home/home_startup.h"
#include "features/servers/state/servers_state.h"
#include "servers_test_support.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace marlune::home_testing {

using servers_testing::ServerLinkTest;
using servers_testing::settle;
using testing::spinUntil;

// Views of the home shells in a window against the fake server over TLS:
// the servers state under the name views use, the start-up loads counted.
class ShellTest : public ServerLinkTest {
 protected:
  void SetUp() override;
  void disposeOwners() override;

  ServersNotifier& servers();
  PendingInviteNotifier& pendingInvite() { return container->read(pendingInviteCodeProvider); }

  // `body` inside a window of that size whose colour is the theme's.
  void show(const QByteArray& body, double width, double height = 720);
  void resize(int width);

  // The first visible item of that name in the scene, dialogs and pages
  // included; the number of them.
  QQuickItem* item(const QString& name) const;
  QList<QQuickItem*> items(const QString& name) const;
  bool shows(const QString& name) const { return item(name) != nullptr; }
  void click(const QString& name, Qt::MouseButton button = Qt::LeftButton);
  void clickAt(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton);
  QPoint centreOf(QQuickItem* target) const;

  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  int startupLoads = 0;
};

}  // namespace marlune::home_testing
