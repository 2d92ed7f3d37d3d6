import QtQuick 2.15
import "Markup.js" as Markup

// An error in red, shown only when there is one. A plain message may carry
// line breaks of the program's own and is otherwise shown as written; a model
// that gives its errors as rich text (escaped already) sets markup.
Text {
    property string message
    property bool markup: false

    visible: message !== ""
    text: markup ? message : Markup.safe(message)
    textFormat: Text.StyledText
    wrapMode: Text.WordWrap
    color: "red"
    font.family: openSansRegular.name
    font.pixelSize: 14
}
