import QtQuick 2.15

// An icon above its name, in the strip under the selected certificate.
Item {
    id: actionButton

    property string text
    property string icon
    property string pressedIcon

    signal clicked()

    implicitWidth: 70
    implicitHeight: 36
    height: implicitHeight

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 2

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: actionArea.pressed ? actionButton.pressedIcon : actionButton.icon
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: actionButton.text
            textFormat: Text.PlainText
            color: actionArea.pressed ? pressedButtonColor : activeButtonColor
            font.family: openSansSemibold.name
            font.weight: Font.DemiBold
            font.pixelSize: 10
        }
    }

    MouseArea {
        id: actionArea
        objectName: "actionArea"
        anchors.fill: parent
        enabled: actionButton.enabled
        onClicked: actionButton.clicked()
    }
}
