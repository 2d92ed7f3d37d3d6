import QtQuick 2.15
import QtQuick.Controls.Styles 1.4

// The look of the certificate tables: "#ddd" frame and header, a header text
// in bold 12 pixels 10 from the left, thin scroll bars that show while used.
TableViewStyle {
    transientScrollBars: true
    frame: Rectangle {
        color: "transparent"
        border.color: "#ddd"
    }
    handle: Rectangle {
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: "#ccc"
    }
    headerDelegate: Rectangle {
        height: 25
        color: "#ddd"
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: styleData.value
            textFormat: Text.PlainText
            color: descriptionTextColor
            font.family: openSansBold.name
            font.bold: true
            font.pixelSize: 12
        }
    }
}
