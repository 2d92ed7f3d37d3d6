import QtQuick 2.15

Rectangle {
    id: panel

    property string title
    property bool visibleBorderImage: true
    default property alias content: contentArea.data

    anchors.fill: parent
    color: "white"

    BorderImage {
        anchors.fill: parent
        visible: panel.visibleBorderImage
        source: "images/bg_gradiente_body.jpg"
        asynchronous: true
        border.bottom: 270
    }

    Text {
        id: panelTitle
        objectName: "panelTitle"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        text: panel.title
        textFormat: Text.PlainText
        color: titleColor
        font.family: openSansLight.name
        font.weight: Font.Light
        font.pixelSize: 32
        elide: Text.ElideRight
    }

    Item {
        id: contentArea
        anchors.top: panelTitle.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 40
        anchors.rightMargin: 40
    }
}
