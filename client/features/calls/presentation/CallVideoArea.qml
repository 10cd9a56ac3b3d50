pragma ComponentBehavior: Bound
import QtQuick
import Marlune

// The middle of the call view: the waiting view, the self preview, the
// screen-share, speaker and direct-call layouts or the grid, as the model's
// layout says, one tile per participant.
Item {
    id: area
    objectName: "callVideoArea"
    property CallViewModel model: null
    property bool touch: false

    readonly property int layout: model !== null ? model.layout : CallViewModel.Waiting
    readonly property bool stripBelow: model !== null && model.hasOthers
        && (layout === CallViewModel.Speaker || (layout === CallViewModel.ScreenShare && touch))
    readonly property bool stripBeside: model !== null && model.hasOthers
        && layout === CallViewModel.ScreenShare && !touch

    CallWaitingView {
        anchors.fill: parent
        visible: area.layout === CallViewModel.Waiting
    }

    // Grid: columns of at most 300 pixels, 16:9 tiles, 8 pixels around and between.
    GridView {
        id: grid
        objectName: "callGrid"
        visible: area.layout === CallViewModel.Grid
        x: 8
        y: 8
        // One spacing more than the inner width: each cell carries its own.
        width: Math.max(0, area.width - 8)
        height: Math.max(0, area.height - 16)
        clip: true
        readonly property int columns: CallRules.gridColumns(width - 8)
        readonly property real tileWidth: CallRules.gridTileWidth(width - 8, columns)
        cellWidth: tileWidth + 8
        cellHeight: tileWidth * 9 / 16 + 8
        model: area.layout === CallViewModel.Grid && area.model !== null ? area.model.mainTiles : null
        delegate: CallVideoTile {
            width: grid.tileWidth
            height: grid.tileWidth * 9 / 16
        }
    }

    // The main tile (and the direct call's own small tile).
    Item {
        id: stage
        visible: area.layout !== CallViewModel.Grid && area.layout !== CallViewModel.Waiting
        width: area.stripBeside ? area.width * 0.7 : area.width
        height: area.stripBelow ? area.height - 120 : area.height
        Repeater {
            model: stage.visible && area.model !== null ? area.model.mainTiles : null
            delegate: CallVideoTile {
                required property int slot
                readonly property bool pip: slot === CallViewModel.Pip
                readonly property bool preview: area.layout === CallViewModel.SelfPreview
                readonly property real innerWidth: stage.width - 16
                readonly property real innerHeight: stage.height - 16
                z: pip ? 1 : 0
                width: pip ? 160 : preview ? Math.min(innerWidth, innerHeight * 16 / 9) : innerWidth
                height: pip ? 120 : preview ? width * 9 / 16 : innerHeight
                x: pip ? stage.width - 16 - 160 : (stage.width - width) / 2
                y: pip ? stage.height - 16 - 120 : (stage.height - height) / 2
            }
        }
    }

    // Everyone else: a row below (speaker, narrow screen share) or a column
    // beside (desktop screen share).
    ListView {
        id: strip
        objectName: "callStrip"
        visible: area.stripBelow || area.stripBeside
        orientation: area.stripBeside ? ListView.Vertical : ListView.Horizontal
        x: area.stripBeside ? stage.width : 0
        y: area.stripBeside ? 0 : stage.height
        width: area.stripBeside ? area.width - stage.width : area.width
        height: area.stripBeside ? area.height : 120
        clip: true
        spacing: 8
        leftMargin: 8
        rightMargin: 8
        topMargin: area.stripBeside ? 8 : 0
        bottomMargin: 8
        model: visible && area.model !== null ? area.model.stripTiles : null
        delegate: CallVideoTile {
            width: area.stripBeside ? strip.width - 16 : height * 16 / 9
            height: area.stripBeside ? width * 9 / 16 : strip.height - 8
        }
    }
}
