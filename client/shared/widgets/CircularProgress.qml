import QtQuick

// An indeterminate circular progress indicator: a rotating arc, painted once
// with antialiasing and turned by the render thread.
Item {
    id: root
    property color color: "#7289DA"
    property real strokeWidth: 2.5
    property bool running: visible

    implicitWidth: 28
    implicitHeight: 28

    Canvas {
        id: ring
        anchors.fill: parent
        antialiasing: true
        renderStrategy: Canvas.Cooperative
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = root.strokeWidth;
            ctx.lineCap = "round";
            ctx.strokeStyle = root.color;
            const r = (Math.min(width, height) - root.strokeWidth) / 2;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI);
            ctx.stroke();
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.running
        }
    }

    onColorChanged: ring.requestPaint()
    onStrokeWidthChanged: ring.requestPaint()
}
