import QtQuick

// A shimmering line with corner radius 4.
Shimmer {
    height: 14
    radius: 4
}
