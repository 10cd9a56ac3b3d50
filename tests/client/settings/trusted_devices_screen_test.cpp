// The trusted devices page over the real trusted devices' state, whose list
// fetches the test answers by hand.
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "features/settings/state/trusted_devices.h"
#include "held_trusted_devices.h"
#include "spin_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>
#include <vector>

// Links the Marlune QML module into this binary; with a static module, "import Marlune" in the
// scene below would not resolve without it.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune {
namespace {

using Devices = QList<models::TrustedDeviceInfo>;
using testing::HeldTrustedDevices;
using testing::heldTrustedDevicesProvider;
// Refers to the fake's static list itself, so it sees each new fetch and the clearing done in
// SetUp().
const auto& fetches = HeldTrustedDevices::fetches;

// Only "d1" gets a name. The times leave slack around the whole units the page prints: 90 s ago
// reads "1m" for another 30 s, and 29 days 23 hours reads "29d" for hours to come.
models::TrustedDeviceInfo device(const QString& id, bool current = false) {
  models::TrustedDeviceInfo d;
  d.id = id;
  d.deviceName = id == QLatin1String("d1") ? QStringLiteral("Laptop") : QString();
  d.lastUsedAt = QDateTime::currentDateTimeUtc().addSecs(-90);
  d.expiresAt = QDateTime::currentDateTimeUtc().addSecs(29 * 86400 + 23 * 3600);
  d.isCurrent = current;
  return d;
}

using testing::spinUntil;

class TrustedDevicesScreenTest : public ::testing::Test {
 protected:
  // The fetch list is static and outlives a test, so it is emptied first to make call numbers
  // start at 0. The container must be set before the scene is created, because the page starts
  // loading on creation.
  void SetUp() override {
    HeldTrustedDevices::fetches.clear();
    state::exposeToQml(heldTrustedDevicesProvider);
    state::ProvidersQml::setContainer(&container);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Window\nimport Marlune\n"
        "Window { width: 800; height: 720; visible: true\n"
        "  TrustedDevicesScreen { objectName: \"page\"; anchors.fill: parent }\n}",
        QUrl(QStringLiteral("qrc:/trusted_devices_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(window);
  }
  // The scene goes while QML still has its container, and the container is unset before the
  // fixture destroys it.
  void TearDown() override {
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
  }

  // Call numbers count from 0. The wait covers a fetch that has not been issued yet; a failed
  // assertion leaves only this helper, not the test.
  void answer(size_t call, Devices devices) {
    ASSERT_TRUE(spinUntil([call] { return fetches.size() > call; })) << "no fetch " << call;
    HeldTrustedDevices::answer(call, std::move(devices));
  }
  void fail(size_t call, const QString& failure) {
    ASSERT_TRUE(spinUntil([call] { return fetches.size() > call; })) << "no fetch " << call;
    HeldTrustedDevices::fail(call, failure);
  }

  // Items by name in the item tree (delegates have no QObject parent).
  QList<QQuickItem*> named(const QString& name) const {
    QList<QQuickItem*> out;
    QList<QQuickItem*> queue = {window->contentItem()};
    // Breadth first, so items nearer the root come first. Hidden items are returned too.
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == name) {
        out.append(next);
      }
      queue.append(next->childItems());
    }
    return out;
  }
  QQuickItem* item(const QString& name) const {
    const auto all = named(name);
    return all.isEmpty() ? nullptr : all.first();
  }
  // isVisible() also takes the ancestors into account, so an item inside a hidden card counts as
  // not visible.
  bool visible(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  // The marker text keeps a missing item apart from one whose text is empty.
  QString text(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
  }
  // Emits the signal directly, without a mouse event, so neither position nor enabled state
  // matters.
  void click(const QString& name) {
    QQuickItem* found = item(name);
    ASSERT_NE(found, nullptr) << name.toStdString();
    QMetaObject::invokeMethod(found, "clicked");
  }
  // Every device tile by the device it shows.
  QMap<QString, QQuickItem*> tiles() const {
    QMap<QString, QQuickItem*> out;
    // Tiles are numbered without gaps, so the first missing number ends the search. The map sorts
    // by device id, not by row.
    for (int i = 0;; ++i) {
      QQuickItem* tile = item(QStringLiteral("deviceTile%1").arg(i));
      if (tile == nullptr) {
        return out;
      }
      out.insert(tile->property("deviceId").toString(), tile);
    }
  }

  // Members are destroyed in reverse order: the scene before its engine, and both before the
  // container.
  state::ProviderContainer container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
};

TEST_F(TrustedDevicesScreenTest, ListsTheDevicesAndKeepsTheTilesThatStayOnReload) {
  EXPECT_TRUE(visible(QStringLiteral("devicesLoading")));
  answer(0, {device(QStringLiteral("d1"), true), device(QStringLiteral("d2"))});
  ASSERT_TRUE(spinUntil([this] { return visible(QStringLiteral("devicesCard")); }));
  EXPECT_FALSE(visible(QStringLiteral("devicesLoading")));
  EXPECT_FALSE(visible(QStringLiteral("noDevicesCard")));
  const auto before = tiles();
  ASSERT_EQ(before.keys(), (QStringList{"d1", "d2"}));
  EXPECT_EQ(before["d1"]->property("title").toString(), "Laptop");
  EXPECT_EQ(before["d1"]->property("description").toString(), "Last used 1m ago • Expires in 29d");
  int badges = 0;
  // named() also returns hidden badges, so only the visible ones are counted; d1 alone is current.
  for (QQuickItem* badge : named(QStringLiteral("thisDeviceBadge"))) {
    badges += badge->isVisible() ? 1 : 0;
  }
  EXPECT_EQ(badges, 1);

  // A reload (as after a revoke) that drops d1 leaves d2's tile as it was.
  QMetaObject::invokeMethod(item(QStringLiteral("page")), "refresh");
  EXPECT_TRUE(visible(QStringLiteral("devicesLoading")));
  answer(1, {device(QStringLiteral("d2"))});
  ASSERT_TRUE(spinUntil([this] { return visible(QStringLiteral("devicesCard")); }));
  // The result is not checked here, since the comparison of the keys below reports a tile that
  // stayed.
  spinUntil([this] { return tiles().size() == 1; });
  const auto after = tiles();
  ASSERT_EQ(after.keys(), QStringList{"d2"});
  // Compares pointers: the tile must be the same item, not a new one for the same device. Only its
  // number moves, from deviceTile1 to deviceTile0.
  EXPECT_EQ(after["d2"], before["d2"]);
  EXPECT_EQ(after["d2"]->objectName(), "deviceTile0");

  EXPECT_EQ(fetches.size(), 2u);
  QMetaObject::invokeMethod(item(QStringLiteral("page")), "refresh");
  answer(2, {});
  ASSERT_TRUE(spinUntil([this] { return visible(QStringLiteral("noDevicesCard")); }));
  EXPECT_FALSE(visible(QStringLiteral("devicesCard")));
  EXPECT_FALSE(visible(QStringLiteral("revokeAllZone")));
}

TEST_F(TrustedDevicesScreenTest, AFailedLoadOffersRetry) {
  fail(0, QStringLiteral("unavailable"));
  ASSERT_TRUE(spinUntil([this] { return visible(QStringLiteral("devicesFailed")); }));
  EXPECT_EQ(text(QStringLiteral("devicesFailedText")), "Could not load devices: unavailable");
  click(QStringLiteral("retryButton"));
  // Checked without waiting, so the retry must issue its fetch within the click itself.
  EXPECT_EQ(fetches.size(), 2u);
  EXPECT_TRUE(visible(QStringLiteral("devicesLoading")));
  answer(1, {device(QStringLiteral("d1"))});
  ASSERT_TRUE(spinUntil([this] { return visible(QStringLiteral("devicesCard")); }));
}

}  // namespace
}  // namespace marlune
