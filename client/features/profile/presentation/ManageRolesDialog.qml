pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// "Roles — <name>": a member's server roles as check boxes, ticked as the
// member holds them; "Save" sends what changed and closes with "Roles
// updated for <name>", or keeps the dialog open with the error. After a
// failed load the error stands in for the list and "Save" stays disabled.
ThemedDialog {
    id: dialog
    objectName: "ManageRolesDialog"
    property string serverId
    property string userId
    property string username
    property var memberRoleIds: []

    title: "Roles — " + username
    width: Math.min(360, (parent ? parent.width : 360) - 48)

    readonly property var liveness: ({ alive: true })
    Component.onDestruction: liveness.alive = false
    onClosed: liveness.alive = false

    ManageRolesModel {
        id: rolesModel
        serverId: dialog.serverId
        userId: dialog.userId
        givenRoleIds: dialog.memberRoleIds
    }
    Component.onCompleted: rolesModel.load()

    function save(): var {
        const live = liveness
        const answer = rolesModel.save()
        return new Promise((resolve, reject) => answer.then(() => {
            if (live.alive) {
                dialog.close()
                SnackBars.showSuccess("Roles updated for " + dialog.username)
            }
            resolve(true)
        }, error => {
            if (live.alive)
                SnackBars.showError(error)
            reject(error)
        }))
    }

    header: RowLayout {
        spacing: 10
        ThemeIcon {
            Layout.leftMargin: 24
            Layout.topMargin: 24
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            name: "security-high-symbolic"
            color: Theme.colors.primary
        }
        Text {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.rightMargin: 24
            text: dialog.title
            elide: Text.ElideRight
            color: Theme.colors.onSurface
            font: Theme.text.headlineSmall.font
        }
    }

    Item {
        implicitWidth: dialog.availableWidth
        implicitHeight: rolesModel.loading ? 48 : rolesModel.error.length > 0 ? errorText.implicitHeight
                                                                    : Math.min(300, list.contentHeight)
        CircularProgress {
            objectName: "manageRolesLoading"
            visible: rolesModel.loading
            anchors.centerIn: parent
            width: 28
            height: 28
            strokeWidth: 2.5
            color: Theme.colors.primary
        }
        Text {
            id: errorText
            objectName: "manageRolesError"
            visible: !rolesModel.loading && rolesModel.error.length > 0
            width: parent.width
            text: rolesModel.error
            wrapMode: Text.Wrap
            color: Theme.colors.error
            font: Theme.text.bodyMedium.font
        }
        ListView {
            id: list
            objectName: "manageRolesList"
            visible: !rolesModel.loading && rolesModel.error.length === 0
            anchors.fill: parent
            clip: true
            model: rolesModel.rows
            delegate: CheckBox {
                id: row
                required property string roleId
                required property string name
                required property string roleColor
                required property bool ticked
                objectName: "roleCheck_" + roleId
                width: list.width
                checkable: false
                checked: row.ticked
                onClicked: rolesModel.toggle(row.roleId, !row.ticked)
                contentItem: Text {
                    leftPadding: row.indicator.width + 8
                    verticalAlignment: Text.AlignVCenter
                    text: row.name
                    elide: Text.ElideRight
                    color: row.roleColor.length > 0 ? row.roleColor : Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 600
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "manageRolesCancel"
            Layout.bottomMargin: 16
            kind: "text"
            text: "Cancel"
            onClicked: dialog.close()
        }
        LoadingButton {
            objectName: "manageRolesSave"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Save"
            enabled: rolesModel.canSave && !loading
            asyncAction: () => dialog.save()
        }
    }
}
