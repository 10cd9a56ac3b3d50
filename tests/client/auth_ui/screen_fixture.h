/*
 * Hosts one view in a real window and lets a test drive it by object names. SetUp registers the
 * fakes under the names QML reads and connects container and engine, show() builds the scene, and
 * the helpers then set text, emit signals and read properties back. Input does not go through
 * mouse or key events. A fake's starting values must be in place before show(), because the view
 * reads them while it is built.
 */
#pragma once

#include "core/state/provider.h"
#include "core/state/provider_reload.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "screen_fakes.h"
#include "shared/widgets/frame_ui.h"
#include "spin_until.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <utility>
#include <vector>

namespace marlune::testing {

// The string is the name views look up. A derived fixture can expose another provider under it
// after ScreenTest::SetUp, as the tests on the real sign-in state do.
inline const state::Provider<FakeAuthNotifier> fakeAuthProvider(
    QStringLiteral("authState"), [](state::Ref&) { return std::make_unique<FakeAuthNotifier>(); });
inline const state::Provider<FakeCryptoNotifier> fakeCryptoProvider(
    QStringLiteral("cryptoState"),
    [](state::Ref&) { return std::make_unique<FakeCryptoNotifier>(); });
// The sign-in mode is the real notifier.
inline const state::Provider<IsRegisterModeNotifier> fakeModeProvider(
    QStringLiteral("isRegisterMode"),
    [](state::Ref&) { return std::make_unique<IsRegisterModeNotifier>(); });
inline const state::Provider<FakeStatusNotifier> fakeStatusProvider(
    QStringLiteral("twoFactorStatus"),
    [](state::Ref&) { return std::make_unique<FakeStatusNotifier>(); });

inline void spin(int ms = 30) {
  testing::spinFor(ms);
}

// One view in a dark-themed window, reading the fake notifiers by their
// providers' names; snack bars are recorded.
class ScreenTest : public ::testing::Test {
 protected:
  // A member, so that fixtures which also use the network helpers' free
  // spinUntil see this one.
  static bool spinUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any event runs, and again after the loop, so `done` may be
    // called twice after it turns true and should have no side effects.
    while (!done() && timer.elapsed() < timeoutMs) {
      testing::processEventsOrSleep();
    }
    return done();
  }

  void SetUp() override {
    state::exposeToQml(fakeAuthProvider);
    state::exposeToQml(fakeCryptoProvider);
    state::exposeToQml(fakeModeProvider);
    state::exposeToQml(fakeStatusProvider);
    exposeReload(fakeStatusProvider);
    state::ProvidersQml::setContainer(&container);
    FakeCalls::engine = &engine;
    // Statics outlive a test, so both are reset here. A test sets `next` after this point and
    // before show().
    FakeStatusNotifier::builds = 0;
    FakeStatusNotifier::next = QVariant();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The host is shared and outlives the fixture, while the lambda holds `this`; that is why the
    // connection is kept and cut in TearDown.
    snackConnection = QObject::connect(
        SnackBarHost::instance(), &SnackBarHost::shown,
        [this](int kind, const QString& text) { snacks.emplace_back(kind, text); });
  }
  void TearDown() override {
    QObject::disconnect(snackConnection);
    // The scene goes while the container is still attached, so views being destroyed can still
    // reach their providers.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
  }

  // Reads from the container that QML uses, so the test and the view work on the same object.
  FakeAuthNotifier& auth() { return container.read(fakeAuthProvider); }
  FakeCryptoNotifier& crypto() { return container.read(fakeCryptoProvider); }

  // Shows `body` (a view with its properties) filling an 800 x 720 window.
  void show(const QByteArray& body, int width = 800, int height = 720) {
    QQmlComponent component(&engine);
    // The body is pasted straight into the Window, so it may also declare properties on the root,
    // which a test then reads through `root`. The snack bar view comes last and is drawn above the
    // body.
    component.setData(
        "import QtQuick\nimport QtQuick.Controls.Basic\nimport QtQuick.Window\n"
        "import Marlune\nWindow { width: " +
            QByteArray::number(width) + "; height: " + QByteArray::number(height) +
            "; visible: true; color: Theme.colors.surfaceContainerLowest\n" + body +
            "\nSnackBarView { anchors.left: parent.left; anchors.right: "
            "parent.right; anchors.bottom: parent.bottom }\n}",
        QUrl(QStringLiteral("qrc:/auth_ui_scene.qml")));
    root.reset(component.create());
    // A failed ASSERT leaves only show(), not the test, which is why the lookups below cope with a
    // null root.
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    spin(50);
  }

  // Every object of that name: the QObject tree (popups, created objects) and
  // the item tree (delegates of repeaters have no QObject parent).
  QList<QObject*> named(const char* name) const {
    QList<QObject*> out;
    if (!root) {
      return out;
    }
    const QString wanted = QString::fromLatin1(name);
    for (QObject* o : root->findChildren<QObject*>(wanted)) {
      out.append(o);
    }
    if (window != nullptr) {
      QQuickItem* top = window->contentItem();
      // Climbs to the topmost item so that the walk also covers what lies outside the content
      // item.
      while (top->parentItem() != nullptr) {
        top = top->parentItem();
      }
      QList<QQuickItem*> queue = {top};
      while (!queue.isEmpty()) {
        QQuickItem* next = queue.takeFirst();
        // Items that the QObject search has already found are not listed twice.
        if (next->objectName() == wanted && !out.contains(next)) {
          out.append(next);
        }
        queue.append(next->childItems());
      }
    }
    return out;
  }

  // Takes the first match in the QObject tree, visible or not, and does not reach repeater
  // delegates; item() does.
  QObject* find(const char* name) const {
    return root ? root->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
  }
  // The visible item of that name (dialogs made again leave old ones until deleted).
  QQuickItem* item(const char* name) const {
    QQuickItem* any = nullptr;
    for (QObject* candidate : named(name)) {
      if (auto* asItem = qobject_cast<QQuickItem*>(candidate)) {
        if (asItem->isVisible()) {
          return asItem;
        }
        // Remembers the first hidden match, so the properties of a hidden item can still be read.
        // Popups are not items and are passed over.
        any = any ? any : asItem;
      }
    }
    return any;
  }
  QString text(const char* name) const {
    QObject* object = item(name);
    return object ? object->property("text").toString() : QStringLiteral("<missing>");
  }
  // Items by their effective visibility; popups by their own flag.
  bool visible(const char* name) const {
    if (!root) {
      return false;
    }
    for (QObject* candidate : named(name)) {
      auto* asItem = qobject_cast<QQuickItem*>(candidate);
      if (asItem != nullptr ? asItem->isVisible() : candidate->property("visible").toBool()) {
        return true;
      }
    }
    return false;
  }
  void type(const char* field, const QString& value) {
    QObject* object = item(field);
    ASSERT_NE(object, nullptr) << field;
    // Writes the property without key events, so a handler for user edits does not run; a test
    // that needs it emits `edited` itself.
    object->setProperty("text", value);
  }
  void click(const char* button) {
    QObject* object = item(button);
    ASSERT_NE(object, nullptr) << button;
    // Emits the signal directly, so the handler runs even when the button is disabled. A test of a
    // second press therefore checks the view's own guard.
    QMetaObject::invokeMethod(object, "clicked");
    spin();
  }
  // Enter in a field.
  void enter(const char* field) {
    QObject* object = item(field);
    ASSERT_NE(object, nullptr) << field;
    QMetaObject::invokeMethod(object, "accepted");
    spin();
  }
  QString errorOf(const char* field) const {
    // Relies on the naming rule that the label of emailField is called emailFieldError.
    const QByteArray name = QByteArray(field) + "Error";
    QQuickItem* label = item(name.constData());
    if (label == nullptr) {
      return QStringLiteral("<missing>");
    }
    // A hidden label may still hold old text, so it counts as no error.
    return label->isVisible() ? label->property("text").toString() : QString();
  }
  QString lastSnack() const { return snacks.empty() ? QString() : snacks.back().second; }

  // Writes a screenshot kept as a test artefact (not compared), past the
  // entrance animations.
  void saveArtifact(const QString& name) {
    spin(700);
    ::marlune::testing::saveArtifact(window, name);
  }

  // Members are destroyed in reverse order: the scene first, then the engine, and the container
  // last.
  state::ProviderContainer container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  // Not owned; it is `root` seen as a window.
  QQuickWindow* window = nullptr;
  std::vector<std::pair<int, QString>> snacks;
  QMetaObject::Connection snackConnection;
};

}  // namespace marlune::testing
