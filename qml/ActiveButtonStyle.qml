import QtQuick 2.15
import QtQuick.Controls.Styles 1.4

// The orange button of every screen.
ButtonStyle {
    background: Rectangle {
        implicitWidth: Math.max(160, 16 + buttonContent.width)
        implicitHeight: 38
        radius: 6
        color: !control.enabled ? inactiveButtonColor
                                : (control.pressed ? pressedButtonColor : activeButtonColor)

        Row {
            id: buttonContent
            anchors.centerIn: parent
            spacing: 5

            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: control.iconSource
                visible: control.iconSource != ""
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                textFormat: Text.PlainText
                color: "white"
                font.family: openSansSemibold.name
                font.weight: Font.DemiBold
                font.pixelSize: 15
            }
        }
    }
    label: Item {}
}
