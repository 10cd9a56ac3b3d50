import QtQuick
import QtQuick.Layouts
import Marlune

// Creates the 12-word recovery phrase in three steps: warning, display and
// confirm. Opened as a full page over its caller; `finished(true)` once the
// user typed the phrase back, `finished(false)` when closed.
Rectangle {
    id: screen
    objectName: "RecoveryPhraseSetupScreen"
    color: Theme.colors.surfaceContainerLowest

    signal finished(bool saved)

    CryptoStateRef { id: cryptoRef }
    readonly property CryptoNotifier crypto: cryptoRef.notifier

    // "warning", "display" or "confirm".
    property string step: "warning"
    property bool busy: false
    property string phrase
    property string error
    property bool shown: true
    readonly property var words: phrase.length > 0 ? AuthForms.displayWords(phrase) : []

    Component.onDestruction: shown = false

    function generate() {
        if (busy)
            return
        busy = true
        error = ""
        crypto.setupRecoveryPhrase().then(
            value => {
                if (!screen.shown)
                    return
                screen.phrase = String(value)
                screen.step = "display"
                screen.busy = false
            },
            failure => {
                if (!screen.shown)
                    return
                screen.busy = false
                screen.error = "Failed to generate recovery phrase: " + failure
            })
    }

    function confirm() {
        if (confirmField.text.trim().length === 0)
            return
        if (AuthForms.phraseMatches(confirmField.text, phrase))
            finished(true)
        else
            error = "That doesn't match. Check carefully and try again."
    }

    function copyPhrase() {
        TextClipboard.setText(phrase)
        if (shown)
            SnackBars.showInfo("Phrase copied")
    }

    component WordChip: Rectangle {
        id: chip
        property int position
        property string word
        implicitWidth: chipText.implicitWidth + 20
        implicitHeight: chipText.implicitHeight + 12
        radius: 8
        color: Theme.colors.surfaceContainerHigh
        border.width: 1
        border.color: Theme.colors.outlineVariant
        Row {
            id: chipText
            anchors.centerIn: parent
            spacing: 4
            Text {
                text: chip.position + "."
                color: Theme.colors.onSurfaceVariant
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            Text {
                text: chip.word
                color: Theme.colors.onSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: 600
            }
        }
    }

    component StepTitle: Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        color: Theme.colors.onSurface
        font: Theme.text.headlineSmall.font
        wrapMode: Text.Wrap
    }
    component StepText: Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        color: Theme.colors.onSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: 14
        lineHeight: 1.3
        wrapMode: Text.Wrap
    }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Recovery Phrase"
        leadingIcon: "window-close-symbolic"
        leadingName: "closeButton"
        leadingEnabled: !screen.busy
        onLeadingClicked: screen.finished(false)
    }

    Flickable {
        id: scroller
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: Math.max(height, body.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Item {
            id: body
            width: Math.min(480, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: (scroller.contentHeight - implicitHeight) / 2
            implicitHeight: screen.step === "warning" ? warningStep.implicitHeight
                : screen.step === "display" ? displayStep.implicitHeight
                : confirmStep.implicitHeight

            ColumnLayout {
                id: warningStep
                objectName: "warningStep"
                width: parent.width
                visible: screen.step === "warning"
                spacing: 16
                ThemeIcon {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    name: "security-high-symbolic"
                    color: Theme.colors.primary
                }
                StepTitle { text: "Generate Recovery Phrase" }
                StepText {
                    text: "A 12-word phrase lets you reset your password without losing access to your account. Save it somewhere safe — we can't help you recover it if you lose it."
                }
                Text {
                    objectName: "warningError"
                    Layout.fillWidth: true
                    visible: screen.error.length > 0
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.error
                    color: Theme.colors.error
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                BlockButton {
                    objectName: "generateButton"
                    Layout.fillWidth: true
                    text: "Generate Phrase"
                    working: screen.busy
                    onClicked: screen.generate()
                }
            }

            ColumnLayout {
                id: displayStep
                objectName: "displayStep"
                width: parent.width
                visible: screen.step === "display"
                spacing: 16
                StepTitle { text: "Write this down" }
                StepText {
                    text: "Store these 12 words somewhere safe — a password manager, a written note in a drawer, anything but the device itself. We won't show them again."
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: chips.implicitHeight + 32
                    radius: 12
                    color: Theme.colors.surfaceContainer
                    Flow {
                        id: chips
                        objectName: "wordChips"
                        // Centred rows: each row's chips are laid out from a centred origin.
                        anchors.centerIn: parent
                        width: Math.min(parent.width - 32, childrenRect.width + 1)
                        spacing: 8
                        Repeater {
                            model: screen.words
                            delegate: WordChip {
                                required property int index
                                required property string modelData
                                position: index + 1
                                word: modelData
                            }
                        }
                    }
                }
                ThemedButton {
                    objectName: "copyPhraseButton"
                    Layout.fillWidth: true
                    kind: "outlined"
                    leadingIcon: "edit-copy-symbolic"
                    text: "Copy to clipboard"
                    onClicked: screen.copyPhrase()
                }
                BlockButton {
                    objectName: "savedButton"
                    Layout.fillWidth: true
                    text: "I've saved it"
                    onClicked: {
                        screen.error = ""
                        screen.step = "confirm"
                        confirmField.focusField()
                    }
                }
            }

            ColumnLayout {
                id: confirmStep
                objectName: "confirmStep"
                width: parent.width
                visible: screen.step === "confirm"
                spacing: 16
                StepTitle { text: "Verify your phrase" }
                StepText {
                    text: "Type the 12 words back, separated by spaces, in the exact order shown. Capitalisation does not matter."
                }
                AuthTextArea {
                    id: confirmField
                    objectName: "confirmPhraseField"
                    Layout.fillWidth: true
                    label: "Recovery phrase"
                    errorText: screen.error
                    onAccepted: screen.confirm()
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ThemedButton {
                        objectName: "backButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: "outlined"
                        text: "Back"
                        onClicked: {
                            screen.error = ""
                            screen.step = "display"
                        }
                    }
                    BlockButton {
                        objectName: "confirmButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Confirm"
                        onClicked: screen.confirm()
                    }
                }
            }
        }
    }
}
