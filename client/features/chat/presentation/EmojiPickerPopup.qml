import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// The emoji picker over the whole window (made under the window's content
// item, `EncryptionViews.hostFor`): `fromRight` and `fromBottom` from
// its edges, above a transparent layer that closes it when tapped. With
// `closeOnPick` a pick closes it first; otherwise it stays open for several
// picks.
//   EmojiPickerPopup { fromRight: 16; closeOnPick: true; onSelected: emoji => … }
Popup {
    id: popup
    objectName: "emojiPickerPopup"
    property string selectedServerId
    property bool useSelectedServer: false
    property real fromRight: 80
    property real fromBottom: 80
    property bool closeOnPick: false
    property bool destroyOnClose: false
    signal selected(string emoji)

    x: (parent ? parent.width : 0) - implicitWidth - fromRight
    y: (parent ? parent.height : 0) - implicitHeight - fromBottom
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    T.Overlay.modal: Item {}
    onClosed: if (destroyOnClose) popup.destroy()
    background: SoftShadow { radius: 16 }

    EmojiPicker {
        selectedServerId: popup.selectedServerId
        useSelectedServer: popup.useSelectedServer
        onSelected: emoji => {
            if (popup.closeOnPick)
                popup.close()
            popup.selected(emoji)
        }
    }
}
