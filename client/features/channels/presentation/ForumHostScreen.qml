pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Marlune

// A forum channel's content: the post list and, when a post is opened, its
// thread in the thread panel, beside the list from 640 wide and in its place
// below that. Owns the compose and manage-tags dialogs.
Item {
    id: host
    objectName: "forumHostScreen"
    property string channelId

    readonly property ForumHostModel model: ForumHostModel {
        channelId: host.channelId
    }
    readonly property bool listShown: model.showsList(width, model.threadOpen)
    readonly property bool panelShown: model.showsPanel(width, model.threadOpen)
    readonly property bool split: width >= 640

    function showComposeDialog() {
        const dialog = composeDialog.createObject(EncryptionViews.hostFor(host),
                                                  { destroyOnClose: true, host: host.model }) as ForumComposeDialog
        dialog.open()
    }
    function showManageTagsDialog() {
        const dialog = manageTagsDialog.createObject(EncryptionViews.hostFor(host),
                                                     { destroyOnClose: true, host: host.model }) as ManageTagsDialog
        dialog.open()
    }

    // Keyed by the channel: another forum channel gets a fresh list view.
    Item {
        id: list
        visible: host.listShown
        width: host.split && host.panelShown ? host.width - panel.width : host.width
        height: host.height
        Repeater {
            model: [host.channelId]
            delegate: ForumView {
                required property string modelData
                width: list.width
                height: list.height
                channelId: modelData
                manageTagsOffered: host.model.canManage
                onPostOpened: postId => host.model.openPost(postId)
                onNewPostRequested: host.showComposeDialog()
                onManageTagsRequested: host.showManageTagsDialog()
            }
        }
    }
    ThreadPanel {
        id: panel
        channelId: host.channelId
        visible: host.panelShown
        width: 380
        height: host.height
        x: host.split ? host.width - width : Math.max(0, (host.width - width) / 2)
    }

    Component { id: composeDialog; ForumComposeDialog {} }
    Component { id: manageTagsDialog; ManageTagsDialog {} }
}
