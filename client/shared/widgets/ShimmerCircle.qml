import QtQuick

// A shimmering circle of 40.
Shimmer {
    width: 40
    height: 40
    radius: 20
}
