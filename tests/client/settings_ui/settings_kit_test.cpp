/*
 * Each test loads a small piece of QML with show(), finds items by objectName and drives them with
 * clicks, property writes or direct signal calls, then reads back properties. Callbacks in the QML
 * count or append to a property of a host item, which is how the C++ side learns what ran and how
 * often. The ContextMenu fixture builds on this: openMenu() loads a host, opens a menu at a point
 * and returns it, and ran() tells which entries acted. After each input the event loop has to spin
 * before the result is read.
 */
#include "settings_fixture.h"

#include <QColor>
#include <QMouseEvent>
#include <QTest>

namespace marlune::testing {
namespace {

using SettingsKit = SettingsViewTest;

TEST_F(SettingsKit, ACardDividesOnlyBetweenRows) {
  show(R"(Column {
    width: 500
    SettingsCard { objectName: "one"; width: 500; title: "One"
      SettingsToggleRow { title: "a" } }
    SettingsCard { objectName: "three"; width: 500; title: "Three"
      SettingsToggleRow { title: "a" } SettingsToggleRow { title: "b" } SettingsToggleRow { title: "c" } }
    SettingsCard { objectName: "plain"; width: 500; title: "Plain"; dividers: false
      SettingsToggleRow { title: "a" } SettingsToggleRow { title: "b" } }
  })");
  // Dividers lie between rows, so n rows give n - 1: one row gives 0 and three rows give 2. The
  // last card has two rows and would give 1, but dividers: false brings it to 0.
  EXPECT_EQ(item("one")->property("dividerCount").toInt(), 0);
  EXPECT_EQ(item("three")->property("dividerCount").toInt(), 2);
  EXPECT_EQ(item("plain")->property("dividerCount").toInt(), 0);
}

TEST_F(SettingsKit, AToggleRowWithoutACallbackCannotBeChanged) {
  // The locked row does have an onToggled handler, so a toggle that got through would raise the
  // counter. The open row's handler assigns the wanted value itself, as a settings panel would
  // after storing it.
  show(R"(Column {
    property int toggles: 0
    SettingsToggleRow { objectName: "locked"; width: 400; title: "Locked"; value: true
                        enabled: false; onToggled: parent.toggles++ }
    SettingsToggleRow { objectName: "open"; width: 400; title: "Open"; value: false
                        onToggled: wanted => { parent.toggles++; value = wanted } }
  })");
  QObject* column = item("locked")->parentItem();
  EXPECT_TRUE(checked("locked"));
  EXPECT_FALSE(enabledItem("lockedSwitch"));
  // A real click on the row and on its switch reaches nothing.
  for (QQuickItem* target : {item("locked"), item("lockedSwitch")}) {
    // Positions inside an item must be mapped to the scene, because tapAt() clicks in window
    // coordinates.
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    tapAt(at);
    spin();
  }
  EXPECT_EQ(column->property("toggles").toInt(), 0);
  EXPECT_TRUE(checked("locked"));

  QQuickItem* open = item("open");
  // A point 20 pixels from the left edge shows that the row itself takes clicks, not only its
  // switch. The count must be exactly 1: a row and a switch that both handled the click would give
  // 2.
  const QPointF at = open->mapToScene(QPointF(20, open->height() / 2));
  tapAt(at);
  spin();
  EXPECT_EQ(column->property("toggles").toInt(), 1);
  EXPECT_TRUE(checked("open"));
}

TEST_F(SettingsKit, AHiddenUnsavedChangesBarLetsTapsThrough) {
  show(R"(Item {
    anchors.fill: parent
    property int below: 0
    property int saves: 0
    MouseArea { anchors.fill: parent; onClicked: parent.below++ }
    UnsavedChangesBar { objectName: "bar"; x: 16; y: 300; width: 500; shown: false
                        onSave: parent.saves++ }
  })");
  QQuickItem* bar = item("bar");
  QObject* host = bar->parentItem();
  // The bar starts at (16, 300) and is 500 wide, so this is its horizontal middle, 28 pixels below
  // its top: (266, 328). The MouseArea is declared before the bar and so lies under it at that
  // point.
  const QPointF at(16 + 250, 300 + 28);
  const auto tap = [&] {
    tapAt(at);
    spin();
  };
  tap();
  EXPECT_EQ(host->property("below").toInt(), 1);
  // The longer spin lets the bar finish appearing before it is tapped.
  bar->setProperty("shown", true);
  spin(400);
  tap();
  EXPECT_EQ(host->property("below").toInt(), 1);  // the shown bar takes it
  bar->setProperty("shown", false);
  // Clearing shown may not hide the bar at once, so the test waits until it is really invisible.
  // Tapping earlier could still hit the bar, and the count below would then say nothing.
  ASSERT_TRUE(spinUntil([&] { return !bar->isVisible(); }));
  tap();
  EXPECT_EQ(host->property("below").toInt(), 2);
}

TEST_F(SettingsKit, TheUnsavedChangesBarIsIdleWhileSaving) {
  // The bar is shown and saving together: it stays on screen with its message, but neither button
  // can start a second save or reset the fields under the running one.
  show(R"(UnsavedChangesBar { objectName: "bar"; width: 500; shown: true; saving: true })");
  EXPECT_FALSE(enabledItem("saveChangesButton"));
  EXPECT_FALSE(enabledItem("resetChangesButton"));
  EXPECT_TRUE(item("saveChangesButton")->property("busy").toBool());
  EXPECT_EQ(text("unsavedChangesMessage"), "You have unsaved changes.");
}

TEST_F(SettingsKit, ACompactSectionHeaderIsInCapitals) {
  show(R"(Column {
    SettingsSectionHeader { objectName: "compact"; width: 300; title: "Input Devices"; compact: true }
  })");
  // The capitals are in shownTitle, a property apart from the title that was set, so only the
  // displayed text changes.
  EXPECT_EQ(item("compact")->property("shownTitle").toString(), "INPUT DEVICES");
  show(R"(SettingsSectionHeader { objectName: "full"; width: 300; title: "Input Devices" })");
  EXPECT_EQ(item("full")->property("shownTitle").toString(), "Input Devices");
}

TEST_F(SettingsKit, ADangerZoneRunsEachActionAndDescribesThem) {
  show(R"(DangerZone {
    id: zone; objectName: "zone"; width: 500; description: "Careful."
    property string ran: ""
    actions: [
      DangerAction { name: "first"; label: "First"; onPressed: zone.ran += "1" },
      DangerAction { name: "second"; label: "Second"; onPressed: zone.ran += "2" }
    ]
  })");
  // The actions are clicked in reverse order. Each appends its own digit, so "21" proves that each
  // button runs its own action, exactly once, in click order and not in list order.
  click("second");
  click("first");
  EXPECT_EQ(item("zone")->property("ran").toString(), "21");
  EXPECT_EQ(text("dangerZoneDescription"), "Careful.");
  EXPECT_GT(item("dangerZoneDescription")->y(), item("second")->y());
}

TEST_F(SettingsKit, TheListLimitsItsChildrenTo600AndKeepsThemBuilt) {
  // Neither rectangle sets a width, so the 600 comes from the list although the view is 1000 wide.
  // The first child is 5000 high in a view of 500, which puts the second far outside it; a list
  // that builds only visible rows would not have created it.
  show(R"(SettingsList {
    objectName: "list"; anchors.fill: parent
    Rectangle { objectName: "first"; height: 5000 }
    Rectangle { objectName: "far"; height: 40 }
  })",
       1000, 500);
  EXPECT_DOUBLE_EQ(item("first")->width(), 600);
  EXPECT_DOUBLE_EQ(item("first")->x(), 0);
  EXPECT_NE(item("far"), nullptr);  // 5000 pixels below the viewport, still there
  EXPECT_TRUE(item("far")->isVisible());
}

// The menu: at a point in the window, kept inside, and what each entry does.
class ContextMenu : public SettingsViewTest {
 protected:
  // Loads a host whose open() stores the new menu in a property, since that is where C++ can fetch
  // it. Each entry's onTap appends its name to ran. Dividers stand at the start, in the middle and
  // at the end, so dropped outer ones would be noticed.
  QObject* openMenu(QPointF at) {
    show(R"(Item {
      id: host; objectName: "host"; anchors.fill: parent
      property string ran: ""
      property var menu: null
      function open(x: real, y: real) {
        menu = ContextMenus.showMarluneContextMenu(host, [
          ContextMenus.divider,
          {label: "Edit", icon: "document-edit-symbolic", action: "edit", onTap: () => ran += "edit;"},
          {label: "Locked", icon: "changes-prevent-symbolic", action: "locked", enabled: false,
           onTap: () => ran += "locked;"},
          ContextMenus.divider,
          {label: "Leave Server", icon: "system-log-out-symbolic", action: "leave", destructive: true,
           onTap: () => ran += "leave;"},
          ContextMenus.divider
        ], Qt.point(x, y))
      }
    })",
         800, 600);
    // The QML function declares its parameters as real, so the arguments have to be passed as
    // double for the call to match its signature.
    QMetaObject::invokeMethod(item("host"), "open", Q_ARG(double, at.x()), Q_ARG(double, at.y()));
    spin(300);
    return item("host")->property("menu").value<QObject*>();
  }
  // Entries append in the order they run, so comparing the whole string also catches an entry that
  // ran twice or one that ran by mistake.
  QString ran() const { return item("host")->property("ran").toString(); }
};

TEST_F(ContextMenu, EntriesDividersAndTheirActions) {
  QObject* menu = openMenu({100, 120});
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->property("visible").toBool());
  EXPECT_DOUBLE_EQ(menu->property("x").toDouble(), 100);
  EXPECT_DOUBLE_EQ(menu->property("y").toDouble(), 120);
  const auto dividers = named("menuDivider");
  // The list holds three dividers, and the first and last are kept too.
  ASSERT_EQ(dividers.size(), 3);
  for (QObject* divider : dividers) {
    EXPECT_DOUBLE_EQ(divider->property("height").toDouble(), 16);
    EXPECT_FALSE(divider->property("enabled").toBool());
  }
  EXPECT_DOUBLE_EQ(item("menuEntry_edit")->height(), 48);
  EXPECT_FALSE(enabledItem("menuEntry_locked"));

  // The destructive entry's icon and label are in the error colour.
  QQuickItem* leave = item("menuEntry_leave");
  // The expected colour is taken from the live theme, so the check holds in light and dark alike.
  const QColor error = ThemeQml::instance()->colors().error;
  for (QQuickItem* child : leave->findChildren<QQuickItem*>()) {
    if (child->objectName() == "menuEntryIcon" || child->objectName() == "menuEntryLabel") {
      EXPECT_EQ(child->property("color").value<QColor>(), error)
          << child->objectName().toStdString();
    }
  }

  // Invoking the signal directly goes past the mouse handling that a disabled item blocks, so this
  // tests the guard behind it.
  QMetaObject::invokeMethod(item("menuEntry_locked"), "triggered");
  spin();
  EXPECT_EQ(ran(), "");  // a disabled entry never runs (the menu does not emit it)
  QMetaObject::invokeMethod(item("menuEntry_leave"), "triggered");
  spin(300);
  EXPECT_EQ(ran(), "leave;");
}

TEST_F(ContextMenu, AClickOnADisabledEntryRunsNothing) {
  openMenu({100, 100});
  QQuickItem* locked = item("menuEntry_locked");
  const QPointF at = locked->mapToScene(QPointF(locked->width() / 2, locked->height() / 2));
  // The click must also leave the menu open: the next click, on the edit entry, works only if that
  // entry is still there.
  tapAt(at);
  spin(300);
  EXPECT_EQ(ran(), "");
  QQuickItem* edit = item("menuEntry_edit");
  const QPointF onEdit = edit->mapToScene(QPointF(edit->width() / 2, edit->height() / 2));
  tapAt(onEdit);
  spin(300);
  EXPECT_EQ(ran(), "edit;");
}

TEST_F(ContextMenu, DismissingRunsNothing) {
  QObject* menu = openMenu({100, 100});
  // The QPointer turns null if the menu is destroyed on closing, so the last check can accept
  // either a destroyed menu or a hidden one without touching a dangling pointer.
  QPointer<QObject> alive(menu);
  key(Qt::Key_Escape);
  spin(300);
  EXPECT_EQ(ran(), "");
  EXPECT_TRUE(alive.isNull() || !alive->property("visible").toBool());
}

TEST_F(ContextMenu, NearTheEdgesItMovesInsideTheWindow) {
  // The points lie near the right edge, the bottom edge and the corner of the 800 x 600 window.
  // Opened at x = 790, a menu 200 wide would reach 990, so it has to move left to 600 or less.
  for (const QPointF at : {QPointF(790, 100), QPointF(100, 590), QPointF(795, 595)}) {
    QObject* menu = openMenu(at);
    ASSERT_NE(menu, nullptr);
    auto* popupItem = menu->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(popupItem, nullptr);
    const double x = menu->property("x").toDouble();
    const double y = menu->property("y").toDouble();
    const double w = menu->property("width").toDouble();
    const double h = menu->property("height").toDouble();
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    // Half a pixel of slack allows for fractional sizes and positions.
    EXPECT_LE(x + w, 800.5) << at.x() << "," << at.y();
    EXPECT_LE(y + h, 600.5) << at.x() << "," << at.y();
  }
}

TEST_F(ContextMenu, AnEmptyListOpensAnEmptySurface) {
  show(R"(Item {
      id: host; objectName: "host"; anchors.fill: parent
      property var menu: null
      function open() { menu = ContextMenus.showMarluneContextMenu(host, [], Qt.point(20, 20)) }
    })");
  // An empty list still yields a real, visible menu and not null, so a caller can treat the result
  // as it does for a filled one.
  QMetaObject::invokeMethod(item("host"), "open");
  spin(300);
  QObject* menu = item("host")->property("menu").value<QObject*>();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->property("visible").toBool());
  EXPECT_TRUE(named("menuDivider").isEmpty());
  saveArtifact("context-menu-empty");
}

}  // namespace
}  // namespace marlune::testing
