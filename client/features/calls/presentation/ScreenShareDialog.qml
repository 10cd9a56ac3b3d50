import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The screen share picker: applications (detected games first), monitors and
// a devices note. It starts nothing: "Stream" emits the picker's picked() and
// closes; the close button and a dismissal close it without a choice.
ThemedDialog {
    id: dialog
    objectName: "screenShareDialog"
    readonly property ScreenSharePicker picker: picker
    width: 700
    height: 520
    padding: 0
    topPadding: 0

    ScreenSharePicker {
        id: picker
        onPicked: dialog.close()
    }

    // The lists are asked for once the dialog is on screen.
    onOpened: picker.loadSources()

    component SourceCard: Item {
        id: card
        required property string cardKey
        required property string title
        required property string subtitle
        required property string icon
        required property string sizeText
        required property string badge
        required property bool disabled
        required property bool selected
        signal chosen(string key)
        objectName: "sourceCard"
        opacity: disabled ? 0.5 : 1.0

        ColumnLayout {
            anchors.fill: parent
            spacing: 6
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 12
                color: Theme.colors.surfaceContainerHighest
                border.width: 2
                border.color: card.selected ? Theme.colors.primary : "transparent"
                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: 4
                    ThemeIcon {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        name: card.icon
                        color: card.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        visible: card.sizeText.length > 0
                        text: card.sizeText
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                    }
                }
                Rectangle {
                    visible: card.badge.length > 0
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 6
                    radius: 6
                    color: Theme.colors.primary
                    width: badgeText.implicitWidth + 10
                    height: badgeText.implicitHeight + 4
                    Text {
                        id: badgeText
                        objectName: "sourceCardBadge"
                        anchors.centerIn: parent
                        text: card.badge
                        color: Theme.colors.onPrimary
                        font.family: Theme.fontFamily
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                ThemeIcon {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    name: card.icon
                    color: Theme.colors.onSurfaceVariant
                }
                Text {
                    objectName: "sourceCardTitle"
                    Layout.fillWidth: true
                    text: card.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.colors.onSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }
            Text {
                objectName: "sourceCardSubtitle"
                Layout.fillWidth: true
                visible: card.subtitle.length > 0
                text: card.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
        }
        TapHandler {
            enabled: !card.disabled
            onTapped: card.chosen(card.cardKey)
        }
    }

    component CardGrid: Grid {
        id: grid
        property alias model: repeater.model
        required property real pageWidth
        readonly property real cardWidth: (pageWidth - columnSpacing) / 2
        signal chosen(string key)
        columns: 2
        columnSpacing: 12
        rowSpacing: 12
        Repeater {
            id: repeater
            delegate: SourceCard {}
            onItemAdded: (index, card) => {
                card.width = Qt.binding(() => grid.cardWidth)
                card.height = Qt.binding(() => grid.cardWidth * 11 / 16)
                card.chosen.connect(grid.chosen)
            }
        }
    }

    component TabPill: Rectangle {
        id: pill
        property string text
        property string icon
        property bool current
        signal tapped
        objectName: "screenShareTab"
        width: pillRow.implicitWidth + 24
        height: 34
        radius: 17
        color: current ? Theme.colors.primary : "transparent"
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            ThemeIcon {
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                name: pill.icon
                color: pill.current ? Theme.colors.onPrimary : Theme.colors.onSurfaceVariant
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: pill.text
                color: pill.current ? Theme.colors.onPrimary : Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }
        TapHandler {
            onTapped: pill.tapped()
        }
    }

    component Heading: Text {
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }

    component SourcesPlaceholder: ColumnLayout {
        id: placeholder
        required property string message
        required property string icon
        required property ScreenSharePicker picker
        spacing: 10
        CircularProgress {
            visible: placeholder.picker.loading
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            color: Theme.colors.primary
        }
        ThemeIcon {
            visible: !placeholder.picker.loading
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            name: placeholder.picker.error.length > 0 ? "lock" : placeholder.icon
            color: placeholder.picker.error.length > 0 ? Theme.colors.error : Theme.colors.onSurfaceVariant
        }
        Text {
            objectName: "sourcesPlaceholderText"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(implicitWidth, 420)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: placeholder.picker.loading ? "Detecting sources…"
                                 : placeholder.picker.error.length > 0 ? placeholder.picker.error : placeholder.message
            color: !placeholder.picker.loading && placeholder.picker.error.length > 0 ? Theme.colors.error
                                                               : Theme.colors.onSurfaceVariant
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        ThemedButton {
            objectName: "sourcesRetryButton"
            visible: !placeholder.picker.loading && placeholder.picker.error.length > 0
            Layout.alignment: Qt.AlignHCenter
            kind: "text"
            text: "Retry"
            leadingIcon: "refresh"
            onClicked: placeholder.picker.retry()
        }
    }

    header: RowLayout {
        spacing: 8
        Text {
            objectName: "screenShareTitle"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.topMargin: 18
            text: "Share Your Screen"
            color: Theme.colors.onSurface
            font: Theme.text.titleLarge.font
        }
        ToolButton {
            objectName: "screenShareCloseButton"
            Layout.rightMargin: 12
            Layout.topMargin: 12
            onClicked: dialog.close()
            contentItem: ThemeIcon {
                implicitWidth: 20
                implicitHeight: 20
                name: "close"
                color: Theme.colors.onSurfaceVariant
            }
            background: Item {}
        }
    }

    component PickerBody: ColumnLayout {
        id: body
        required property ScreenSharePicker picker
        property int page: 0
        // A tapped tab clears the choice; a swipe keeps it.
        function tapTab(index: int) {
            picker.tabTapped()
            page = index
        }
        spacing: 12
        Row {
            id: tabs
            Layout.leftMargin: 24
            Layout.topMargin: 4
            spacing: 6
            TabPill {
                text: "Applications"
                icon: "focus-windows-symbolic"
                current: body.page === 0
                onTapped: body.tapTab(0)
            }
            TabPill {
                text: "Entire Screen"
                icon: "video-display-symbolic"
                current: body.page === 1
                onTapped: body.tapTab(1)
            }
            TabPill {
                text: "Devices"
                icon: "camera-video-symbolic"
                current: body.page === 2
                onTapped: body.tapTab(2)
            }
        }

        SwipeView {
            id: pages
            objectName: "screenSharePages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            clip: true
            currentIndex: body.page
            onCurrentIndexChanged: body.page = currentIndex

            Item {
                SourcesPlaceholder {
                    visible: body.picker.windowsEmpty
                    anchors.centerIn: parent
                    picker: body.picker
                    message: "No windows found"
                    icon: "focus-windows-symbolic"
                }
                Flickable {
                    id: applications
                    visible: !body.picker.windowsEmpty
                    anchors.fill: parent
                    contentHeight: appColumn.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    Column {
                        id: appColumn
                        width: applications.width
                        spacing: 10
                        Heading {
                            objectName: "detectedGamesHeading"
                            visible: body.picker.hasGames
                            text: "Detected games"
                        }
                        CardGrid {
                            visible: body.picker.hasGames
                            pageWidth: applications.width
                            model: body.picker.gameCards
                            onChosen: key => body.picker.choose(key)
                        }
                        Heading {
                            objectName: "otherApplicationsHeading"
                            visible: body.picker.hasGames
                            text: "Other applications"
                        }
                        CardGrid {
                            pageWidth: applications.width
                            model: body.picker.windowCards
                            onChosen: key => body.picker.choose(key)
                        }
                    }
                }
            }

            Item {
                SourcesPlaceholder {
                    visible: body.picker.monitorsEmpty
                    anchors.centerIn: parent
                    picker: body.picker
                    message: "No monitors found"
                    icon: "video-display-symbolic"
                }
                Flickable {
                    id: monitors
                    visible: !body.picker.monitorsEmpty
                    anchors.fill: parent
                    contentHeight: monitorGrid.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    CardGrid {
                        id: monitorGrid
                        pageWidth: monitors.width
                        model: body.picker.monitorCards
                        onChosen: key => body.picker.choose(key)
                    }
                }
            }

            Item {
                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: 8
                    ThemeIcon {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        name: "camera-video-symbolic"
                        color: Theme.colors.onSurfaceVariant
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Camera devices"
                        color: Theme.colors.onSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Use the camera button to start video"
                        color: Theme.colors.onSurfaceVariant
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 20
            spacing: 8
            ThemeIcon {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: "settings"
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                objectName: "screenShareConfigLabel"
                Layout.fillWidth: true
                text: body.picker.configLabel.length > 0 ? body.picker.configLabel : "Using Video Settings"
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            ThemedButton {
                objectName: "screenShareStreamButton"
                text: "Stream"
                leadingIcon: "screen-shared-symbolic"
                enabled: body.picker.canStream
                onClicked: body.picker.stream()
            }
        }
    }

    contentItem: PickerBody {
        picker: dialog.picker
    }
}
