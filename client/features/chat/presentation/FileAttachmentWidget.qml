import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Marlune

// One attachment of a message: a picture preview (at most 300 × 200, tap to
// open the lightbox; decrypted in the client for an encrypted direct
// message) or a file tile with its type icon, name, size and Download.
//   FileAttachmentWidget { attachment: info; channelId: "c1" }
Item {
    id: root
    objectName: "fileAttachment"
    property alias attachment: model.attachment
    property alias channelId: model.channelId
    readonly property FileAttachmentModel model: model
    // An image preview that failed falls back to the tile.
    property bool imageFailed: false

    implicitWidth: showImage ? imagePreview.width : showEncrypted ? encryptedPreview.width : tile.width
    implicitHeight: showImage ? imagePreview.height : showEncrypted ? encryptedPreview.height : tile.height

    FileAttachmentModel {
        id: model
        onSaveRequested: (suggestedName, title) => {
            saveDialog.title = title
            saveDialog.selectedFile = "file:///" + suggestedName
            saveDialog.open()
        }
    }

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        onAccepted: model.save(selectedFile)
    }

    Component {
        id: lightbox
        ImageLightbox {}
    }

    function openLightbox(bytes) {
        const box = lightbox.createObject(EncryptionViews.hostFor(root), bytes === undefined
            ? { fileName: model.attachment.fileName, imageUrl: model.attachment.fileUrl, destroyOnClose: true }
            : { fileName: model.attachment.fileName, imageBytes: bytes, destroyOnClose: true }) as ImageLightbox
        box.open()
    }

    readonly property bool showImage: !imageFailed && model.viewKind === FileAttachmentModel.ImagePreview
    readonly property bool showEncrypted: model.viewKind === FileAttachmentModel.EncryptedPreview
                                          && !(!model.previewLoading
                                               && (model.previewFailed || decoded.status === BytesImage.Error))
    readonly property bool showTile: !showImage && !showEncrypted
    onShowEncryptedChanged: if (showEncrypted) model.startPreview()
    Component.onCompleted: if (showEncrypted) model.startPreview()

    Rectangle {
        id: imagePreview
        objectName: "imagePreview"
        visible: root.showImage
        width: Math.min(300, picture.implicitWidth > 0 ? picture.implicitWidth : 300)
        height: Math.min(200, picture.implicitHeight > 0 ? picture.implicitHeight : 200)
        radius: 20
        color: Theme.colors.surfaceContainer
        border.width: 1
        border.color: Theme.colors.outlineVariant
        clip: true
        Image {
            id: picture
            anchors.fill: parent
            anchors.margins: 1
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            sourceSize.width: 600
            sourceSize.height: 400
            source: root.showImage ? model.attachment.fileUrl : ""
            onStatusChanged: if (status === Image.Error) root.imageFailed = true
        }
        TapHandler { onTapped: root.openLightbox(undefined) }
    }

    Rectangle {
        id: encryptedPreview
        objectName: "encryptedPreview"
        visible: root.showEncrypted
        width: model.previewLoading ? 200 : 300
        height: model.previewLoading ? 120 : 200
        radius: 20
        color: Theme.colors.surfaceContainer
        border.width: 1
        border.color: Theme.colors.outlineVariant
        clip: true
        BusyIndicator {
            objectName: "previewSpinner"
            anchors.centerIn: parent
            running: model.previewLoading && root.showEncrypted
            visible: running
        }
        BytesImage {
            id: decoded
            objectName: "decryptedImage"
            anchors.fill: parent
            anchors.margins: 1
            cover: true
            bytes: model.previewBytes
        }
        TapHandler { onTapped: if (!model.previewLoading) root.openLightbox(model.previewBytes) }
    }

    Rectangle {
        id: tile
        objectName: "fileTile"
        visible: root.showTile
        width: 300
        height: 60
        radius: 14
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.colors.outlineVariant
        Rectangle {
            id: iconBox
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 10
            color: Theme.colors.primaryContainer
            ThemeIcon {
                anchors.centerIn: parent
                implicitWidth: 22
                implicitHeight: 22
                name: model.iconName
                color: Theme.colors.onPrimaryContainer
            }
        }
        Column {
            anchors.left: iconBox.right
            anchors.leftMargin: 10
            anchors.right: downloadButton.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "fileName"
                width: parent.width
                text: model.attachment.fileName
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.colors.onSurface
                font: Theme.text.bodyMedium.font
            }
            Text {
                objectName: "fileSize"
                text: model.sizeText
                color: Theme.colors.onSurfaceVariant
                font: Theme.text.bodySmall.font
            }
        }
        AbstractButton {
            id: downloadButton
            objectName: "downloadButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 36
            implicitHeight: 36
            enabled: !model.downloading
            ToolTip.visible: hovered
            ToolTip.text: "Download"
            onClicked: model.download()
            background: Rectangle {
                radius: 18
                color: downloadButton.hovered ? Theme.colors.surfaceContainerHighest : "transparent"
            }
            contentItem: ThemeIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: "folder-download-symbolic"
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}
