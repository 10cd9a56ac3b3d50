import QtQml

// One button of a `DangerZone`: its icon and label; `pressed()` is its action.
QtObject {
    property string name
    property string iconName
    property string label
    signal pressed()
}
