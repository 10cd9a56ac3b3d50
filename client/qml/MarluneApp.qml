import QtQuick
import QtQuick.Controls.Basic
import Marlune

// The root view: the router's current route in a stack, themed from `Theme`.
Rectangle {
    id: root
    objectName: "marluneApp"
    color: Theme.colors.surfaceContainerLowest

    // The one-time legacy key backup check is due (after a sign-in while running).
    signal legacyBackupCheckDue()
    onLegacyBackupCheckDue: legacyBackupPrompt.maybeShow(stack)

    Behavior on color {
        enabled: !Theme.reduceMotion
        ColorAnimation { duration: 200; easing.type: Easing.Linear }
    }

    ProviderRef {
        id: routerRef
        name: "router"
    }

    // Keeps the rich-presence sync alive while the application runs.
    ProviderRef {
        name: "richPresenceSync"
    }

    RootController {
        onSignedIn: afterFrame.start()
    }

    Timer {
        id: afterFrame
        interval: 0
        onTriggered: root.legacyBackupCheckDue()
    }

    readonly property var router: routerRef.object
    readonly property string location: router ? router.location : ""
    readonly property string errorText: router ? router.errorText : ""

    function componentFor(path: string): Component {
        switch (path) {
        case "/login": return loginRoute
        case "/recover-keys": return recoverKeysRoute
        case "/extra-password": return extraPasswordRoute
        case "/forgot-password": return forgotPasswordRoute
        case "/onboarding": return onboardingRoute
        case "/": return homeRoute
        }
        return errorRoute
    }

    function showCurrent() {
        if (!router)
            return
        stack.replace(null, componentFor(location), location.length > 0 ? {} : {"errorText": errorText},
                      StackView.Immediate)
    }

    onLocationChanged: showCurrent()
    onErrorTextChanged: showCurrent()
    Component.onCompleted: showCurrent()

    StackView {
        id: stack
        objectName: "routerStack"
        anchors.fill: parent
        Component.onCompleted: NavigatorKey.attach(stack)
    }

    Component { id: loginRoute; LoginScreen {} }
    Component {
        id: recoverKeysRoute
        KeyRecoveryScreen {
            onRecovered: Navigation.go("/")
            onSkipConfirmed: {
                // Started, not awaited: the key state moves on (or reports its failure) by itself.
                crypto.skipRecoveryAndUploadNewKeys().then(
                    () => {}, failure => UncaughtErrors.report(failure))
                Navigation.go("/")
            }
        }
    }
    Component { id: extraPasswordRoute; ExtraPasswordPromptScreen {} }
    Component { id: forgotPasswordRoute; PasswordResetViaRecoveryScreen {} }
    Component { id: onboardingRoute; OnboardingScreen {} }
    Component { id: homeRoute; AdaptiveHomeShell {} }
    Component { id: errorRoute; RouterErrorPage {} }

    SnackBarView {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    LinkConfirmDialog {}

    LegacyBackupPrompt { id: legacyBackupPrompt }
}
