pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The "Appearance" section: theme mode, message density and the accent
// colour (eight presets, or hue, saturation and lightness sliders), a
// preview and a banner. Every choice is stored and applied at once; a slider
// drag changes only what the panel shows until it is released, which stores
// the colour once.
SettingsList {
    id: panel
    objectName: "ThemeSettingsPanel"

    SettingsPreferences { id: prefs }
    readonly property color accent: prefs.accentColor

    // The sliders' drag values: a number while that slider is dragged, else null.
    property var dragH: null
    property var dragS: null
    property var dragL: null
    readonly property real shownH: ThemeForms.shown(accent, "h", dragH)
    readonly property real shownS: ThemeForms.shown(accent, "s", dragS)
    readonly property real shownL: ThemeForms.shown(accent, "l", dragL)
    readonly property color shownColor: ThemeForms.fromHsl(shownH, shownS, shownL)

    // A new accent (from here or elsewhere) drops every drag value.
    onAccentChanged: {
        dragH = null
        dragS = null
        dragL = null
    }

    function apply(answer: Answer) {
        answer.then(() => {}, () => {})
    }
    // A released slider stores the colour of its value and the others' shown values.
    function commit(component: string, value: real) {
        const next = ThemeForms.commit(accent, component, value, dragH, dragS, dragL)
        if (component === "h")
            dragH = null
        else if (component === "s")
            dragS = null
        else
            dragL = null
        apply(prefs.setAccentColor(next))
    }

    component ModeTile: ItemDelegate {
        id: tile
        required property string title
        required property string subtitle
        required property string iconName
        required property int mode
        readonly property bool selected: prefs.themeMode === mode
        objectName: "themeMode_" + title
        Layout.fillWidth: true
        implicitHeight: 60
        leftPadding: 12
        rightPadding: 12
        onClicked: panel.apply(prefs.setThemeMode(mode))
        background: Rectangle {
            radius: 12
            color: tile.selected ? Theme.alpha(Theme.colors.primaryContainer, 40)
                : tile.hovered ? Theme.alpha(Theme.colors.onSurface, 5) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 14
            ThemeIcon {
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                name: tile.iconName
                color: tile.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    text: tile.title
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: 600
                }
                Text {
                    text: tile.subtitle
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }
            RadioButton {
                objectName: tile.objectName + "Radio"
                checked: tile.selected
                onClicked: tile.clicked()
            }
        }
    }

    component Swatch: Item {
        id: swatch
        required property color preset
        required property int index
        readonly property bool selected: ThemeForms.swatchSelected(preset, panel.accent)
        readonly property color markColor: ThemeForms.markColor(preset)
        objectName: "accentSwatch" + index
        width: 48
        height: 48
        scale: hover.hovered ? 1.08 : 1.0
        Behavior on scale {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 200; easing.type: Easing.BezierSpline
                              easing.bezierCurve: [0.16, 1.0, 0.3, 1.0, 1, 1] }
        }
        Rectangle {
            // The glow of the selected swatch: the primary colour at 15 %.
            anchors.centerIn: parent
            width: parent.width + 16
            height: width
            radius: width / 2
            color: Theme.glowShadowColor
            opacity: swatch.selected ? 1 : 0
            Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 200 } }
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: swatch.preset
            border.width: swatch.selected ? 3 : 0
            border.color: Theme.colors.onSurface
            Behavior on border.width { enabled: !Theme.reduceMotion; NumberAnimation { duration: 200 } }
        }
        ThemeIcon {
            objectName: "accentSwatchMark" + swatch.index
            anchors.centerIn: parent
            width: 24
            height: 24
            name: "object-select-symbolic"
            color: swatch.markColor
            visible: opacity > 0
            opacity: swatch.selected ? 1 : 0
            Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 200 } }
        }
        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: panel.apply(prefs.setAccentColor(swatch.preset)) }
    }

    // A slider over a painted gradient track: the label (88 wide), the
    // slider and its value text (44 wide, right-aligned).
    component SliderRow: RowLayout {
        id: sliderRow
        required property string label
        required property string component
        required property string valueText
        required property real shownValue
        required property real to
        property alias stops: track.stops
        readonly property alias slider: slider
        signal dragged(real value)
        signal released(real value)
        spacing: 8
        Text {
            Layout.preferredWidth: 88
            text: sliderRow.label
            color: Theme.colors.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                x: 12
                width: parent.width - 24
                height: 8
                radius: 4
                gradient: Gradient {
                    id: track
                    orientation: Gradient.Horizontal
                }
            }
            Slider {
                id: slider
                objectName: "slider_" + sliderRow.component
                anchors.fill: parent
                from: 0
                to: sliderRow.to
                value: Math.max(0, Math.min(sliderRow.to, sliderRow.shownValue))
                background: Item {}
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + (slider.availableHeight - height) / 2
                    width: 20
                    height: 20
                    radius: 10
                    color: "white"
                    border.width: 1
                    border.color: Theme.alpha(Theme.colors.shadow, 30)
                }
                onMoved: sliderRow.dragged(value)
                onPressedChanged: {
                    if (!pressed)
                        sliderRow.released(value)
                }
            }
        }
        Text {
            objectName: "sliderValue_" + sliderRow.component
            Layout.preferredWidth: 44
            horizontalAlignment: Text.AlignRight
            text: sliderRow.valueText
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }

    SettingsCard {
        title: "Appearance"
        iconName: "display-brightness-symbolic"
        childrenBottomPadding: 8
        ModeTile { title: "System"; subtitle: "Follow system settings"; iconName: "emblem-system-symbolic"; mode: 0 }
        ModeTile { title: "Dark"; subtitle: "Always use dark theme"; iconName: "weather-clear-night-symbolic"; mode: 2 }
        ModeTile { title: "Light"; subtitle: "Always use light theme"; iconName: "weather-clear-symbolic"; mode: 1 }
    }

    SettingsCard {
        title: "Message Density"
        iconName: "view-list-symbolic"
        dividers: false
        childrenBottomPadding: 16
        childrenSidePadding: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: ["Spacious", "Comfortable", "Compact"]
                delegate: Button {
                    id: segment
                    required property string modelData
                    required property int index
                    readonly property bool selected: prefs.density === index
                    objectName: "density_" + modelData
                    Layout.fillWidth: true
                    implicitHeight: 40
                    text: modelData
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    onClicked: panel.apply(prefs.setDensity(index))
                    background: Rectangle {
                        color: segment.selected ? Theme.colors.secondaryContainer : "transparent"
                        border.width: 1
                        border.color: Theme.colors.outline
                        radius: segment.index === 1 ? 0 : 20
                        // Square inner corners: a rectangle over the rounded side facing the middle.
                        Rectangle {
                            visible: segment.index !== 1
                            x: segment.index === 0 ? parent.width / 2 : 0
                            width: parent.width / 2
                            height: parent.height
                            color: parent.color
                            border.width: 0
                        }
                        Rectangle {
                            visible: segment.index !== 1
                            anchors.top: parent.top
                            x: segment.index === 0 ? parent.width / 2 : 0
                            width: parent.width / 2
                            height: 1
                            color: Theme.colors.outline
                        }
                        Rectangle {
                            visible: segment.index !== 1
                            anchors.bottom: parent.bottom
                            x: segment.index === 0 ? parent.width / 2 : 0
                            width: parent.width / 2
                            height: 1
                            color: Theme.colors.outline
                        }
                    }
                    contentItem: Text {
                        text: segment.text
                        font: segment.font
                        color: segment.selected ? Theme.colors.onSecondaryContainer
                                                : Theme.colors.onSurface
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "Controls spacing between messages. Compact fits more on screen; Spacious adds breathing room. Applies instantly."
            color: Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    SettingsCard {
        title: "Accent Color"
        iconName: "applications-graphics-symbolic"
        dividers: false
        childrenBottomPadding: 16
        childrenSidePadding: 8
        Flow {
            objectName: "accentSwatches"
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 12
            Repeater {
                model: ThemeForms.presets
                delegate: Swatch {
                    required property color modelData
                    preset: modelData
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 12
            Layout.preferredHeight: 1
            color: Theme.colors.outlineVariant
        }
        RowLayout {
            spacing: 12
            Rectangle {
                objectName: "customColorSquare"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 8
                color: panel.shownColor
            }
            ColumnLayout {
                spacing: 0
                Text {
                    text: "Custom"
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 600
                }
                TextEdit {
                    objectName: "customColorHex"
                    readOnly: true
                    selectByMouse: true
                    text: ThemeForms.hexText(panel.shownColor)
                    color: Theme.colors.onSurfaceVariant
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }
        }
        SliderRow {
            Layout.fillWidth: true
            Layout.topMargin: 8
            label: "Hue"
            component: "h"
            to: 360
            shownValue: panel.shownH
            valueText: Math.round(panel.shownH) + "°"
            stops: [
                GradientStop { position: 0 / 6; color: "#FF0000" },
                GradientStop { position: 1 / 6; color: "#FFFF00" },
                GradientStop { position: 2 / 6; color: "#00FF00" },
                GradientStop { position: 3 / 6; color: "#00FFFF" },
                GradientStop { position: 4 / 6; color: "#0000FF" },
                GradientStop { position: 5 / 6; color: "#FF00FF" },
                GradientStop { position: 1; color: "#FF0000" }
            ]
            onDragged: value => panel.dragH = value
            onReleased: value => { if (panel.dragH !== null) panel.commit("h", value) }
        }
        SliderRow {
            Layout.fillWidth: true
            label: "Saturation"
            component: "s"
            to: 1
            shownValue: panel.shownS
            valueText: Math.round(panel.shownS * 100) + "%"
            stops: [
                GradientStop { position: 0; color: ThemeForms.fromHsl(panel.shownH, 0, panel.shownL) },
                GradientStop { position: 1; color: ThemeForms.fromHsl(panel.shownH, 1, panel.shownL) }
            ]
            onDragged: value => panel.dragS = value
            onReleased: value => { if (panel.dragS !== null) panel.commit("s", value) }
        }
        SliderRow {
            Layout.fillWidth: true
            label: "Lightness"
            component: "l"
            to: 1
            shownValue: panel.shownL
            valueText: Math.round(panel.shownL * 100) + "%"
            stops: [
                GradientStop { position: 0; color: "black" },
                GradientStop { position: 0.5; color: ThemeForms.fromHsl(panel.shownH, panel.shownS, 0.5) },
                GradientStop { position: 1; color: "white" }
            ]
            onDragged: value => panel.dragL = value
            onReleased: value => { if (panel.dragL !== null) panel.commit("l", value) }
        }
    }

    SettingsCard {
        title: "Preview"
        iconName: "view-reveal-symbolic"
        dividers: false
        childrenBottomPadding: 16
        childrenSidePadding: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                Layout.alignment: Qt.AlignTop
                radius: 10
                color: Theme.colors.primaryContainer
                Text {
                    anchors.centerIn: parent
                    text: "U"
                    color: Theme.colors.onPrimaryContainer
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: 600
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    spacing: 8
                    Text {
                        text: "Username"
                        color: Theme.colors.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: 600
                    }
                    Text {
                        text: "Today at 12:00"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: "This is a preview of how messages will look with your current theme settings."
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
            }
        }
        RowLayout {
            Layout.topMargin: 12
            spacing: 8
            ThemedButton { text: "Primary" }
            ThemedButton { kind: "outlined"; text: "Secondary" }
        }
    }

    InfoBanner {
        text: "Theme changes require an app restart to take full effect."
    }
}
