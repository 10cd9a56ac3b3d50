pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// A report of a user, or of one of their messages when `messageId` is set
// (`PeopleViews.showReportDialog`): one of eight reasons and optional
// details, sent as one request. "Submit Report" waits for a reason; while
// the report is sent nothing can be changed. A failure keeps the input; a
// tap outside still closes the dialog and then its outcome is not shown.
ThemedDialog {
    id: dialog
    objectName: "ReportDialog"
    property string reportedUserId
    property string reportedUsername
    property string messageId
    property string channelId
    property string messageContentSnapshot
    property var attachmentFileIds: []

    readonly property bool isMessageReport: messageId.length > 0
    property int selectedReason: -1
    property bool submitting: false

    title: isMessageReport ? "Report Message" : "Report " + reportedUsername
    width: Math.min(448, (parent ? parent.width : 448) - 48)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    readonly property var liveness: ({ alive: true })
    Component.onDestruction: liveness.alive = false
    onClosed: liveness.alive = false

    ReportSender { id: sender }

    function choose(index: int) {
        if (!submitting)
            selectedReason = index
    }
    function submit() {
        if (selectedReason < 0 || submitting)
            return
        submitting = true
        const live = liveness
        const reason = sender.reasons()[selectedReason].reason
        sender.submit(reportedUserId, reason, details.text, messageId, channelId,
                      messageContentSnapshot, attachmentFileIds).then(() => {
            if (!live.alive)
                return
            dialog.close()
            SnackBars.showSuccess("Report submitted. Thank you.")
        }, error => {
            if (!live.alive)
                return
            dialog.submitting = false
            SnackBars.showError(error, "submit_report")
        })
    }

    Flickable {
        implicitWidth: dialog.availableWidth
        implicitHeight: Math.min(body.implicitHeight, (dialog.parent ? dialog.parent.height : 640) - 220)
        width: dialog.availableWidth
        height: implicitHeight
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: body
            width: parent.width
            spacing: 6
            Text {
                objectName: "reportQuestion"
                Layout.fillWidth: true
                text: "Why are you reporting " + (dialog.isMessageReport ? "this message" : "this user") + "?"
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodyMedium.font
            }
            Text {
                Layout.topMargin: 6
                text: "Reason"
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: 600
            }
            Repeater {
                model: sender.reasons()
                RadioButton {
                    id: option
                    required property var modelData
                    required property int index
                    objectName: "reportReason_" + index
                    // The indicator sits at the start only for a button with text.
                    text: modelData.label
                    Layout.fillWidth: true
                    // The choice follows the dialog's selection alone (a press while sending changes nothing).
                    checkable: false
                    checked: dialog.selectedReason === index
                    onClicked: dialog.choose(index)
                    contentItem: Column {
                        leftPadding: 32
                        Text {
                            objectName: "reportReasonLabel"
                            text: option.modelData.label
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: 600
                        }
                        Text {
                            text: option.modelData.explanation
                            color: Theme.colors.onSurfaceVariant
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
            }
            Text {
                Layout.topMargin: 8
                text: "Additional details (optional)"
                color: details.activeFocus ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            TextArea {
                id: details
                objectName: "reportDetails"
                Layout.fillWidth: true
                Layout.preferredHeight: 3 * font.pixelSize * 1.5 + 28
                placeholderText: "Provide any extra context..."
                placeholderTextColor: Theme.colors.onSurfaceVariant
                wrapMode: TextEdit.Wrap
                enabled: !dialog.submitting
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 15
                padding: 14
                // At most the limit: what goes past it is cut off as it is typed or pasted.
                onTextChanged: {
                    const limit = sender.detailsLimit()
                    if (length > limit) {
                        const at = Math.min(cursorPosition, limit)
                        remove(limit, length)
                        cursorPosition = at
                    }
                }
                background: Rectangle {
                    radius: 12
                    color: Theme.alpha(Theme.colors.surfaceContainerHighest, 60)
                    border.width: details.activeFocus ? 2 : 1
                    border.color: details.activeFocus ? Theme.colors.primary : Theme.colors.outline
                }
            }
            Text {
                objectName: "reportDetailsCounter"
                Layout.alignment: Qt.AlignRight
                text: details.length + "/" + sender.detailsLimit()
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "reportCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            enabled: !dialog.submitting
            onClicked: dialog.close()
        }
        ThemedButton {
            id: submitButton
            objectName: "reportSubmit"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Submit Report"
            enabled: dialog.selectedReason >= 0 && !dialog.submitting
            onClicked: dialog.submit()
            TextMetrics {
                id: submitMetrics
                text: submitButton.text
                font: submitButton.font
            }
            background: Rectangle {
                implicitHeight: 44
                radius: height / 2
                color: "#FF9800"
            }
            contentItem: Item {
                implicitWidth: submitMetrics.advanceWidth
                implicitHeight: submitMetrics.height
                Text {
                    anchors.centerIn: parent
                    visible: !dialog.submitting
                    text: submitButton.text
                    font: submitButton.font
                    color: "white"
                }
                CircularProgress {
                    objectName: "reportSubmitting"
                    visible: dialog.submitting
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    strokeWidth: 2
                    color: "white"
                }
            }
        }
    }
}
