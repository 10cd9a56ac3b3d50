import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Marlune

// The composer row's attach button: picks one file and uploads it for the
// channel (encrypted in a direct message); a spinner while it uploads.
//   FileUploadButton { channelId: "c1"; onUploaded: (fileId, fileUrl, fileName, channelId) => … }
// (`channelId` of the signal: the channel the upload was made for)
AbstractButton {
    id: button
    objectName: "fileUploadButton"
    property alias channelId: model.channelId
    readonly property FileUploadModel model: model
    signal uploaded(string fileId, string fileUrl, string fileName, string channelId)

    implicitWidth: 40
    implicitHeight: 40
    ToolTip.visible: hovered && !model.uploading
    ToolTip.text: "Attach file"
    onClicked: if (!model.uploading) picker.open()

    FileUploadModel {
        id: model
        onUploaded: (fileId, fileUrl, fileName, channelId) => button.uploaded(fileId, fileUrl, fileName,
                                                                              channelId)
    }

    FileDialog {
        id: picker
        fileMode: FileDialog.OpenFile
        onAccepted: model.uploadFile(selectedFile)
    }

    background: Rectangle {
        radius: 20
        color: button.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
    }
    contentItem: Item {
        ThemeIcon {
            visible: !model.uploading
            anchors.centerIn: parent
            implicitWidth: 22
            implicitHeight: 22
            name: "mail-attachment-symbolic"
            color: Theme.colors.onSurfaceVariant
        }
        CircularProgress {
            visible: model.uploading
            anchors.centerIn: parent
            width: 24
            height: 24
            strokeWidth: 2
        }
    }
}
