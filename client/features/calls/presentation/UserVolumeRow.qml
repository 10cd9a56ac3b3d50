import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// How loud one participant is played back: 0 % to 200 % in steps of 10 %,
// applied and stored on every move of the slider.
ColumnLayout {
    id: row
    objectName: "userVolumeRow"
    property string userId
    spacing: 4

    UserVolumeModel { id: volume; userId: row.userId }

    Text {
        text: "User volume"
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        ThemeIcon {
            objectName: "userVolumeIcon"
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            name: volume.icon
            color: Theme.colors.onSurface
        }
        Slider {
            id: slider
            objectName: "userVolumeSlider"
            Layout.fillWidth: true
            from: 0
            to: 2
            stepSize: 0.1
            snapMode: Slider.SnapAlways
            value: volume.volume
            onMoved: volume.volume = value
        }
        Text {
            objectName: "userVolumePercent"
            Layout.preferredWidth: 44
            horizontalAlignment: Text.AlignRight
            text: volume.percent
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
}
