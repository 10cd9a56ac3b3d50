import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// Offers to accept or decline the ringing call. It never closes itself: the
// listener closes it when the call stops ringing. A tap outside does nothing,
// and both answers are disabled while one is on its way.
ThemedDialog {
    id: dialog
    objectName: "incomingCallDialog"
    property CallNotifier notifier: null
    property string callerName
    // The last failure, kept until the next answer (the state's error lasts one change).
    property string error
    readonly property bool loading: notifier !== null && notifier.state.isLoading
    closePolicy: Popup.NoAutoClose

    // The state's error lasts one change: it is kept here until the next answer.
    readonly property string stateError: notifier !== null ? notifier.state.error : ""
    onStateErrorChanged: if (stateError.length > 0) dialog.error = stateError

    function answer(accept: bool) {
        if (notifier === null || loading)
            return
        dialog.error = ""
        notifier.answer(accept).then(() => {}, failure => {
            if (dialog)
                dialog.error = failure
        })
    }

    header: RowLayout {
        spacing: 14
        Item { Layout.preferredWidth: 10 }
        Rectangle {
            Layout.topMargin: 24
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            radius: 22
            color: Qt.alpha(Theme.colors.primary, 0.15)
            ThemeIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: "call"
                color: Theme.colors.primary
            }
        }
        ColumnLayout {
            Layout.topMargin: 24
            Layout.fillWidth: true
            Layout.rightMargin: 24
            spacing: 2
            Text {
                objectName: "incomingCallTitle"
                text: "Incoming Call"
                color: Theme.colors.onSurface
                font: Theme.text.titleLarge.font
            }
            Text {
                objectName: "incomingCallCaller"
                Layout.fillWidth: true
                text: dialog.callerName
                elide: Text.ElideRight
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 10
        CircularProgress {
            objectName: "incomingCallProgress"
            visible: dialog.loading
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            color: Theme.colors.primary
        }
        Text {
            objectName: "incomingCallError"
            visible: dialog.error.length > 0
            Layout.fillWidth: true
            text: dialog.error
            color: Theme.colors.error
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 6
            layoutDirection: Qt.RightToLeft
            spacing: 8
            ThemedButton {
                objectName: "acceptCallButton"
                text: "Accept"
                leadingIcon: "call"
                enabled: !dialog.loading
                onClicked: dialog.answer(true)
            }
            ThemedButton {
                objectName: "declineCallButton"
                kind: "text"
                text: "Decline"
                leadingIcon: "call_end"
                labelColor: Theme.colors.error
                enabled: !dialog.loading
                onClicked: dialog.answer(false)
            }
        }
    }
}
