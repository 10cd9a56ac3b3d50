import QtQuick
import QtQuick.Layouts
import Marlune

// "Crop Image": crops a picked image to a square. open(bytes) shows it;
// `finished` carries the cropped PNG bytes, or null when the user cancelled.
// A tap outside does not close it.
ThemedDialog {
    id: dialog
    objectName: "imageCropDialog"
    title: "Crop Image"
    closePolicy: ThemedDialog.NoAutoClose
    width: 360 + 48
    property string errorText
    property CropArea cropArea: null
    readonly property bool cropping: cropArea !== null && cropArea.cropping
    signal finished(var bytes)

    function openWith(bytes: var) {
        errorText = ""
        cropArea.imageBytes = bytes
        open()
    }

    function startCrop() {
        errorText = ""
        cropArea.crop()
    }

    contentItem: ColumnLayout {
        spacing: 8
        CropArea {
            objectName: "cropArea"
            Component.onCompleted: dialog.cropArea = this
            Layout.preferredWidth: 360
            Layout.preferredHeight: 360
            baseColor: Theme.colors.surface
            maskColor: Theme.alpha(Theme.colors.surface, 85)
            onCropped: bytes => {
                if (dialog.visible) {
                    dialog.close()
                    dialog.finished(bytes)
                }
            }
            onFailed: error => { dialog.errorText = "Crop failed: " + error }
        }
        Text {
            objectName: "cropError"
            visible: dialog.errorText.length > 0
            Layout.fillWidth: true
            text: dialog.errorText
            color: Theme.colors.error
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "cropCancel"
            kind: "text"
            text: "Cancel"
            enabled: !dialog.cropping
            Layout.bottomMargin: 20
            onClicked: {
                dialog.close()
                dialog.finished(null)
            }
        }
        ThemedButton {
            objectName: "cropConfirm"
            kind: "filled"
            text: dialog.cropping ? "" : "Crop"
            busy: dialog.cropping
            busySize: 20
            enabled: !dialog.cropping
            Layout.rightMargin: 24
            Layout.bottomMargin: 20
            onClicked: dialog.startCrop()
        }
    }
}
