import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Marlune

// The details of a conversation's protection: the end-to-end body for a
// direct message, the transport-only body otherwise. Scrolls when taller than
// the space it is given.
ScrollView {
    id: content
    // A ChatEncryptionState, or null before the state exists.
    property var st: null
    property string displayName: "this conversation"
    readonly property bool endToEnd: st !== null && st !== undefined && st.endToEnd
    // The lock shows "Encryption keys unavailable" for these; the header agrees.
    readonly property bool keysUnavailable: endToEnd
        && (st.unavailableReason === "channelKeyMissing" || st.unavailableReason === "peerKeyFetchFailed")
    readonly property color green: "#4CAF50"
    readonly property color amber: "#E0A800"
    readonly property color muted: Theme.colors.onSurfaceVariant
    readonly property string monoFamily: "monospace"
    signal closeRequested()
    // A text reached the clipboard; `message` is the snack bar's text.
    signal copied(string message)

    implicitWidth: 520
    implicitHeight: body.implicitHeight + 48
    contentWidth: availableWidth
    clip: true
    font.family: Theme.fontFamily

    function copy(text: string, message: string) {
        EncryptionViews.copyText(text)
        copied(message)
    }

    // Icon in a circle tinted with the colour at 15 %, bold title, muted subtitle.
    component HeaderRow: RowLayout {
        id: headerRow
        property string icon
        property color tint
        property string title
        property string subtitle
        spacing: 14
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 44
            implicitHeight: 44
            radius: 22
            color: Theme.alpha(headerRow.tint, 15)
            ThemeIcon {
                anchors.centerIn: parent
                width: 24
                height: 24
                name: headerRow.icon
                color: headerRow.tint
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "headerTitle"
                Layout.fillWidth: true
                text: headerRow.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 18
                color: Theme.colors.onSurface
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "headerSubtitle"
                Layout.fillWidth: true
                text: headerRow.subtitle
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.family: Theme.fontFamily
                font.pixelSize: 13
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }
        }
    }

    component StatusBullet: RowLayout {
        id: bullet
        property string icon
        property color tint
        property string label
        spacing: 10
        ThemeIcon {
            implicitWidth: 18
            implicitHeight: 18
            name: bullet.icon
            color: bullet.tint
        }
        Text {
            objectName: "statusBullet"
            Layout.fillWidth: true
            text: bullet.label
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: Theme.colors.onSurface
            wrapMode: Text.Wrap
        }
    }

    component AlgorithmRow: RowLayout {
        id: algorithmRow
        property string icon
        property string label
        property string value
        spacing: 10
        ThemeIcon {
            implicitWidth: 16
            implicitHeight: 16
            name: algorithmRow.icon
            color: Theme.colors.onSurfaceVariant
        }
        Text {
            Layout.preferredWidth: 110
            text: algorithmRow.label
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.colors.onSurfaceVariant
        }
        Text {
            objectName: "algorithmValue"
            Layout.fillWidth: true
            text: algorithmRow.value
            font.family: "monospace"
            font.pixelSize: 13
            color: Theme.colors.onSurface
            wrapMode: Text.Wrap
        }
    }

    // A compact copy button: a tinted circle only while hovered or pressed.
    component CopyButton: ToolButton {
        id: copyButton
        property string tip
        implicitWidth: 28
        implicitHeight: 28
        padding: 6
        ToolTip.visible: hovered
        ToolTip.text: tip
        Accessible.name: tip
        contentItem: ThemeIcon {
            name: "edit-copy-symbolic"
            color: Theme.colors.onSurfaceVariant
        }
        background: Rectangle {
            radius: width / 2
            color: Theme.colors.onSurface
            opacity: copyButton.down ? 0.16 : copyButton.hovered ? 0.08 : 0
        }
    }

    // One fingerprint; "—" and no copy button when there is none.
    component FingerprintRow: RowLayout {
        id: fingerprintRow
        property string label
        property string value
        // The value is to go on the clipboard; `message` is the snack bar's text.
        signal copyRequested(string text, string message)
        spacing: 8
        Text {
            objectName: "fingerprintLabel"
            Layout.preferredWidth: 160
            text: fingerprintRow.label
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.colors.onSurfaceVariant
            elide: Text.ElideRight
        }
        Text {
            objectName: "fingerprintValue"
            Layout.fillWidth: true
            text: fingerprintRow.value.length > 0 ? fingerprintRow.value : "—"
            font.family: "monospace"
            font.pixelSize: 13
            color: Theme.colors.onSurface
        }
        CopyButton {
            objectName: "copyFingerprint"
            visible: fingerprintRow.value.length > 0
            tip: "Copy " + fingerprintRow.label + " fingerprint"
            onClicked: fingerprintRow.copyRequested(fingerprintRow.value,
                                                    fingerprintRow.label + " copied")
        }
    }

    ColumnLayout {
        id: body
        x: 24
        y: 24
        width: content.availableWidth - 48
        spacing: 14

        // ----- direct message, end to end -----
        ColumnLayout {
            objectName: "dmBody"
            visible: content.endToEnd
            Layout.fillWidth: true
            spacing: 14

            HeaderRow {
                objectName: "dmHeader"
                Layout.fillWidth: true
                icon: content.keysUnavailable ? "changes-allow-symbolic" : "changes-prevent-symbolic"
                tint: content.keysUnavailable ? Theme.colors.error : content.green
                title: content.keysUnavailable ? "Encryption keys unavailable" : "End-to-end encrypted"
                subtitle: "Only you and " + content.displayName
                          + " can read these messages. Marlune servers store ciphertext only."
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: algorithm.implicitHeight + 24
                radius: 12
                color: Theme.colors.surfaceContainer
                ColumnLayout {
                    id: algorithm
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    AlgorithmRow {
                        Layout.fillWidth: true
                        icon: "changes-prevent-symbolic"
                        label: "Cipher"
                        value: content.st ? content.st.algorithm : "XChaCha20-Poly1305"
                    }
                    AlgorithmRow {
                        Layout.fillWidth: true
                        icon: "network-transmit-receive-symbolic"
                        label: "Key exchange"
                        value: "X25519 + ML-KEM-768 (post-quantum)"
                    }
                    AlgorithmRow {
                        Layout.fillWidth: true
                        icon: "security-high-symbolic"
                        label: "Trust"
                        value: "Trust-on-first-use"
                    }
                }
            }
            Text {
                text: "Verification code"
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 15
                color: Theme.colors.onSurface
            }
            Rectangle {
                id: proofBox
                objectName: "proofCodeBox"
                Layout.fillWidth: true
                implicitHeight: Math.max(64, proofColumn.implicitHeight + 24)
                radius: 12
                color: Theme.colors.surfaceContainer
                readonly property bool hasCode: content.endToEnd && content.st.proofCode.length > 0
                readonly property bool loading: content.endToEnd && content.st.isLoading
                readonly property string waitingText: {
                    const s = content.st
                    if (!content.endToEnd)
                        return "Waiting for key exchange…"
                    if (s.errorMessage.length > 0)
                        return s.errorMessage
                    if (s.isLoading)
                        return "Computing verification code…"
                    switch (s.unavailableReason) {
                    case "identityNotReady": return "Your identity key is not loaded yet."
                    case "channelKeyMissing": return "Channel key unavailable — you may have lost access to past keys."
                    case "peerKeyLoading": return "Fetching peer identity key…"
                    case "peerKeyFetchFailed": return "Could not load peer identity key."
                    }
                    return "Waiting for key exchange…"
                }
                Column {
                    id: proofColumn
                    anchors.centerIn: parent
                    width: parent.width - 72
                    Text {
                        objectName: "proofCode"
                        visible: proofBox.hasCode
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: proofBox.hasCode ? content.st.proofCode : ""
                        font.family: content.monoFamily
                        font.weight: 600
                        font.letterSpacing: 2
                        font.pixelSize: 17
                        lineHeight: 1.8
                        color: Theme.colors.onSurface
                    }
                    Row {
                        visible: !proofBox.hasCode
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        CircularProgress {
                            objectName: "proofProgress"
                            visible: proofBox.loading
                            width: 14
                            height: 14
                            strokeWidth: 2
                            color: content.muted
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "proofWaiting"
                            text: proofBox.waitingText
                            width: Math.min(implicitWidth, proofColumn.width - 24)
                            horizontalAlignment: Text.AlignHCenter
                            font.family: Theme.fontFamily
                            font.italic: true
                            font.pixelSize: 13
                            color: content.muted
                            wrapMode: Text.Wrap
                        }
                    }
                }
                CopyButton {
                    objectName: "copyProofCode"
                    visible: proofBox.hasCode && content.st.proofCodeRaw.length > 0
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 6
                    tip: "Copy verification code"
                    onClicked: content.copy(content.st.proofCodeRaw, "Verification code copied")
                }
            }
            Text {
                objectName: "compareHint"
                Layout.fillWidth: true
                text: "Compare this code with " + content.displayName
                      + " over a voice call or in person. If it matches, no one is intercepting your conversation."
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: content.muted
                wrapMode: Text.Wrap
            }
            Text {
                text: "Key fingerprints"
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 15
                color: Theme.colors.onSurface
            }
            FingerprintRow {
                objectName: "channelFingerprintRow"
                onCopyRequested: (text, message) => content.copy(text, message)
                Layout.fillWidth: true
                label: "Channel key (v" + (content.endToEnd ? content.st.keyVersion : 0) + ")"
                value: content.endToEnd ? content.st.channelFingerprint : ""
            }
            FingerprintRow {
                objectName: "ownFingerprintRow"
                onCopyRequested: (text, message) => content.copy(text, message)
                Layout.fillWidth: true
                label: "Your identity"
                value: content.endToEnd ? content.st.ownFingerprint : ""
            }
            FingerprintRow {
                objectName: "peerFingerprintRow"
                onCopyRequested: (text, message) => content.copy(text, message)
                Layout.fillWidth: true
                label: content.displayName + " identity"
                value: content.endToEnd ? content.st.firstPeerFingerprint : ""
            }
            Text {
                objectName: "trustNote"
                Layout.fillWidth: true
                text: "Marlune uses trust-on-first-use: peer identity keys are not signed by the server. Verify the code above to be sure you're talking to "
                      + content.displayName + " and not an impostor."
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.italic: true
                color: content.muted
                wrapMode: Text.Wrap
            }
        }

        // ----- server channel, transport only -----
        ColumnLayout {
            objectName: "transportOnlyBody"
            visible: !content.endToEnd
            Layout.fillWidth: true
            spacing: 14

            HeaderRow {
                Layout.fillWidth: true
                icon: "security-medium-symbolic"
                tint: content.amber
                title: "Transport-only encryption"
                subtitle: "Messages in #" + content.displayName
                          + " are protected in transit with TLS, but are stored in plaintext on the server. Server admins and Marlune operators can read them."
            }
            StatusBullet {
                Layout.fillWidth: true
                icon: "object-select-symbolic"
                tint: content.green
                label: "Encrypted in transit (TLS)"
            }
            StatusBullet {
                Layout.fillWidth: true
                icon: "window-close-symbolic"
                tint: Theme.colors.error
                label: "Not encrypted at rest"
            }
            StatusBullet {
                Layout.fillWidth: true
                icon: "view-reveal-symbolic"
                tint: content.amber
                label: "Visible to server operators"
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: tipRow.implicitHeight + 24
                radius: 12
                color: Theme.alpha(Theme.colors.primary, 10)
                RowLayout {
                    id: tipRow
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 10
                    ThemeIcon {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 18
                        implicitHeight: 18
                        name: "dialog-information-symbolic"
                        color: Theme.colors.primary
                    }
                    Text {
                        objectName: "directMessageTip"
                        Layout.fillWidth: true
                        text: "For private conversations, use direct messages — those are end-to-end encrypted with XChaCha20-Poly1305."
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        color: Theme.colors.onSurface
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        ThemedButton {
            objectName: "closeButton"
            Layout.alignment: Qt.AlignRight
            kind: "text"
            text: "Close"
            onClicked: content.closeRequested()
        }
    }
}
