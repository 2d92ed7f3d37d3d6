import QtQuick 2.15
import "Markup.js" as Markup

// A label above its value, and an optional picture below them.
Column {
    id: certificateItem

    property string label
    property string content
    property string imageContent
    property int horizontalAlignment: Text.AlignLeft
    // The content is rich text whose outside parts the model escaped already.
    property bool contentIsMarkup: false

    spacing: 1

    Text {
        objectName: "itemLabel"
        width: certificateItem.width
        text: certificateItem.label
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: certificateItem.horizontalAlignment
        color: "#034E9D"
        font.family: openSansRegular.name
        font.pixelSize: 12
    }

    // Values come from certificates and servers: escaped, with the program's
    // own line breaks and emphasis kept.
    Text {
        objectName: "itemContent"
        width: certificateItem.width
        height: certificateItem.content === "" ? 0 : implicitHeight
        visible: certificateItem.content !== ""
        text: certificateItem.contentIsMarkup ? certificateItem.content : Markup.safe(certificateItem.content)
        textFormat: Text.StyledText
        wrapMode: Text.WordWrap
        horizontalAlignment: certificateItem.horizontalAlignment
        color: "#333333"
        font.family: openSansBold.name
        font.bold: true
        font.pixelSize: 12
    }

    Image {
        objectName: "itemImage"
        height: certificateItem.imageContent === "" ? 0 : implicitHeight
        visible: certificateItem.imageContent !== ""
        source: certificateItem.imageContent
    }
}
