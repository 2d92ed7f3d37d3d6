import QtQuick 2.15

// A line of explanation in a wizard step.
Text {
    width: parent ? parent.width : 0
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    color: descriptionTextColor
    font.family: openSansRegular.name
    font.pixelSize: 14
}
