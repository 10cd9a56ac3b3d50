import QtQuick

// A shimmering box of the given size and corner radius.
Shimmer {
    width: 40
    height: 40
}
