import QtQuick
import Marlune

// The narrow layout's "Save" for the profile page's app bar: enabled while
// the profile form differs from what was saved and no save runs; a spinner
// stands in for its label while saving.
ThemedButton {
    id: action
    property ProfileSettingsPanel panel: null
    objectName: "profileSaveAction"
    kind: "text"
    visible: panel !== null
    text: panel !== null && panel.saving ? "" : "Save"
    busy: panel !== null && panel.saving
    enabled: panel !== null && panel.isDirty && !panel.saving
    onClicked: panel.saveChanges()
}
