import QtQuick 2.15

// The title of a wizard step.
Text {
    width: parent ? parent.width : 0
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    color: titleColor
    font.family: openSansLight.name
    font.weight: Font.Light
    font.pixelSize: 32
}
