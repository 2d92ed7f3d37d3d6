import QtQuick 2.15
import QtQuick.Controls 1.4

// The user's certificates over certificateTableModel: subject, issuer and end
// of validity. With actions, the selected row opens a strip of buttons below
// it; without, rows are chosen and un-chosen by clicks (the renewal list).
TableView {
    id: table

    property bool withActions: false
    // The renewal list's choice: the row last clicked, and whether it is
    // chosen (a second click on it takes the choice back).
    property int chosenRow: -1
    property bool rowChosen: false

    // A reloaded list may hold other certificates in other rows: a choice
    // made on the old one must not carry over.
    function clearChoice() {
        chosenRow = -1
        rowChosen = false
    }

    Connections {
        target: table.model
        function onModelReset() {
            table.clearChoice()
        }
    }

    signal detailRequested(int row)
    signal testRequested(int row)
    signal backupRequested(int row)

    model: certificateTableModel
    backgroundVisible: true
    alternatingRowColors: false
    frameVisible: true
    headerVisible: true

    readonly property real columnSpace: table.viewport.width

    TableViewColumn {
        role: "issuedTo"
        title: qsTr("Certificado")
        width: table.columnSpace * 0.44
        resizable: false
        movable: false
    }
    TableViewColumn {
        role: "issuedBy"
        title: qsTr("Emitido Por")
        width: table.columnSpace * 0.44
        resizable: false
        movable: false
    }
    TableViewColumn {
        role: "validUntil"
        title: qsTr("Validade")
        width: table.columnSpace - 2 * Math.floor(table.columnSpace * 0.44) - 2
        resizable: false
        movable: false
    }

    style: TableStyle {
        backgroundColor: "#ddd"
    }

    rowDelegate: Rectangle {
        id: rowFrame

        readonly property bool isRow: styleData.row !== undefined && styleData.row >= 0
                                      && styleData.row < table.rowCount
        readonly property bool opened: table.withActions && isRow && styleData.selected
        readonly property bool chosen: !table.withActions && isRow && table.rowChosen
                                       && styleData.row === table.chosenRow

        height: opened ? 80 : 40
        color: "#ddd"
        Behavior on height { NumberAnimation { duration: 500; easing.type: Easing.InOutCirc } }

        Rectangle {
            objectName: "rowContent"
            width: parent.width
            height: parent.height - 1
            color: rowFrame.chosen ? "#ffa500" : (rowFrame.opened ? "#efefef" : "white")
            Behavior on color { ColorAnimation { duration: 500; easing.type: Easing.InOutCirc } }
        }

        Rectangle {
            objectName: "actionStrip"
            y: 40
            width: parent.width
            height: 39
            color: "#efefef"
            visible: rowFrame.opened && rowFrame.height > 40
            enabled: rowFrame.opened

            Row {
                x: 50
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0

                RowActionButton {
                    objectName: "detailAction"
                    width: 70
                    text: qsTr("Detalhes")
                    icon: "images/icoAcao_info_20px.png"
                    pressedIcon: "images/icoAcao_infoAtivo_20px.png"
                    onClicked: table.detailRequested(styleData.row)
                }
                RowActionButton {
                    objectName: "testAction"
                    width: 70
                    text: qsTr("Testar")
                    icon: "images/icoAcao_testar_20px.png"
                    pressedIcon: "images/icoAcao_testarAtivo_20px.png"
                    onClicked: table.testRequested(styleData.row)
                }
                RowActionButton {
                    objectName: "backupAction"
                    width: 70
                    text: qsTr("Backup")
                    icon: "images/icoAcao_backup_20px.png"
                    pressedIcon: "images/icoAcao_backupAtivo_20px.png"
                    onClicked: table.backupRequested(styleData.row)
                }
            }
        }
    }

    itemDelegate: Item {
        Text {
            objectName: "cellText"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.right: parent.right
            y: 0
            height: 40
            verticalAlignment: Text.AlignVCenter
            text: styleData.value === undefined ? "" : styleData.value
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: descriptionTextColor
            font.family: openSansSemibold.name
            font.weight: styleData.column === 0 ? Font.Bold : Font.DemiBold
            font.pixelSize: styleData.column === 0 ? 14 : 12
        }
    }

    onClicked: {
        if (table.withActions)
            return
        if (row !== table.chosenRow) {
            table.chosenRow = row
            table.rowChosen = true
        } else {
            table.rowChosen = !table.rowChosen
        }
    }
}
