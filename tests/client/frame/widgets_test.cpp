/*
 * Tests the shared widgets one at a time, each in a small window built from a QML snippet. A test
 * finds items by object name, changes properties or invokes signals and functions through the
 * meta-object system, and reads the resulting properties back. Snack bars, link checks, theme and
 * application visibility are reached through process-wide objects and free functions, so a test
 * sets the state it depends on and some of that state outlasts the scene. Bindings often settle
 * only after an event pass, which is why many steps call processEvents before they check. The
 * image crop tests also call the geometry function directly.
 */
#include "qml_scene.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "shared/widgets/image_crop.h"
#include "spin_until.h"
#include "ui_artifacts.h"

#include <QAccessible>
#include <QBuffer>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

namespace marlune {
namespace {

// A window holding one QML snippet that imports the client's module.
struct Scene : testing::QmlScene {
  // The body lands inside the Window element, so it may hold several sibling items but no imports
  // of its own. Tests rely on the fixed size: an item that fills the window is 480 high.
  explicit Scene(const QByteArray& body)
      : QmlScene(
            "import QtQuick\nimport QtQuick.Controls.Basic\nimport QtQuick.Window\n"
            "import Marlune\nWindow { width: 640; height: 480; visible: true; color: "
            "Theme.colors.surfaceContainerLowest\n" +
                body + "\n}",
            QUrl(QStringLiteral("qrc:/scene.qml"))) {}
};

using testing::saveArtifact;

// The error text matches two causes, "timeout" and "not found", and the network kind has to win.
// The title then comes from that kind and not from the cardTitle given.
TEST(ErrorCards, BuiltCardShowsTheChosenVariant) {
  Scene scene(R"(
    BuiltErrorCard { objectName: "card"; anchors.fill: parent; cardTitle: "Failed to load channels"
                     error: "timeout while channel not found"; operation: "load_channels" }
    BuiltErrorCard { objectName: "permission"; error: "permission denied"; retryEnabled: true }
  )");
  auto* card = scene.find("card");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->property("kind").toString(), QStringLiteral("network"));
  EXPECT_EQ(card->property("title").toString(), QStringLiteral("Connection Error"));
  // Without a retry action there is no button.
  auto* retry = card->findChild<QQuickItem*>(QStringLiteral("errorCardRetry"));
  // The button is always part of the card and merely hidden, so the test asks for its visibility.
  // The second card sets retryEnabled and shows it.
  ASSERT_NE(retry, nullptr);
  EXPECT_FALSE(retry->isVisible());

  auto* permission = scene.find("permission");
  ASSERT_NE(permission, nullptr);
  EXPECT_EQ(permission->property("kind").toString(), QStringLiteral("permission"));
  EXPECT_EQ(permission->property("message").toString(),
            QStringLiteral("You don't have permission to do that."));
  EXPECT_TRUE(permission->findChild<QQuickItem*>(QStringLiteral("errorCardRetry"))->isVisible());
  saveArtifact(scene.window, QStringLiteral("error-card"));
}

TEST(ErrorCards, CardWithoutMessageShowsTheTitleAlone) {
  Scene scene(R"(ErrorCard { objectName: "card"; title: "Search failed" })");
  auto* message = scene.find("errorCardMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_FALSE(message->isVisible());
  EXPECT_EQ(scene.find("errorCardTitle")->property("text").toString(),
            QStringLiteral("Search failed"));
}

// The wrapper gives its child whatever height the banner leaves: all 480 while online, and 480
// less the banner's height while offline.
TEST(OfflineBannerTest, TakesNoSpaceUnlessOfflineAndRetries) {
  Scene scene(R"(
    OfflineBannerWrapper {
      id: wrapper; objectName: "wrapper"; anchors.fill: parent
      property int retries: 0
      onRetry: retries++
      Rectangle { objectName: "child"; anchors.fill: parent; color: "grey" }
    }
  )");
  auto* banner = scene.find("offlineBanner");
  auto* child = scene.find("child");
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(banner->height(), 0);
  EXPECT_EQ(child->height(), 480);

  scene.find("wrapper")->setProperty("offline", true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_GT(banner->height(), 0);
  EXPECT_EQ(scene.find("offlineBannerText")->property("text").toString(),
            QStringLiteral("Connection lost. Reconnecting..."));
  scene.window->grabWindow();  // renders, so the layout is polished
  EXPECT_EQ(child->height(), 480 - banner->height());
  // Emits the button's clicked signal by name, so no mouse position is involved. The wrapper
  // passes it on as retry, which the snippet counts.
  QMetaObject::invokeMethod(scene.find("offlineBannerRetry"), "clicked");
  EXPECT_EQ(scene.find("wrapper")->property("retries").toInt(), 1);
}

// The snack functions take no view. They go through the shared host, and the SnackBarView in the
// scene shows what the host holds.
TEST(SnackBars, ErrorSnackShowsTheFriendlyTextInErrorColours) {
  Scene scene(
      R"(SnackBarView { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom })");
  // The raw gRPC text must not reach the user; an UNAVAILABLE status turns into the connection
  // message.
  showErrorSnack(QStringLiteral("gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)"));
  QCoreApplication::processEvents();
  auto* bar = scene.find("snackBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(scene.find("snackBarText")->property("text").toString(),
            QStringLiteral("Can't connect to server. Please check your internet connection and "
                           "try again."));
  EXPECT_EQ(scene.find("snackBarView")->property("kind").toInt(), SnackBarHost::Error);
  saveArtifact(scene.window, QStringLiteral("snack-error"));

  // A text of 150 equal letters says nothing useful, so the message is built from the operation
  // instead: upload_file becomes "Failed to upload file."
  showErrorSnack(QString(150, QLatin1Char('q')), QStringLiteral("upload_file"));
  QCoreApplication::processEvents();
  EXPECT_EQ(scene.find("snackBarText")->property("text").toString(),
            QStringLiteral("Failed to upload file. Please try again."));
  // The error is still up at this point. The new snack replaces it at once and does not wait for
  // its time to end.
  showSuccessSnack(QStringLiteral("Saved."));
  QCoreApplication::processEvents();
  EXPECT_EQ(scene.find("snackBarView")->property("kind").toInt(), SnackBarHost::Success);
  EXPECT_EQ(scene.find("snackBarText")->property("text").toString(), QStringLiteral("Saved."));
}

TEST(SnackBars, StayForTheirDisplayTime) {
  Scene scene(
      R"(SnackBarView { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom })");
  auto* bar = scene.find("snackBar");
  ASSERT_NE(bar, nullptr);
  // Keeps the event loop running for the given time, since the timer that hides the bar needs it,
  // and then reports whether the bar is still there.
  const auto visibleAfter = [&](int ms) {
    testing::spinFor(ms);
    return bar->isVisible();
  };

  // Asked for 200 ms and checked after 600, which leaves room for the closing animation and a slow
  // machine.
  showInfoSnack(QStringLiteral("Verification code copied"), 200);
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(visibleAfter(600));

  // No time given (or a nonsense one): the default 4 seconds.
  showInfoSnack(QStringLiteral("Saved."), 0);
  EXPECT_TRUE(visibleAfter(600));
  // Called by name, the way QML reaches it. The 4-second snack from above is still showing, so a
  // hidden bar after 500 ms proves that the new 100 ms time replaced the old one.
  QMetaObject::invokeMethod(SnackBarHost::instance(), "showInfo",
                            Q_ARG(QString, QStringLiteral("x")), Q_ARG(int, 100));
  EXPECT_FALSE(visibleAfter(500));
}

// Links with a web scheme open directly unless their text looks like a different host; in that
// case the user is asked first and the link stays pending until answer() is called.
TEST(SafeLinksTest, OpensOnlyWebLinksAndAsksForMisleadingText) {
  QList<QUrl> opened;
  SafeLinks* links = SafeLinks::instance();
  // Replaces the real opener, so the test starts no browser and can count what would have been
  // opened.
  links->setOpener([&opened](const QUrl& url) {
    opened.append(url);
    return true;
  });
  QStringList asked;
  // The handler writes to a local list, while SafeLinks outlives the test. The connection is
  // therefore kept and cut at the end.
  auto connection = QObject::connect(links, &SafeLinks::confirmationRequested,
                                     [&asked](const QString& url) { asked.append(url); });

  // Schemes other than web ones are dropped without even a question; the asked list is still empty
  // when it is checked further down.
  links->launchUrlSafely(QStringLiteral("javascript:alert(1)"));
  links->launchUrlSafely(QStringLiteral("file:///etc/passwd"), QStringLiteral("notes"));
  EXPECT_TRUE(opened.isEmpty());

  // The text looks like a host name and matches the link's host once case is ignored, so there is
  // nothing to ask.
  links->launchUrlSafely(QStringLiteral("https://example.com/a"), QStringLiteral("Example.COM"));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(asked.isEmpty());

  // The text names bank.com but the link leads to evil.test, so the full address is put to the
  // user and nothing opens yet.
  links->launchUrlSafely(QStringLiteral("https://evil.test/login"), QStringLiteral("bank.com"));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked.first(), QStringLiteral("https://evil.test/login"));
  EXPECT_EQ(opened.size(), 1);
  links->answer(false);
  EXPECT_EQ(opened.size(), 1);

  // Launched again because the refusal above used up the pending link. Now the yes opens it, and
  // the count goes from 1 to 2.
  links->launchUrlSafely(QStringLiteral("https://evil.test/login"), QStringLiteral("bank.com"));
  links->answer(true);
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened.last(), QUrl(QStringLiteral("https://evil.test/login")));
  // An answer without a pending link opens nothing.
  links->answer(true);
  EXPECT_EQ(opened.size(), 2);

  // A failing opener is logged, not thrown.
  links->setOpener([](const QUrl&) -> bool { throw std::runtime_error("no browser"); });
  EXPECT_NO_THROW(links->launchUrlSafely(QStringLiteral("https://example.com")));
  QObject::disconnect(connection);
}

// The dialog is not opened by the test itself. It listens to SafeLinks and shows up when a
// misleading link asks for confirmation.
TEST(Dialogs, LinkConfirmationInBothSchemes) {
  SafeLinks::instance()->setOpener([](const QUrl&) { return true; });
  for (const bool dark : {true, false}) {
    // Set before the scene is built, so the window starts out in the scheme that its picture is
    // saved under.
    ThemeQml::instance()->setDark(dark);
    Scene scene(R"(LinkConfirmDialog {})");
    SafeLinks::instance()->launchUrlSafely(QStringLiteral("https://evil.test/login"),
                                           QStringLiteral("bank.com"));
    QCoreApplication::processEvents();
    // A Qt Quick Controls dialog is a popup, which is a QObject but not a QQuickItem. The search
    // therefore starts at the scene's root object and asks for a plain QObject.
    auto* dialog = scene.root->findChild<QObject*>(QStringLiteral("linkConfirmDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Open this link?"));
    EXPECT_EQ(dialog->property("url").toString(), QStringLiteral("https://evil.test/login"));
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();  // let the open transition finish
    }
    saveArtifact(scene.window,
                 dark ? QStringLiteral("dialog-dark") : QStringLiteral("dialog-light"));
    // Answers no before the scene is destroyed, so the second round does not start with the first
    // round's link still pending.
    QMetaObject::invokeMethod(dialog, "reply", Q_ARG(bool, false));
  }
  // The theme is shared by the whole process and the loop ends on light, so dark is put back for
  // the tests that follow.
  ThemeQml::instance()->setDark(true);
}

// The snippet's action returns an object with a then function that merely stores the success
// callback. The action thus stays unfinished until the test calls that callback itself.
TEST(LoadingButtons, ASecondPressWhileLoadingDoesNothing) {
  Scene scene(R"(
    LoadingButton {
      id: button; objectName: "button"; text: "Save"
      property int runs: 0
      property var finish: null
      asyncAction: function() { runs++; return { then: function(ok, fail) { button.finish = ok } } }
    }
    LoadingButton { objectName: "idle"; text: "Nothing" }
  )");
  auto* button = scene.find("button");
  ASSERT_NE(button, nullptr);
  // Emitting the signal directly bypasses the disabled state, which would stop a real mouse press.
  // The second call therefore tests the check inside the click handler: runs stays at 1.
  QMetaObject::invokeMethod(button, "clicked");
  QMetaObject::invokeMethod(button, "clicked");
  EXPECT_EQ(button->property("runs").toInt(), 1);
  EXPECT_TRUE(button->property("loading").toBool());
  EXPECT_FALSE(button->isEnabled());
  QJSValue finish = button->property("finish").value<QJSValue>();
  ASSERT_TRUE(finish.isCallable());
  // Finishes the action as a resolved promise would. Loading ends within the call, with no event
  // pass needed.
  finish.call();
  EXPECT_FALSE(button->property("loading").toBool());
  EXPECT_TRUE(button->isEnabled());
  // A button without an asyncAction has nothing to run and stays disabled.
  EXPECT_FALSE(scene.find("idle")->isEnabled());
}

// Screen readers and other assistive tools press buttons through their
// accessible press action.
TEST(ThemedButtons, AnAssistivePressClicksOnlyAnEnabledButton) {
  Scene scene(R"(
    Column {
      ThemedButton { objectName: "on"; text: "Update Now"; property int clicks: 0; onClicked: clicks++ }
      ThemedButton { objectName: "off"; text: "Later"; enabled: false; property int clicks: 0
                     onClicked: clicks++ }
    }
  )");
  // Pairs each button with the clicks it should have afterwards: 1 for the enabled one, 0 for the
  // disabled one.
  for (const auto& [name, clicks] : {std::pair{"on", 1}, std::pair{"off", 0}}) {
    QQuickItem* button = scene.find(name);
    ASSERT_NE(button, nullptr) << name;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr) << name;
    ASSERT_NE(accessible->actionInterface(), nullptr) << name;
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()))
        << name;
    // The disabled button still lists the press action, so the press itself has to check the
    // enabled state.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(button->property("clicks").toInt(), clicks) << name;
  }
}

// Hidden placeholders should cost no animation work. The test passes application states to
// AppVisibility directly, as the real state of a test process cannot be relied on.
TEST(Placeholders, StopWhileTheApplicationIsHidden) {
  Scene scene(R"(
    ChannelListSkeleton { width: 240 }
    ShimmerLine { width: 100 }
  )");
  auto* shimmer = scene.find("shimmer");
  ASSERT_NE(shimmer, nullptr);
  AppVisibility::instance()->apply(Qt::ApplicationActive);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shimmer->property("running").toBool());
  AppVisibility::instance()->apply(Qt::ApplicationHidden);
  // Checked without an event pass, so the animation has to stop within the apply() call. The
  // restart below is held to the same rule.
  EXPECT_FALSE(shimmer->property("running").toBool());
  AppVisibility::instance()->apply(Qt::ApplicationActive);
  EXPECT_TRUE(shimmer->property("running").toBool());
}

TEST(SwipeBack, DistanceOrVelocityGoesBackWhenThereIsAPage) {
  Scene scene(R"(
    StackView {
      id: stack; objectName: "stack"; anchors.fill: parent
      function pushPage() { push(pageComponent) }
      Component { id: pageComponent; Item {} }
    }
    SwipeBackDetector { objectName: "swipe"; anchors.fill: parent; navigator: stack }
  )");
  auto* swipe = scene.find("swipe");
  auto* stack = scene.find("stack");
  ASSERT_NE(swipe, nullptr);
  // The result starts as false and stays so if the call cannot be made, so the two expected true
  // results also show that the function was reached with these argument types.
  auto shouldGoBack = [swipe](double distance, double velocity) {
    bool result = false;
    QMetaObject::invokeMethod(swipe, "shouldGoBack", Q_RETURN_ARG(bool, result),
                              Q_ARG(double, distance), Q_ARG(double, velocity));
    return result;
  };
  // Pins the limits: a distance of 99 is too short and 100 is enough by itself, while a fast swipe
  // of 600 passes after just 30. The sign matters too: -200 at -800 is larger on both counts but
  // runs the wrong way.
  EXPECT_FALSE(shouldGoBack(99, 100));
  EXPECT_TRUE(shouldGoBack(100, 0));
  EXPECT_TRUE(shouldGoBack(30, 600));
  EXPECT_FALSE(shouldGoBack(-200, -800));

  // On the first page nothing happens.
  QMetaObject::invokeMethod(stack, "pushPage");
  // The stack starts empty and now holds one page, so a swipe of 150, long enough by the rule
  // above, still leaves the depth at 1. With a second page the same swipe takes it from 2 back to
  // 1.
  swipe->setProperty("distance", 150);
  QMetaObject::invokeMethod(swipe, "finish", Q_ARG(double, 0.0));
  EXPECT_EQ(stack->property("depth").toInt(), 1);
  QMetaObject::invokeMethod(stack, "pushPage");
  ASSERT_EQ(stack->property("depth").toInt(), 2);
  swipe->setProperty("distance", 150);
  QMetaObject::invokeMethod(swipe, "finish", Q_ARG(double, 0.0));
  EXPECT_EQ(stack->property("depth").toInt(), 1);
}

// Encodes in memory, since the dialog takes encoded bytes and not a QImage. PNG keeps the pixel
// size, so the size of the cropped result can be compared exactly.
QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ImageCrop, SquareUnderTheCircleStaysInsideTheImage) {
  QImage image(400, 200, QImage::Format_ARGB32);
  image.fill(Qt::red);
  // Fitted: the 200-pixel side fills a 360 square.
  const qreal fit = 360.0 / 200;
  // The square is measured in image pixels: the 360 view divided by the scale of 1.8 gives 200,
  // the full height of the image.
  auto centred = CropArea::cropSquare(image, fit, {}, 360);
  ASSERT_TRUE(centred.has_value());
  EXPECT_EQ(centred->size(), QSize(200, 200));
  // Moved far to the right: the square stops at the image's left edge.
  auto moved = CropArea::cropSquare(image, fit, {5000, 0}, 360);
  ASSERT_TRUE(moved.has_value());
  // At scale 1.8 the 400-pixel width is 720 wide on screen, so a 360 square can move 180 from the
  // centre. An offset of 5000 is held at that limit and the square keeps its size.
  EXPECT_EQ(moved->size(), QSize(200, 200));
  // Zoomed in twice: half the side.
  auto zoomed = CropArea::cropSquare(image, fit * 2, {}, 360);
  ASSERT_TRUE(zoomed.has_value());
  // The scale is now 3.6, and 360 / 3.6 = 100 image pixels.
  EXPECT_EQ(zoomed->size(), QSize(100, 100));
  // An empty image has no square to cut, so there is no value at all instead of an empty image.
  EXPECT_FALSE(CropArea::cropSquare(QImage(), 1, {}, 360).has_value());
}

TEST(ImageCrop, DialogReturnsTheSquareOrKeepsItsErrorOpen) {
  QImage image(300, 150, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  Scene scene(R"(
    ImageCropDialog {
      id: crop; objectName: "crop"
      property var cropResult: undefined
      property bool done: false
      onFinished: bytes => { cropResult = bytes; done = true }
    }
  )");
  auto* dialog = scene.root->findChild<QObject*>(QStringLiteral("crop"));
  ASSERT_NE(dialog, nullptr);
  // A QML function with untyped parameters takes them as QVariant, so the bytes are wrapped; a
  // plain QByteArray argument would not match its signature.
  QMetaObject::invokeMethod(dialog, "openWith", Q_ARG(QVariant, pngOf(image)));
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Crop Image"));
  saveArtifact(scene.window, QStringLiteral("crop-dialog"));
  QMetaObject::invokeMethod(dialog, "startCrop");
  auto* area = scene.find<CropArea>("cropArea");
  ASSERT_NE(area, nullptr);
  // Cropping has started but its result comes later through the event loop. Both buttons are off
  // meanwhile, so the user can neither start a second crop nor leave halfway.
  EXPECT_TRUE(area->cropping());
  EXPECT_FALSE(scene.find("cropConfirm")->isEnabled());
  EXPECT_FALSE(scene.find("cropCancel")->isEnabled());
  // Bounded by rounds, each handling events for at most about 20 ms, so a crop that never finishes
  // ends in a failed check and not in a hang.
  for (int i = 0; i < 50 && !dialog->property("done").toBool(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_TRUE(dialog->property("done").toBool());
  const QImage cropped = QImage::fromData(dialog->property("cropResult").value<QByteArray>());
  // The centred square of a 300 by 150 image has the side of its shorter edge, 150.
  EXPECT_EQ(cropped.size(), QSize(150, 150));

  // An image that cannot be decoded: the dialog stays open with the cause.
  dialog->setProperty("done", false);
  QMetaObject::invokeMethod(dialog, "openWith", Q_ARG(QVariant, QByteArray("not an image")));
  QCoreApplication::processEvents();
  QMetaObject::invokeMethod(dialog, "startCrop");
  // Waits for cropping to end and not for done, because a failed crop must never send finished.
  for (int i = 0; i < 50 && area->cropping(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_FALSE(dialog->property("done").toBool());
  EXPECT_TRUE(dialog->property("visible").toBool());
  EXPECT_TRUE(dialog->property("errorText").toString().startsWith(QStringLiteral("Crop failed: ")));
  // Both buttons work again after the failure, so the user can retry or cancel.
  EXPECT_TRUE(scene.find("cropConfirm")->isEnabled());
  EXPECT_TRUE(scene.find("cropCancel")->isEnabled());
}

}  // namespace
}  // namespace marlune
