pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Marlune

// One picture over the whole window on a dark backdrop, from bytes or a web
// address: pinch, wheel or drag to zoom and pan, a double tap on the picture
// resets them, a tap outside it closes, the file name along the bottom and a
// close button at the top right. A picture that cannot be shown gives a
// broken-image symbol and "Failed to load image".
//   const box = lightbox.createObject(EncryptionViews.hostFor(item),
//       { fileName: "a.png", imageUrl: url, destroyOnClose: true }); box.open()
Popup {
    id: lightbox
    objectName: "imageLightbox"
    property string fileName
    property var imageBytes   // a byte array, or undefined
    property string imageUrl
    property bool destroyOnClose: false
    readonly property bool hasBytes: imageBytes !== undefined && imageBytes !== null
    readonly property bool failed: hasBytes ? bytesView.status === BytesImage.Error
                                            : (!SafeLinks.isValidImageUrl(imageUrl) || urlView.status === Image.Error)
    readonly property real zoom: viewer.scale

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    dim: false
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (destroyOnClose) destroy()

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: 160 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
        NumberAnimation { property: "scale"; from: 1; to: 0.96; duration: 120 }
    }

    function resetZoom() {
        viewer.scale = 1
        viewer.x = 0
        viewer.y = 0
    }

    background: Rectangle { color: Qt.rgba(0, 0, 0, 0.92) }

    Item {
        width: lightbox.width
        height: lightbox.height
        // A tap anywhere outside the picture closes.
        TapHandler {
            onTapped: lightbox.close()
        }

        Item {
            id: viewer
            objectName: "lightboxViewer"
            width: parent.width
            height: parent.height
            transformOrigin: Item.Center

            BytesImage {
                id: bytesView
                objectName: "lightboxBytes"
                visible: lightbox.hasBytes && status === BytesImage.Ready
                anchors.centerIn: parent
                readonly property real fit: implicitWidth > 0
                    ? Math.min(viewer.width / implicitWidth, viewer.height / implicitHeight, 1) : 1
                width: implicitWidth * fit
                height: implicitHeight * fit
                bytes: lightbox.hasBytes ? lightbox.imageBytes : ""
            }
            Image {
                id: urlView
                objectName: "lightboxImage"
                visible: !lightbox.hasBytes && status === Image.Ready
                anchors.centerIn: parent
                width: Math.min(viewer.width, implicitWidth)
                height: Math.min(viewer.height, implicitHeight)
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: !lightbox.hasBytes && SafeLinks.isValidImageUrl(lightbox.imageUrl) ? lightbox.imageUrl : ""
            }
            // Taps on the picture: a double tap resets, a single one does nothing.
            Item {
                objectName: "lightboxPicture"
                anchors.centerIn: parent
                width: bytesView.visible ? bytesView.width : urlView.visible ? urlView.paintedWidth : 0
                height: bytesView.visible ? bytesView.height : urlView.visible ? urlView.paintedHeight : 0
                TapHandler {
                    onDoubleTapped: lightbox.resetZoom()
                }
            }
        }

        PinchHandler {
            target: viewer
            minimumScale: 1
            maximumScale: 5
        }
        DragHandler {
            target: viewer
            enabled: viewer.scale > 1
        }
        WheelHandler {
            target: viewer
            property: "scale"
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: !lightbox.hasBytes && urlView.status === Image.Loading
            visible: running
        }

        Column {
            objectName: "lightboxError"
            visible: lightbox.failed
            anchors.centerIn: parent
            spacing: 12
            ThemeIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                implicitWidth: 56
                implicitHeight: 56
                name: "image-missing-symbolic"
                color: "#B0B0B0"
            }
            Text {
                text: "Failed to load image"
                color: "#E0E0E0"
                font: Theme.text.bodyLarge.font
            }
        }

        // The name strip lets taps through.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 72
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.8) }
            }
            Text {
                objectName: "lightboxFileName"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                text: lightbox.fileName
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font: Theme.text.bodyLarge.font
            }
        }

        AbstractButton {
            objectName: "lightboxClose"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            implicitWidth: 40
            implicitHeight: 40
            ToolTip.visible: hovered
            ToolTip.text: "Close"
            onClicked: lightbox.close()
            background: Rectangle {
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.6)
            }
            contentItem: ThemeIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: "window-close-symbolic"
                color: "white"
            }
        }
    }
}
