pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Transfer Server Ownership", 420 pixels wide, in two steps. Pick: the
// candidates (never the owner, never the user) filtered by the trimmed,
// lower-cased search; a tap selects one. Confirm: the chosen member, the
// warning and a field that must hold the member's exact name (trimmed)
// before "Transfer Ownership" is enabled. "Back" returns to the pick step
// with the search kept and the confirmation cleared. A refused transfer
// keeps the confirm step as it was.
ThemedDialog {
    id: dialog
    objectName: "transferOwnershipDialog"
    property string serverId
    property var candidates: []
    property ServerSettingsNotifier settings
    property var selected: null
    property bool submitting: false
    readonly property bool confirming: selected !== null
    readonly property var filtered: ServerSettingsForms.filterCandidates(candidates, searchField.text)
    readonly property bool canSubmit: confirming && !submitting
                                      && ServerSettingsForms.confirmationMatches(confirmField.text,
                                                                                 selected.username)

    title: "Transfer Server Ownership"
    width: 420 + 48
    onOpened: searchField.forceActiveFocus()

    function pick(member: var) {
        confirmField.text = ""
        selected = member
        confirmField.forceActiveFocus()
    }
    function back() {
        selected = null
        confirmField.text = ""
        searchField.forceActiveFocus()
    }
    function submit() {
        if (!canSubmit || settings === null)
            return
        submitting = true
        const member = selected
        const answer = settings.transfer(serverId, member.userId)
        answer.then(ok => {
            if (!dialog.visible)
                return
            if (ok) {
                dialog.close()
                SnackBars.showSuccess("Ownership transferred to @" + member.username + ".")
            } else {
                dialog.submitting = false
                SnackBars.showComposedError("Failed to transfer ownership.", 4000)
            }
        })
    }

    Item {
        width: dialog.availableWidth
        implicitWidth: 420
        implicitHeight: dialog.confirming ? confirmStep.implicitHeight : pickStep.implicitHeight

        ColumnLayout {
            id: pickStep
            objectName: "transferPickStep"
            visible: !dialog.confirming
            width: parent.width
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "Select the member who should become the new owner. You will lose owner privileges immediately."
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodySmall.font
                wrapMode: Text.Wrap
            }
            ServerSettingsField {
                id: searchField
                objectName: "transferSearchField"
                Layout.fillWidth: true
                placeholderText: "Search members"
                leftPadding: 36
                ThemeIcon {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    name: "system-search-symbolic"
                    color: Theme.colors.onSurfaceVariant
                }
            }
            ListView {
                id: candidateList
                objectName: "transferCandidateList"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(300, contentHeight)
                visible: dialog.filtered.length > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: dialog.filtered
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    objectName: "transferCandidate"
                    text: modelData.username
                    width: candidateList.width
                    implicitHeight: 48
                    onClicked: dialog.pick(modelData)
                    background: Rectangle {
                        radius: 10
                        color: row.hovered ? Theme.alpha(Theme.colors.onSurface, 6) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        UserAvatar {
                            size: 32
                            avatarUrl: row.modelData.avatarUrl
                            name: row.modelData.username
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.username
                            color: Theme.colors.onSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            elide: Text.ElideRight
                        }
                    }
                }
            }
            Text {
                objectName: "transferNoMatch"
                visible: dialog.filtered.length === 0
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                horizontalAlignment: Text.AlignHCenter
                text: "No members match."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }

        ColumnLayout {
            id: confirmStep
            objectName: "transferConfirmStep"
            visible: dialog.confirming
            width: parent.width
            spacing: 12
            RowLayout {
                spacing: 12
                UserAvatar {
                    size: 32
                    avatarUrl: dialog.selected !== null ? dialog.selected.avatarUrl : ""
                    name: dialog.selected !== null ? dialog.selected.username : ""
                }
                Text {
                    objectName: "transferChosenName"
                    Layout.fillWidth: true
                    text: dialog.selected !== null ? dialog.selected.username : ""
                    color: Theme.colors.onSurface
                    font: Theme.text.titleMedium.font
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Text {
                Layout.fillWidth: true
                text: "You will lose all owner privileges immediately. If you want to retain admin powers, cancel now and grant yourself an Administrator role first."
                color: Theme.colors.error
                font: Theme.text.bodySmall.font
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Type the member's username to confirm:"
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodySmall.font
                wrapMode: Text.Wrap
            }
            ServerSettingsField {
                id: confirmField
                objectName: "transferConfirmField"
                Layout.fillWidth: true
                placeholderText: dialog.selected !== null ? dialog.selected.username : ""
                enabled: !dialog.submitting
                onAccepted: dialog.submit()
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "transferCancel"
            visible: !dialog.confirming
            kind: "text"
            text: "Cancel"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }
        ThemedButton {
            objectName: "transferBack"
            visible: dialog.confirming
            enabled: !dialog.submitting
            kind: "text"
            text: "Back"
            Layout.bottomMargin: 16
            onClicked: dialog.back()
        }
        DangerButton {
            objectName: "transferSubmit"
            visible: dialog.confirming
            enabled: dialog.canSubmit
            working: dialog.submitting
            text: "Transfer Ownership"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            onClicked: dialog.submit()
        }
    }
}
