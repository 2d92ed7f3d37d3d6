import QtQuick 2.15
import "Markup.js" as Markup

// An error in red, shown only when there is one. The message may carry line
// breaks of the program's own; anything else in it is shown as written.
Text {
    property string message

    visible: message !== ""
    text: Markup.safe(message)
    textFormat: Text.StyledText
    wrapMode: Text.WordWrap
    color: "red"
    font.family: openSansRegular.name
    font.pixelSize: 14
}
